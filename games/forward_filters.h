// The two ends of the forward loop of the game solver (games/murn_filter.h).
//
// MurnReuseForwardFilter is the first stage a forward key meets. A record
// that an earlier query on the same state set stored (flag fresh) is not
// expanded again when it has stored successors: it is evaluated against the
// two conditions, its fresh successors get forward keys of their own, and
// its predecessors are told when it carries information. Every other key
// goes on to MurnKey2SymbolicState (games/adaptors.h) for expansion.
//
// MurnForwardFilter is the last stage: it receives each successor (after
// transition, delay, extrapolation and the split into single zones),
// inserts it into the state set, records the transition from the record
// being expanded (the current source, read through a pointer into the
// solving filter), evaluates the conditions on the new state and stores
// their parts, and queues the keys that follow from it:
//   - a new record (or a fresh one met again) gets a forward key, unless
//     the conditions decide it at once (wholly losing, or, outside a Büchi
//     game, left with no undecided part): then its forward key is released
//     and it is never expanded;
//   - a record that got winning or losing information that is propagated
//     gets a backward key (with the mark changed), and so does a new record
//     that absorbed one whose backward key was pending: the key belongs to
//     it now;
//   - the source gets a backward key when the successor carries propagated
//     information, so that the back-propagation sees the new edge.
// An insertion that absorbs the current source's record makes the new
// record the current source for the rest of that expansion; the transition
// is then a loop on it.
//
// Conditions. On a state S with zone Z, the winning condition is evaluated
// in a SymbolicEvalContext over S: a clock condition narrows S's zone to
// where it holds, and a non-zero result means it holds somewhere: that zone
// is the winning part W and the record gets winHolds. S's zone is restored
// and the losing condition gives L (loseHolds) the same way. Without Büchi
// W joins the record's winning federation, with Büchi its goal federation
// (and the record the goal counter); L joins the losing federation. A
// missing condition holds nowhere.
//
// The output of both filters is the waiting list. Items: a Successor's
// state belongs to the filter, which gives it back to the System's pool;
// forward keys made from a successor carry its state's transition trail,
// every other key an empty one. After warm-up nothing is allocated on the
// heap per item beyond the stores and the DBM pools: the keys and the
// federations are scratch of the filter. Single-threaded.
#pragma once

#include <memory>

#include "dbm/fed.h"
#include "engine/pipeline/filter.h"
#include "games/murn_state_set.h"

class Expression;
class SymbolicState;
class System;
struct Successor;

namespace base {
class PointerSet;
}

namespace murn {

class MurnKey2SymbolicState;
class Strategy;

class AbstractMurnForwardFilter : public pipeline::AbstractFilter<Successor, waitingkey_t> {};

class AbstractMurnReuseForwardFilter : public pipeline::AbstractFilter<waitingkey_t, waitingkey_t> {};

namespace detail {

// What both forward filters share: the conditions, the keys they answer
// alike, the evaluation of a state and the storing of its parts.
class ForwardConditions {
public:
    using StateRecord = MurnStateSet::StateRecord;

    /// Whether backward work is queued when a record gets winning (losing)
    /// information; both true at first. Written by the solving filter.
    bool propagateWin = true;
    bool propagateLose = true;

    /// The winning and the losing condition (may be empty).
    const std::shared_ptr<Expression>& winCondition() const noexcept { return winExpression; }
    const std::shared_ptr<Expression>& loseCondition() const noexcept { return loseExpression; }

protected:
    /// "murn:MURNSTATESET", "verifier:SYSTEM", "murn:MURNBUCHI",
    /// "murn:MURNGOALCOUNTER", "murn:MURNWIN", "murn:MURNLOSE" and
    /// "verifier:JOB" (the job's entries 0, losing, and 1, winning, only
    /// while neither condition is set); true when the key was one of them.
    /// An expression no shared pointer owns raises std::bad_weak_ptr and
    /// leaves the field as it was.
    bool setCommon(const char* key, void* value);

    /// Evaluates both conditions on the state for record: zone gets a
    /// shared copy of the state's zone, win and lose the parts where the
    /// conditions hold (winHolds, loseHolds and the set's goalSeen,
    /// loseSeen where they are not empty). The state's zone is as before.
    /// Evaluation errors pass through, the zone restored.
    void evaluate(SymbolicState& state, StateRecord* record);
    /// Adds win (to the goal federation in a Büchi game, which puts the
    /// record into the goal counter) and lose to the record's federations;
    /// both are left empty.
    void store(StateRecord* record);
    /// The record has no undecided part left: flag decided, evaluate off.
    static void decide(StateRecord* record) noexcept;
    /// Puts the key {record, kind} with an empty trail into the sink.
    void emit(pipeline::Sink<waitingkey_t>* sink, StateRecord* record, int32_t kind);

    MurnStateSet* stateSet = nullptr;
    System* system = nullptr;
    bool buchi = false;
    base::PointerSet* goalCounter = nullptr;
    std::shared_ptr<Expression> winExpression;
    std::shared_ptr<Expression> loseExpression;

    /// Scratch of one item: the state's zone and the two parts.
    dbm::fed_t zone{1};
    dbm::fed_t win{1};
    dbm::fed_t lose{1};
    waitingkey_t out;
};

} // namespace detail

class MurnForwardFilter : public AbstractMurnForwardFilter, public detail::ForwardConditions {
public:
    /// The keys of the shared part and "murn:STORESTRATEGY" (murn::Strategy*,
    /// may be null); others are ignored, none is passed on.
    void set(const char* key, void* value) override;
    /// Inserts the successor and queues what follows (see the header); the
    /// state goes back to the pool, also when an evaluation raises. Needs
    /// the state set, the System and a connected list. Always true.
    bool put(Successor* successor) override;

    /// Where the key being expanded is (the solving filter's field): read
    /// for every successor, replaced when the insertion absorbs its
    /// record. Null: every successor counts as initial.
    void setSourceHolder(StateRecord** holder) noexcept { sourceHolder = holder; }
    /// The record the last insertion gave (new or covering).
    StateRecord* target() const noexcept { return lastTarget; }
    /// Forgets the last insertion's record.
    void forgetTarget() noexcept { lastTarget = nullptr; }

private:
    StateRecord** sourceHolder = nullptr;
    StateRecord* lastTarget = nullptr;
    Strategy* strategy = nullptr;
};

class MurnReuseForwardFilter : public AbstractMurnReuseForwardFilter, public detail::ForwardConditions {
public:
    /// Over the stage that expands keys (not owned).
    explicit MurnReuseForwardFilter(MurnKey2SymbolicState* keyToState) : keyToState(keyToState) {}

    /// The keys of the shared part; others are ignored, none is passed on.
    void set(const char* key, void* value) override;
    /// A key of a record that is not fresh goes to the expansion. A fresh
    /// record is evaluated again: decided when the conditions cover its
    /// zone (outside Büchi games); else a backward key when it carries
    /// propagated information, and its fresh successors get forward keys
    /// (it is expanded only when it has no stored successor); its undecided
    /// predecessors get backward keys with change when it carries
    /// information. Always true.
    bool put(waitingkey_t* key) override;

private:
    MurnKey2SymbolicState* keyToState;
};

/// The factories the solving filter makes its stages with: both
/// propagation flags true, everything else empty.
MurnForwardFilter* newMurnForwardFilter();
MurnReuseForwardFilter* newMurnReuseForwardFilter(MurnKey2SymbolicState* keyToState);

} // namespace murn
