/*
 * Solves a game by taking keys from one waiting list until the initial record is decided or the
 * list is empty. A forward key expands its record through the chain of successor stages, which
 * ends in the forward filter; a backward key has the back-propagation filter update the record
 * from its successors. Both filters put their new keys into the same list, and the state set holds
 * the records and the claims on their keys. Options and conditions come in through set, prepare
 * then connects the stages, and put runs the search, reads the verdict and finishes the strategy.
 */
#include "games/murn_filter.h"

#include <cassert>
#include <string>
#include <utility>

#include "base/exceptions.h"
#include "engine/job.h"
#include "engine/pipeline/keys.h"
#include "strategy/zone_strategy.h"
#include "system/expression.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace murn {

namespace keys = pipeline::keys;
namespace names = pipeline::components::murn;

// Yields null both for a name that gives nothing and for a stage of the wrong type, which is
// deleted here; a fitting stage joins the members. The caller decides whether it can do without.
template <class T>
T* MurnFilter::make(ComponentRegistry& registry, const char* name)
{
    pipeline::Connectable* made = registry.create(name);
    T* stage = dynamic_cast<T*>(made);
    if (stage == nullptr) {
        delete made;
        return nullptr;
    }
    add(made);
    return stage;
}

MurnFilter::MurnFilter(ComponentRegistry& registry, bool weak, MurnStateSet& set, bool buchi) : weak(weak), buchi(buchi)
{
    using SuccessorStage = pipeline::Filter<Successor, Successor>;
    // This stage, the successor filter and the copy filter may be missing: prepare leaves a null
    // one out of the chain.
    extrapolation = make<SuccessorStage>(registry, "murn-extrapolation-filter");
    delay = make<SuccessorStage>(registry, "delay-filter");
    successorFilter = make<SuccessorStage>(registry, "successor-filter");
    transitionFilter = make<pipeline::Filter<SymbolicState, Successor>>(registry, "transition-filter");
    copyFilter = make<SuccessorStage>(registry, "copy-filter");
    const char* backwardName = weak ? names::AWEAK_BACKWARD : names::AUNTIL_BACKWARD;
    backward = make<pipeline::Filter<const void*, waitingkey_t>>(registry, backwardName);
    waitingList = make<WaitingList>(registry, names::WAITING_LIST);
    // Without these the search could not run: say which is missing now
    // rather than fail on a null stage later.
    const std::pair<const void*, const char*> required[] = {{transitionFilter, "transition-filter"},
                                                            {delay, "delay-filter"},
                                                            {waitingList, names::WAITING_LIST},
                                                            {backward, backwardName}};
    for (const auto& [stage, name] : required)
        if (stage == nullptr)
            throw Bug(std::string("The game search needs a ") + name);

    add(keyProgress = new JobProgressFilter<waitingkey_t>());
    add(backwardProgress = new JobProgressFilter<const void*>());
    add(forward = newMurnForwardFilter());
    // Made before the reuse filter, which takes it as the stage to send keys to for expansion.
    add(keyToState = new MurnKey2SymbolicState(&set));
    add(reuseForward = newMurnReuseForwardFilter(keyToState));
    add(serializer = new Serializer());
    // The set must already be owned by a shared pointer, or this throws; the filter then keeps it
    // alive.
    stateSet = set.shared_from_this();
}

// Does nothing until the strategy and both conditions are there, so the conditions may come in
// either order.
void MurnFilter::describeStrategy()
{
    if (strategy == nullptr || !winExpression || !loseExpression)
        return;
    strategy->goal = winExpression;
    strategy->losing = loseExpression;
    strategy->avoidLosing = weak;
}

void MurnFilter::set(const char* key, void* value)
{
    if (key == keys::SYSTEM) {
        system = static_cast<System*>(value);
    } else if (key == keys::murn::STORESTRATEGY) {
        strategy = static_cast<Strategy*>(value);
    } else if (key == keys::STOP) {
        // Just raises a flag: the loops test it between keys, so the key in hand is finished
        // first.
        stopRequested = true;
    } else if (key == keys::SILENT) {
        silent = *static_cast<const bool*>(value);
    } else if (key == keys::murn::BACKPROPAGATEALL) {
        const bool all = *static_cast<const bool*>(value);
        // Without the option one side alone is propagated: a weak game gets propagateWin false and
        // propagateLose true, the other kind the reverse. Both filters get the same pair.
        propagateWin = all || !weak;
        propagateLose = all || weak;
        forward->propagateWin = reuseForward->propagateWin = propagateWin;
        forward->propagateLose = reuseForward->propagateLose = propagateLose;
    } else if (key == keys::JOB) {
        if (!winExpression && !loseExpression) {
            const auto* job = static_cast<const AbstractJob*>(value);
            loseExpression = job->getProperty(0);
            winExpression = job->getProperty(1);
            describeStrategy();
        }
    } else if (key == keys::murn::MURNWIN) {
        winExpression = value == nullptr ? nullptr : static_cast<Expression*>(value)->shared_from_this();
        describeStrategy();
    } else if (key == keys::murn::MURNLOSE) {
        loseExpression = value == nullptr ? nullptr : static_cast<Expression*>(value)->shared_from_this();
        describeStrategy();
    } else if (key == keys::murn::MURNFORCE_EXPLORE_ALL) {
        exploreAll = *static_cast<const bool*>(value);
    }
    // Keys handled above go on as well, since the state set and the stages keep their own copies
    // of what they need.
    stateSet->set(key, value);
    pipeline::forwardSet(members, key, value);
}

void MurnFilter::prepare()
{
    // A silent run enters behind the progress stages; they are connected below all the same.
    forwardEntry = silent ? static_cast<pipeline::Sink<waitingkey_t>*>(reuseForward) : keyProgress;
    backwardEntry = silent ? static_cast<pipeline::Sink<const void*>*>(backward) : backwardProgress;

    keyProgress->connect(reuseForward);
    reuseForward->connect(waitingList);

    keyToState->connect(transitionFilter);
    pipeline::Generator<Successor>* last = transitionFilter;
    // The order is that of the data flow: each stage present becomes the source of the next, and
    // the last one feeds the serializer.
    for (pipeline::Filter<Successor, Successor>* stage : {copyFilter, successorFilter, delay, extrapolation}) {
        if (stage == nullptr)
            continue;
        last->connect(stage);
        last = stage;
    }
    last->connect(serializer);
    serializer->connect(forward);
    forward->connect(waitingList);

    backwardProgress->connect(backward);
    backward->connect(waitingList);

    // The filter gets the field's address, not its value: it reads the current source for each
    // successor and replaces it when an insertion absorbs that record.
    forward->setSourceHolder(&currentSource);
    pipeline::forwardSet(members, keys::murn::MURNSTATESET, stateSet.get());
    // A Büchi game has to explore everything, so the option is switched on for it. The stages must
    // know of both before they are prepared.
    if (buchi || exploreAll) {
        exploreAll = true;
        bool b = buchi;
        set(keys::murn::MURNBUCHI, &b);
        bool all = true;
        pipeline::forwardSet(members, keys::murn::MURNFORCE_EXPLORE_ALL, &all);
    }
    pipeline::forwardPrepare(members);
}

// Keys can outlive the use of their record: it may have been absorbed by a larger one, or decided
// in the meantime. Decided records still count when everything is to be explored.
bool MurnFilter::live(const StateRecord* r) const noexcept
{
    return r->has(MurnStateSet::inTable) && (exploreAll || !r->has(MurnStateSet::decided));
}

void MurnFilter::signalDecided()
{
    if (next != nullptr)
        next->put(nullptr);
}

// Returns whether the game is won. The two kinds read an undecided start differently: a weak game
// is won unless the start was shown to be losing, the other is lost unless it was shown to be
// winning.
bool MurnFilter::put(SymbolicState* initial)
{
    assert(system != nullptr && initial != nullptr);
    item.key = nullptr;
    item.kind = 1;
    item.transitions.assign(initial->attached.begin(), initial->attached.end());
    currentSource = nullptr;
    stateSet->resetMarks();
    // Every verdict below compacts the strategy: a won game drops its
    // counter moves unread.
    if (strategy != nullptr && !testing && !buchi)
        strategy->holdCounterMoves();

    if (stateSet->initialKey != nullptr) {
        // Kept from an earlier query: its stored key is evaluated anew.
        stateSet->requestForward(stateSet->initialKey);
        item.key = stateSet->initialKey;
        waitingList->put(&item);
    } else if (!storeInitial(initial)) {
        return false; // the initial state breaks its invariants: there is no game
    }

    // The early stop is allowed only if not everything has to be explored; otherwise the loop runs
    // until the list is empty or a stop arrives.
    explore(!exploreAll);

    if (stopRequested) {
        if (strategy != nullptr && !testing)
            strategy->compact(true);
        return false;
    }
    StateRecord* start = stateSet->initialKey;
    if (weak) {
        if (stateSet->losing(start)->hasZeroLowerBoundZone()) {
            if (strategy != nullptr) {
                // The search may have stopped with backward keys still queued; they are worked off
                // so that the strategy is compacted from finished federations.
                drainBackward(waitingList);
                if (!testing)
                    strategy->compact(true);
            }
            return false;
        }
        // Drained before the sink hears of the verdict: its stop would end
        // the drain and leave the strategy with unfinished federations.
        if (strategy != nullptr)
            drainBackward(waitingList);
        signalDecided();
        if (strategy != nullptr) {
            strategy->collect_moves(0, testing);
            strategy->compact(false);
        }
        return true;
    }
    if (initialWins()) {
        if (strategy != nullptr)
            drainBackward(waitingList);
        if (buchi) {
            drainBackward(waitingList);
            if (strategy != nullptr)
                strategy->collect_moves(1, false);
        } else {
            signalDecided();
            if (strategy != nullptr)
                strategy->compact(false);
        }
        return true;
    }
    if (strategy != nullptr && !testing) {
        // Reached when no win was found: the backward work is completed before the moves are
        // collected for a lost game.
        drainBackward(waitingList);
        strategy->collect_moves(1, false);
        strategy->compact(true);
    }
    return false;
}

bool MurnFilter::initialWins() const { return stateSet->winning(stateSet->initialKey)->hasZeroLowerBoundZone(); }

// Sends a copy of the initial state through the chain from the delay stage on, as no transition
// leads to it. The copy is needed because the forward filter recycles what it receives. The target
// is forgotten first, so a null afterwards shows that no state got through.
bool MurnFilter::storeInitial(SymbolicState* initial)
{
    SymbolicState* copy = initial->clone();
    copy->mark = 1;
    Successor first{copy, EdgeVector(), nullptr};
    forward->forgetTarget();
    delay->put(&first);
    stateSet->initialKey = forward->target();
    return stateSet->initialKey != nullptr;
}

void MurnFilter::expand(waitingkey_t* key)
{
    // Set only while the key is expanded: with a null source the forward filter records no edge
    // and treats a successor as initial.
    currentSource = key->key;
    forwardEntry->put(key);
    currentSource = nullptr;
    system->checkNoStopwatches();
}

bool MurnFilter::explore(bool stopWhenDecided)
{
    system->checkNoStopwatches();
    if (stopRequested)
        return false;
    while (waitingList->get(&item)) {
        StateRecord* r = item.key;
        if (item.kind == 1) {
            if (live(r))
                expand(&item);
            // Released for skipped keys too, since the claim ends with the key and not with the
            // work.
            stateSet->releaseForwardKey(r);
        } else {
            bool again = false;
            if (live(r)) {
                const void* record = r;
                backwardEntry->put(&record);
                // The flag still set means that the record needs another round. Its key goes back
                // into the list without being released, so the claim stays in force, and the test
                // for a verdict waits until the record is done.
                again = r->has(MurnStateSet::evaluate);
            }
            if (again) {
                waitingList->put(&item);
                if (stopRequested)
                    return false;
                continue;
            }
            stateSet->releaseBackwardKey(r);
        }
        // Tested only after a key of the initial record itself, as the other keys reach the
        // verdict through it.
        if (stopWhenDecided && r == stateSet->initialKey && stateSet->initialDecided())
            return true;
        if (stopRequested)
            return false;
    }
    return false;
}

// Finishes the backward work without exploring further: forward keys are taken out and released
// unexpanded. It ends when the list is empty or a stop is requested.
void MurnFilter::drainBackward(WaitingList* list)
{
    while (!stopRequested && list->get(&drained)) {
        StateRecord* r = drained.key;
        if (drained.kind == 1) {
            stateSet->releaseForwardKey(r);
        } else if (live(r) && !r->has(MurnStateSet::fresh)) {
            // A record kept from an earlier query and not evaluated yet in
            // this one has nothing to propagate; its back-propagation would
            // ask for its forward key, which a drain only releases, and ask
            // again for ever.
            const void* record = r;
            backwardEntry->put(&record);
            // As in explore, a record that needs another round keeps its claim and is queued
            // again.
            if (r->has(MurnStateSet::evaluate))
                list->put(&drained);
            else
                stateSet->releaseBackwardKey(r);
        } else {
            stateSet->releaseBackwardKey(r);
        }
    }
}

MurnFilter* newMurnUntilFilter(ComponentRegistry& registry, MurnStateSet& stateSet)
{
    return new MurnFilter(registry, false, stateSet, false);
}

MurnFilter* newMurnWeakFilter(ComponentRegistry& registry, MurnStateSet& stateSet)
{
    return new MurnFilter(registry, true, stateSet, false);
}

} // namespace murn
