// The engine's process-wide state.
//
// One search runs at a time, on the request thread, and the stages made
// through a registry read what the last search set-up chose without being
// handed it: the options and the System of the checker that set up last
// (the passed-list factories choose their list from them), and the built-in
// variables "#depth" and "#dist" of that System. Two environment switches,
// read once before main, forbid the sweep-line lists and symmetry reduction.
//
// Plain globals, not locked: two checkers never search at the same time.
#pragma once

#include "engine/options.h"

class System;
class Variable;

namespace engine {

/// Copy of the options of the checker that ran set-up last; the record's
/// defaults until then.
extern VerificationOptions currentOptions;
/// System of the checker that ran set-up last; null at first and again once
/// that checker is destroyed or its set-up fails.
extern System* currentSystem;
/// The variables "#depth" and "#dist" of currentSystem, or null.
extern Variable* depthVariable;
extern Variable* distanceVariable;

/// KAVREL_DISABLE_SWEEPLINE was present (with any value) at program start.
extern const bool disableSweepLine;
/// KAVREL_DISABLE_SYMMETRY was present (with any value) at program start.
extern const bool disableSymmetry;

/// Whether the environment variable is present, whatever its value (an
/// empty value counts).
bool environmentSwitch(const char* name) noexcept;

} // namespace engine
