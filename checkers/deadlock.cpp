/*
 * Works out from which valuations of a symbolic state a transition can be taken, and builds two
 * opposite state predicates on that. The helper's put() first fills the transition lists through
 * collect(), then feeds them one by one to the copier, whose results reach convert() and leave as
 * federations. These steps share fields: current, mayDelay and stoppedClocks must be set before
 * the copier runs, and stop carries a refusal by the output back to the loops. The system must be
 * set before a state is put.
 */
#include "checkers/deadlock.h"

#include <ostream>

#include "base/exceptions.h"
#include "engine/component_registry.h"
#include "engine/pipeline/function_sink.h"
#include "engine/pipeline/keys.h"
#include "system/edge.h"
#include "system/evaluation_context.h"
#include "system/expression_visitor.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace {

const char* const symbolicOnly = "Deadlock check is supported only on symbolic states.";

// Whether no edge of the transition has a clock guard with clock constraints.
bool isClockFree(EdgeVector transition)
{
    // A missing or trivial guard does not count, while a single edge with a real clock guard puts
    // the whole transition in the other group.
    for (const Edge* edge : transition) {
        const std::shared_ptr<Expression>& guard = edge->getClockGuard();
        if (guard && !guard->isTrivial())
            return false;
    }
    return true;
}

// Makes the named stage a member of owner and answers it as T, or null when
// it is missing or of another kind.
template <class T>
T* member(ComponentRegistry& registry, const char* name, pipeline::CompoundFilter<SymbolicState, dbm::fed_t>& owner)
{
    pipeline::Connectable* made = registry.create(name);
    // Added before its kind is checked, so a stage of the wrong kind still belongs to the owner
    // when the caller throws.
    owner.add(made);
    return dynamic_cast<T*>(made);
}

} // namespace

// ---- DeadlockHelper -------------------------------------------------------------

DeadlockHelper::DeadlockHelper(ComponentRegistry* registry)
{
    using SuccessorStage = pipeline::Filter<Successor, Successor>;
    enumerator = member<pipeline::Filter<SymbolicState, Successor>>(*registry, "transition-filter", *this);
    successorFilter = member<SuccessorStage>(*registry, "successor-filter", *this);
    copier = member<SuccessorStage>(*registry, "copy-filter", *this);
    if (enumerator == nullptr || copier == nullptr)
        throw Bug("The deadlock check needs a transition filter and a copy filter");

    enumerator->installAdapter(pipeline::makeSinkAdapter<Successor>([this](Successor* s) { return collect(s); }));
    // The converter goes on whichever stage comes last: the copier itself when there is no
    // successor filter.
    pipeline::Generator<Successor>* last = copier;
    if (successorFilter != nullptr) {
        copier->connect(successorFilter);
        last = successorFilter;
    }
    last->installAdapter(pipeline::makeSinkAdapter<Successor>([this](Successor* s) { return convert(s); }));
}

void DeadlockHelper::set(const char* key, void* value)
{
    pipeline::forwardSet(members, key, value);
    if (key == pipeline::keys::SYSTEM) {
        system = static_cast<System*>(value);
        if (system != nullptr)
            stoppedBits.assign(2 * system->stoppedClockWords(), 0);
    }
}

void DeadlockHelper::clear()
{
    current = nullptr;
    clockFree.clear();
    clocked.clear();
    item.guard.reset();
    pipeline::forwardClear(members);
}

std::vector<EdgeVector> DeadlockHelper::transitions() const
{
    // Mirrors the loops in put(): with clock-free a and b listed in that order and clocked c, the
    // result is b, a, c.
    std::vector<EdgeVector> all(clockFree.rbegin(), clockFree.rend());
    all.insert(all.end(), clocked.begin(), clocked.end());
    return all;
}

bool DeadlockHelper::collect(Successor* s)
{
    if (s == nullptr || s->transition.isNull() || s->transition[0] == nullptr)
        return true;
    const EdgeVector t = EdgeVector::intern(s->transition.data());
    (isClockFree(t) ? clockFree : clocked).push_back(t);
    return true;
}

bool DeadlockHelper::convert(Successor* s)
{
    if (s == nullptr)
        return true;
    // Takes hold of the state before the first return, so that it is released on each way out,
    // exceptions included.
    const HeldState target(s->state);
    if (stop)
        return true;
    SymbolicEvalContext context(*target);
    // Checked before stepping back: a target that breaks its invariants cannot be entered and must
    // add no valuations.
    if (!system->checkInvariants(context))
        return true;
    // From here the target's zone holds valuations of the source state, although its discrete part
    // is still that of the target.
    current->stepBack(s->transition, target->zone, nullptr);
    if (s->guard) {
        // The extra guard (a priority condition) may be a disjunction,
        // which a backward step cannot record as constraints: it cuts the
        // source valuations as a federation, in the source's discrete
        // state.
        current->copyDiscreteTo(*target);
        SymbolicEvalContext source(*target);
        s->guard->evaluate(source);
    }
    // Time predecessors come last, because the guards must hold when the transition fires, not
    // when waiting begins. A guard x >= 3 steps back to x >= 3 and then widens to x >= 0; cutting
    // after the widening would lose x = 1, which only has to wait.
    if (mayDelay) {
        if (stoppedClocks)
            target->zone.pastWithStoppedClocks(stoppedBits.data());
        else
            target->zone.past();
    }
    // The refusal is recorded rather than returned; the loops in put() read it before sending the
    // next transition.
    if (!next->put(&target->zone))
        stop = true;
    return true;
}

bool DeadlockHelper::put(SymbolicState* state)
{
    clockFree.clear();
    clocked.clear();
    enumerator->put(state);
    // Must be cleared before the copier runs, or a refusal from the previous state would make
    // convert() drop this state's transitions.
    stop = false;
    // With nothing emitted, a subtracting output keeps the whole zone as deadlocked and a uniting
    // one stays empty.
    if (clockFree.empty() && clocked.empty())
        return true;
    current = state;
    // Whether time may pass in the state, and with which clocks stopped: the
    // same for every transition.
    mayDelay = !state->hasUrgentOrCommitted() && !state->hasEnabledUrgentSync();
    stoppedClocks = false;
    if (mayDelay && system->stopwatchModel) {
        SymbolicEvalContext source(*state);
        stoppedClocks = system->getStoppedClocks(source, stoppedBits.data());
    }
    item.state = state;
    item.guard.reset();
    try {
        for (size_t i = clockFree.size(); i-- > 0 && !stop;) {
            item.transition = clockFree[i];
            copier->put(&item);
        }
        for (size_t i = 0; i < clocked.size() && !stop; ++i) {
            item.transition = clocked[i];
            copier->put(&item);
        }
        // The empty transition closes the batch and makes the copier release the one it holds
        // back, so two transitions take three puts. It is sent even after a stop, so that nothing
        // of this state lingers in the copier. The copy keeps the borrowed state out of the stages
        // that consume their input.
        item.state = state->copy();
        item.transition = EdgeVector::empty();
        copier->put(&item);
    } catch (...) {
        // The copier may still hold a transition of this state back.
        copier->clear();
        throw;
    }
    return !stop;
}

// ---- DeadlockExpr and NotDeadlockExpr -------------------------------------------

DeadlockPredicate::DeadlockPredicate(ComponentRegistry* registry, System* system, bool subtract, uint32_t dimension) :
    Expression(false, false, false), registry(registry), system(system), remaining(dimension)
{
    // The destructor does not run for an object whose constructor throws, so the members made so
    // far are destroyed here.
    try {
        pipeline::Sink<dbm::fed_t>* adapter;
        if (subtract)
            adapter = pipeline::makeSinkAdapter<dbm::fed_t>([this](dbm::fed_t* f) {
                remaining.subtractFed(*f);
                return !remaining.isEmpty();
            });
        else
            adapter = pipeline::makeSinkAdapter<dbm::fed_t>([this](dbm::fed_t* f) {
                // Each further transition may add valuations, so the union has no early end,
                // unlike the subtraction, which is settled once nothing is left.
                remaining.unionWith(*f);
                return true;
            });
        // Listed before the helper is made, so that the adapter is destroyed too if making the
        // helper throws.
        members.push_front(adapter);
        helper = new DeadlockHelper(registry);
        members.push_front(helper);
        helper->connect(adapter);
        pipeline::forwardSet(members, pipeline::keys::SYSTEM, system);
        pipeline::forwardPrepare(members);
    } catch (...) {
        pipeline::forwardDestroy(members);
        throw;
    }
}

DeadlockPredicate::~DeadlockPredicate()
{
    // An exception leaving a destructor would end the program, so errors of clearing are dropped
    // and the members are still destroyed.
    try {
        pipeline::forwardClear(members);
    } catch (...) {
    }
    pipeline::forwardDestroy(members);
}

SymbolicState* DeadlockPredicate::stateOf(EvaluationContext& context)
{
    SymbolicState* state = context.getSymbolicState();
    if (state == nullptr)
        throw QueryError(symbolicOnly);
    return state;
}

DeadlockExpr::DeadlockExpr(ComponentRegistry* registry, System* system) : DeadlockPredicate(registry, system, true, 1)
{
}

void DeadlockExpr::accept(ExpressionVisitor& visitor) { visitor.visitDeadlockExpr(this); }

std::shared_ptr<Expression> DeadlockExpr::negate() { return std::make_shared<NotDeadlockExpr>(registry, system); }

// Take a zone 0 <= x <= 10 where time may pass, and one transition with guard x <= 4 and no
// limiting target invariant. The helper emits x <= 4, the zone becomes 4 < x <= 10 and the answer
// is 1.
int32_t DeadlockExpr::evaluate(EvaluationContext& context)
{
    SymbolicState* state = stateOf(context);
    remaining = state->zone;
    helper->put(state);
    // Written back only after the helper has finished, since it steps each transition back through
    // this state.
    state->zone = remaining;
    remaining = dbm::fed_t(1);
    return state->zone.isEmpty() ? 0 : 1;
}

std::ostream& DeadlockExpr::print(std::ostream& os) const { return os << "deadlock"; }

// The union is built up inside remaining, so its dimension must match the clocks from the start;
// DeadlockExpr can start with 1 because it overwrites remaining with the state's zone.
NotDeadlockExpr::NotDeadlockExpr(ComponentRegistry* registry, System* system) :
    DeadlockPredicate(registry, system, false, static_cast<uint32_t>(system->getClocks().size()))
{
}

void NotDeadlockExpr::accept(ExpressionVisitor& visitor) { visitor.visitNotDeadlockExpr(this); }

std::shared_ptr<Expression> NotDeadlockExpr::negate() { return std::make_shared<DeadlockExpr>(registry, system); }

int32_t NotDeadlockExpr::evaluate(EvaluationContext& context)
{
    SymbolicState* state = stateOf(context);
    // An evaluation that threw may have left a partial union behind.
    remaining.makeEmpty();
    helper->put(state);
    // The union reaches beyond the state's zone; callers expect a
    // restriction of it.
    remaining.intersectWith(state->zone);
    state->zone = remaining;
    remaining = dbm::fed_t(state->zone.dim());
    return state->zone.isEmpty() ? 0 : 1;
}

std::ostream& NotDeadlockExpr::print(std::ostream& os) const { return os << "not deadlock"; }

void NotDeadlockExpr::normalise() { throw Bug("NotDeadlockExpr::normalise() is not implemented"); }

std::shared_ptr<Expression> deadlockExpressionNew(ComponentRegistry* registry, System* system)
{
    return std::make_shared<DeadlockExpr>(registry, system);
}
