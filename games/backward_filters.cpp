#include "games/backward_filters.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "base/pointer_set.h"
#include "dbm/zone_block.h"
#include "engine/job.h"
#include "engine/pipeline/keys.h"
#include "games/federation_steps.h"
#include "strategy/zone_strategy.h"
#include "system/expression.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace murn {

namespace keys = pipeline::keys;
using StateRecord = MurnStateSet::StateRecord;

MurnBackwardFilter::~MurnBackwardFilter() = default;

void MurnBackwardFilter::set(const char* key, void* value)
{
    if (key == keys::murn::MURNSTATESET) {
        stateSet = static_cast<MurnStateSet*>(value);
    } else if (key == keys::murn::STORESTRATEGY) {
        strategy = static_cast<Strategy*>(value);
    } else if (key == keys::SYSTEM) {
        if (system != value)
            keptSteps.clear();
        system = static_cast<System*>(value);
    } else if (key == keys::murn::MURNCOOPERATE) {
        cooperate = *static_cast<const bool*>(value);
    } else if (key == keys::JOB) {
        if (!winExpression && !loseExpression) {
            const auto* job = static_cast<const AbstractJob*>(value);
            loseExpression = job->getProperty(0);
            winExpression = job->getProperty(1);
        }
    } else if (key == keys::murn::MURNWIN) {
        winExpression = value == nullptr ? nullptr : static_cast<Expression*>(value)->shared_from_this();
    } else if (key == keys::murn::MURNLOSE) {
        loseExpression = value == nullptr ? nullptr : static_cast<Expression*>(value)->shared_from_this();
    } else if (key == keys::murn::MURNFORCE_EXPLORE_ALL) {
        exploreAll = *static_cast<const bool*>(value);
    } else if (key == keys::murn::MURNBUCHI) {
        buchi = *static_cast<const bool*>(value);
    } else if (key == keys::murn::MURNWINCOUNTER) {
        winCounter = static_cast<base::PointerSet*>(value);
    }
}

void MurnBackwardFilter::emit(StateRecord* record, int32_t kind)
{
    if (next == nullptr)
        return;
    out.key = record;
    out.kind = kind;
    out.transitions.clear();
    next->put(&out);
}

bool MurnBackwardFilter::successorPending(const StateRecord* record) noexcept
{
    for (const MurnStateSet::Edge* e = record->outgoing; e != nullptr; e = e->nextOut)
        if (e->target != record && e->target->has(MurnStateSet::backwardPending))
            return true;
    return false;
}

bool MurnBackwardFilter::enter(StateRecord* r)
{
    if (r->has(MurnStateSet::fresh)) {
        // Stored by an earlier query: explored again first. The mark
        // changed sends the forward key to the urgent lane; the mark
        // evaluate makes the record's next backward key count at once.
        r->flags |= MurnStateSet::changed;
        if (stateSet->requestForward(r))
            emit(r, 1);
        r->flags = (r->flags & ~MurnStateSet::changed) | MurnStateSet::evaluate;
        return false;
    }
    if (r->has(MurnStateSet::evaluate)) {
        r->flags &= ~MurnStateSet::evaluate;
        return true;
    }
    if (successorPending(r)) {
        r->flags = (r->flags & ~MurnStateSet::changed) | MurnStateSet::evaluate;
        return false;
    }
    return true;
}

bool MurnBackwardFilter::propagate(StateRecord* r)
{
    bool again = false;
    for (MurnStateSet::Edge* e = r->incoming; e != nullptr; e = e->nextIn) {
        StateRecord* p = e->source;
        if (p->has(MurnStateSet::fresh) || (p->has(MurnStateSet::decided) && !exploreAll))
            continue;
        if (stateSet->requestBackward(p, false))
            emit(p, 0);
        else if (p == r)
            again = true;
    }
    return again;
}

void MurnBackwardFilter::predecessors(dbm::fed_t& result, SymbolicState& s, const MurnStateSet::Edge& edge,
                                      const dbm::fed_t& x, const dbm::shared_dbm_t* within)
{
    if (x.isEmpty()) {
        result = x;
        return;
    }
    prepareStep(s, edge, within);
    const std::vector<dbm::clock_constraint_t>& c = stepBackScratch.constraints;
    const uint32_t d = s.zone.dim();
    if (within == nullptr) {
        result = x;
        undoAssignments(stepBackScratch, result, d);
        if (!c.empty())
            result.constrainMany(c.data(), c.size());
        result.mergeByConvexHull(0, 0);
        return;
    }
    if (stepWithin.isEmpty()) {
        result.clearWithDimension(x.dim());
        return;
    }
    predecessorsWithin(result, x, d);
}

void MurnBackwardFilter::prepareStep(SymbolicState& s, const MurnStateSet::Edge& edge,
                                     const dbm::shared_dbm_t* within)
{
    // within is the same for every edge of a pass.
    if (stepEdge == &edge)
        return;
    const std::vector<dbm::clock_constraint_t>& c = stepBackScratch.constraints;
    if (!keptSteps.find(s, edge, stepBackScratch)) {
        recordStepBack(s, edge.transition, edge.extraGuard(), stepBackScratch);
        if (!stepBackScratch.readsZone)
            keptSteps.keep(s, edge, stepBackScratch);
    }
    if (within != nullptr) {
        stepWithin = *within;
        if (!c.empty())
            stepWithin.constrainMany(c.data(), c.size());
        recordImage();
    }
    stepEdge = &edge;
}

bool MurnBackwardFilter::stepReachesBoundary(SymbolicState& s, const MurnStateSet::Edge& edge,
                                             const dbm::shared_dbm_t* within)
{
    if (!hasBoundary(s, edge))
        return false;
    if (within == nullptr)
        return true;
    prepareStep(s, edge, within);
    return MurnStateSet::meetsInvariantBoundary(stepWithin, invariants);
}

void MurnBackwardFilter::predecessorsWithin(dbm::fed_t& result, const dbm::fed_t& x, uint32_t d)
{
    // Within, the predecessors are the valuations of stepWithin whose image
    // lies in x, and the image of all of stepWithin is the zone stepImage: a
    // zone of x that holds it gives all of stepWithin, and when every zone
    // misses it there is nothing.
    if (imageExact) {
        bool meets = false;
        for (const dbm::fed_node_t* n = x.head(); n != nullptr; n = n->next) {
            if (stepImage.isSubsetEq(n->zone)) {
                result.assignNonEmptyZone(stepWithin);
                return;
            }
            meets = meets || stepImage.intersects(n->zone);
        }
        if (!meets) {
            result.clearWithDimension(x.dim());
            return;
        }
    }
    result = x;
    undoAssignments(stepBackScratch, result, d);
    result.intersectZone(stepWithin);
}

void MurnBackwardFilter::recordImage()
{
    imageExact = false;
    stepImage = stepWithin;
    if (stepImage.isEmpty())
        return;
    const uint32_t d = stepImage.dim();
    for (const auto& [clock, value] : stepBackScratch.assignments) {
        if (clock >= d)
            continue;
        if (value >= 0) {
            stepImage.resetClock(clock, value);
            continue;
        }
        const auto other = static_cast<uint32_t>(-int64_t{value});
        if (other >= d)
            return;
        // A clock copied onto itself keeps its value.
        if (other != clock)
            stepImage.copyClock(clock, other);
    }
    imageExact = true;
}

MurnBackwardFilter::KeptRest& MurnBackwardFilter::keptRestSlot(const StateRecord* record)
{
    if (keptRests.empty())
        keptRests.resize(size_t{1} << keptRestBits);
    const uint64_t hash = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(record)) * 0x9e3779b97f4a7c15ull;
    return keptRests[static_cast<size_t>(hash >> (64 - keptRestBits))];
}

bool MurnBackwardFilter::keptRest(dbm::fed_t& rest, const StateRecord* record, const dbm::fed_t& part)
{
    const KeptRest& kept = keptRestSlot(record);
    if (kept.record != record || kept.zone != record->zoneHandle || !kept.part.sharesRecordWith(part))
        return false;
    rest = kept.rest;
    return true;
}

void MurnBackwardFilter::restOf(dbm::fed_t& rest, const StateRecord* record, const dbm::fed_t& zone,
                                const dbm::fed_t& part)
{
    KeptRest& kept = keptRestSlot(record);
    rest = zone;
    rest.subtractFed(part);
    rest.mergeByConvexHull(0, 0);
    kept.record = record;
    kept.zone = record->zoneHandle;
    kept.part = part;
    kept.rest = rest;
}

void MurnBackwardFilter::clear()
{
    keptRests.clear();
    keptRests.shrink_to_fit();
    keptSteps.clear();
}

namespace {

template <typename T>
size_t wordsOf(const std::vector<T>& v) noexcept
{
    return (v.size() * sizeof(T) + sizeof(uint32_t) - 1) / sizeof(uint32_t);
}

size_t discreteWords(const SymbolicState& s) noexcept
{
    return wordsOf(s.locations) + wordsOf(s.integers) + wordsOf(s.metas);
}

template <typename T>
uint32_t* copyWords(uint32_t* to, const std::vector<T>& v) noexcept
{
    static_assert(std::is_trivially_copyable_v<T>);
    const size_t n = wordsOf(v);
    if (n != 0) {
        to[n - 1] = 0; // the padding of a last partial word
        std::memcpy(to, v.data(), v.size() * sizeof(T));
    }
    return to + n;
}

template <typename T>
bool sameWords(const uint32_t*& at, const std::vector<T>& v) noexcept
{
    const size_t bytes = v.size() * sizeof(T);
    const bool same = bytes == 0 || std::memcmp(at, v.data(), bytes) == 0;
    at += wordsOf(v);
    return same;
}

} // namespace

MurnBackwardFilter::KeptSteps::Slot& MurnBackwardFilter::KeptSteps::slotOf(const MurnStateSet::Edge& edge) noexcept
{
    uint64_t h = edge.source != nullptr ? edge.source->hash() : 0;
    h = (h ^ reinterpret_cast<uintptr_t>(edge.transition.data())) * 0x9e3779b97f4a7c15ull;
    h = (h ^ reinterpret_cast<uintptr_t>(edge.guard)) * 0x9e3779b97f4a7c15ull;
    return slots[static_cast<size_t>(h >> (64 - slotBits))];
}

bool MurnBackwardFilter::KeptSteps::find(const SymbolicState& s, const MurnStateSet::Edge& edge,
                                         StepBackScratch& scratch)
{
    const Slot& slot = slotOf(edge);
    if (!slot.used || slot.transition != edge.transition || slot.guard.get() != edge.guard ||
        slot.locations != s.locations.size() || slot.integers != s.integers.size() || slot.metas != s.metas.size())
        return false;
    const uint32_t* at = slot.discrete;
    if (!sameWords(at, s.locations) || !sameWords(at, s.integers) || !sameWords(at, s.metas))
        return false;
    scratch.constraints.assign(slot.constraint, slot.constraint + slot.constraints);
    scratch.assignments.assign(slot.assignment, slot.assignment + slot.assignments);
    scratch.readsZone = false;
    return true;
}

void MurnBackwardFilter::KeptSteps::keep(const SymbolicState& s, const MurnStateSet::Edge& edge,
                                         const StepBackScratch& scratch)
{
    if (scratch.constraints.size() > constraintRoom || scratch.assignments.size() > assignmentRoom ||
        discreteWords(s) > discreteRoom)
        return;
    Slot& slot = slotOf(edge);
    slot.used = true;
    slot.transition = edge.transition;
    slot.guard = edge.extraGuard();
    slot.locations = static_cast<uint32_t>(s.locations.size());
    slot.integers = static_cast<uint32_t>(s.integers.size());
    slot.metas = static_cast<uint32_t>(s.metas.size());
    copyWords(copyWords(copyWords(slot.discrete, s.locations), s.integers), s.metas);
    std::copy(scratch.constraints.begin(), scratch.constraints.end(), slot.constraint);
    std::copy(scratch.assignments.begin(), scratch.assignments.end(), slot.assignment);
    slot.constraints = static_cast<uint8_t>(scratch.constraints.size());
    slot.assignments = static_cast<uint8_t>(scratch.assignments.size());
}

void MurnBackwardFilter::KeptSteps::clear()
{
    for (Slot& slot : slots) {
        slot.used = false;
        slot.guard.reset();
    }
}

void MurnBackwardFilter::boundary(dbm::fed_t& result, SymbolicState& s, const dbm::fed_t& x, EdgeVector transition)
{
    boundaryEdge = nullptr;
    MurnStateSet::invariantBoundary(result, &s, x, transition, invariants);
}

bool MurnBackwardFilter::hasBoundary(SymbolicState& s, const MurnStateSet::Edge& edge)
{
    if (boundaryEdge != &edge) {
        invariants.clear();
        MurnStateSet::recordSourceInvariants(s, invariants, edge.transition);
        boundaryEdge = &edge;
    }
    return !invariants.empty();
}

void MurnBackwardFilter::conditionRegion(dbm::fed_t& result, SymbolicState& s, Expression& condition)
{
    const dbm::fed_t zone = s.zone;
    SymbolicEvalContext context(s);
    if (condition.evaluate(context) != 0)
        result = s.zone;
    else
        result.clearWithDimension(zone.dim());
    s.zone = zone;
}

// The working sets of one side: its main federation M, the avoid set A
// (where the opponent of the side's attacker wins), the forced-good and
// forced-bad parts FG and FB where time cannot pass.
template <bool propagateWin, bool propagateLose>
struct BackPropagationFilter<propagateWin, propagateLose>::Side {
    Side(const dbm::fed_t& own, const dbm::fed_t& other, uint32_t d) : main(own), avoid(other), good(d), bad(d) {}
    dbm::fed_t main;
    dbm::fed_t avoid;
    dbm::fed_t good;
    dbm::fed_t bad;
    /// The time step's merge of main, left until main is stored.
    bool mergeLater = false;
    /// A zone of avoid holds the whole zone of a pass cut to it: more
    /// predecessors cut to it add nothing.
    bool avoidCovers = false;
};

template <bool propagateWin, bool propagateLose>
bool BackPropagationFilter<propagateWin, propagateLose>::put(const void** item)
{
    auto* r = static_cast<StateRecord*>(const_cast<void*>(*item));
    if (enter(r))
        evaluate(r);
    return true;
}

template <bool propagateWin, bool propagateLose>
void BackPropagationFilter<propagateWin, propagateLose>::evaluate(StateRecord* r)
{
    const PooledState s(*system);
    while (pass(r, *s.state)) {}
}

template <bool propagateWin, bool propagateLose>
const dbm::shared_dbm_t& BackPropagationFilter<propagateWin, propagateLose>::pastOfBad(const dbm::shared_dbm_t& bad)
{
    const uint32_t h = dbm::dbm_hash(bad.matrix(), bad.dim());
    PastSlot& slot = pastSlots[(h ^ (h >> 16)) & ((uint32_t{1} << pastSlotBits) - 1)];
    if (slot.bad.equals(bad))
        return slot.past;
    slot.bad = bad;
    slot.past = bad;
    slot.past.past();
    return slot.past;
}

template <bool propagateWin, bool propagateLose>
bool BackPropagationFilter<propagateWin, propagateLose>::pass(StateRecord* r, SymbolicState& s)
{
    stateSet->decode(r, &s);
    forgetEdge();
    const uint64_t locations = r->locationHandle, integers = r->integerHandle;
    const uint32_t hash = r->hash();
    const dbm::fed_t zone = s.zone;
    const uint32_t d = zone.dim();
    const bool canDelay = !s.hasUrgentOrCommitted() && !s.hasEnabledUrgentSync();

    Side win(*stateSet->winning(r), *stateSet->losing(r), d);
    Side lose(*stateSet->losing(r), *stateSet->winning(r), d);
    // Every set below ends up cut to the record's zone, and every step
    // commutes with that cut, so each predecessor is cut at once: the sets
    // stay small and the time step has nothing left to cut. A strategy
    // records the predecessors themselves, so it gets them whole, unless
    // all it records of them are counter moves nobody reads.
    const bool whole = strategy != nullptr && (propagateWin || strategy->readsCounterMoves);
    const dbm::shared_dbm_t* within = !whole && zone.size() == 1 ? &zone.head()->zone : nullptr;

    dbm::fed_t target(d), rest(d), pred(d), blocked(d);
    // Where time cannot pass for a contribution through the current edge:
    // the invariant boundary of its source locations when time may pass, everything for an
    // urgent transition of a state where it may not, else nothing.
    const auto block = [&](dbm::fed_t& f, bool urgent) {
        if (canDelay)
            MurnStateSet::invariantBoundary(blocked, f, invariants);
        else if (urgent)
            blocked = f;
        else
            blocked.clearWithDimension(d);
    };
    // The zone of an edge's target, decoded when a pass first asks for it.
    const MurnStateSet::Edge* zoneEdge = nullptr;
    dbm::fed_t targetZone(d);
    const auto zoneOfTarget = [&](const MurnStateSet::Edge& e) -> const dbm::fed_t& {
        if (zoneEdge != &e) {
            targetZone = stateSet->recordZone(e.target);
            zoneEdge = &e;
        }
        return targetZone;
    };
    // On the losing side an attacker edge's forced-bad part goes to the
    // avoid set only outside the final main set (the forced-good part is
    // in main by then). Where time cannot pass, the step takes main minus
    // avoid, which that part does not touch. Where time may pass, a weak
    // bound x_i - x_j <= k (i > 0) of the source invariants, with the zone
    // keeping x_i <= k, puts the part on the face x_i = k (x_j = 0 for
    // j > 0), and a delay within the zone that ends in main touches that
    // face at its end alone, inside main: with main within the zone (cut
    // to it before the step when there is no within), the part changes
    // nothing and is left out.
    int storedInZone = -1;
    const auto forcedBadCounts = [&] {
        if (!canDelay)
            return false;
        if (zone.size() != 1)
            return true;
        const dbm::shared_dbm_t& z = zone.head()->zone;
        for (const dbm::clock_constraint_t& c : invariants)
            if (c.i == 0 || dbm::bound_is_strict(c.bound) || z(c.i, 0) > c.bound)
                return true;
        if (within == nullptr)
            return false;
        if (storedInZone < 0)
            storedInZone = stateSet->losing(r)->isWithinZone(z) ? 1 : 0;
        return storedInZone == 0;
    };
    // known: the attacker's own contribution through the edge is in the
    // side's stored federation already.
    const auto edgeOfSide = [&](Side& side, const MurnStateSet::Edge& e, bool attacker, bool winSide, bool urgent,
                                bool known) {
        // Where time may pass, only an invariant of the edge's source
        // locations stops it, and only where the step through the edge
        // reaches that invariant's boundary: asked for a non-empty x alone,
        // whose predecessors record the step anyway. The source invariants
        // are looked up only when asked for.
        const auto mayBlock = [&] { return canDelay ? hasBoundary(s, e) : urgent; };
        const auto blocksFrom = [&](const dbm::fed_t& x) {
            return !x.isEmpty() && mayBlock() && (!canDelay || stepReachesBoundary(s, e, within));
        };
        // The rest of the target outside the side's part.
        const auto restOfTarget = [&] {
            if (target.isEmpty()) {
                rest = zoneOfTarget(e);
            } else if (!keptRest(rest, e.target, target)) {
                const dbm::fed_t& zoneOfIt = zoneOfTarget(e);
                if (coversZone(target, zoneOfIt.head()->zone))
                    rest.clearWithDimension(d);
                else
                    restOf(rest, e.target, zoneOfIt, target);
            }
        };
        if (attacker) {
            if (!known) {
                predecessors(pred, s, e, target, within);
                if (winSide && !pred.isEmpty() && !side.avoid.isEmpty()) {
                    pred.subtractFed(side.avoid);
                    pred.mergeByConvexHull(0, 0);
                }
                // A strategy stores nothing for an empty zone: it is not offered.
                if (strategy != nullptr && !pred.isEmpty())
                    strategy->add_move(locations, integers, hash, pred, Strategy::moveId(e.transition), winSide);
                addMerged(side.main, pred);
            }
            if (mayBlock() && (winSide || forcedBadCounts())) {
                restOfTarget();
                if (blocksFrom(rest)) {
                    predecessors(pred, s, e, rest, within);
                    block(pred, urgent);
                    addMerged(side.bad, blocked);
                }
            }
        } else {
            if (!side.avoidCovers) {
                restOfTarget();
                predecessors(pred, s, e, rest, within);
                addMerged(side.avoid, pred);
                side.avoidCovers = within != nullptr && coversZone(side.avoid, *within);
            }
            if (blocksFrom(target)) {
                predecessors(pred, s, e, target, within);
                block(pred, urgent);
                addMerged(side.good, blocked);
            }
        }
    };

    // On the losing side alone an opponent's contribution only ever adds to
    // the record's losing federation, which keeps it: one through an edge
    // whose target is unchanged since the record's last pass is known. (On
    // the winning side the contribution is cut by the avoid set, which
    // shrinks.) A strategy got it in the same form then, and one that is
    // not permissive takes nothing from a zone its slot holds already.
    constexpr bool stamped = propagateLose && !propagateWin;
    const bool skipKnown = stamped && (strategy == nullptr || !strategy->isPermissive());
    // A pass stamps what it stored; a losing federation written since by
    // anyone else may have lost what the last pass took in.
    if (stamped && !r->stampedLose.sharesRecordWith(r->lose))
        r->passStamp = 0;
    const auto edgeOf = [&](const MurnStateSet::Edge& e, bool known) {
        StateRecord* t = e.target;
        const bool controllable = e.transition.isControllable();
        const bool urgent = !canDelay && s.isUrgentTransition(e.transition);
        if constexpr (propagateWin) {
            target = *stateSet->winning(t);
            if (buchi && t->has(MurnStateSet::winHolds))
                target.unionWith(*stateSet->goalZone(t));
            edgeOfSide(win, e, cooperate || controllable, true, urgent, false);
        }
        if constexpr (propagateLose) {
            target = *stateSet->losing(t);
            edgeOfSide(lose, e, !cooperate && !controllable, false, urgent, known);
        }
    };
    if constexpr (stamped) {
        // The losing side's main set takes the opponent's edges alone and
        // its avoid set the controller's, so the opponent's edges go first:
        // when they add nothing to the stored set and nothing else the pass
        // reads has changed since the last pass, this pass ends as that one
        // did. The last pass left the stored set L with F(L) within L, F
        // the rest of the pass over the same avoid inputs (if it stored, L
        // is F of a main set and F(F(M)) lies in F(M); if not, its main set
        // held L and F(main) lay in L), and F grows with its main set. So
        // the controller's edges (the avoid set and the forced-good parts)
        // and the time step are left out when every controller edge leads
        // to an unchanged target and no opponent edge into a changed one
        // may give a forced-bad part. Not with a strategy: its moves come
        // from the pass's own sets.
        const bool lastPassHolds = strategy == nullptr && stateSet->passCovers(r, 0);
        bool avoidSame = lastPassHolds;
        for (const MurnStateSet::Edge* e = r->outgoing; e != nullptr; e = e->nextOut) {
            if (cooperate || e->transition.isControllable()) {
                avoidSame = avoidSame && stateSet->passCovers(r, stateSet->loseStamp(e->target));
                continue;
            }
            const bool known = skipKnown && stateSet->passCovers(r, stateSet->loseStamp(e->target));
            if (avoidSame && !known && canDelay && hasBoundary(s, *e) && forcedBadCounts())
                avoidSame = false;
            edgeOf(*e, known);
        }
        if (avoidSame && (lose.main.sharesRecordWith(r->lose) || lose.main.isIncludedIn(r->lose))) {
            r->passStamp = stateSet->stampClock();
            return false;
        }
        for (const MurnStateSet::Edge* e = r->outgoing; e != nullptr; e = e->nextOut)
            if (cooperate || e->transition.isControllable())
                edgeOf(*e, false);
    } else {
        for (const MurnStateSet::Edge* e = r->outgoing; e != nullptr; e = e->nextOut)
            edgeOf(*e, false);
    }
    const uint32_t readAt = stateSet->stampClock();

    if (r->has(MurnStateSet::winHolds | MurnStateSet::loseHolds)) {
        dbm::fed_t loseRegion(d), goalRegion(d);
        if (r->has(MurnStateSet::loseHolds) && loseExpression)
            conditionRegion(loseRegion, s, *loseExpression);
        if (!buchi && r->has(MurnStateSet::winHolds) && winExpression) {
            conditionRegion(goalRegion, s, *winExpression);
            subtractIfAny(goalRegion, loseRegion);
        }
        if constexpr (propagateWin) {
            subtractIfAny(win.main, loseRegion);
            subtractIfAny(win.good, loseRegion);
            subtractIfAny(win.avoid, goalRegion);
            subtractIfAny(win.bad, goalRegion);
        }
        if constexpr (propagateLose) {
            subtractIfAny(lose.main, goalRegion);
            subtractIfAny(lose.good, goalRegion);
            subtractIfAny(lose.avoid, loseRegion);
            subtractIfAny(lose.bad, loseRegion);
            lose.avoidCovers = lose.avoidCovers && loseRegion.isEmpty();
        }
    }

    if constexpr (propagateWin && !propagateLose) {
        subtractIfAny(win.bad, win.main);
        addMerged(win.avoid, win.bad);
        addMerged(win.main, win.good);
    } else if constexpr (!propagateWin && propagateLose) {
        // The time step below keeps main when the avoid set held the whole
        // zone: what the avoid set becomes is not read then.
        lose.avoidCovers = lose.avoidCovers && lose.good.isEmpty();
        if (!(lose.avoidCovers && canDelay && strategy == nullptr)) {
            subtractIfAny(lose.avoid, lose.main);
            addMerged(lose.main, lose.good);
            subtractIfAny(lose.bad, lose.main);
            addMerged(lose.avoid, lose.bad);
        }
    } else {
        subtractIfAny(win.main, lose.main);
        subtractIfAny(lose.avoid, lose.main);
        subtractIfAny(lose.good, win.main);
        lose.avoidCovers = lose.avoidCovers && lose.good.isEmpty();
        addMerged(lose.main, lose.good);
        subtractIfAny(lose.bad, lose.main);
        addMerged(lose.avoid, lose.bad);
        subtractIfAny(win.bad, win.main);
        addMerged(win.avoid, win.bad);
        subtractIfAny(win.good, lose.main);
        addMerged(win.main, win.good);
    }

    // The time step: what can wait until it reaches M without touching A.
    // On the losing side an avoid set that held the whole zone is the zone
    // minus main now (main and the forced-bad parts lie in the zone, and
    // neither a forced-good part nor a lose region changed that), and no
    // delay from outside main reaches main without touching it: the step
    // gives main itself.
    const auto timeStep = [&](Side& side, bool winSide) {
        if (canDelay && !winSide && side.avoidCovers && strategy == nullptr) {
            side.avoid.clearWithDimension(1);
            return;
        }
        if (canDelay) {
            if (within == nullptr) {
                side.main.intersectWith(zone);
                side.avoid.intersectWith(zone);
            }
            if (zone.size() == 1 && side.avoid.size() == 1 && !side.main.sharesRecordWith(side.avoid)) {
                const dbm::shared_dbm_t& z = zone.head()->zone;
                const dbm::shared_dbm_t& bad = side.avoid.head()->zone;
                side.main.safeTimedPredecessorsOfZone(bad, pastOfBad(bad), z.matrix());
            } else if (zone.size() == 1) {
                side.main.safeTimedPredecessors(side.avoid, zone.head()->zone.matrix());
            } else {
                side.main.safeTimedPredecessors(side.avoid);
                side.main.intersectWith(zone);
            }
            side.avoid.clearWithDimension(1);
            // The merge keeps the set: without a strategy it waits until M
            // is known to be stored, and there the exact pairwise hulls do
            // (mode 0): hulls covered only with the other zones' help (mode
            // 2) saved less in later passes than they cost (train-gate game
            // N = 5: -0.9% instructions, +4 B per record).
            side.mergeLater = strategy == nullptr && side.main.size() > 2;
            if (!side.mergeLater && side.main.size() > 2)
                side.main.mergeByConvexHull(0, 2);
            if (strategy != nullptr && !side.main.isEmpty())
                strategy->add_move(locations, integers, hash, side.main, 0, winSide);
        } else {
            subtractIfAny(side.main, side.avoid);
            side.main.mergeByConvexHull(0, 0);
            if (within == nullptr)
                side.main.intersectWith(zone);
            side.avoid.clearWithDimension(1);
        }
    };
    if constexpr (propagateWin)
        timeStep(win, true);
    if constexpr (propagateLose)
        timeStep(lose, false);

    // Stores M when it adds something; true when it did.
    const auto store = [&](dbm::fed_t& stored, Side& side, bool winSide) {
        dbm::fed_t& main = side.main;
        if (main.isIncludedIn(stored))
            return false;
        if (side.mergeLater)
            main.mergeByConvexHull(0, 0);
        stored = main;
        stored.internAll();
        if (winSide && winCounter != nullptr && r->has(MurnStateSet::winHolds) &&
            stateSet->goalZone(r)->isIncludedIn(stored))
            winCounter->insert(r);
        return true;
    };
    const auto decide = [r] { r->flags = (r->flags | MurnStateSet::decided) & ~MurnStateSet::evaluate; };
    if constexpr (propagateWin && propagateLose) {
        const bool wins = store(*stateSet->winning(r), win, true);
        const bool loses = store(*stateSet->losing(r), lose, false);
        if (!wins && !loses)
            return false;
        dbm::fed_t undecided = zone;
        subtractIfAny(undecided, *stateSet->winning(r));
        subtractIfAny(undecided, *stateSet->losing(r));
        if (undecided.isEmpty())
            decide();
    } else {
        dbm::fed_t& stored = propagateWin ? *stateSet->winning(r) : *stateSet->losing(r);
        const bool grew = store(stored, propagateWin ? win : lose, propagateWin);
        if constexpr (stamped) {
            // Stamped at once, so that the set it replaced is let go.
            r->passStamp = readAt;
            if (grew)
                stateSet->loseStamp(r);
        }
        if (!grew)
            return false;
        if (zone.isIncludedIn(stored))
            decide();
    }
    return propagate(r);
}

template class BackPropagationFilter<true, false>;
template class BackPropagationFilter<false, true>;
template class BackPropagationFilter<true, true>;

pipeline::Connectable* newWinBackPropagationFilter(ComponentRegistry*)
{
    return new BackPropagationFilter<true, false>();
}

pipeline::Connectable* newLoseBackPropagationFilter(ComponentRegistry*)
{
    return new BackPropagationFilter<false, true>();
}

pipeline::Connectable* newFullBackPropagationFilter(ComponentRegistry*)
{
    return new BackPropagationFilter<true, true>();
}

} // namespace murn
