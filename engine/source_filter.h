// The end stages of the server's successor listing: SourceFilter and
// PrintTransitionSink.
//
// To list the successors of one symbolic state the server runs the chain
//
//   transition filter -> copy filter -> SourceFilter -> successor filter
//     -> delay filter (when registered) -> PrintTransitionSink
//
// and hands the source filter's recorded state to the successor filter as
// "verifier:RECORD_SOURCE": for every transition the successor filter copies
// the source, restricted to the transition's clock guards, into the recorded
// state before it moves the processes. The sink then pairs that recorded
// source with each successor and appends a transition record (source,
// transition, target) to the server's list, which owns the states of its
// records (StateTransition).
//
// SourceFilter here is the data and its lifetime: the list it appends to
// (not owned) and the recorded state (owned: taken from the System's pool at
// construction, given back at destruction). How it handles items belongs to
// the server's successor request, which derives from it and implements put.
#pragma once

#include <vector>

#include "engine/pipeline/filter.h"
#include "system/edge_vector.h"

struct StateTransition;
class SymbolicState;
class System;

/// The server's list of transition records.
using TransitionRecords = std::vector<StateTransition>;

class SourceFilter : public pipeline::AbstractFilter<Successor, Successor> {
public:
    /// results (not null) must outlive the filter; the recorded state is a
    /// state of system's pool (its contents are whatever the pool held).
    SourceFilter(System& system, TransitionRecords* results);
    /// Gives the recorded state back to its pool.
    ~SourceFilter() override;

    /// The state the server hands to the successor filter as
    /// "verifier:RECORD_SOURCE"; owned by this filter.
    SymbolicState* getRecorded() const noexcept { return recorded; }
    TransitionRecords* getResults() const noexcept { return results; }

protected:
    TransitionRecords* results;
    SymbolicState* recorded;
};

class PrintTransitionSink : public pipeline::Sink<Successor> {
public:
    /// Both must outlive the sink; results is normally sourceFilter's list.
    PrintTransitionSink(TransitionRecords* results, const SourceFilter* sourceFilter) noexcept :
        results(results), sourceFilter(sourceFilter)
    {
    }

    /// Appends a record for every zone of the successor (item not null),
    /// each with its own copies of the source and the target:
    ///  - one zone each: the recorded source and the successor, whole;
    ///  - the same number of zones: zone k of the source with zone k of the
    ///    successor;
    ///  - otherwise: the whole recorded source with each zone of the
    ///    successor, so that no successor is lost.
    /// Then gives the successor's state back to its pool. Always true; a
    /// null item is ignored.
    bool put(Successor* item) override;

private:
    TransitionRecords* results;
    const SourceFilter* sourceFilter;
};
