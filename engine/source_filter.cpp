/*
 * Turns each successor at the end of the listing chain into records made of fresh copies. The sink
 * reads the source filter's recorded state when an item arrives, so that state must already hold
 * the matching source.
 */
#include "engine/source_filter.h"

#include <cassert>

#include "system/symbolic_state.h"
#include "system/system.h"

SourceFilter::SourceFilter(System& system, TransitionRecords* results) :
    results(results), recorded(system.allocateState())
{
    assert(results != nullptr);
}

SourceFilter::~SourceFilter() { recorded->recycle(); }

namespace {

// A copy of state's discrete part holding zone alone.
SymbolicState* withZone(const SymbolicState& state, const dbm::fed_node_t* zone)
{
    // Only the node's own zone is assigned, not the list behind it.
    SymbolicState* copy = state.cloneDiscrete();
    copy->zone.assignZone(zone->zone);
    return copy;
}

} // namespace

bool PrintTransitionSink::put(Successor* item)
{
    if (item == nullptr)
        return true;
    const SymbolicState& source = *sourceFilter->getRecorded();
    SymbolicState* target = item->state;
    // Two zones against two give two records, paired by position; three source zones against two
    // target zones give two records, each with the whole source.
    const uint64_t sourceZones = source.zone.size();
    const uint64_t targetZones = target->zone.size();
    try {
        if (sourceZones == 1 && targetZones == 1) {
            StateTransition record(source.clone(), item->transition, nullptr);
            record.target = target->clone();
            results->push_back(std::move(record));
        } else {
            const dbm::fed_node_t* s = source.zone.head();
            for (const dbm::fed_node_t* t = target->zone.head(); t != nullptr; t = t->next) {
                SymbolicState* from = sourceZones == targetZones ? withZone(source, s) : source.clone();
                // The record owns both states from here on.
                StateTransition record(from, item->transition, nullptr);
                record.target = withZone(*target, t);
                results->push_back(std::move(record));
                // With unequal counts s stays put, as a shorter source list would run out.
                if (sourceZones == targetZones)
                    s = s->next;
            }
        }
    } catch (...) {
        // Records appended before the failure stay in the list.
        target->recycle();
        throw;
    }
    target->recycle();
    return true;
}
