// CompileError: a fault of the model found while it is compiled.
//
// Raised by the compiler and by the external-function calls with the source
// position of the construct at fault (an index that can never lie inside
// its array, a parameter type a native function cannot receive); the
// engine records it as an error of the model document at that position.
// Internal faults of the compiler are Bug (base/exceptions.h), not this.
#pragma once

#include <stdexcept>
#include <string>

#include "model/document/position.h"
#include "system/source_position.h"

class CompileError : public std::logic_error {
public:
  CompileError(const std::string& message, SourcePosition position)
      : std::logic_error(message), position(position) {}

  const SourcePosition& getPosition() const noexcept { return position; }

private:
  SourcePosition position;
};

/// The engine's form of a document position. Both use INT32_MAX offsets
/// for an unknown position, so the offsets carry over unchanged.
inline SourcePosition sourcePosition(const VRIX::position_t& p) noexcept {
  return SourcePosition(static_cast<int32_t>(p.start), static_cast<int32_t>(p.end));
}
