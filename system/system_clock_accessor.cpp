/*
 * Fills a table once, in the constructor, with the index of the clock at each position; name
 * queries then use that same table to get from an index back to a position.
 */
#include "system/system_clock_accessor.h"

#include "system/evaluation_context.h"
#include "system/system.h"

SystemClockAccessor::SystemClockAccessor(const System& system, DiscreteState& state):
    system(&system), positions(system.totalClockCount(), 0)
{
    EvaluationContext context(state);
    for (size_t p = 0; p < positions.size(); ++p) {
        const int32_t index = system.getClockVariable(static_cast<int64_t>(p))->getValue(context, nullptr);
        // Stored unchecked, an index of -1 would wrap to 4294967295.
        if (index >= 0) positions[p] = static_cast<uint32_t>(index);
    }
}

const std::string& SystemClockAccessor::getClockName(uint32_t clock) const
{
    static const std::string none;
    if (clock >= positions.size()) return none;
    const ClockVariable* variable = system->getClockVariable(positions[clock]);
    return variable != nullptr ? variable->getName() : none;
}
