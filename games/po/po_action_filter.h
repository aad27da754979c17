// The action filters of a game under partial observability: the successors
// of one node of the passed/waiting list, each split by the observations
// and labelled with the controller choices under which it is reached.
//
// The local exploration of one observation set hands the nodes of its
// passed/waiting list (POStatePWList::Node*, as const void*) one by one to
// an action filter. For the node's state and the choices still pending at
// the node (a choice list of games/po/po_items.h) the filter emits, as
// murn::POSuccessor items:
//  - every uncontrollable successor, with the node's whole choice list;
//  - every successor by a controllable action that is one of those
//    choices, with the list [action];
//  - the time successors, split by PostDelayFilter into the part that
//    keeps the observation (less the node's own zone) and the entry
//    boundaries of the other observations, with the delay list: the node's
//    list and every action seen at the node when the list is complemented,
//    else the listed actions not seen;
//  - the waiting successors of a controller committed to an action not yet
//    enabled from every point: the delayed points from which the action's
//    transitions have not been found, with [action].
// Every emitted state comes from the System's pool and is handed over with
// the item; the choice lists are copied into one record that is reused for
// every item, so emitting allocates nothing once the record has grown.
//
// The filter is a compound: it owns the stages of games/po/po_stages.h it
// is made of and the engine's "transition-filter" (twice),
// "copy-filter", "successor-filter" and "murn-extrapolation-filter", made
// by name through the checker's registry (optional ones may be missing;
// both transition filters are required). prepare wires
//   transitions -> POFilterActions -> copy -> successor -> POGoBack (-> processSuccessor)
//   simpleDelay -> extrapolation -> postDelay
//   delayTransitions -> POFilterActionsAfterDelay (-> refineAfterDelay)
// and refuses a System with a controllable edge that carries no action
// (its index would be the delay choice's, outside the per-action arrays).
//
// The entry parts and the waiting successors are extrapolated before they
// are emitted, so that the sets a cycle reaches repeat.
//
// Where time cannot pass and a controllable transition is enabled, the
// opponent need not move: it may wait for the controller to. The base
// filter then takes off the set the delay choice and every action not
// enabled at all such points (a removal message, see below).
//
// POActionFilterD serves reachability objectives: it also tracks the
// points of the node's zone from which neither a forced uncontrollable move
// nor a change of observation was found (stuck; a move is forced only where
// no controllable transition is enabled), and when time cannot carry the
// state any further it emits a removal message twice: with the node's mask
// (it restricts the passed/waiting list) and with the mask plus one (it
// leaves the set and reaches the set builder, which takes the choices off
// the set).
//
// Per-node structures are empty again after every node. Single-threaded.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dbm/fed.h"
#include "engine/pipeline/compound_filter.h"
#include "games/po/po_items.h"
#include "games/po/po_stages.h"
#include "system/edge_vector.h"
#include "system/symbolic_eval_context.h"

class ComponentRegistry;
class Extrapolator;
class System;
class SymbolicState;

namespace murn {

class POStatePWList;

class POActionFilter : public pipeline::CompoundFilter<const void*, POSuccessor>, public POActionFilterOwner {
public:
    /// Makes the members (the flag goes to the action stages; the
    /// local exploration passes 1).
    POActionFilter(int flag, ComponentRegistry* registry);
    ~POActionFilter() override;

    /// Sizes the per-action arrays, wires the members and prepares them.
    /// LogicError "Partial observation needs an action name on every
    /// controllable edge: " and the edge's text for a controllable edge of
    /// the System without an action; Bug without both transition filters
    /// or before "verifier:SYSTEM".
    void prepare() override;
    /// Frees the per-action arrays, then clears the members.
    void clear() override;
    /// "murn:POMURNPWLIST" (POStatePWList*, owned by a shared pointer: else
    /// std::bad_weak_ptr) and "verifier:SYSTEM" (System*) are kept; every
    /// key then goes to all members.
    void set(const char* key, void* value) override;
    /// Explores the node *item (a POStatePWList::Node*): its pending
    /// choices are taken from it and its successors emitted. What the
    /// transition filter answers; true for a node without pending choices.
    bool put(const void** item) override;

    /// A successor of the node's state (it takes the successor's state);
    /// null ends the state. A successor without an edge is ignored. 1.
    int processSuccessor(const Successor* successor) override;
    /// A controllable successor of the delayed state: cuts the points from
    /// which the action is found after a delay out of its blocked region.
    /// The state is not taken. 1.
    int refineAfterDelay(const Successor* successor) override;

    /// Every controllable transition of the state, chosen or not: whether
    /// one is enabled where time cannot pass (see beforeEndOfState).
    void controllableTransition(const Successor& s) override;

    /// Splits the state by the observations; it keeps the first part (zone
    /// and mask). Whether it lay within one observation.
    bool initialCheck(SymbolicState* state);

    // The owner interface of the action stages.
    const ChoiceList& actions() const override { return choices; }
    bool inList(int action) const override { return listed[index(action)] != 0; }
    bool alwaysEnabled(int action) const override { return always[index(action)] != 0; }

protected:
    /// The uncontrollable successor before it is split (the D variant
    /// records its predecessors); nothing here.
    virtual void onUncontrollable(const Successor&) {}
    /// What the end of a state does first. Where time cannot pass and a
    /// controllable transition is enabled, the opponent may wait for the
    /// controller to move: the base takes off the set the delay choice and
    /// every action not enabled at all such points.
    virtual void beforeEndOfState();
    /// Emits the removal message [-3, list...] twice: with the current
    /// state's mask (it restricts the passed/waiting list) and with the mask
    /// plus one (it leaves the set and reaches the set builder).
    template <class It>
    void emitRemoval(It first, It last);
    /// What the end of a state does when time cannot pass, when the kept
    /// part of the delay gained nothing, and after the delay successors;
    /// the base does nothing.
    virtual void onNoDelay() {}
    virtual void onNothingGainedByDelay() {}
    virtual void afterDelaySuccessors() {}
    /// Empties the per-node structures.
    virtual void reset();

    /// The end of the current state's transitions.
    void endOfState();
    /// Extrapolates the zone of an entry part or a waiting successor about
    /// to be emitted (nothing without an extrapolation stage).
    void normalise(SymbolicState& state);
    /// The delay's entry boundaries of the other observations, as far as
    /// the delay of the current zone reaches them, into entries.
    void entryParts();
    /// Emits the state (handed over) with the choices [first, last).
    template <class It>
    void emit(SymbolicState* state, It first, It last);
    void emit(SymbolicState* state, const ChoiceList& list) { emit(state, list.begin(), list.end()); }
    /// Gives the state to the partition stage and emits every part with
    /// the choices.
    template <class It>
    void emitSplit(SymbolicState* state, It first, It last);
    /// Restricts target to the points of the current state from which the
    /// successor's transition leads into target (no intersection).
    void stepBack(const Successor& s, dbm::fed_t& target);
    /// Whether time can pass in the current state (computed once per node).
    bool timeCanPass();
    /// The action as an index of the per-action arrays; Bug outside 0 .. n-1.
    uint32_t index(int action) const;
    /// A copy of the current state's discrete part with the mask.
    SymbolicState* discreteCopy(int32_t mask) const;

    uint32_t actionCount = 0;
    System* system = nullptr;
    std::shared_ptr<POStatePWList> pwList;
    const void* current = nullptr;
    SymbolicState* currentState = nullptr;
    /// The choice list under exploration at the current node.
    ChoiceList choices;
    std::vector<uint8_t> listed;
    std::vector<uint8_t> always;
    /// blocked[c] when hasBlocked[c]: the points of the current zone from
    /// which no successor by action c has been found.
    std::vector<dbm::fed_t> blocked;
    std::vector<uint8_t> hasBlocked;
    std::vector<uint8_t> seenFlag;
    /// Most recent last (the lists are walked from the back).
    std::vector<int> seenActions;
    std::vector<int> refineActions;
    /// Whether a node is under exploration (reset not done yet).
    bool open = false;
    int8_t canDelay = -1;
    /// locked: the points of the current zone where time cannot pass and
    /// some controllable transition is enabled (when delayLocked);
    /// lockedBy[c] those where action c is (when lockedFlag[c]), for the
    /// actions of lockedActions.
    bool delayLocked = false;
    dbm::fed_t locked;
    std::vector<dbm::fed_t> lockedBy;
    std::vector<uint8_t> lockedFlag;
    std::vector<int> lockedActions;
    dbm::fed_t lockScratch;
    std::vector<dbm::clock_constraint_t> lockConstraints;
    std::vector<int> lockRemoval;

    /// The delay part that keeps the observation, and the scratch lists.
    SymbolicState* delayed = nullptr;
    std::vector<int> delayList;
    /// Where the delay of the current zone reaches, before extrapolation.
    dbm::fed_t delayReach;
    /// The boundary parts of the delay, made before the kept part goes.
    std::vector<SymbolicState*> partsOut;
    std::vector<ObservationPart> entries;
    StepBackScratch stepBackScratch;
    dbm::fed_t scratch;
    /// The record every item is emitted in; its list's nodes are reused.
    POSuccessor out;
    ChoiceList spareNodes;

    POPartitionFilter* partition = nullptr;
    PostDelayFilter* postDelay = nullptr;
    SimpleDelayFilter* simpleDelay = nullptr;
    pipeline::Filter<Successor, Successor>* extrapolation = nullptr;
    /// The extrapolation stage, when it is one (it is not owned twice).
    Extrapolator* extrapolator = nullptr;
    pipeline::Filter<Successor, Successor>* successorFilter = nullptr;
    pipeline::Filter<Successor, Successor>* copyFilter = nullptr;
    pipeline::Filter<SymbolicState, Successor>* transitions = nullptr;
    pipeline::Filter<SymbolicState, Successor>* delayTransitions = nullptr;
    POGoBackToActionFilter* goBack = nullptr;
    POFilterActions* filterActions = nullptr;
    POFilterActionsAfterDelay* filterActionsAfterDelay = nullptr;
};

class POActionFilterD : public POActionFilter {
public:
    POActionFilterD(int flag, ComponentRegistry* registry) : POActionFilter(flag, registry) {}

    /// Where some controllable transition's clock guard holds (the base's
    /// test is not made: the stuck region covers it).
    void controllableTransition(const Successor& s) override;

protected:
    void onUncontrollable(const Successor& s) override;
    void beforeEndOfState() override;
    void onNoDelay() override;
    void onNothingGainedByDelay() override;
    void afterDelaySuccessors() override;
    void reset() override;

    /// Emits the removal pair when the removal list is not empty.
    void removalTest();
    /// While the stuck region is open: the whole zone when none was
    /// recorded yet; true. False once it has become empty.
    bool openStuck();

    /// forcing when hasForcing: the points of the current zone from which an
    /// uncontrollable move may be forced (gathered over the transitions).
    dbm::fed_t forcing;
    bool hasForcing = false;
    /// enabled when hasEnabled: the points of the current zone where some
    /// controllable transition's clock guard holds. There the opponent is
    /// never forced to move: the controller may be made to move instead.
    dbm::fed_t enabled;
    bool hasEnabled = false;
    /// stuck when hasStuck: the points from which nothing forces progress.
    dbm::fed_t stuck;
    bool hasStuck = false;
    bool stuckOpen = true;
    /// Whether the end of the state goes through the removal test.
    bool testRemoval = false;
    /// The removal list: what goes to its front (in reverse), what is
    /// appended.
    std::vector<int> removalFront;
    std::vector<int> removalList;
};

} // namespace murn
