/*
 * Routes successors through an action filter, splits symbolic states by observation, and queues
 * the states of one observation set. The filter stages look at a transition's first edge and ask
 * or call back their owner. Both partition stages work alike: set loads the job's formulas, put
 * splits one state into parts, and get rebuilds a state per part from a discrete template, with
 * the observation mask in its counter. A new put discards parts not yet fetched. The waiting list
 * breaks a state into single zones and queues the nodes its passed/waiting list returns.
 */
#include "games/po/po_stages.h"

#include <string>

#include "base/exceptions.h"
#include "engine/job.h"
#include "engine/pipeline/keys.h"
#include "system/edge.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace murn {

namespace keys = pipeline::keys;

namespace {

/// The first edge of the successor's transition; null for the
/// end-of-transitions marker (no edge).
const Edge* firstEdge(const Successor& s) noexcept { return s.transition.isNull() ? nullptr : s.transition[0]; }

/// The action of a controllable edge; such an edge without one never
/// reaches a search under partial observation.
int actionOf(const Edge& e)
{
    const int c = e.getAction();
    if (c < 0)
        throw Bug("A controllable edge without an action reached the partial-observability search");
    return c;
}

// The part lists take their nodes from a spare list of the same kind and
// give them back to it, so that a warm stage splits without allocating. A
// part's zone is emptied when its node goes back: nothing keeps it shared.

void pushPart(std::forward_list<ObservationPart>& parts, std::forward_list<ObservationPart>& spare, dbm::fed_t zone,
              int32_t mask)
{
    if (spare.empty()) {
        parts.push_front({std::move(zone), mask});
        return;
    }
    // A forward_list names a node by its predecessor, so before_begin selects the first spare
    // node. The splice relinks it without allocating, and its old zone and mask are overwritten
    // below.
    parts.splice_after(parts.before_begin(), spare, spare.before_begin());
    parts.front().zone = std::move(zone);
    parts.front().mask = mask;
}

void pushPart(std::list<ObservationPart>& parts, std::list<ObservationPart>& spare, dbm::fed_t zone, int32_t mask)
{
    if (spare.empty()) {
        parts.push_front({std::move(zone), mask});
        return;
    }
    parts.splice(parts.begin(), spare, spare.begin());
    parts.front().zone = std::move(zone);
    parts.front().mask = mask;
}

void popPart(std::forward_list<ObservationPart>& parts, std::forward_list<ObservationPart>& spare) noexcept
{
    parts.front().zone.makeEmpty();
    spare.splice_after(spare.before_begin(), parts, parts.before_begin());
}

/// Gives the node at it back; the node after it.
std::list<ObservationPart>::iterator dropPart(std::list<ObservationPart>& parts, std::list<ObservationPart>& spare,
                                              std::list<ObservationPart>::iterator it) noexcept
{
    // The successor is taken before the splice, because afterwards the iterator belongs to the
    // spare list and its next node would be a spare one.
    const auto after = std::next(it);
    it->zone.makeEmpty();
    spare.splice(spare.begin(), parts, it);
    return after;
}

/// Whether the owner's choice list excludes the action.
bool excluded(const POActionFilterOwner& owner, int c)
{
    // A plain list names the choices to keep, a complemented one those to leave out. With action 2
    // listed, a plain list excludes 3 and a complemented list excludes 2.
    const bool listed = owner.inList(c);
    return isComplemented(owner.actions()) ? listed : !listed;
}

} // namespace

// ---- Stages of the action filters -------------------------------------------

bool POFilterActions::put(Successor* s)
{
    const Edge* e = firstEdge(*s);
    if (e == nullptr) {
        // The marker goes down the pipeline before the owner is told, so later stages see the end
        // of the transitions while the owner's state is still open.
        next->put(s);
        return owner->processSuccessor(nullptr) != 0;
    }
    // The owner is told before the filter below decides, so it also sees controllable transitions
    // that are not chosen.
    if (e->isControllable())
        owner->controllableTransition(*s);
    if (flag && e->isControllable() && excluded(*owner, actionOf(*e)))
        return true;
    return next->put(s);
}

bool POFilterActionsAfterDelay::put(Successor* s)
{
    const Edge* e = firstEdge(*s);
    if (e == nullptr || !e->isControllable())
        return true;
    const int c = actionOf(*e);
    if (owner->alwaysEnabled(c) || excluded(*owner, c))
        return true;
    return owner->refineAfterDelay(s) != 0;
}

bool POGoBackToActionFilter::put(Successor* s) { return owner->processSuccessor(s) != 0; }

bool SimpleDelayFilter::put(Successor* s)
{
    SymbolicState& state = *s->state;
    // Delay comes first, so that the invariants cut the zone already extended by time; the other
    // order would let time run past them. The state is changed in place.
    state.delay();
    SymbolicEvalContext context(state);
    state.system->checkInvariants(context);
    return next->put(s);
}

// ---- Partition stages ---------------------------------------------------------

void ObservationFormulas::setJob(void* value)
{
    // The old formulas go first, so a null job or a job with too many entries leaves the stage
    // with none.
    formulas.clear();
    formulaCount = 0;
    const auto* job = static_cast<const AbstractJob*>(value);
    if (job == nullptr)
        return;
    const size_t count = job->propertyCount();
    if (count > maxObservationEntries)
        throw Bug("A game under partial observation has " + std::to_string(count) +
                  " property entries; an observation mask holds " + std::to_string(maxObservationEntries));
    formulas.reserve(count);
    // These are plain pointers that own nothing, so the expressions have to outlive their use
    // here.
    for (size_t i = 0; i < count; ++i)
        formulas.push_back(job->getProperty(i).get());
    formulaCount = count;
}

void ObservationFormulas::dropTemplate() noexcept
{
    if (templateState != nullptr)
        templateState->recycle();
    templateState = nullptr;
}

bool ObservationFormulas::holds(size_t i, SymbolicState& state) const
{
    // Evaluation narrows the zone of the state passed in, which is why callers reload that zone
    // before each call and read the satisfying region from it afterwards.
    SymbolicEvalContext context(state);
    return formulas[i]->evaluate(context) != 0;
}

POPartitionFilter::~POPartitionFilter() { dropTemplate(); }

void POPartitionFilter::set(const char* key, void* value)
{
    if (key == keys::JOB)
        setJob(value);
}

void POPartitionFilter::clear()
{
    // The nodes move to the spare list and are kept, while the formulas are dropped. Until a job
    // is set again, put yields a single part with mask 0.
    clearParts();
    formulas.clear();
    formulaCount = 0;
    dropTemplate();
}

void POPartitionFilter::clearParts() noexcept
{
    while (!parts.empty())
        popPart(parts, spare);
    partCount = 0;
}

bool POPartitionFilter::put(SymbolicState* x)
{
    const RecycleOnExit giveBack{x};
    dropTemplate();
    // The discrete part is saved now because x serves as scratch space below and is recycled on
    // exit.
    templateState = x->cloneDiscrete();
    clearParts();
    pushPart(parts, spare, x->zone, 0);
    partCount = 1;
    for (size_t i = 0; i < formulaCount; ++i) {
        // The shift is done unsigned so that entry 31, the highest allowed, reaches the top bit
        // without signed overflow.
        const int32_t b = static_cast<int32_t>(uint32_t{1} << i);
        // The parts as they stood when the formula began: new ones go in
        // front of them.
        for (auto r = parts.begin(); r != parts.end(); ++r) {
            x->zone = r->zone;
            if (!holds(i, *x))
                continue;
            // The part becomes the piece where the formula fails, and the piece where it holds
            // goes to the front with bit i added. If formula 0 holds on half the zone, the masks
            // are 1 and 0; if formula 1 then holds everywhere, they become 3 and 2. The pieces
            // stay disjoint and together cover the original zone.
            dbm::fed_t rest = r->zone;
            rest.subtractFed(x->zone);
            if (rest.isEmpty()) {
                r->zone = x->zone;
                r->mask |= b;
            } else {
                r->zone = std::move(rest);
                pushPart(parts, spare, x->zone, r->mask | b);
                ++partCount;
            }
        }
    }
    return true;
}

bool POPartitionFilter::get(SymbolicState* d)
{
    if (parts.empty())
        return false;
    templateState->copyDiscreteTo(*d);
    ObservationPart& p = parts.front();
    d->zone = p.zone;
    d->counter = p.mask;
    popPart(parts, spare);
    --partCount;
    return true;
}

PostDelayFilter::~PostDelayFilter() { dropTemplate(); }

void PostDelayFilter::set(const char* key, void* value)
{
    if (key == keys::JOB)
        setJob(value);
}

void PostDelayFilter::clear()
{
    clearParts();
    formulas.clear();
    formulaCount = 0;
    dropTemplate();
}

void PostDelayFilter::clearParts() noexcept
{
    for (auto it = parts.begin(); it != parts.end();)
        it = dropPart(parts, spare, it);
    partCount = 0;
}

bool PostDelayFilter::put(Successor* s)
{
    SymbolicState* x = s->state;
    // Ownership moves here: clearing the successor's pointer leaves this stage as the one that
    // recycles the state.
    s->state = nullptr;
    const RecycleOnExit giveBack{x};
    // On arrival the counter holds the mask from before the delay, while the zone is already
    // delayed.
    const int32_t m0 = x->counter;
    dropTemplate();
    templateState = x->cloneDiscrete();
    const dbm::fed_t z = x->zone;
    clearParts();
    for (size_t i = 0; i < formulaCount; ++i) {
        const int32_t b = static_cast<int32_t>(uint32_t{1} << i);
        x->zone = z;
        if (!holds(i, *x))
            continue;
        dbm::fed_t a;
        int32_t m = 0;
        if ((m0 & b) != 0) {
            // Leaving the observation: where the formula is false.
            a = z;
            a.subtractFed(x->zone);
            if (a.isEmpty())
                continue;
            // Once an observation has changed, all later points count as reached through that
            // change, so the region is closed under delay.
            a.delay();
            m = m0 & ~b;
        } else {
            a = x->zone;
            a.delay();
            m = m0 | b;
        }
        bool exhausted = false;
        for (auto n = parts.begin(); n != parts.end();) {
            if (!a.intersectsFed(n->zone)) {
                ++n;
                continue;
            }
            // The overlap goes to whichever change comes first. Take one clock x from 0, with
            // formula 0 true from 3 and formula 1 true from 5. The overlap x>=5 uses up A; the
            // older part shrinks to 3<=x<5 and delays back to x>=3, so nothing is left of the
            // overlap and just the change at 3 remains.
            dbm::fed_t both = a;
            both.intersectWith(n->zone);
            a.subtractFed(both);
            // Where A lies wholly inside the part, the part is still split:
            // the region where both observations change is its own part.
            exhausted = a.isEmpty();
            if (!exhausted)
                a.delay();
            n->zone.subtractFed(both);
            n->zone.delay();
            // What survives both subtractions is reached by neither change alone. If both formulas
            // become true at 3, A and the older part are empty, and x>=3 becomes one part with
            // both bits set.
            both.subtractFed(n->zone);
            both.subtractFed(a);
            if (!both.isEmpty()) {
                // Both changes: formula i's bit as m has it, the others as
                // the part's mask has them.
                pushPart(parts, spare, std::move(both), (n->mask & ~b) | (m & b));
                ++partCount;
            }
            if (n->zone.isEmpty()) {
                n = dropPart(parts, spare, n);
                --partCount;
            } else {
                ++n;
            }
            if (exhausted)
                break;
        }
        if (!exhausted && !a.isEmpty()) {
            pushPart(parts, spare, std::move(a), m);
            ++partCount;
        }
    }
    x->zone = z;
    dbm::fed_t keeps = z;
    for (ObservationPart& n : parts) {
        // The full region has to be subtracted before it is reduced to its boundary, or later
        // points would wrongly keep the old observation. With a change at x>=3, the kept region is
        // x<3 and the part becomes its entry boundary.
        keeps.subtractFed(n.zone);
        n.zone = dbm::fed_t::lowerBoundary(n.zone);
    }
    // This part is pushed last, and even when empty, so the first get after a put returns the
    // region with the old mask.
    pushPart(parts, spare, std::move(keeps), m0);
    ++partCount;
    return true;
}

bool PostDelayFilter::get(SymbolicState* d)
{
    if (parts.empty())
        return false;
    templateState->copyDiscreteTo(*d);
    ObservationPart& p = parts.front();
    d->zone = p.zone;
    d->counter = p.mask;
    dropPart(parts, spare, parts.begin());
    --partCount;
    return true;
}

// ---- Local reachability -------------------------------------------------------

void POStateWaitingList::set(const char* key, void* value)
{
    if (key == keys::murn::POMURNPWLIST)
        pwList = static_cast<POStatePWList*>(value)->shared_from_this();
}

bool POStateWaitingList::put(POSuccessor* ps)
{
    if (ps == nullptr)
        return false;
    if (ps->actions.empty()) {
        if (ps->state != nullptr)
            ps->state->recycle();
        ps->state = nullptr;
        return false;
    }
    // A removal message carries no state to split, so it goes straight to the list and nothing is
    // queued.
    if (isRemoval(ps->actions)) {
        pwList->add(ps);
        return true;
    }
    SymbolicState* in = ps->state;
    const RecycleOnExit giveBack{in};
    // Each zone of the federation gets its own discrete copy, handed over through ps->state, so a
    // federation of three zones makes three add calls. The original is recycled on exit, and the
    // pointer is cleared at the end so that the caller holds no stale state.
    for (const dbm::fed_node_t* z = in->zone.head(); z != nullptr; z = z->next) {
        SymbolicState* y = in->cloneDiscrete();
        y->zone.assignZone(z->zone);
        ps->state = y;
        if (POStatePWList::Node* node = pwList->add(ps))
            push(node);
    }
    ps->state = nullptr;
    return true;
}

bool POStateWaitingList::push(POStatePWList::Node* node)
{
    if (node == nullptr)
        return false;
    nodes.push_back(node);
    ++count;
    return true;
}

bool POStateWaitingList::get(const void** out)
{
    if (nodes.empty())
        return false;
    POStatePWList::Node* node = nodes.front();
    nodes.pop_front();
    --count;
    // The waiting mark has to go when the node leaves the queue, so that the mark agrees with the
    // queue's contents. The node itself still belongs to the passed/waiting list.
    pwList->clearWaiting(node);
    *out = node;
    return true;
}

void POStateWaitingList::reset()
{
    // The queue is emptied before the list that owns its nodes, so it never holds pointers to
    // nodes already cleared.
    nodes.clear();
    count = 0;
    if (pwList)
        pwList->clearAll();
}

// The state's counter has to carry its observation mask by now, as the get of either partition
// stage leaves it.
bool POPidCheck::put(POSuccessor* ps) { return ps->state->counter == *maskCell; }

} // namespace murn
