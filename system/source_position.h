// SourcePosition: where in the model text an expression came from.
//
// Two offsets into the model text, the start and the end of the expression's
// extent. Expressions, evaluation errors and compile errors carry one; the
// server turns it into lines and columns through the model document. INT_MAX
// in both offsets means the position is unknown, which is what a default
// constructed position holds.
#pragma once

#include <climits>
#include <cstdint>

struct SourcePosition
{
    static constexpr int32_t unknownOffset = INT_MAX;

    int32_t start = unknownOffset;
    int32_t end = unknownOffset;

    constexpr SourcePosition() noexcept = default;
    constexpr SourcePosition(int32_t start, int32_t end) noexcept: start(start), end(end) {}

    /// False only for the unknown position (INT_MAX in both offsets).
    constexpr bool isKnown() const noexcept { return start != unknownOffset || end != unknownOffset; }

    friend constexpr bool operator==(const SourcePosition&, const SourcePosition&) = default;
};
