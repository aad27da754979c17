// Numbers in documents: the shortest decimal text that reads back as the
// same double.
#pragma once

#include <charconv>
#include <cmath>
#include <ostream>

namespace base {

/// The shortest text that parses back to v exactly (std::to_chars without
/// a format); "inf", "-inf" and "nan" for the non-finite values.
inline void writeShortest(std::ostream& os, double v)
{
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    os.write(text, end - text);
}

/// The same as a JSON value: a finite v as a number, the others as the
/// strings "inf", "-inf" and "nan", which JSON has no numbers for.
inline void writeJsonNumber(std::ostream& os, double v)
{
    if (std::isfinite(v))
        return writeShortest(os, v);
    os << (std::isnan(v) ? "\"nan\"" : v > 0 ? "\"inf\"" : "\"-inf\"");
}

} // namespace base

namespace base {

/// A learned value in a document: finite ones as numbers, every other as
/// the string "inf" (a reader takes any string there for "no value").
inline void writeValue(std::ostream& os, double v)
{
    if (std::isfinite(v))
        writeShortest(os, v);
    else
        os << "\"inf\"";
}

} // namespace base

#include <bit>
#include <cstdint>

namespace base {

/// A key that orders every double, NaN included, with -0 as 0: the order
/// in which documents list their states.
inline uint64_t documentOrderKey(double d) noexcept
{
    if (d == 0)
        d = 0.0;
    const auto bits = std::bit_cast<uint64_t>(d);
    return bits >> 63 ? ~bits : bits | (uint64_t{1} << 63);
}

/// Lexicographic in documentOrderKey, shorter first on a common prefix.
inline bool documentKeyLess(const double* a, size_t n, const double* b, size_t m) noexcept
{
    for (size_t k = 0; k < n && k < m; ++k)
        if (documentOrderKey(a[k]) != documentOrderKey(b[k]))
            return documentOrderKey(a[k]) < documentOrderKey(b[k]);
    return n < m;
}

} // namespace base
