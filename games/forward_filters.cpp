/*
 * Evaluates records against the winning and the losing condition, stores the parts found and
 * queues the keys that follow. Both put methods run the same course for a record they evaluate:
 * evaluate fills the scratch federations zone, win and lose, subtraction cuts them down, the
 * decision rests on what is left of zone, and store moves the parts into the state set. Since
 * store empties win and lose, tests on them come before it and tests on the stored federations
 * after it. The keys sent share one scratch object, so each is filled just before it is put.
 */
#include "games/forward_filters.h"

#include <cassert>

#include "base/pointer_set.h"
#include "engine/job.h"
#include "engine/pipeline/keys.h"
#include "games/adaptors.h"
#include "games/federation_steps.h"
#include "strategy/zone_strategy.h"
#include "system/expression.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace murn {

namespace keys = pipeline::keys;
using StateRecord = MurnStateSet::StateRecord;

namespace {

// Gives the filter a share in an expression handed over as a raw pointer; null clears the
// condition.
std::shared_ptr<Expression> sharedCondition(void* value)
{
    return value == nullptr ? nullptr : static_cast<Expression*>(value)->shared_from_this();
}

} // namespace

namespace detail {

// Keys are compared by address, not by text: callers must pass the constants of keys.h, as an
// equal string stored elsewhere need not match.
bool ForwardConditions::setCommon(const char* key, void* value)
{
    if (key == keys::murn::MURNSTATESET) {
        stateSet = static_cast<MurnStateSet*>(value);
    } else if (key == keys::SYSTEM) {
        system = static_cast<System*>(value);
    } else if (key == keys::murn::MURNBUCHI) {
        // The value is copied, so the caller may pass the address of a local, as
        // MurnFilter::prepare does.
        buchi = *static_cast<const bool*>(value);
    } else if (key == keys::murn::MURNGOALCOUNTER) {
        goalCounter = static_cast<base::PointerSet*>(value);
    } else if (key == keys::murn::MURNWIN) {
        winExpression = sharedCondition(value);
    } else if (key == keys::murn::MURNLOSE) {
        loseExpression = sharedCondition(value);
    } else if (key == keys::JOB) {
        // One condition set explicitly is enough to keep both of the job's entries out; the
        // missing one then stays empty and holds nowhere.
        if (!winExpression && !loseExpression) {
            const auto* job = static_cast<const AbstractJob*>(value);
            loseExpression = job->getProperty(0);
            winExpression = job->getProperty(1);
        }
    } else {
        return false;
    }
    return true;
}

void ForwardConditions::evaluate(SymbolicState& s, StateRecord* r)
{
    // Kept whole because evaluating a condition narrows the state's own zone; the callers later
    // subtract from this copy to find the undecided part.
    zone = s.zone;
    const uint32_t d = zone.dim();
    win.clearWithDimension(d);
    lose.clearWithDimension(d);
    // The zone is restored however the evaluation ends.
    struct Restore {
        SymbolicState& s;
        const dbm::fed_t& zone;
        ~Restore() { s.zone = zone; }
    } restore{s, zone};
    // Where the condition holds: the narrowed zone, with the record's flag.
    const auto part = [&](Expression* condition, dbm::fed_t& where, uint32_t flag, bool& seen) {
        if (condition == nullptr)
            return;
        SymbolicEvalContext context(s);
        if (condition->evaluate(context) != 0) {
            where = s.zone;
            r->flags |= flag;
            seen = true;
        }
        // Undone after each condition, so that the losing one starts from the whole zone and not
        // from the winning part.
        s.zone = zone;
    };
    part(winExpression.get(), win, MurnStateSet::winHolds, stateSet->goalSeen);
    part(loseExpression.get(), lose, MurnStateSet::loseHolds, stateSet->loseSeen);
}

void ForwardConditions::store(StateRecord* r)
{
    if (buchi) {
        dbm::fed_t& goal = *stateSet->goalZone(r);
        addMerged(goal, win);
        // Tests the stored federation, not this item's part: a record whose goal zone is left from
        // before joins the counter even when nothing was added now.
        if (!goal.isEmpty() && goalCounter != nullptr)
            goalCounter->insert(r);
    } else {
        addMerged(*stateSet->winning(r), win);
    }
    addMerged(*stateSet->losing(r), lose);
}

void ForwardConditions::decide(StateRecord* r) noexcept
{
    r->flags = (r->flags | MurnStateSet::decided) & ~MurnStateSet::evaluate;
}

void ForwardConditions::emit(pipeline::Sink<waitingkey_t>* sink, StateRecord* r, int32_t kind)
{
    // Overwrites the scratch key, so nothing put into out before an emit survives it.
    out.key = r;
    out.kind = kind;
    out.transitions.clear();
    sink->put(&out);
}

} // namespace detail

// ---- MurnForwardFilter ---------------------------------------------------------

void MurnForwardFilter::set(const char* key, void* value)
{
    if (setCommon(key, value))
        return;
    if (key == keys::murn::STORESTRATEGY)
        strategy = static_cast<Strategy*>(value);
}

bool MurnForwardFilter::put(Successor* successor)
{
    assert(stateSet != nullptr && system != nullptr && next != nullptr);
    SymbolicState* s = successor->state;
    // The state goes back to the pool however the item ends.
    struct Recycle {
        SymbolicState* s;
        ~Recycle() { s->recycle(); }
    } recycle{s};

    StateRecord* target = nullptr;
    bool explore = false;
    // With explore false the target already covers the successor: it is not evaluated or queued
    // here, and just the edge and a possible backward key for the source remain to be done.
    stateSet->insert(s, &target, &explore);
    lastTarget = target;

    StateRecord* source = sourceHolder != nullptr ? *sourceHolder : nullptr;
    if (source != nullptr && !source->has(MurnStateSet::inTable)) {
        // This insertion absorbed the record being expanded.
        *sourceHolder = target;
        source = target;
    }

    bool mark = false;
    bool release = false;
    if (!explore) {
        if (source != nullptr)
            stateSet->addEdge(source, target, successor->transition);
    } else {
        // A new record that absorbed one with a pending backward key owes
        // that key: the absorbed record's key no longer reaches it.
        if (target->has(MurnStateSet::backwardPending) && !target->has(MurnStateSet::fresh))
            emit(next, target, 0);
        if (source != nullptr)
            stateSet->addEdge(source, target, successor->transition);

        // Losing takes precedence where the parts overlap. With a zone of x in [0,10], losing from
        // 6 and winning from 4, zone shrinks to [0,6) and then [0,4), so the record stays
        // undecided and stores [4,6) as winning. Were it winning up to 7 instead, zone would end
        // empty and the record would be decided, with [0,6) winning and [6,10] losing.
        evaluate(*s, target);
        mark = propagateLose && !lose.isEmpty();
        subtractIfAny(zone, lose);
        bool decidedNow = false;
        if (zone.isEmpty()) {
            decide(target);
            win.makeEmpty();
            decidedNow = true;
        } else if (!buchi) {
            // In a Büchi game only a wholly losing zone decides a record; a goal zone does not, so
            // this step is left out there.
            subtractIfAny(zone, win);
            if (zone.isEmpty()) {
                decide(target);
                subtractIfAny(win, lose);
                if (!win.isEmpty()) {
                    mark = mark || propagateWin;
                    target->flags |= MurnStateSet::winHolds;
                    stateSet->goalSeen = true;
                }
                decidedNow = true;
            }
        }
        if (decidedNow) {
            release = true;
        } else {
            subtractIfAny(win, lose);
            if (!win.isEmpty()) {
                target->flags |= MurnStateSet::winHolds;
                stateSet->goalSeen = true;
            }
            if ((!win.isEmpty() && propagateWin) || (!lose.isEmpty() && propagateLose)) {
                // The request is refused when no new key is needed, so the emit depends on its
                // answer.
                if (stateSet->requestBackward(target, true))
                    emit(next, target, 0);
                target->flags |= MurnStateSet::changed;
                mark = true;
            } else {
                if (target->outgoing != nullptr)
                    target->flags |= MurnStateSet::changed;
                mark = false;
            }
            // Filled after the emit above, which uses the same scratch key and clears its trail.
            out.key = target;
            out.kind = 1;
            out.transitions.assign(s->attached.begin(), s->attached.end());
            next->put(&out);
        }
        // Has to come before store, which leaves win empty.
        if (!win.isEmpty() && strategy != nullptr)
            strategy->add_move(target->locationHandle, target->integerHandle, target->hash(), win, 0, true);
        store(target);
    }

    // Runs for covered successors too, whose information may stem from an earlier insertion; mark
    // is then false. It reads the federations after store, so this item's parts count as well.
    if (source != nullptr &&
        ((propagateWin && (target->has(MurnStateSet::winHolds) || !stateSet->winning(target)->isEmpty())) ||
         (propagateLose && (target->has(MurnStateSet::loseHolds) || !stateSet->losing(target)->isEmpty()))) &&
        stateSet->requestBackward(source, mark))
        emit(next, source, 0);

    // The search loop releases a forward key once it has taken it from the list. A decided
    // target's key was never put there, so its claim is given up here.
    if (release)
        stateSet->releaseForwardKey(target);
    return true;
}

// ---- MurnReuseForwardFilter ----------------------------------------------------------

void MurnReuseForwardFilter::set(const char* key, void* value) { setCommon(key, value); }

bool MurnReuseForwardFilter::put(waitingkey_t* key)
{
    StateRecord* r = key->key;
    if (!r->has(MurnStateSet::fresh))
        return keyToState->put(key);
    assert(stateSet != nullptr && system != nullptr && next != nullptr);

    // Cleared before the successors are visited, so that a loop on this record does not ask for
    // its forward key again.
    r->flags &= ~MurnStateSet::fresh;
    {
        const PooledState s(*system);
        stateSet->decode(r, s.state);
        evaluate(*s.state, r);
    }
    subtractIfAny(win, lose);

    bool expand = false;
    subtractIfAny(zone, win);
    subtractIfAny(zone, lose);
    if (!buchi && zone.isEmpty()) {
        decide(r);
    } else {
        if ((propagateWin && !win.isEmpty()) || (propagateLose && !lose.isEmpty())) {
            if (stateSet->requestBackward(r, false))
                emit(next, r, 0);
        }
        if (r->outgoing != nullptr) {
            // The stored edges take the place of an expansion. Successors that are no longer fresh
            // have been met in this query and are passed over.
            for (const MurnStateSet::Edge* e = r->outgoing; e != nullptr; e = e->nextOut) {
                StateRecord* t = e->target;
                if (t->has(MurnStateSet::fresh) && stateSet->requestForward(t)) {
                    t->flags |= MurnStateSet::changed;
                    emit(next, t, 1);
                }
            }
        } else {
            expand = true;
        }
    }
    store(r);

    // Predecessors may have been handled before this record had any information, so each undecided
    // one is asked to look again, with the change marked.
    if ((propagateWin && (r->has(MurnStateSet::winHolds) || !stateSet->winning(r)->isEmpty())) ||
        (propagateLose && !stateSet->losing(r)->isEmpty())) {
        for (const MurnStateSet::Edge* e = r->incoming; e != nullptr; e = e->nextIn) {
            StateRecord* p = e->source;
            if (!p->has(MurnStateSet::decided) && stateSet->requestBackward(p, true))
                emit(next, p, 0);
        }
    }

    // Expansion comes last, once the parts are stored and the predecessors told, because an
    // insertion during it can absorb this very record.
    if (expand)
        return keyToState->put(key);
    return true;
}

MurnForwardFilter* newMurnForwardFilter() { return new MurnForwardFilter(); }

MurnReuseForwardFilter* newMurnReuseForwardFilter(MurnKey2SymbolicState* keyToState)
{
    return new MurnReuseForwardFilter(keyToState);
}

} // namespace murn
