/*
 * Buffers the transitions listed for one source state and, at the end-of-list item, passes on
 * those that no higher-priority transition blocks. put collects until an item without a transition
 * brings the state; flush then ranks the buffered transitions in that state, and rankings are
 * compared by channel priority first and process level second. Without clocks, outranked
 * transitions are dropped. With clocks, they survive where the higher ones are not enabled, on a
 * cut zone and with a guard that says so. A null item downstream closes each completed list.
 * SYSTEM must be set before the first item.
 */
#include "engine/priority_filter.h"

#include <cassert>
#include <cstdlib>

#include "engine/pipeline/keys.h"
#include "system/clock_expressions.h"
#include "system/edge.h"
#include "system/process.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "system/system.h"
#include "system/trivial_expressions.h"

namespace {

bool isEmptyTransition(EdgeVector t) noexcept { return t.isNull() || t[0] == nullptr; }

// Whether the edge sends on a broadcast channel, by the values its
// synchronisation can take (an edge sends or receives on one kind of channel).
bool sendsBroadcast(const System& system, const Edge* e)
{
    // There is no state to evaluate in here, so the sign is read off the first interval: an empty
    // set or a low of 0 or less counts as not sending.
    const IntervalSet& values = e->getSyncValues();
    if (values.empty() || values[0].low <= 0)
        return false;
    const auto c = static_cast<size_t>(values[0].low);
    return c <= system.getChannelCount() && system.getChannel(values[0].low).broadcast;
}

// Evaluating a clock condition also narrows the state's zone to where it holds, and 0 means that
// nothing is left. Pass a clone when the state is still needed whole.
int32_t evaluate(const std::shared_ptr<Expression>& e, SymbolicState& state)
{
    SymbolicEvalContext context(state);
    return e->evaluate(context);
}

} // namespace

PriorityFilter::PriorityFilter()
{
    pending.reserve(64);
    ranked.reserve(64);
}

PriorityFilter::~PriorityFilter() = default;

void PriorityFilter::set(const char* key, void* value)
{
    if (key == pipeline::keys::SYSTEM) {
        system = static_cast<System*>(value);
        // Read once, when the key arrives, so priorityOrderTotal has to be settled by then.
        partialOrder = system != nullptr && !system->priorityOrderTotal;
    }
}

// Keeps the negations and conditions caches, which are built from edges and not from a state.
// Resetting the guard matters after an exception downstream, when emit did not reach its own
// reset.
void PriorityFilter::clear()
{
    pending.clear();
    ranked.clear();
    out.guard.reset();
}

bool PriorityFilter::put(Successor* item)
{
    assert(item != nullptr && next != nullptr && system != nullptr);
    if (!isEmptyTransition(item->transition)) {
        // The interned vector is buffered because notEnabled caches by the address of the
        // transition's data, which must not be that of a passing item.
        pending.push_back(EdgeVector::intern(item->transition.data()));
        return true;
    }
    try {
        flush(item->state);
    } catch (...) {
        clear();
        throw;
    }
    pending.clear();
    ranked.clear();
    next->put(nullptr);
    return true;
}

PriorityFilter::Ranked PriorityFilter::rank(SymbolicState& state, EdgeVector t) const
{
    const int32_t sync = t[0]->getSync() ? evaluate(t[0]->getSync(), state) : 0;
    // The sign only tells the direction: -3 and 3 both give channel 3, and 0 stands for no
    // synchronisation.
    const auto channel = static_cast<uint32_t>(std::abs(sync));
    uint32_t level = 0;
    if (sync != 0 && channel <= system->getChannelCount() &&
        system->getChannel(static_cast<int32_t>(channel)).broadcast) {
        // A broadcast takes its level from its first edge alone. With process priorities 1 and 5
        // on its edges, in that order, it gets level 1, where any other transition gets the
        // maximum, 5.
        level = static_cast<uint32_t>(t[0]->getProcess()->getPriority());
    } else {
        for (const Edge* e : t) {
            const auto l = static_cast<uint32_t>(e->getProcess()->getPriority());
            if (l > level)
                level = l;
        }
    }
    return {t, channel, level};
}

bool PriorityFilter::outranks(const Ranked& a, const Ranked& b) const noexcept
{
    if (a.transition == b.transition || EdgeVector::equals(a.transition.data(), b.transition.data()))
        return false;
    const auto ca = static_cast<int32_t>(a.channel), cb = static_cast<int32_t>(b.channel);
    // Channel priority decides in either direction before levels are looked at, so a high level
    // cannot make up for a lower channel.
    if (system->hasPriorityOver(ca, cb))
        return true;
    if (system->hasPriorityOver(cb, ca))
        return false;
    return b.level < a.level;
}

bool PriorityFilter::isHigherPriority(SymbolicState& state, EdgeVector a, EdgeVector b) const
{
    if (EdgeVector::equals(a.data(), b.data()))
        return false;
    return outranks(rank(state, a), rank(state, b));
}

const std::shared_ptr<Expression>& PriorityFilter::negatedGuard(const Edge* e)
{
    auto& negated = negations[e];
    if (!negated) {
        const std::shared_ptr<Expression>& guard = e->getClockGuard();
        // An edge without a clock guard is never disabled by clocks, so its negation is the
        // constant false.
        negated = guard ? guard->negate() : std::make_shared<Constant>(0);
    }
    return negated;
}

const std::shared_ptr<Expression>& PriorityFilter::notEnabled(EdgeVector t)
{
    assert(!isEmptyTransition(t));
    auto& condition = conditions[t.data()];
    if (!condition) {
        // A transition is disabled as soon as one of its guards fails, hence the disjunction:
        // guards x>=3 and y>=2 give x<3 or y<2. For a broadcast only the first edge counts, since
        // receivers cannot block the sender.
        std::shared_ptr<Expression> c = negatedGuard(t[0]);
        if (!sendsBroadcast(*system, t[0]))
            for (size_t k = 1; t[k] != nullptr; ++k)
                c = std::make_shared<OrExpr>(std::move(c), negatedGuard(t[k]));
        condition = std::move(c);
    }
    return condition;
}

// Conjoins the not-enabled conditions of count transitions; null when count is 0. Plain clock
// constraints are merged into a single ClockExpr, and the rest, such as disjunctions, are
// conjoined after it.
template <class Transition>
std::shared_ptr<Expression> PriorityFilter::conditionOf(size_t count, Transition transition)
{
    std::shared_ptr<ClockExpr> clocks;
    bool own = false;
    std::shared_ptr<Expression> rest;
    for (size_t k = 0; k < count; ++k) {
        const std::shared_ptr<Expression>& c = notEnabled(transition(k));
        if (auto* constraints = dynamic_cast<ClockExpr*>(c.get())) {
            if (!clocks) {
                clocks = std::static_pointer_cast<ClockExpr>(c);
            } else {
                // The cached conditions stay as they are: append to a copy.
                if (!own) {
                    clocks = std::make_shared<ClockExpr>(*clocks);
                    own = true;
                    ++conjunctions;
                }
                clocks->append(*constraints);
            }
        } else {
            rest = conjoin(rest, c);
        }
    }
    return clocks ? conjoin(clocks, rest) : rest;
}

std::shared_ptr<Expression> PriorityFilter::conjoin(const std::shared_ptr<Expression>& a,
                                                    const std::shared_ptr<Expression>& b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    ++conjunctions;
    return makeConjunction(a, b);
}

// Hands copy to next together with its reference. The one out record is reused for each item, so
// next must not keep its address; next's result is ignored.
void PriorityFilter::emit(SymbolicState* copy, EdgeVector t, const std::shared_ptr<Expression>& guard)
{
    out.state = copy;
    out.transition = t;
    out.guard = guard;
    next->put(&out);
    out.guard.reset();
}

void PriorityFilter::flush(SymbolicState* state)
{
    // Below dimension 2 there are no clocks to cut on, so an outranked transition is dropped
    // instead of guarded.
    const bool clocks = state->zone.dim() >= 2;
    try {
        ranked.clear();
        for (EdgeVector t : pending)
            ranked.push_back(rank(*state, t));
    } catch (...) {
        state->recycle();
        throw;
    }
    if (partialOrder) {
        if (clocks)
            emitMaximalGuarded(state);
        else
            emitMaximal(state);
        return;
    }
    // Stable insertion sort, highest first: a transition moves ahead only
    // past those it strictly outranks.
    for (size_t i = 1; i < ranked.size(); ++i) {
        const Ranked x = ranked[i];
        size_t j = i;
        for (; j > 0 && outranks(x, ranked[j - 1]); --j)
            ranked[j] = ranked[j - 1];
        ranked[j] = x;
    }
    if (clocks)
        emitByClasses(state);
    else
        emitTopClass(state);
}

// Needs ranked sorted: the first transition that the front one outranks ends the top class.
void PriorityFilter::emitTopClass(SymbolicState* state)
{
    for (const Ranked& t : ranked) {
        if (outranks(ranked.front(), t))
            break;
        emit(state->clone(), t.transition, nullptr);
    }
    state->recycle();
}

void PriorityFilter::emitByClasses(SymbolicState* state)
{
    // acc: the not-enabled conditions of every class before the current one,
    // which starts at ranked[start]. A class's own condition is built only
    // when a lower class follows it.
    std::shared_ptr<Expression> acc;
    size_t start = 0;
    try {
        // With levels 3, 3, 1 on equal channels, the first two go out unguarded. At i = 2 their
        // joint condition becomes acc and cuts the zone, and the third is emitted with both. An
        // empty zone ends the loop, as lower classes would only cut further.
        for (size_t i = 0; i < ranked.size(); ++i) {
            if (i > start && outranks(ranked[start], ranked[i])) {
                const std::shared_ptr<Expression> cls =
                    conditionOf(i - start, [&](size_t k) { return ranked[start + k].transition; });
                acc = conjoin(acc, cls);
                // Cut the zone to where no transition of that class is enabled.
                if (evaluate(cls, *state) == 0)
                    break;
                start = i;
            }
            emit(state->clone(), ranked[i].transition, acc);
        }
    } catch (...) {
        state->recycle();
        throw;
    }
    state->recycle();
}

// Emits, in list order, the transitions that nothing in the list outranks. Finding the last one
// first lets it take state itself, which saves a clone; with an empty list state is recycled.
void PriorityFilter::emitMaximal(SymbolicState* state)
{
    auto maximal = [this](size_t k) {
        for (const Ranked& u : ranked)
            if (outranks(u, ranked[k]))
                return false;
        return true;
    };
    size_t last = ranked.size();
    for (size_t k = ranked.size(); k-- > 0;)
        if (maximal(k)) {
            last = k;
            break;
        }
    if (last == ranked.size()) {
        state->recycle();
        return;
    }
    for (size_t k = 0; k < last; ++k)
        if (maximal(k))
            emit(state->clone(), ranked[k].transition, nullptr);
    emit(state, ranked[last].transition, nullptr);
}

void PriorityFilter::emitMaximalGuarded(SymbolicState* state)
{
    // The transitions that outrank each transition, as spans of above.
    above.clear();
    spans.clear();
    for (const Ranked& t : ranked) {
        spans.push_back(above.size());
        for (size_t u = 0; u < ranked.size(); ++u)
            if (outranks(ranked[u], t))
                above.push_back(u);
    }
    // The closing entry lets spans[t + 1] end the last span too. If transition 0 outranks 1 and 2,
    // above is {0, 0} and spans is {0, 0, 1, 2}.
    spans.push_back(above.size());
    // Each span lists its indices in ascending order, so comparing them position by position
    // compares the sets.
    auto sameSet = [this](size_t a, size_t b) {
        const size_t n = spans[a + 1] - spans[a];
        if (n != spans[b + 1] - spans[b])
            return false;
        for (size_t k = 0; k < n; ++k)
            if (above[spans[a] + k] != above[spans[b] + k])
                return false;
        return true;
    };
    // Transitions outranked by the same transitions share one guard and one
    // restricted copy of the source, of which each gets a clone.
    groups.clear();
    try {
        for (size_t t = 0; t < ranked.size(); ++t) {
            const Group* group = nullptr;
            for (const Group& g : groups)
                if (sameSet(g.transition, t)) {
                    group = &g;
                    break;
                }
            if (group == nullptr) {
                // Added before its copy is made, so that releaseGroups finds the copy if the
                // evaluation throws.
                groups.push_back({t, nullptr, nullptr});
                Group& g = groups.back();
                g.guard = conditionOf(spans[t + 1] - spans[t],
                                      [&](size_t k) { return ranked[above[spans[t] + k]].transition; });
                g.restricted = state->clone();
                if (g.guard && evaluate(g.guard, *g.restricted) == 0) {
                    g.restricted->recycle();
                    // A null copy marks the group as blocked everywhere; later transitions with
                    // the same set are skipped without evaluating again.
                    g.restricted = nullptr;
                }
                group = &g;
            }
            if (group->restricted != nullptr)
                emit(group->restricted->clone(), ranked[t].transition, group->guard);
        }
    } catch (...) {
        releaseGroups();
        state->recycle();
        throw;
    }
    releaseGroups();
    state->recycle();
}

void PriorityFilter::releaseGroups()
{
    for (Group& g : groups) {
        if (g.restricted != nullptr)
            g.restricted->recycle();
        g.guard.reset();
    }
    groups.clear();
}

// Factory in the form the component registry calls; the registry argument is not needed, and the
// caller owns the new filter.
pipeline::Connectable* priorityFilterNew(ComponentRegistry*) { return new PriorityFilter(); }
