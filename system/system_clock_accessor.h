// SystemClockAccessor: the model's clock names for the zone printers.
//
// The DBM library prints constraints over clock indexes and asks a
// dbm::ClockAccessor for their names. This one answers with the names of
// the System's clocks. It keeps, for each clock position (ordinary, hybrid,
// then dynamic clocks), the clock index of the clock there, and looks names
// up in the opposite direction, which is right because the map is its own
// inverse: ordinary and dynamic clocks have index = position, and hybrid
// clocks, whose indexes count down from the hybrid-clock base, reverse the
// block of hybrid positions. A clock with a negative index (hybrid clocks of
// a first compilation with base 0) leaves its entry 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dbm/print.h"

class DiscreteState;
class System;

class SystemClockAccessor : public dbm::ClockAccessor
{
public:
    /// Reads every clock's index in a context over the state (a clock's
    /// value is its index). The System must outlive the accessor.
    SystemClockAccessor(const System& system, DiscreteState& state);

    /// The name of the clock at position positions[clock]; an empty name
    /// for an index beyond the System's clocks.
    const std::string& getClockName(uint32_t clock) const override;

private:
    const System* system;
    std::vector<uint32_t> positions;
};
