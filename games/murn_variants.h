// Two variants of the game solving filter (games/murn_filter.h) for the
// objectives one forward-backward search does not settle alone.
//
// MurnTestingFilter answers the cooperative ("testing") queries E<> control:
// φ. It wraps a reachability or safety MurnFilter made for the same query
// and runs it first as it is; when the controller wins alone, that is the
// answer. Otherwise it explores the rest of the game, rebuilds every
// record's federations from the two conditions (MurnStateSet::
// startCooperative), sends "murn:MURNCOOPERATE" so that the
// back-propagation counts every transition as the controller's, and drains
// the back-propagation once more: the verdict is whether the initial state
// wins (reachability) or avoids losing (safety) when both players play
// together. With a strategy being built, the first phase's moves go to the
// other table (murn::Strategy::swap_tables) and the cooperative ones to the
// current one.
//
// MurnBuchiFilter answers repeated reachability, control: A[] A<> q: the
// winning part of the goal condition goes to each record's goal federation,
// and a round of back-propagation computes from where the controller can
// force a visit to a goal (in at least one step). Each round then keeps of
// every goal only what is winning (MurnStateSet::nextBuchiRound) and starts
// afresh, until no goal shrinks: the initial state wins when it can force a
// goal from which it can force a goal again, for ever. The two counters
// "murn:MURNGOALCOUNTER" (records with a goal part) and
// "murn:MURNWINCOUNTER" (goal records whose goal lies in their winning
// federation) are the filter's own; when they are equal after the first
// round the answer is at hand.
//
// Both are driven as MurnFilter is: connect to the stop sink, the keys,
// prepare, one put, clear, destruction. put returns 1 when the objective is
// met from the initial state, 0 when it is not or the search was stopped;
// stopped() tells a stop ("verifier:STOP") from a verdict. A won game puts a
// null item into the output sink (when one is connected); the sink's
// answer, "verifier:STOP", then also makes stopped() true, so a 0 from put
// is a stop only when the sink heard nothing. Errors of the inner search
// ("MURN does not support stop-watches", evaluation errors) pass through.
// Single-threaded.
#pragma once

#include <memory>

#include "base/pointer_set.h"
#include "engine/component_registry.h"
#include "engine/pipeline/compound_filter.h"
#include "games/murn_filter.h"
#include "games/murn_state_set.h"

class SymbolicState;

namespace murn {

class Strategy;

class MurnTestingFilter : public pipeline::CompoundFilter<SymbolicState, int> {
public:
    /// Wraps inner, which becomes the only member (owned, and deleted also
    /// when construction fails). The state set must be owned by a shared
    /// pointer (else std::bad_weak_ptr).
    MurnTestingFilter(MurnStateSet& stateSet, MurnFilter* inner);

    /// "verifier:STOP" and "murn:STORESTRATEGY"; then every key goes to the
    /// inner filter (which passes it to the state set and its stages).
    void set(const char* key, void* value) override;
    /// 1 when the controller wins alone or, failing that, together with the
    /// opponent; 0 otherwise or when stopped.
    bool put(SymbolicState* initial) override;

    bool stopped() const noexcept { return stopRequested; }
    MurnFilter& innerFilter() const noexcept { return *inner; }

private:
    /// A null item into the output sink, when one is connected.
    void signalDecided();

    bool stopRequested = false;
    std::shared_ptr<MurnStateSet> stateSet;
    Strategy* strategy = nullptr;
    MurnFilter* inner;
};

class MurnBuchiFilter : public MurnFilter {
public:
    /// A reachability filter in Büchi form (every state explored); both
    /// counters empty.
    MurnBuchiFilter(ComponentRegistry& registry, MurnStateSet& stateSet);
    /// Takes the state set's references to the counters away, in case
    /// clear was not called.
    ~MurnBuchiFilter() override;

    /// MurnFilter::prepare, then the two counters to the state set and
    /// every stage.
    void prepare() override;
    /// Clears the stages, then takes the counters from the state set.
    void clear() override;
    /// 1 when the controller can force the goal infinitely often from the
    /// initial state; 0 otherwise or when stopped.
    bool put(SymbolicState* initial) override;

    const base::PointerSet& goalCounter() const noexcept { return goalKeys; }
    const base::PointerSet& winCounter() const noexcept { return winKeys; }

private:
    /// The counters into the state set alone (null: taken away).
    void giveCounters(base::PointerSet* goals, base::PointerSet* wins);

    base::PointerSet goalKeys;
    base::PointerSet winKeys;
};

/// The cooperative wrapper of inner (a reachability or safety MurnFilter of
/// the same query, over the same state set).
MurnTestingFilter* newMurnTestingFilter(MurnStateSet& stateSet, MurnFilter* inner);
MurnBuchiFilter* newMurnBuchiFilter(ComponentRegistry& registry, MurnStateSet& stateSet);

} // namespace murn
