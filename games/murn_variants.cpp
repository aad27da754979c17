/*
 * Drives two game verdicts that need more than one pass over the same state set. The testing
 * filter holds a finished MurnFilter as its member, runs it, and only when that search fails turns
 * the explored graph into a cooperative game and propagates backwards again. The Büchi filter is
 * itself a MurnFilter and repeats exploration rounds until the goals stop shrinking. In both, the
 * state set carries the records from one phase to the next, so the order of the phases matters.
 */
#include "games/murn_variants.h"

#include <cassert>

#include "engine/pipeline/keys.h"
#include "strategy/zone_strategy.h"
#include "system/symbolic_state.h"

namespace murn {

namespace keys = pipeline::keys;

// ---- MurnTestingFilter -------------------------------------------------------

MurnTestingFilter::MurnTestingFilter(MurnStateSet& set, MurnFilter* inner) : inner(inner)
{
    // The inner filter is added before shared_from_this can throw: by then the base class owns it
    // and its destructor deletes it.
    add(inner);
    stateSet = set.shared_from_this();
}

void MurnTestingFilter::set(const char* key, void* value)
{
    if (key == keys::STOP)
        stopRequested = true;
    else if (key == keys::murn::STORESTRATEGY)
        strategy = static_cast<Strategy*>(value);
    // The two keys handled above are forwarded as well, so a stop also reaches the inner search.
    pipeline::forwardSet(members, key, value);
}

void MurnTestingFilter::signalDecided()
{
    if (next != nullptr)
        next->put(nullptr);
}

bool MurnTestingFilter::put(SymbolicState* initial)
{
    inner->testing = true;
    if (inner->put(initial)) {
        // A stop outranks a win: the answer is then false and nothing goes to the output sink.
        if (stopRequested)
            return false;
        signalDecided();
        return true;
    }
    if (stopRequested)
        return false;
    // The controller cannot win alone: the whole game is needed for the
    // cooperative phase.
    inner->explore(false);
    if (stopRequested || stateSet->initialKey == nullptr)
        return false;

    const bool safety = inner->isWeak();
    if (safety) {
        // The first phase's moves are collected before the swap, so that they land in the table
        // that is put aside.
        if (strategy != nullptr) {
            strategy->collect_moves(0, false);
            strategy->swap_tables();
        }
    } else {
        if (!stateSet->goalSeen)
            return false;
        if (!stateSet->loseSeen && strategy == nullptr) {
            // Nothing can keep a reachable goal from being reached.
            signalDecided();
            return true;
        }
        if (strategy != nullptr)
            strategy->swap_tables();
    }

    WaitingList* list = inner->getWaitingList();
    // The federations are rebuilt from the win and lose conditions before the drain below, which
    // works through the same waiting list.
    stateSet->startCooperative(list, inner->propagatesWin(), inner->winCondition(), inner->propagatesLose(),
                               inner->loseCondition());
    bool cooperate = true;
    set(keys::murn::MURNCOOPERATE, &cooperate);
    inner->drainBackward(list);
    if (stopRequested)
        return false;

    MurnStateSet::StateRecord* start = stateSet->initialKey;
    // The two objectives read opposite federations: safety fails when the initial record's losing
    // federation has a zone with zero lower bounds, reachability fails when its winning one has
    // none.
    if (safety) {
        if (stateSet->losing(start)->hasZeroLowerBoundZone())
            return false;
    } else if (!stateSet->winning(start)->hasZeroLowerBoundZone()) {
        if (strategy != nullptr)
            strategy->collect_moves(1, true);
        return false;
    }
    if (safety && strategy != nullptr)
        strategy->collect_moves(0, true);
    signalDecided();
    return true;
}

MurnTestingFilter* newMurnTestingFilter(MurnStateSet& stateSet, MurnFilter* inner)
{
    return new MurnTestingFilter(stateSet, inner);
}

// ---- MurnBuchiFilter ---------------------------------------------------------

MurnBuchiFilter::MurnBuchiFilter(ComponentRegistry& registry, MurnStateSet& stateSet) :
    MurnFilter(registry, false, stateSet, true)
{
}

MurnBuchiFilter::~MurnBuchiFilter() { giveCounters(nullptr, nullptr); }

void MurnBuchiFilter::giveCounters(base::PointerSet* goals, base::PointerSet* wins)
{
    // The counters are members of this filter, so the state set must drop its pointers before they
    // die.
    stateSet->set(keys::murn::MURNGOALCOUNTER, goals);
    stateSet->set(keys::murn::MURNWINCOUNTER, wins);
}

void MurnBuchiFilter::prepare()
{
    // The counters follow the base preparation, and go through set so that the stages get them
    // too.
    MurnFilter::prepare();
    set(keys::murn::MURNGOALCOUNTER, &goalKeys);
    set(keys::murn::MURNWINCOUNTER, &winKeys);
}

void MurnBuchiFilter::clear()
{
    pipeline::forwardClear(members);
    giveCounters(nullptr, nullptr);
}

bool MurnBuchiFilter::put(SymbolicState* initial)
{
    // The first round: from where the controller can force a goal once.
    const bool first = MurnFilter::put(initial);
    if (!first)
        return false;
    if (goalKeys.equals(winKeys)) {
        signalDecided();
        return true;
    }
    for (;;) {
        // Every goal keeps its winning part; a round starts afresh as long
        // as some goal shrank. Without one the last round's winning
        // federations are the fixpoint.
        if (!stateSet->nextBuchiRound(propagateLose, waitingList)) {
            if (!stopRequested && initialWins()) {
                signalDecided();
                return true;
            }
            break;
        }
        if (strategy != nullptr)
            strategy->release_zones();
        explore(false);
        if (stopRequested)
            return false;
        if (!initialWins())
            break;
    }
    // The strategy is completed here although the verdict is false.
    if (strategy != nullptr) {
        drainBackward(waitingList);
        strategy->compact(true);
        strategy->collect_moves(1, false);
    }
    return false;
}

MurnBuchiFilter* newMurnBuchiFilter(ComponentRegistry& registry, MurnStateSet& stateSet)
{
    return new MurnBuchiFilter(registry, stateSet);
}

} // namespace murn
