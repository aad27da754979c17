// The operations of the game state set that work on the federations of
// many records at once, and those that turn the solved set into strategy
// moves (games/storage_state_set.h, "Whole-set operations").
#include "games/storage_state_set.h"

#include <cassert>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/pointer_set.h"
#include "dbm/bound.h"
#include "dbm/fed_zone.h"
#include "dbm/matrix.h"
#include "engine/pipeline/keys.h"
#include "games/waiting_lists.h"
#include "storage/discrete_storage.h"
#include "system/concrete_state.h"
#include "system/expression.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace murn {

namespace {

// Evaluates the condition over the state, which it narrows to where the
// condition's clock constraints hold: whether it holds somewhere.
bool holds(Expression* condition, SymbolicState& s)
{
    if (condition == nullptr)
        return false;
    SymbolicEvalContext context(s);
    return condition->evaluate(context) != 0;
}

} // namespace

void MurnStorageStateSet::listRecords()
{
    tableOrder.clear();
    forEachKey([this](const void* k) { tableOrder.push_back(static_cast<StateRecord*>(const_cast<void*>(k))); });
}

bool MurnStorageStateSet::queue(StateRecord* r, bool withChange, pipeline::Sink<waitingkey_t>* sink)
{
    if (!requestBackward(r, withChange))
        return false;
    backwardKey.key = r;
    backwardKey.kind = 0;
    backwardKey.transitions.clear();
    sink->put(&backwardKey);
    return true;
}

void MurnStorageStateSet::removeEdges(StateRecord* r) noexcept
{
    while (Edge* e = r->incoming) {
        unlinkIncoming(r, e);
        unlinkOutgoing(e->source, e);
        deallocateEdge(e);
    }
    while (Edge* e = r->outgoing) {
        unlinkOutgoing(r, e);
        unlinkIncoming(e->target, e);
        deallocateEdge(e);
    }
}

void MurnStorageStateSet::startCooperative(pipeline::Sink<waitingkey_t>* sink, bool queueWin,
                                           Expression* winCondition, bool queueLose, Expression* loseCondition)
{
    forgetPasses();
    forEachKey([this](const void* k) {
        auto* r = static_cast<StateRecord*>(const_cast<void*>(k));
        r->win = emptyFederation;
        r->lose = emptyFederation;
        r->goal = emptyFederation;
        r->flags = (r->flags & (winHolds | loseHolds)) | inTable;
    });
    const PooledState pooled(*system);
    SymbolicState& s = *pooled.state;
    listRecords();
    for (StateRecord* r : tableOrder) {
        if (!r->has(winHolds | loseHolds))
            continue;
        decode(r, &s);
        const dbm::fed_t z0 = s.zone;
        bool queued = false;
        if (r->has(loseHolds)) {
            // A condition that holds nowhere adds nothing, whatever it left
            // of the zone.
            if (holds(loseCondition, s))
                r->lose.concatStealing(s.zone);
            queued = queueLose;
            s.zone = z0;
        }
        if (r->has(winHolds)) {
            if (holds(winCondition, s)) {
                if (!r->lose.isEmpty())
                    s.zone.subtractFed(r->lose);
                r->win.concatStealing(s.zone);
            }
            if (buchi)
                r->goal = r->win;
            queued = queued || queueWin;
        }
        dbm::fed_t undecided = z0;
        if (!r->win.isEmpty())
            undecided.subtractFed(r->win);
        if (!r->lose.isEmpty() && !undecided.isEmpty())
            undecided.subtractFed(r->lose);
        if (undecided.isEmpty())
            r->flags |= decided;
        if (!queued)
            continue;
        if (!undecided.isEmpty())
            queue(r, true, sink);
        for (Edge* e = r->incoming; e != nullptr; e = e->nextIn)
            if (!e->source->has(decided) && e->source->has(inTable))
                queue(e->source, true, sink);
    }
}

bool MurnStorageStateSet::nextBuchiRound(bool queueLosing, WaitingList* list)
{
    forgetPasses();
    bool changed = false;
    listRecords();
    for (StateRecord* r : tableOrder) {
        if (r->has(winHolds)) {
            const dbm::fed_t before = r->goal;
            r->goal.intersectWith(r->win);
            if (r->goal.isEmpty()) {
                r->flags &= ~winHolds;
                assert(goalCounter != nullptr && "a Büchi round needs the goal counter");
                if (goalCounter != nullptr)
                    goalCounter->erase(r);
                changed = true;
                continue;
            }
            for (Edge* e = r->incoming; e != nullptr; e = e->nextIn)
                queue(e->source, false, list);
            // A goal that shrank asks for another round, also when its
            // predecessors were queued already.
            if (!changed)
                changed = before.relationBySubtraction(r->goal) == dbm::relation_superset;
        } else if (queueLosing && r->has(inTable) && r->has(loseHolds)) {
            queue(r, false, list);
        }
    }
    if (!changed) {
        list->dropBackwardKeys();
        return false;
    }
    // A goal shrank: the winning federations were computed against goals
    // that no longer count, so they are computed again, also when nothing
    // was queued (then nothing wins).
    assert(winCounter != nullptr && "a Büchi round needs the win counter");
    if (winCounter != nullptr)
        winCounter->clear();
    for (StateRecord* r : tableOrder) {
        r->win = emptyFederation;
        r->flags = (r->flags & (referenced | forwardPending | backwardPending | winHolds | loseHolds)) | inTable;
    }
    return true;
}

SingleWaitingList* MurnStorageStateSet::restrictToBound(int32_t clock, uint32_t bound, Expression* heuristic,
                                                        Expression* winCondition, Expression* loseCondition)
{
    forgetPasses();
    const PooledState pooled(*system);
    SymbolicState& s = *pooled.state;
    auto* list = dynamic_cast<SingleWaitingList*>(newAutomaticSingleWaitingList(nullptr));
    list->set(pipeline::keys::murn::MURNSTATESET, this);
    const auto c = static_cast<uint32_t>(clock);
    listRecords();
    for (StateRecord* r : tableOrder) {
        decode(r, &s);
        int64_t estimate = 0;
        if (heuristic != nullptr) {
            SymbolicEvalContext context(s);
            estimate = heuristic->evaluate(context);
        }
        // x_c <= bound - estimate; nothing when that is no bound at all.
        const int64_t limit = int64_t{bound} - estimate;
        if (limit < 0)
            s.zone.makeEmpty();
        else if (limit < dbm::bound_max_value)
            s.zone.constrain(c, 0, dbm::make_bound(static_cast<int32_t>(limit), false));
        if (s.zone.isEmpty()) {
            removeEdges(r);
            if (r != initialKey)
                takeOut(r);
            continue;
        }
        const dbm::shared_dbm_t& narrowed = s.zone.head()->zone;
        const storage::StoredZone stored = zoneStore->store(narrowed, zoneHash(narrowed));
        zoneStore->release(r->zoneHandle);
        r->zoneHandle = stored;
        r->sketch = sketcher.of(narrowed);
        r->flags &= ~decided;
        if (!r->has(winHolds | loseHolds)) {
            r->win = emptyFederation;
            r->lose = emptyFederation;
            continue;
        }
        r->flags &= ~(decided | winHolds | loseHolds);
        const dbm::fed_t z0 = s.zone;
        const bool wins = holds(winCondition, s);
        if (wins) {
            r->flags |= winHolds;
            r->win = s.zone;
        }
        s.zone = z0;
        const bool loses = holds(loseCondition, s);
        if (loses) {
            r->flags |= loseHolds;
            r->lose = s.zone;
        }
        if (!r->win.isEmpty() && !r->lose.isEmpty())
            r->win.subtractFed(r->lose);
        if (!wins && !loses)
            continue;
        queue(r, true, list);
        for (Edge* e = r->incoming; e != nullptr; e = e->nextIn)
            queue(e->source, false, list);
    }
    listRecords();
    for (StateRecord* r : tableOrder)
        if (r->incoming == nullptr && r->outgoing == nullptr && r != initialKey)
            takeOut(r);
    return list;
}

namespace {

// Whether the closed zone r includes the cut of the closed zones u and h,
// judged without closing the cut: m is their cell-wise minimum, and a cell
// of m looser than r's may still be bounded by a path through one other
// clock that switches from u to h or back. True proves the inclusion; false
// proves nothing.
bool coversCut(const dbm::packed_bound_t* r, const dbm::packed_bound_t* m, const dbm::packed_bound_t* u,
               const dbm::packed_bound_t* h, uint32_t d)
{
    // Most cells of m are within r's: those are compared four at a time,
    // and only a looser one looks for a path.
    const auto bounded = [&](size_t c) {
        const size_t i = c / d, j = c % d;
        const dbm::packed_bound_t limit = r[c];
        for (uint32_t k = 0; k < d; ++k)
            if (dbm::bound_add_inf(u[i * d + k], h[size_t{k} * d + j]) <= limit ||
                dbm::bound_add_inf(h[i * d + k], u[size_t{k} * d + j]) <= limit)
                return true;
        return false;
    };
    const size_t cells = size_t{d} * d;
    size_t c = 0;
#if defined(__SSE2__)
    for (; c + 4 <= cells; c += 4) {
        const __m128i looser = _mm_cmpgt_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m + c)),
                                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + c)));
        for (auto bits = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(looser))); bits != 0; bits &= bits - 1)
            if (!bounded(c + static_cast<size_t>(__builtin_ctz(bits))))
                return false;
    }
#endif
    for (; c < cells; ++c)
        if (m[c] > r[c] && !bounded(c))
            return false;
    return true;
}

// out := the cell-wise minimum of u and h (cells of each); whether u is
// nowhere looser than h.
bool cellMinimum(dbm::packed_bound_t* out, const dbm::packed_bound_t* u, const dbm::packed_bound_t* h, size_t cells)
{
    size_t c = 0;
    bool inside = true;
#if defined(__SSE2__)
    __m128i looser = _mm_setzero_si128();
    for (; c + 4 <= cells; c += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + c));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + c));
        const __m128i over = _mm_cmpgt_epi32(a, b);
        looser = _mm_or_si128(looser, over);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c),
                         _mm_or_si128(_mm_and_si128(over, b), _mm_andnot_si128(over, a)));
    }
    inside = _mm_movemask_epi8(looser) == 0;
#endif
    for (; c < cells; ++c) {
        inside &= u[c] <= h[c];
        out[c] = u[c] < h[c] ? u[c] : h[c];
    }
    return inside;
}

// The part within the zone h of the union of `own` and the federations of
// `others`, merged: the zones of a record of one discrete state, cut to the
// record's zone h, with the own federation's zones first. A union zone that
// includes h gives h alone. A cut of a union zone joins the result only when
// no zone taken so far includes it (and drops the ones it includes): most
// cuts of the other records' zones lie inside the record's own federation,
// so the merge at the end sees a few zones instead of one per union zone,
// and most cuts are found included before they are closed. `scratch` holds
// dim * dim cells.
dbm::fed_t cutUnionToZone(const dbm::fed_t& own, const std::vector<dbm::fed_t>& others, size_t ownIndex,
                          const dbm::shared_dbm_t& h, dbm::packed_bound_t* scratch)
{
    const uint32_t d = h.dim();
    dbm::fed_t result(d);
    if (h.isEmpty())
        return result;
    const dbm::packed_bound_t* hm = h.matrix();
    bool anyZone = !own.isEmpty();
    if (own.someZoneContains(h))
        return dbm::fed_t::fromZone(h);
    for (size_t k = 0; k < others.size(); ++k) {
        if (k == ownIndex || others[k].isEmpty())
            continue;
        anyZone = true;
        if (others[k].someZoneContains(h))
            return dbm::fed_t::fromZone(h);
    }
    if (!anyZone)
        return result;
    const size_t cells = size_t{d} * d;
    const auto take = [&](const dbm::fed_t& f) {
        for (const dbm::fed_node_t* n = f.head(); n != nullptr; n = n->next) {
            const dbm::packed_bound_t* u = n->zone.matrix();
            if (cellMinimum(scratch, u, hm, cells)) {
                result.addZone(n->zone);
                continue;
            }
            if (!dbm::matrix_have_intersection(u, hm, d))
                continue;
            bool covered = false;
            for (const dbm::fed_node_t* r = result.head(); r != nullptr && !covered; r = r->next)
                covered = coversCut(r->zone.matrix(), scratch, u, hm, d);
            if (covered)
                continue;
            dbm::matrix_copy(scratch, u, d);
            if (!dbm::matrix_intersect(scratch, hm, d) || result.someZoneContainsMatrix(scratch, d))
                continue;
            result.addZone(dbm::shared_dbm_t(scratch, d));
        }
    };
    take(own);
    for (size_t k = 0; k < others.size(); ++k)
        if (k != ownIndex)
            take(others[k]);
    result.reduceByConvexHull();
    return result;
}

} // namespace

void MurnStorageStateSet::prepareForStrategy(bool)
{
    forgetPasses();
    std::vector<StateRecord*> group;
    std::vector<dbm::fed_t> wins, loses, goals;
    std::vector<dbm::packed_bound_t> scratch(size_t{dimension} * dimension);
    for (uint64_t b = 0; b < records.bucketCount; ++b) {
        IntrusiveHashNode* head = records.buckets[b];
        for (IntrusiveHashNode* n = head; n != nullptr; n = n->next) {
            StateRecord* p = StateRecord::fromLink(n);
            if (p->has(merging))
                continue;
            // Only the records of this discrete state form the group:
            // another state further down the chain forms its own.
            group.clear();
            for (IntrusiveHashNode* m = n; m != nullptr; m = m->next) {
                StateRecord* q = StateRecord::fromLink(m);
                if (q->locationHandle == p->locationHandle && q->integerHandle == p->integerHandle)
                    group.push_back(q);
            }
            if (group.size() < 2)
                continue;
            wins.clear();
            loses.clear();
            goals.clear();
            for (StateRecord* q : group) {
                q->flags |= merging;
                wins.push_back(q->win);
                loses.push_back(q->lose);
                goals.push_back(q->goal);
            }
            for (size_t k = 0; k < group.size(); ++k) {
                StateRecord* q = group[k];
                dbm::shared_dbm_t zone;
                zoneStore->decode(zone, q->zoneHandle);
                assert(zone.isEmpty() || zone.dim() == dimension);
                q->win = cutUnionToZone(wins[k], wins, k, zone, scratch.data());
                q->lose = cutUnionToZone(loses[k], loses, k, zone, scratch.data());
                q->goal = cutUnionToZone(goals[k], goals, k, zone, scratch.data());
            }
        }
        for (IntrusiveHashNode* n = head; n != nullptr; n = n->next)
            StateRecord::fromLink(n)->flags &= ~merging;
    }
}

std::shared_ptr<MurnStateSet::actionlist_t> MurnStorageStateSet::actions(StateRecord* r, int32_t mode,
                                                                         int32_t allTransitions, bool disjoint)
{
    const PooledState pooled(*system);
    SymbolicState& s = *pooled.state;
    decode(r, &s);
    dbm::fed_t rest = s.zone;
    const dbm::fed_t& against = mode != 0 ? r->win : r->lose;
    if (!against.isEmpty())
        rest.subtractFed(against);
    if (rest.isEmpty())
        return nullptr;
    auto moves = std::make_shared<actionlist_t>();
    moves->locationHandle = r->locationHandle;
    moves->integerHandle = r->integerHandle;
    moves->hash = r->hash();
    for (const Edge* e = r->outgoing; e != nullptr; e = e->nextOut) {
        const bool used =
            allTransitions == 0 ? e->transition.isControllable() == (mode == 0) : mode == 0;
        if (!used)
            continue;
        StateRecord* t = e->target;
        dbm::fed_t f = recordZone(t);
        const dbm::fed_t& targetAgainst = mode != 0 ? t->win : t->lose;
        if (!targetAgainst.isEmpty())
            f.subtractFed(targetAgainst);
        if (f.isEmpty())
            continue;
        s.stepBack(e->transition, f, e->extraGuard());
        f.intersectWith(rest);
        if (f.isEmpty())
            continue;
        if (disjoint)
            rest.subtractFed(f);
        moves->moves.emplace_back(e->transition, std::move(f));
    }
    if (!rest.isEmpty())
        moves->moves.emplace_back(EdgeVector(), std::move(rest));
    return moves;
}

MurnStateSet::StateRecord* MurnStorageStateSet::findConcrete(ConcreteState* state)
{
    const Hashes h = hashesOf(*state);
    uint64_t locations = 0, integers = 0;
    if (!lookUp(*state, h, locations, integers))
        return nullptr;
    const double* v = state->getClocks().data();
    assert(state->getClocks().size() >= dimension);
    // The candidates in chain order: the first of each kind, best first.
    StateRecord* movingDecided = nullptr;
    StateRecord* decidedAt = nullptr;
    StateRecord* moving = nullptr;
    StateRecord* first = nullptr;
    for (IntrusiveHashNode* n = records.buckets[records.bucketOf(h.record)]; n != nullptr; n = n->next) {
        StateRecord* r = StateRecord::fromLink(n);
        if (n->hash != h.record || r->locationHandle != locations || r->integerHandle != integers)
            continue;
        dbm::shared_dbm_t zone;
        zoneStore->decode(zone, r->zoneHandle);
        if (zone.isEmpty() || !dbm::zone::containsPoint(zone, v, dimension))
            continue;
        const bool known = r->win.containsPoint(v, dimension) || r->lose.containsPoint(v, dimension);
        const bool edges = r->outgoing != nullptr;
        if (known && edges && movingDecided == nullptr)
            movingDecided = r;
        if (known && decidedAt == nullptr)
            decidedAt = r;
        if (edges && moving == nullptr)
            moving = r;
        if (first == nullptr)
            first = r;
    }
    return movingDecided != nullptr ? movingDecided
           : decidedAt != nullptr   ? decidedAt
           : moving != nullptr      ? moving
                                    : first;
}

} // namespace murn
