// MurnFilter: the on-the-fly solver of one timed game of reachability
// (until) or safety (weak until).
//
// The game checker makes one filter per query over its component registry
// and its game state set, connects its output to its stop sink, hands it
// the keys, prepares it, puts the initial state once and reads the verdict
// that put returns: 1 when the controller wins from the initial state, 0
// when it does not or when the search was stopped (stopped() tells the two
// apart). Then clear and destruction. The filter owns its stages; the state
// set, the strategy, the System and the job stay the caller's.
//
// Two loops meet in one waiting list ("murn-waiting-list"):
//
//   forward:  progress -> MurnReuseForwardFilter -> list, or
//             MurnKey2SymbolicState -> "transition-filter" -> "copy-filter"
//             -> "successor-filter" -> "delay-filter"
//             -> "murn-extrapolation-filter" -> Serializer
//             -> MurnForwardFilter -> list
//   backward: progress -> the back-propagation filter -> list
//
// (the progress stages are left out under "verifier:SILENT"; optional
// stages the registry does not give are skipped). The back-propagation
// filter is "murn-auntil-backward" for reachability and
// "murn-aweak-backward" for safety (games/backward_filters.h). explore takes
// keys from the list in its order until it is empty, or until the initial
// record is decided when asked to stop there: a forward key is expanded, a
// backward key back-propagated, each only while its record is live (in the
// table and, unless every state is explored, not decided). A backward key
// whose record the back-propagation wants to see again at once is put back;
// every other key is released to the state set after its turn.
//
// The verdict reads the initial record's federations: safety is lost when
// the losing federation holds the valuation where every clock is 0,
// reachability won when the winning one does. A won game puts a null item
// into the output sink, which answers with "verifier:STOP"; when a strategy
// is built the list is drained first (drainBackward: back-propagation
// finished, nothing expanded), so that the strategy is collected from
// finished federations.
//
// What is propagated follows "murn:BACKPROPAGATEALL": true, both winning
// and losing information; false, only the objective's own side (winning
// for reachability, losing for safety). The checker registers the
// back-propagation filter to match.
//
// Single-threaded: a stop request arrives through set from inside put.
#pragma once

#include <memory>

#include "engine/component_registry.h"
#include "engine/pipeline/compound_filter.h"
#include "games/adaptors.h"
#include "games/forward_filters.h"
#include "games/murn_state_set.h"
#include "games/waiting_lists.h"
#include "system/edge_vector.h"

class Expression;
class SymbolicState;
class System;

namespace murn {

class Strategy;

class MurnFilter : public pipeline::CompoundFilter<SymbolicState, int> {
public:
    using StateRecord = MurnStateSet::StateRecord;

    /// Makes the stages through the registry and over the state set, which
    /// must be owned by a shared pointer (else std::bad_weak_ptr). Raises
    /// Bug "The game search needs a <name>" when the registry gives no
    /// "transition-filter", "delay-filter", "murn-waiting-list" or the
    /// back-propagation filter of the objective ("murn-aweak-backward" when
    /// weak, else "murn-auntil-backward") of the right kind; the stages made
    /// so far are deleted.
    MurnFilter(ComponentRegistry& registry, bool weak, MurnStateSet& stateSet, bool buchi);

    /// "verifier:SYSTEM", "murn:STORESTRATEGY", "verifier:STOP",
    /// "verifier:SILENT", "murn:BACKPROPAGATEALL", "verifier:JOB" (only
    /// while neither condition is set), "murn:MURNWIN", "murn:MURNLOSE" and
    /// "murn:MURNFORCE_EXPLORE_ALL"; then every key, handled or not, goes to
    /// the state set and to every stage.
    void set(const char* key, void* value) override;
    /// Wires the stages, hands them the state set and prepares them.
    void prepare() override;
    /// Solves the game from the initial state (not taken: a copy is
    /// stored); 1 won, 0 not won or stopped. "MURN does not support
    /// stop-watches" (LogicError) when a delay used stop-watches; errors of
    /// the stages pass through.
    bool put(SymbolicState* initial) override;

    /// The main loop: keys from the list until it is empty (false) or,
    /// with stopWhenDecided, the initial record is decided (true); false
    /// at once when stopped.
    bool explore(bool stopWhenDecided);
    /// Finishes back-propagation without exploring further: forward keys
    /// are released, live backward keys back-propagated (but those of
    /// records kept from an earlier query and not evaluated again, which
    /// are released), until the list is empty or the search stopped.
    void drainBackward(WaitingList* list);

    /// Whether "verifier:STOP" arrived: a 0 from put is then no verdict.
    bool stopped() const noexcept { return stopRequested; }
    bool isWeak() const noexcept { return weak; }
    bool isBuchi() const noexcept { return buchi; }
    /// Whether every state is explored whatever is decided.
    bool exploresAll() const noexcept { return exploreAll; }
    /// What "murn:BACKPROPAGATEALL" left to propagate.
    bool propagatesWin() const noexcept { return propagateWin; }
    bool propagatesLose() const noexcept { return propagateLose; }
    /// The game's winning and losing conditions (null until given).
    Expression* winCondition() const noexcept { return winExpression.get(); }
    Expression* loseCondition() const noexcept { return loseExpression.get(); }
    /// The list of the two loops.
    WaitingList* getWaitingList() const noexcept { return waitingList; }
    MurnStateSet& getStateSet() const noexcept { return *stateSet; }

    /// Set by the cooperative variant before it runs this filter: a lost
    /// game leaves the strategy alone.
    bool testing = false;

protected:
    /// The member made by the name and of type T, or null (an unknown name,
    /// or a component of another kind, which is deleted).
    template <class T>
    T* make(ComponentRegistry& registry, const char* name);
    /// Whether the key's record may be expanded or back-propagated.
    bool live(const StateRecord* record) const noexcept;
    /// Writes both conditions and the objective into the strategy, when
    /// there is one and both conditions are set.
    void describeStrategy();
    /// A null item into the output sink: the game is decided.
    void signalDecided();
    /// Expands a forward key: its successors go into the state set and
    /// their keys into the list. LogicError "MURN does not support
    /// stop-watches" when a delay used stop-watches.
    void expand(waitingkey_t* key);
    /// Whether the initial record's winning federation holds the valuation
    /// where every clock is 0 (initialKey must be set).
    bool initialWins() const;
    /// Sends a copy of the initial state through the forward loop from
    /// delay on; the record it gives becomes the state set's initial key.
    /// False when nothing was stored (the initial state breaks its
    /// invariants).
    bool storeInitial(SymbolicState* initial);

    bool stopRequested = false;
    const bool weak;
    bool silent = false;
    bool exploreAll = false;
    const bool buchi;
    bool propagateWin = true;
    bool propagateLose = true;
    std::shared_ptr<MurnStateSet> stateSet;
    System* system = nullptr;
    StateRecord* currentSource = nullptr;
    Strategy* strategy = nullptr;
    std::shared_ptr<Expression> winExpression;
    std::shared_ptr<Expression> loseExpression;

    pipeline::Sink<waitingkey_t>* forwardEntry = nullptr;
    pipeline::Sink<const void*>* backwardEntry = nullptr;

    pipeline::Filter<Successor, Successor>* extrapolation = nullptr;
    pipeline::Filter<Successor, Successor>* delay = nullptr;
    pipeline::Filter<Successor, Successor>* successorFilter = nullptr;
    pipeline::Filter<SymbolicState, Successor>* transitionFilter = nullptr;
    pipeline::Filter<Successor, Successor>* copyFilter = nullptr;
    pipeline::Filter<const void*, waitingkey_t>* backward = nullptr;
    WaitingList* waitingList = nullptr;
    JobProgressFilter<waitingkey_t>* keyProgress = nullptr;
    JobProgressFilter<const void*>* backwardProgress = nullptr;
    MurnForwardFilter* forward = nullptr;
    MurnKey2SymbolicState* keyToState = nullptr;
    MurnReuseForwardFilter* reuseForward = nullptr;
    Serializer* serializer = nullptr;

private:
    /// Scratch keys of the two loops.
    waitingkey_t item;
    waitingkey_t drained;
};

/// The reachability and the safety game filter (Büchi off).
MurnFilter* newMurnUntilFilter(ComponentRegistry& registry, MurnStateSet& stateSet);
MurnFilter* newMurnWeakFilter(ComponentRegistry& registry, MurnStateSet& stateSet);

} // namespace murn
