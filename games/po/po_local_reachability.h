// POLocalReachabilityFilter: the forward exploration of one observation set
// of a game under partial observability.
//
// The game filter (games/po/po_murn_filter.h) hands it a set (as const
// void*). Every stored state of the set becomes a node of the passed/waiting
// list (games/po/po_pw_list.h) with every choice pending, and the nodes are
// explored one by one through the action filter (games/po/po_action_filter.h:
// POActionFilter for safety objectives, POActionFilterD for reachability).
// A successor that keeps the set's observation mask (POPidCheck) stays in
// the local exploration (POStateWaitingList, which files it in the
// passed/waiting list and queues the nodes that gained choices); one of
// another mask leaves it through the output, to the set builder
// (games/po/po_build_set.h). When the local queue is empty the
// passed/waiting list is emptied, and a null item at the output tells the
// builder that the set is done: the builder then forms its successor sets.
//
//   state waiting list -> action filter -> fork --(same mask)--> state waiting list
//                                             \--(other mask)--> output
//
// For reachability objectives the moves inside the set are recorded: a
// choice under which they close a cycle lets a play stay in the set for ever
// (the controller repeating an action that keeps the observation, or the
// opponent moving), so before the end-of-set item the builder gets a
// removal message for those choices; what is left of such a choice can
// then never make the set winning.
//
// The filter is a compound: it owns the state waiting list, the action
// filter, the fork and its check; the passed/waiting list (made here) and
// the set graph are shared. Single-threaded.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/pipeline/compound_filter.h"
#include "games/po/po_items.h"
#include "games/po/po_pw_list.h"
#include "games/po/po_set_graph.h"

class ComponentRegistry;
class SymbolicState;

namespace murn {

class POActionFilter;
class POPidCheck;
class POPidFork;
class POStateWaitingList;

class POLocalReachabilityFilter : public pipeline::CompoundFilter<const void*, POSuccessor> {
public:
    /// The stages, the action filter's engine stages made through the
    /// registry; safety chooses POActionFilter, else POActionFilterD.
    POLocalReachabilityFilter(ComponentRegistry* registry, bool safety);
    static POLocalReachabilityFilter* create(ComponentRegistry* registry, bool safety)
    {
        return new POLocalReachabilityFilter(registry, safety);
    }

    /// Keeps "murn:POMURNSETGRAPH" (owned by a shared pointer, else
    /// std::bad_weak_ptr), then forwards every key to the members and to the
    /// passed/waiting list.
    void set(const char* key, void* value) override;
    /// Wires the members (the output must be connected first), hands them
    /// the passed/waiting list and prepares them.
    void prepare() override;
    void clear() override;
    /// Explores the set *item (a POMurnSetGraph::SetNode*); the answer of
    /// the output to the end-of-set item.
    bool put(const void** item) override;

    /// The initial-state check of the action filter: the state keeps the
    /// first part of its zone by the observations, with its mask; whether
    /// the zone lay within one observation.
    bool checkInitial(SymbolicState* state);

    const std::shared_ptr<POStatePWList>& passedWaiting() const noexcept { return pwList; }

private:
    /// Sends the builder the removal message of the choices whose moves
    /// inside the set close a cycle, if any.
    void removeCyclicChoices();

    std::shared_ptr<POStatePWList> pwList = std::make_shared<POStatePWList>();
    std::shared_ptr<POMurnSetGraph> graph;
    POStateWaitingList* waiting = nullptr;
    POActionFilter* actionFilter = nullptr;
    POPidFork* fork = nullptr;
    POPidCheck* check = nullptr;
    int32_t currentMask = 0;
    POMurnSetGraph::EntryLists groups;
    /// Reachability: cycles inside a set take their choices out of it.
    bool removeCycles = false;
    std::vector<uint8_t> cyclic;
    POSuccessor removal;
};

} // namespace murn
