/*
 * Computes the successors of a set of states under partial observation, where the controller holds
 * a choice until the observation changes. An item brings a node with pending choices; its
 * transitions run through the successor stages into processSuccessor, and a null item ends them
 * and starts endOfState. That step lets time pass, finds which actions are still not enabled, and
 * emits the waiting successors and the removals of choices. Per-action flags and federations,
 * indexed by action number, gather facts during one item, and reset must wipe them before the
 * next. The derived filter hooks into the same steps to find points where the play is stuck.
 */
#include "games/po/po_action_filter.h"

#include <algorithm>
#include <string>

#include "base/exceptions.h"
#include "engine/component_registry.h"
#include "engine/extrapolation.h"
#include "engine/pipeline/keys.h"
#include "games/murn_state_set.h"
#include "games/po/po_pw_list.h"
#include "games/po/po_state_storage.h"
#include "system/edge.h"
#include "system/process.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace murn {

namespace keys = pipeline::keys;

namespace {

/// The registry's component of that name when it is a T, else null (a
/// component of another type is deleted).
template <class T>
T* createAs(ComponentRegistry* registry, const char* name)
{
    if (registry == nullptr)
        return nullptr;
    pipeline::Connectable* made = registry->create(name);
    T* typed = dynamic_cast<T*>(made);
    if (typed == nullptr)
        delete made;
    return typed;
}

/// The first edge of the successor's transition, null for none.
const Edge* firstEdge(const Successor& s) noexcept { return s.transition.isNull() ? nullptr : s.transition[0]; }

/// Copies [first, last) into list, reusing its nodes and those of spare;
/// nodes left over go to spare. Allocates only when both run short.
template <class It>
void assignReusing(ChoiceList& list, ChoiceList& spare, It first, It last)
{
    // Holds list at 3 nodes and a source of 2 values: two nodes are overwritten and the third goes
    // to spare. A later source of 4 takes that node back and allocates one more. The source must
    // not lie in list or spare, as their nodes are overwritten and moved.
    auto at = list.begin();
    for (; first != last; ++first) {
        if (at != list.end()) {
            *at = *first;
            ++at;
        } else if (!spare.empty()) {
            list.splice(list.end(), spare, spare.begin());
            list.back() = *first;
        } else {
            list.push_back(*first);
        }
    }
    // When the source was the longer one, at is still the end of the list and this moves nothing.
    spare.splice(spare.end(), list, at, list.end());
}

} // namespace

POActionFilter::POActionFilter(int flag, ComponentRegistry* registry)
{
    add(partition = new POPartitionFilter);
    add(postDelay = new PostDelayFilter);
    add(simpleDelay = new SimpleDelayFilter);
    using SuccessorStage = pipeline::Filter<Successor, Successor>;
    using TransitionStage = pipeline::Filter<SymbolicState, Successor>;
    add(extrapolation = createAs<SuccessorStage>(registry, "murn-extrapolation-filter"));
    // Null when there is no extrapolation stage or when it offers no direct call; normalise then
    // leaves zones as they are.
    extrapolator = dynamic_cast<Extrapolator*>(extrapolation);
    add(successorFilter = createAs<SuccessorStage>(registry, "successor-filter"));
    add(copyFilter = createAs<SuccessorStage>(registry, "copy-filter"));
    add(transitions = createAs<TransitionStage>(registry, "transition-filter"));
    // The delayed state needs a transition stage of its own, because its transitions go to
    // filterActionsAfterDelay and not into the successor chain.
    add(delayTransitions = createAs<TransitionStage>(registry, "transition-filter"));
    add(goBack = new POGoBackToActionFilter(this));
    add(filterActions = new POFilterActions(this, flag != 0));
    add(filterActionsAfterDelay = new POFilterActionsAfterDelay(this, flag != 0));
}

POActionFilter::~POActionFilter()
{
    // Both are null after reset, so this matters only when the filter dies in the middle of an
    // item.
    if (currentState != nullptr)
        currentState->recycle();
    if (delayed != nullptr)
        delayed->recycle();
}

void POActionFilter::set(const char* key, void* value)
{
    if (key == keys::murn::POMURNPWLIST) {
        // Shares ownership of the list, so that it lives as long as this filter uses it.
        pwList = static_cast<POStatePWList*>(value)->shared_from_this();
    } else if (key == keys::SYSTEM) {
        system = static_cast<System*>(value);
        // A null system or a negative count gives 0, and index then rejects every action.
        actionCount = system == nullptr ? 0 : static_cast<uint32_t>(std::max(system->actionCount, 0));
    }
    pipeline::forwardSet(members, key, value);
}

void POActionFilter::prepare()
{
    if (system == nullptr)
        throw Bug("The partial-observability action filter was prepared without a System");
    if (transitions == nullptr || delayTransitions == nullptr)
        throw Bug("The partial-observability action filter needs two transition filters");
    // Actions serve as indices into the vectors below, and negative numbers in a choice list are
    // markers such as -2 and -3. A controllable edge without an action could therefore not be told
    // from a marker.
    for (const auto& process : system->getProcesses())
        for (const auto& edge : process->getEdges())
            if (edge->isControllable() && edge->getAction() < 0)
                throw LogicError("Partial observation needs an action name on every controllable edge: " +
                                 edge->toString());
    listed.assign(actionCount, 0);
    always.assign(actionCount, 0);
    seenFlag.assign(actionCount, 0);
    hasBlocked.assign(actionCount, 0);
    blocked.assign(actionCount, dbm::fed_t(static_cast<uint32_t>(system->getClocks().size())));
    lockedFlag.assign(actionCount, 0);
    lockedBy.assign(actionCount, dbm::fed_t(static_cast<uint32_t>(system->getClocks().size())));
    // The flags let an action enter lockedActions and seenActions once at most, so this capacity
    // is enough for them.
    lockedActions.reserve(actionCount);
    seenActions.reserve(actionCount);
    refineActions.reserve(actionCount);

    // The delayed state is extrapolated before postDelay splits it by observation; without an
    // extrapolation stage it goes there directly.
    if (extrapolation != nullptr) {
        simpleDelay->connect(extrapolation);
        extrapolation->connect(postDelay);
    } else {
        simpleDelay->connect(postDelay);
    }
    // transitions -> filterActions -> copy -> successor -> goBack, the
    // optional stages left out.
    pipeline::Sink<Successor>* tail = goBack;
    // The chain is built from its end: tail is the stage the next one must connect to, so a
    // missing stage is simply skipped.
    if (successorFilter != nullptr) {
        successorFilter->connect(tail);
        tail = successorFilter;
    }
    if (copyFilter != nullptr) {
        copyFilter->connect(tail);
        tail = copyFilter;
    }
    filterActions->connect(tail);
    transitions->connect(filterActions);
    delayTransitions->connect(filterActionsAfterDelay);
    pipeline::forwardPrepare(members);
}

void POActionFilter::clear()
{
    // Must come before the vectors are emptied, since reset still writes to them through the
    // action lists.
    if (open)
        reset();
    listed.clear();
    always.clear();
    seenFlag.clear();
    hasBlocked.clear();
    blocked.clear();
    lockedFlag.clear();
    lockedBy.clear();
    pipeline::forwardClear(members);
}

uint32_t POActionFilter::index(int action) const
{
    // Guards the vectors against markers and foreign action numbers; code that skips this check
    // relies on the number having passed here before.
    if (action < 0 || static_cast<uint32_t>(action) >= actionCount)
        throw Bug("The choice " + std::to_string(action) + " is not an action index below " +
                  std::to_string(actionCount));
    return static_cast<uint32_t>(action);
}

bool POActionFilter::put(const void** item)
{
    auto* node = static_cast<POStatePWList::Node*>(const_cast<void*>(*item));
    current = node;
    const ChoiceList& pending = pwList->pendingActions(node);
    // pending refers to the node's own list, so it is copied before clearPending empties that
    // list.
    assignReusing(choices, spareNodes, pending.begin(), pending.end());
    pwList->clearPending(node);
    if (choices.empty())
        return true;
    // From here on there is state to undo; clear and the end of this method look at this flag.
    open = true;
    try {
        SymbolicState* state = pwList->makeState(node);
        // The state handed to the transitions is changed on its way, while the later steps need
        // the zone as it was at the start.
        currentState = state->clone();
        for (int c : choices)
            if (c >= 0)
                listed[index(c)] = 1;
        const bool result = transitions->put(state);
        if (open)
            reset(); // the transitions ended without their end marker
        return result;
    } catch (...) {
        // Gives back the states still held and wipes the flags, so that the filter can take
        // another item after the failure.
        reset();
        throw;
    }
}

SymbolicState* POActionFilter::discreteCopy(int32_t mask) const
{
    // The counter field carries the observation mask, which tells the receiver which observation
    // the state belongs to.
    SymbolicState* s = currentState->cloneDiscrete();
    s->counter = mask;
    return s;
}

template <class It>
void POActionFilter::emit(SymbolicState* state, It first, It last)
{
    // The state passes to the receiver with this call, so callers must drop their own pointer
    // first. The item itself is reused by the next emit.
    out.state = state;
    assignReusing(out.actions, spareNodes, first, last);
    next->put(&out);
}

template <class It>
void POActionFilter::emitSplit(SymbolicState* state, It first, It last)
{
    partition->put(state);
    // One state more than there are parts is allocated: with 2 parts, the third get fails and its
    // unused state is recycled below.
    SymbolicState* t = system->allocateState();
    while (partition->get(t)) {
        emit(t, first, last);
        t = system->allocateState();
    }
    t->recycle();
}

void POActionFilter::stepBack(const Successor& s, dbm::fed_t& target)
{
    ::stepBack(*currentState, s.transition, target, s.guard, stepBackScratch);
}

bool POActionFilter::timeCanPass()
{
    // The answer is worked out once per item: -1 means not asked yet, and reset restores it.
    // Urgent or committed locations and an enabled urgent synchronisation stop time.
    if (canDelay < 0)
        canDelay = currentState->hasUrgentOrCommitted() || currentState->hasEnabledUrgentSync() ? 0 : 1;
    return canDelay != 0;
}

int POActionFilter::processSuccessor(const Successor* s)
{
    if (s == nullptr) {
        endOfState();
        return 1;
    }
    const Edge* e = firstEdge(*s);
    if (e == nullptr)
        return 1;
    SymbolicState* state = s->state;
    {
        // The successor stages leave the target's invariants to later stages.
        SymbolicEvalContext context(*state);
        system->checkInvariants(context);
    }
    // The target's invariants can rule out the whole successor, which then has no effect on the
    // flags.
    if (state->zone.isEmpty()) {
        state->recycle();
        return 1;
    }
    if (!e->isControllable()) {
        onUncontrollable(*s);
        // The opponent's move can happen whatever the controller has chosen, so the successor is
        // emitted under the full choice list.
        emitSplit(state, choices.begin(), choices.end());
        return 1;
    }
    const int c = e->getAction();
    const uint32_t i = index(c);
    // Finds the points of the current zone from which no wait leads to this action. Take a zone x
    // in [0,5] and an edge enabled for x <= 3: its past covers [0,3], so (3,5] stays blocked. A
    // second edge with x >= 4 has the past [0,5], blocks nothing more, and the action counts as
    // enabled from everywhere.
    if (always[i] == 0) {
        dbm::fed_t& w = scratch;
        w = state->zone;
        stepBack(*s, w);
        w.intersectWith(currentState->zone);
        w.past();
        if (hasBlocked[i] == 0) {
            dbm::fed_t b = currentState->zone;
            b.subtractFed(w);
            if (b.isEmpty()) {
                always[i] = 1;
            } else {
                blocked[i] = std::move(b);
                hasBlocked[i] = 1;
            }
        } else {
            // Each further edge only takes points away, so the result is the zone minus the union
            // of all the pasts.
            blocked[i].subtractFed(w);
            if (blocked[i].isEmpty()) {
                hasBlocked[i] = 0;
                always[i] = 1;
            }
        }
    }
    if (seenFlag[i] == 0) {
        seenActions.push_back(c);
        seenFlag[i] = 1;
    }
    // A controllable successor exists only under its own action, unlike the opponent's moves.
    const int single[] = {c};
    emitSplit(state, single, single + 1);
    return 1;
}

// Takes a transition of the delayed state, which must have a first edge with a valid action. It
// shrinks the blocked part to the points that come before the action is enabled.
int POActionFilter::refineAfterDelay(const Successor* s)
{
    SymbolicState& state = *s->state;
    const int c = firstEdge(*s)->getAction();
    const uint32_t i = index(c);
    const dbm::fed_t kept = state.zone;
    for (const Edge* e : s->transition) {
        if (!e->applyClockGuard(state)) {
            // The guards cut the zone in place, so it is restored on each way out and the state
            // stays as the caller passed it.
            state.zone = kept;
            return 1;
        }
    }
    dbm::fed_t g = state.zone;
    // Points later than an enabled one are dropped from the wait as well. With a current zone x in
    // [0,2] and the guard x >= 5, the delay gives x >= 0 and [0,5) stays blocked.
    g.delay();
    state.zone = kept;
    // An action first met after the delay starts from the whole time line through the current zone
    // and joins refineActions once; later transitions only subtract.
    if (hasBlocked[i] == 0) {
        blocked[i] = currentState->zone;
        blocked[i].delay();
        blocked[i].past();
        blocked[i].subtractFed(g);
        hasBlocked[i] = 1;
        refineActions.push_back(c);
    } else if (blocked[i].intersectsFed(g)) {
        blocked[i].subtractFed(g);
    }
    return 1;
}

void POActionFilter::controllableTransition(const Successor& s)
{
    SymbolicState& state = *s.state;
    const dbm::fed_t kept = state.zone;
    bool enabled = true;
    for (const Edge* e : s.transition) {
        if (!e->applyClockGuard(state)) {
            enabled = false;
            break;
        }
    }
    if (enabled) {
        // Where time cannot pass, each enabled point forbids waiting. Otherwise only the part
        // invariantBoundary leaves in lockScratch counts.
        if (!timeCanPass())
            lockScratch = state.zone;
        else
            MurnStateSet::invariantBoundary(lockScratch, &state, state.zone, s.transition, lockConstraints);
        if (!lockScratch.isEmpty()) {
            const uint32_t c = index(firstEdge(s)->getAction());
            if (lockedFlag[c] == 0) {
                lockedBy[c] = lockScratch;
                lockedFlag[c] = 1;
                lockedActions.push_back(static_cast<int>(c));
            } else {
                lockedBy[c].unionWith(lockScratch);
            }
            // locked is the union over all actions, lockedBy the share of a single one;
            // beforeEndOfState compares the two.
            if (!delayLocked) {
                locked = lockScratch;
                delayLocked = true;
            } else {
                locked.unionWith(lockScratch);
            }
        }
    }
    state.zone = kept;
}

void POActionFilter::beforeEndOfState()
{
    if (!delayLocked)
        return;
    // [-3, -2, kept...] removes every choice but the kept actions.
    lockRemoval.clear();
    lockRemoval.push_back(removalMessage);
    lockRemoval.push_back(delayChoice);
    for (int c : lockedActions)
        if (locked.isIncludedIn(lockedBy[static_cast<uint32_t>(c)]))
            lockRemoval.push_back(c);
    emitRemoval(lockRemoval.begin(), lockRemoval.end());
}

template <class It>
void POActionFilter::emitRemoval(It first, It last)
{
    const int32_t mask = currentState->counter;
    emit(discreteCopy(mask), first, last);
    // The addition is done unsigned, so the largest mask wraps instead of overflowing a signed
    // integer.
    emit(discreteCopy(static_cast<int32_t>(static_cast<uint32_t>(mask) + 1u)), first, last);
}

void POActionFilter::endOfState()
{
    beforeEndOfState();
    const bool complemented = isComplemented(choices);
    // A complemented list stands for the choices it does not name, so they cannot be checked one
    // by one and count as open.
    bool anyOpen = complemented;
    if (!complemented) {
        for (int c : choices) {
            const uint32_t i = index(c);
            // An action enabled from everywhere has been dealt with by its successors and needs no
            // waiting. With choices 0 and 1, where 0 is such an action and 1 is partly blocked,
            // only 1 goes to refineActions.
            if (always[i] != 0)
                continue;
            anyOpen = true;
            if (hasBlocked[i] != 0) {
                blocked[i].delay();
                blocked[i].past();
                refineActions.push_back(c);
            }
        }
    }
    // Every choice is settled, so letting time pass would add nothing.
    if (!anyOpen) {
        reset();
        return;
    }
    if (!timeCanPass()) {
        onNoDelay();
        reset();
        return;
    }
    Successor d0{currentState->clone(), EdgeVector::empty(), nullptr};
    simpleDelay->put(&d0);
    delayed = system->allocateState();
    SymbolicState* d = delayed;
    // Without a delayed part, d becomes a state with an empty zone, so the steps below need no
    // special case and gained comes out false.
    if (!postDelay->get(d)) {
        currentState->copyDiscreteTo(*d);
        d->zone = dbm::fed_t(currentState->zone.dim());
    }
    // Only points beyond the current zone count as progress.
    d->zone.subtractFed(currentState->zone);
    entryParts();
    const std::vector<ObservationPart>& parts = entries;
    // The extrapolation may add points the delay does not reach (below the
    // current zone, in clocks it frees or relaxes): only what the delay
    // reaches is a gain, or a state that time cannot carry further would
    // never be found stuck.
    const bool gained = d->zone.intersectsFed(delayReach);
    // Runs before the loop below, because refineAfterDelay shrinks the blocked federations and can
    // add to refineActions.
    if (gained)
        delayTransitions->put(d);
    else
        onNothingGainedByDelay();

    // Waiting successors of the actions not enabled everywhere yet.
    for (auto r = refineActions.rbegin(); r != refineActions.rend(); ++r) {
        const int c = *r;
        const uint32_t i = static_cast<uint32_t>(c);
        dbm::fed_t& b = blocked[i];
        // Changes the stored federation itself, so removalTest later reads it in this form.
        b.relaxColumn(0);
        const int single[] = {c};
        // The waiting successor in the same observation: time has moved on, but the action is
        // still blocked there.
        if (gained && b.intersectsFed(d->zone)) {
            SymbolicState* w = d->cloneDiscrete();
            w->zone = b;
            w->zone.intersectWith(d->zone);
            normalise(*w);
            emit(w, single, single + 1);
        }
        // Waiting can also carry the play into another observation before the action is enabled;
        // each such entry is emitted with that observation's mask.
        for (const ObservationPart& p : parts) {
            if (!b.intersectsFed(p.zone))
                continue;
            SymbolicState* w = d->cloneDiscrete();
            w->zone = b;
            w->zone.intersectWith(p.zone);
            w->counter = p.mask;
            if (w->zone.isEmpty()) {
                w->recycle();
            } else {
                normalise(*w);
                emit(w, single, single + 1);
            }
        }
        // Marks the action as handled singly, which takes it out of the common delay list built
        // next.
        if (seenFlag[i] == 0) {
            seenActions.push_back(c);
            seenFlag[i] = 1;
        }
    }

    // The delay choice list.
    delayList.clear();
    // Seen actions must leave the list. In the complemented form they are appended as further
    // exclusions: seen 1 and 3 give the choices followed by 3, 1.
    if (complemented) {
        delayList.assign(choices.begin(), choices.end());
        delayList.insert(delayList.end(), seenActions.rbegin(), seenActions.rend());
    } else {
        // In the plain form they are skipped: choices 0, 1, 2 with 1 seen give 0, 2, reversed to
        // 2, 0. The numbers passed index at the top of this method.
        for (int c : choices)
            if (seenFlag[static_cast<uint32_t>(c)] == 0)
                delayList.push_back(c);
        std::reverse(delayList.begin(), delayList.end());
    }
    if (!delayList.empty()) {
        // The copies are made first because d is given away by the emit that follows. Until they
        // are emitted partsOut owns them, and reset recycles what is left after an exception.
        for (const ObservationPart& p : parts) {
            SymbolicState* w = d->cloneDiscrete();
            w->zone = p.zone;
            w->counter = p.mask;
            normalise(*w);
            partsOut.push_back(w);
        }
        if (gained) {
            // Cleared before the call, or reset would recycle a state that the receiver already
            // owns.
            delayed = nullptr;
            emit(d, delayList.begin(), delayList.end());
        }
        for (SymbolicState*& w : partsOut) {
            SymbolicState* handed = w;
            w = nullptr;
            emit(handed, delayList.begin(), delayList.end());
        }
        partsOut.clear();
    }
    // Comes last before reset, when the blocked federations and seen flags have their final values
    // for this item.
    afterDelaySuccessors();
    reset();
}

void POActionFilter::normalise(SymbolicState& state)
{
    // The entries of the other observations are cut to what the delay
    // reaches, so they keep every constraint of the zone they came from:
    // the hidden clock's value, and differences to clocks past their
    // largest constant. Left so, every lap of a cycle that resets a clock
    // would give new zones, and the sets would never repeat. The
    // extrapolation forgets what no guard, invariant or observation can
    // tell apart; it keeps each zone within its observation, as the
    // observations' constants are among its bounds.
    if (extrapolator != nullptr)
        extrapolator->extrapolate(state, state.zone);
}

void POActionFilter::entryParts()
{
    // The delayed zone is extrapolated, which frees the clocks no
    // constraint reads (the hidden clock among them); the lower boundary of
    // a region then also holds the points where such a clock is 0, which no
    // delay from the current zone reaches. Only what the delay of the
    // current zone reaches enters the other observations.
    SymbolicState* reach = currentState->clone();
    const RecycleOnExit giveBack{reach};
    reach->delay();
    {
        // The delay ignores invariants, so they are applied afterwards. From x in [0,2] under x <=
        // 5 the reach is [0,5], and a part x in [5,8] is cut down to x = 5.
        SymbolicEvalContext context(*reach);
        system->checkInvariants(context);
    }
    delayReach = reach->zone;
    entries.clear();
    for (const ObservationPart& p : postDelay->getParts()) {
        // Parts out of reach are skipped, so no entry has an empty zone.
        if (!p.zone.intersectsFed(reach->zone))
            continue;
        ObservationPart& q = entries.emplace_back(ObservationPart{p.zone, p.mask});
        q.zone.intersectWith(reach->zone);
    }
}

void POActionFilter::reset()
{
    for (int c : choices)
        if (c >= 0 && static_cast<uint32_t>(c) < actionCount)
            listed[static_cast<uint32_t>(c)] = 0;
    const auto forget = [&](int c) {
        if (c < 0 || static_cast<uint32_t>(c) >= actionCount)
            return;
        const auto i = static_cast<uint32_t>(c);
        always[i] = 0;
        seenFlag[i] = 0;
        if (hasBlocked[i] != 0) {
            blocked[i].makeEmpty();
            hasBlocked[i] = 0;
        }
    };
    // The three lists together name the actions touched by this item, which saves a sweep over all
    // actions.
    for (int c : choices)
        forget(c);
    for (int c : seenActions)
        forget(c);
    for (int c : refineActions)
        forget(c);
    seenActions.clear();
    refineActions.clear();
    postDelay->clearParts();
    entries.clear();
    for (SymbolicState* w : partsOut)
        if (w != nullptr)
            w->recycle();
    partsOut.clear();
    if (delayed != nullptr)
        delayed->recycle();
    delayed = nullptr;
    if (currentState != nullptr)
        currentState->recycle();
    currentState = nullptr;
    canDelay = -1;
    delayLocked = false;
    locked.makeEmpty();
    for (int c : lockedActions) {
        lockedBy[static_cast<uint32_t>(c)].makeEmpty();
        lockedFlag[static_cast<uint32_t>(c)] = 0;
    }
    lockedActions.clear();
    lockScratch.makeEmpty();
    open = false;
}

bool POActionFilter::initialCheck(SymbolicState* state)
{
    // Tells whether the state lies within a single observation. The partition gets a clone, and
    // the state then receives the first part; further parts are discarded.
    partition->put(state->clone());
    const bool one = partition->size() == 1;
    partition->get(state);
    partition->clearParts();
    return one;
}

// ---- The reachability variant --------------------------------------------

void POActionFilterD::onUncontrollable(const Successor& s)
{
    dbm::fed_t& u = scratch;
    u = s.state->zone;
    stepBack(s, u);
    u.intersectWith(currentState->zone);
    // Where the opponent could wait for ever, the move is not forced and does not count. The test
    // matters only if time can pass at all.
    if (u.hasUnboundedZone() && timeCanPass())
        return;
    if (!hasForcing) {
        forcing = u;
        hasForcing = true;
    } else {
        forcing.unionWith(u);
    }
}

// Collects where the controller can move at once. It replaces the base method without calling it,
// so this variant records no delay locks.
void POActionFilterD::controllableTransition(const Successor& s)
{
    SymbolicState& state = *s.state;
    const dbm::fed_t kept = state.zone;
    for (const Edge* e : s.transition) {
        if (!e->applyClockGuard(state)) {
            state.zone = kept;
            return;
        }
    }
    if (!hasEnabled) {
        enabled = state.zone;
        hasEnabled = true;
    } else {
        enabled.unionWith(state.zone);
    }
    state.zone = kept;
}

void POActionFilterD::beforeEndOfState()
{
    // An uncontrollable move is forced only where neither time nor the
    // controller can go on: where a controllable transition is enabled, the
    // opponent may wait for the controller to move, as in the game of full
    // observation. So the moves are weighed once every transition is known.
    if (!hasForcing)
        return;
    dbm::fed_t& u = forcing;
    if (hasEnabled)
        u.subtractFed(enabled);
    if (u.isEmpty())
        return;
    u.past();
    // What remains are points from which no forced move lies ahead. With a zone x in [0,5] and
    // forced moves in [3,4], the past is [0,4] and (4,5] is stuck.
    stuck = currentState->zone;
    stuck.subtractFed(u);
    hasStuck = true;
    if (stuck.isEmpty()) {
        // False means that no point is stuck, which is different from stuck not being computed
        // yet.
        stuckOpen = false;
        hasStuck = false;
    }
}

bool POActionFilterD::openStuck()
{
    if (!stuckOpen)
        return false;
    // No forced move has cut the zone, so all of it starts out as stuck.
    if (!hasStuck) {
        stuck = currentState->zone;
        hasStuck = true;
    }
    return true;
}

void POActionFilterD::onNoDelay()
{
    // Time stands still and no waiting successors follow, so the test can run at once.
    if (openStuck())
        removalTest();
}

void POActionFilterD::onNothingGainedByDelay()
{
    if (!openStuck())
        return;
    // The entries lie in other observations, outside the current zone: what
    // time carries into them is their past.
    for (const ObservationPart& p : entries) {
        dbm::fed_t& before = scratch;
        before = p.zone;
        before.past();
        if (!stuck.intersectsFed(before))
            continue;
        // A point that time carries into another observation is not stuck.
        stuck.subtractFed(before);
        if (stuck.isEmpty()) {
            stuckOpen = false;
            hasStuck = false;
            break;
        }
    }
    // The test is put off to afterDelaySuccessors, because the loop over refineActions still
    // changes the seen flags and blocked federations it reads.
    testRemoval = hasStuck;
}

void POActionFilterD::afterDelaySuccessors()
{
    if (testRemoval)
        removalTest();
}

void POActionFilterD::removalTest()
{
    // R is built as the elements added at its front (in reverse) and those
    // appended after them.
    removalFront.clear();
    removalList.clear();
    // A complemented removal list names what is kept. A seen action is kept when it has no blocked
    // part, or when that part is bounded and lies either wholly inside or wholly outside the stuck
    // points.
    if (isComplemented(choices)) {
        removalList.assign(choices.begin(), choices.end());
        for (auto r = seenActions.rbegin(); r != seenActions.rend(); ++r) {
            const auto i = static_cast<uint32_t>(*r);
            if (hasBlocked[i] == 0) {
                removalList.push_back(*r);
                continue;
            }
            const dbm::fed_t& b = blocked[i];
            if (b.hasUnboundedZone())
                continue;
            if (!b.intersectsFed(stuck) || b.isIncludedIn(stuck))
                removalList.push_back(*r);
        }
    } else {
        for (int c : choices) {
            const auto i = static_cast<uint32_t>(c);
            // A plain list names what is removed: unseen actions, and seen ones failing the same
            // test. With stuck points (4,5], a blocked part (3,5] overlaps them only partly and
            // removes the action, while [0,2] does not.
            if (seenFlag[i] == 0) {
                removalFront.push_back(c);
            } else if (hasBlocked[i] != 0) {
                const dbm::fed_t& b = blocked[i];
                if (b.hasUnboundedZone() || (b.intersectsFed(stuck) && !b.isIncludedIn(stuck)))
                    removalList.push_back(c);
            }
        }
    }
    if (removalFront.empty() && removalList.empty())
        return;
    removalFront.push_back(removalMessage);
    // Puts the marker first. Unseen 0 and 2 with 1 in removalList give 0, 2, -3, then -3, 2, 0,
    // and finally -3, 2, 0, 1.
    std::reverse(removalFront.begin(), removalFront.end());
    removalFront.insert(removalFront.end(), removalList.begin(), removalList.end());
    // The second copy's mask differs from the set's, so it leaves the set.
    emitRemoval(removalFront.begin(), removalFront.end());
}

void POActionFilterD::reset()
{
    POActionFilter::reset();
    forcing.makeEmpty();
    hasForcing = false;
    enabled.makeEmpty();
    hasEnabled = false;
    stuck.makeEmpty();
    hasStuck = false;
    // Each item starts with the question open; openStuck relies on this default.
    stuckOpen = true;
    testRemoval = false;
}

} // namespace murn
