/*
 * Splits a broadcast's source zone by which receivers' clock guards hold and passes on one
 * successor per surviving part. put() collects such transitions, growing pending[live] one
 * receiver at a time, and sends other items straight on; flush() lets reduce() compare the
 * collected transitions, then applies what remains. pending, sources and senders share one index,
 * and live counts the entries in use. A collected state belongs to this filter until flush() hands
 * it on or recycles it, or clear() recycles it.
 */
#include "engine/broadcast_successor.h"

#include <cassert>

#include "base/exceptions.h"
#include "engine/pipeline/keys.h"
#include "system/clock_expressions.h"
#include "system/edge.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace {

int32_t syncValue(const Edge& e, EvaluationContext& context)
{
    const auto& sync = e.getSync();
    return sync ? sync->evaluate(context) : 0;
}

/// Some edge of p starts at a location that no edge of r starts at.
bool leavesOut(const BroadcastHelper& p, const BroadcastHelper& r)
{
    // Compares locations, not edges: for p = {s, a2} and r = {s, a1}, where a1 and a2 leave the
    // same location, the answer is false, because that process takes part in both.
    for (uint64_t a = 0; a < p.count; ++a) {
        bool found = false;
        for (uint64_t b = 0; b < r.count && !found; ++b)
            found = p.edges[a]->getSource() == r.edges[b]->getSource();
        if (!found)
            return true;
    }
    return false;
}

} // namespace

SuccessorFilterBroadcast::~SuccessorFilterBroadcast() { clear(); }

void SuccessorFilterBroadcast::set(const char* key, void* value)
{
    // Keys are compared by address, so an equal string elsewhere in memory does not match. The
    // extra slot holds the terminating null: 3 processes give 4 slots.
    if (key == pipeline::keys::SYSTEM) {
        edgeCapacity = static_cast<int32_t>(static_cast<System*>(value)->getProcesses().size() + 1);
        return;
    }
    SuccessorFilter::set(key, value);
}

void SuccessorFilterBroadcast::release(size_t count)
{
    for (size_t j = 0; j < count; ++j) {
        for (auto& h : pending[j])
            spareHelpers.push_back(std::move(h));
        pending[j].clear();
    }
    // These are emptied whole, whatever count says, so count must cover every collected
    // transition.
    sources.clear();
    channels.clear();
    senders.clear();
}

void SuccessorFilterBroadcast::clear()
{
    for (size_t j = 0; j < live; ++j)
        sources[j]->recycle();
    release(live);
    live = 0;
}

const std::shared_ptr<Expression>& SuccessorFilterBroadcast::negatedGuard(const Edge* f)
{
    auto& negated = negations[f];
    if (!negated)
        negated = f->getClockGuard()->negate();
    return negated;
}

std::shared_ptr<BroadcastHelper> SuccessorFilterBroadcast::makeHelper()
{
    if (edgeCapacity <= 0)
        throw Bug("Broadcast successor filter used before verifier:SYSTEM");
    if (!spareHelpers.empty()) {
        std::shared_ptr<BroadcastHelper> h = std::move(spareHelpers.back());
        spareHelpers.pop_back();
        h->reset();
        return h;
    }
    return std::make_shared<BroadcastHelper>(static_cast<size_t>(edgeCapacity));
}

bool SuccessorFilterBroadcast::put(Successor* item)
{
    if (item == nullptr || item->transition.data()[0] == nullptr)
        return flush();

    SymbolicState* state = item->state;
    SymbolicEvalContext context(*state);
    const Edge* const* edges = item->transition.data();
    const Edge* sender = edges[0];
    const int32_t v = syncValue(*sender, context);
    const System& system = *state->system;
    if (v <= 0 || static_cast<size_t>(v) > system.getChannelCount() || !system.getChannel(v).broadcast) {
        if (!applyClockGuards(item, 0))
            return false;
        if (!allowedByStrategy(item)) {
            state->recycle();
            return false;
        }
        return applyTransition(item);
    }

    if (!sender->satisfiesClockGuard(context) || (item->guard && item->guard->evaluate(context) == 0)) {
        state->recycle();
        return false;
    }
    if (edges[1] == nullptr) {
        if (!allowedByStrategy(item)) {
            state->recycle();
            return false;
        }
        return applyTransition(item);
    }

    if (live == pending.size())
        pending.emplace_back();
    Helpers& collected = pending[live++];
    channels.push_back(v);
    senders.push_back(sender);
    // The source state is held from here on: an error below must not lose it.
    sources.push_back(state);
    {
        auto first = makeHelper();
        first->zone = state->zone;
        first->add(sender);
        first->guard = item->guard;
        collected.push_back(std::move(first));
    }

    Helpers& next = scratch;
    // Each round can double the list: if the guards of f1 and f2 both hold in part only, {s}
    // becomes {s}, {s, f1} and then {s}, {s, f2}, {s, f1}, {s, f1, f2}.
    for (size_t k = 1; edges[k] != nullptr; ++k) {
        const Edge* f = edges[k];
        const int32_t w = syncValue(*f, context);
        next.clear();
        for (auto& p : collected) {
            // One slot stays free for the null: with capacity 4, a helper of 2 edges may take a
            // third, one of 3 may not.
            if (p->count + 1 >= static_cast<uint64_t>(edgeCapacity))
                throw Bug("Broadcast transition with more edges than processes at edge " + f->toString());
            // The guard test narrows the state's own zone, so the state is the workspace for one
            // partial successor after another. What the loop leaves there has no meaning; flush()
            // replaces it before passing the state on.
            state->zone = p->zone;
            if (w > 0) {
                if (f->satisfiesClockGuard(context)) {
                    p->zone = state->zone;
                    p->add(f);
                    next.push_back(p);
                }
                continue;
            }
            next.push_back(p);
            if (!f->satisfiesClockGuard(context))
                continue;
            dbm::fed_t guarded = state->zone;
            // With zone 0 <= x <= 10 and guard x >= 4, p keeps x < 4 and a new helper gets x >= 4.
            // With zone 5 <= x <= 10 nothing is left over, so p takes f itself and no split is
            // made.
            p->zone -= guarded;
            p->zone.mergeByConvexHull(0, 1);
            if (p->zone.isEmpty()) {
                p->add(f);
                p->zone = guarded;
                continue;
            }
            auto n = makeHelper();
            for (uint64_t a = 0; a < p->count; ++a)
                n->add(p->edges[a]);
            n->add(f);
            // Copied before p's guard gains the negation below: the new helper takes f, so it must
            // not demand that f's guard fails.
            n->guard = p->guard;
            n->zone = guarded;
            next.push_back(std::move(n));
            const auto& negated = negatedGuard(f);
            p->guard = p->guard ? makeConjunction(p->guard, negated) : negated;
        }
        collected.swap(next);
    }
    next.clear();
    return true;
}

void SuccessorFilterBroadcast::reduce()
{
    const size_t n = live;
    for (size_t j = 0; j < n; ++j) {
        Helpers& own = pending[j];
        for (size_t a = 0; a < own.size();) {
            BroadcastHelper& r = *own[a];
            bool removed = false;
            for (size_t k = 0; k < n && !removed; ++k) {
                if (k == j || senders[k] != senders[j])
                    continue;
                // A process may stay out only where none of its alternative edges can take part.
                // Let a1 (x <= 3) and a2 (x >= 5) leave one location, over 0 <= x <= 10: the {s}
                // split from a1 covers x > 3, loses x >= 5 to {s, a2}, and keeps 3 < x < 5.
                for (const auto& p : pending[k]) {
                    if (!leavesOut(*p, r))
                        continue;
                    r.zone -= p->zone;
                    if (r.zone.isEmpty()) {
                        removed = true;
                        break;
                    }
                    r.zone.mergeByConvexHull(0, 1);
                }
            }
            // Drops repeats of one edge set. Removal takes effect at once, so of two equal entries
            // the earlier goes and the later, finding no partner left, stays.
            for (size_t i = 0; i < n && !removed; ++i) {
                if (i == j || senders[i] != senders[j])
                    continue;
                for (const auto& p : pending[i])
                    if (EdgeVector::equals(p->edges.get(), r.edges.get()) && r.zone.isIncludedIn(p->zone)) {
                        removed = true;
                        break;
                    }
            }
            if (removed)
                own.erase(own.begin() + static_cast<std::ptrdiff_t>(a));
            else
                ++a;
        }
    }
}

bool SuccessorFilterBroadcast::flush()
{
    if (live >= 2)
        reduce();
    const size_t count = live;
    // Nothing is held from here on; an error below gives back what is left.
    live = 0;
    size_t j = 0;
    SymbolicState* unused = nullptr;
    try {
        for (; j < count; ++j) {
            Helpers& helpers = pending[j];
            SymbolicState* source = sources[j];
            sources[j] = nullptr;
            if (helpers.empty()) {
                source->recycle();
                continue;
            }
            unused = source;
            for (size_t a = 0; a < helpers.size(); ++a) {
                const bool last = a + 1 == helpers.size();
                // The source goes to the last helper because the clones before it still need it
                // intact: 3 helpers cost 2 clones.
                SymbolicState* state = last ? source : source->cloneDiscrete();
                if (last)
                    unused = nullptr;
                // Exchanged, not shared: the successor's updates then work on
                // a zone of its own instead of copying it on write.
                {
                    dbm::fed_t held = state->zone;
                    state->zone = helpers[a]->zone;
                    helpers[a]->zone = held;
                }
                out.state = state;
                // The helper's edge array is rewritten once a later batch reuses it, so the
                // transition is interned rather than left pointing into it.
                out.transition = EdgeVector::intern(helpers[a]->edges.get());
                out.guard = helpers[a]->guard;
                if (!allowedByStrategy(&out)) {
                    state->recycle();
                    continue;
                }
                applyTransition(&out);
            }
        }
    } catch (...) {
        // Entries up to j have already left sources; still owned here are the current source, if
        // no helper has taken it, and the later entries.
        if (unused != nullptr)
            unused->recycle();
        for (size_t i = j + 1; i < count; ++i)
            sources[i]->recycle();
        out.guard.reset();
        release(count);
        throw;
    }
    out.guard.reset();
    release(count);
    return false;
}

pipeline::Connectable* successorFilterBroadcastNew(ComponentRegistry*) { return new SuccessorFilterBroadcast(); }
