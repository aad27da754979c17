// POMurnFilter: solves one timed game under partial observability.
//
// The controller sees only which observations hold (the formulas of the
// job's property entries, then the losing and the goal formula: bit i of a
// state's mask for entry i) and chooses its actions per observation set.
// The game checker makes one filter per query (create for reachability,
// createSafety for safety), gives it its keys, prepares it, puts the
// initial state once and reads the answer put returns; then clear and
// destruction. With safety off the answer is whether the initial set is
// winning, with safety on whether it is not losing.
//
// The filter owns its stages and the observation-set graph and PO state
// storage they share (the graph also goes to the strategy, when there is
// one). One set waiting list ("PO-murn-waiting-list", made through the
// registry) holds forward keys (explore a set) and backward keys (decide a
// set again):
//
//   forward:  list -> POLocalReachabilityFilter -> POBuildSetFilter -> list
//   backward: list -> POBackPropagateFilter -> list
//
// The filter pops the list itself: each key first clears its set's queued
// mark, then steps the job (unless "verifier:SILENT"), then goes its way.
// The search ends when the list is empty, when the initial set is decided
// (after a backward key of the initial set), or on "verifier:STOP"; a stopped
// search answers 0 and stopped() tells it apart.
//
// Single-threaded: a stop request arrives through set from inside put, by
// way of the job's step.
#pragma once

#include <memory>

#include "engine/pipeline/compound_filter.h"
#include "games/murn_state_set.h"
#include "games/po/po_set_graph.h"
#include "games/po/po_state_storage.h"

class AbstractJob;
class ComponentRegistry;
class SymbolicState;
class System;

namespace murn {

class POBackPropagateFilter;
class POBuildSetFilter;
class POLocalReachabilityFilter;
class POStrategy;
class WaitingList;

class POMurnFilter : public pipeline::CompoundFilter<SymbolicState, int> {
public:
    using SetNode = POMurnSetGraph::SetNode;

    /// The stages (see above); a given strategy receives the set graph.
    /// Bug "The game search needs a PO-murn-waiting-list" when the registry
    /// gives no set waiting list.
    POMurnFilter(ComponentRegistry* registry, bool safety, POStrategy* strategy);
    ~POMurnFilter() override;

    static POMurnFilter* create(ComponentRegistry* registry, POStrategy* strategy)
    {
        return new POMurnFilter(registry, false, strategy);
    }
    static POMurnFilter* createSafety(ComponentRegistry* registry, POStrategy* strategy)
    {
        return new POMurnFilter(registry, true, strategy);
    }

    /// "verifier:JOB" (its steps), "verifier:SYSTEM", "verifier:SILENT" and
    /// "verifier:STOP" are noted; every key then goes to the storage, the
    /// set graph and the members.
    void set(const char* key, void* value) override;
    /// Wires the stages, hands them the storage and the set graph and
    /// prepares them.
    void prepare() override;
    void clear() override;
    /// Solves the game from the initial state (not taken): the answer.
    /// LogicError "The initial state is not inside one observation" when
    /// the observations cut its zone; LogicError "MURN does not support
    /// stop-watches" when a delay used stop-watches.
    bool put(SymbolicState* initial) override;

    bool stopped() const noexcept { return stopRequested; }
    bool isSafety() const noexcept { return safety; }
    const std::shared_ptr<POMurnSetGraph>& getSetGraph() const noexcept { return graph; }
    const std::shared_ptr<POMurnStateStorage>& getStorage() const noexcept { return storage; }
    POLocalReachabilityFilter* getLocalReachability() const noexcept { return local; }
    POBackPropagateFilter* getBackPropagation() const noexcept { return backward; }
    WaitingList* getWaitingList() const noexcept { return waitingList; }

private:
    std::shared_ptr<POMurnSetGraph> graph = std::make_shared<POMurnSetGraph>();
    std::shared_ptr<POMurnStateStorage> storage = std::make_shared<POMurnStateStorage>();
    WaitingList* waitingList = nullptr;
    POBuildSetFilter* builder = nullptr;
    POBackPropagateFilter* backward = nullptr;
    POLocalReachabilityFilter* local = nullptr;
    SetNode* currentSet = nullptr;
    std::shared_ptr<AbstractJob> job;
    System* system = nullptr;
    const bool safety;
    bool silent = false;
    bool stop = false;
    bool stopRequested = false;
    waitingkey_t item;
};

} // namespace murn
