/*
 * Supplies the bookkeeping that a concrete state set builds on: memory for records and edges, the
 * two edge lists, key flags, change stamps and the geometry of invariant boundaries. An edge comes
 * from a pool, then addEdge links it into its target's incoming list and its source's outgoing
 * list; it has to leave both before its memory is returned. Stamps link edges to back-propagation:
 * a new edge voids its source's last pass, and a clock that runs out voids the passes of the whole
 * set. The boundary functions are static and work in two steps, first gathering the constraints of
 * the source invariants, then cutting a federation or testing a zone with them.
 */
#include "games/murn_state_set.h"

#include <cassert>
#include <new>

#include "storage/discrete_storage.h"
#include "system/expression.h"
#include "storage/object_pool.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace murn {

// Seven pointers take 56 bytes on a 64-bit target, which leaves 8 for the transition: one more
// field in Edge stops the build here.
static_assert(sizeof(MurnStateSet::Edge) <= 64, "an edge is one cache line");

// Records and edges are made and dropped at the rate of insertions: they
// come from pools of their own size, which go with the set.
struct MurnStateSet::Pools {
    palloc::state_t records{sizeof(StateRecord)};
    palloc::state_t edges{sizeof(Edge)};
};

MurnStateSet::MurnStateSet() : pools(std::make_unique<Pools>()) {}

// Defined here because destroying the unique_ptr needs Pools as a complete type, and the header
// only declares it.
MurnStateSet::~MurnStateSet() = default;

uint64_t MurnStateSet::poolBytes() const noexcept { return pools->records.heldBytes() + pools->edges.heldBytes(); }

void MurnStateSet::setDiscreteStorage(std::shared_ptr<storage::DiscreteStorage> storage)
{
    discreteStore = std::move(storage);
}

// The new record has no flags, so it counts as outside the table and both request functions refuse
// it until inTable is set. Since lose and stampedLose start out sharing one federation, its stamp
// stays 0 until lose changes; passStamp 0 is never above epoch, so passCovers is false before a
// first pass.
MurnStateSet::StateRecord* MurnStateSet::allocateRecord(const dbm::fed_t& empty)
{
    void* memory = pools->records.allocate();
    return new (memory) StateRecord{.link = {nullptr, 0},
                                    .flags = 0,
                                    .stateCounter = 0,
                                    .priority = 0,
                                    .pendingSlot = 0,
                                    .locationHandle = 0,
                                    .integerHandle = 0,
                                    .sketch = {},
                                    .metaHandle = 0,
                                    .zoneHandle = nullptr,
                                    .incoming = nullptr,
                                    .outgoing = nullptr,
                                    .incomingCount = 0,
                                    .outgoingCount = 0,
                                    .win = empty,
                                    .lose = empty,
                                    .goal = empty,
                                    .stampedLose = empty,
                                    .loseStamp = 0,
                                    .passStamp = 0};
}

// Called by nextStamp when the clock stands at UINT32_MAX, before the increment, so the next stamp
// handed out is 1. With passStamp and epoch both 0, no earlier pass covers anything, which is why
// taking the present lose as already stamped loses no change.
void MurnStateSet::restartStamps() noexcept
{
    const auto clear = [](StateRecord* r) {
        r->loseStamp = 0;
        r->passStamp = 0;
        r->stampedLose = r->lose;
    };
    IntrusiveHashTable::Iterator it;
    it.begin(records);
    for (IntrusiveHashNode* n; it.next(n);)
        clear(StateRecord::fromLink(n));
    // The table's iterator does not reach records that have left it. A stamp kept there would be
    // larger than those the restarted clock gives out.
    for (StateRecord* r : pending)
        clear(r);
    clock = epoch = 0;
}

void MurnStateSet::deallocateRecord(StateRecord* record) noexcept
{
    assert(record->incoming == nullptr && record->outgoing == nullptr);
    // The pool hands out raw memory, so the destructor is called by hand to let go of the
    // federations before the memory goes back.
    record->~StateRecord();
    pools->records.release(record);
}

MurnStateSet::Edge* MurnStateSet::allocateEdge(StateRecord* source, StateRecord* target, EdgeVector transition)
{
    void* memory = pools->edges.allocate();
    return new (memory) Edge{source, target, transition, nullptr, nullptr, nullptr, nullptr, nullptr};
}

std::shared_ptr<Expression> MurnStateSet::Edge::extraGuard() const
{
    return guard != nullptr ? guard->shared_from_this() : nullptr;
}

// Does not touch the neighbours: unlink the edge from both lists first, or they keep pointers into
// released memory.
void MurnStateSet::deallocateEdge(Edge* edge) noexcept
{
    edge->~Edge();
    pools->edges.release(edge);
}

namespace {

// One doubly linked edge list of a record: its links in the edges, its head
// and its length in the record.
template <MurnStateSet::Edge* MurnStateSet::Edge::*prev, MurnStateSet::Edge* MurnStateSet::Edge::*next,
          MurnStateSet::Edge* MurnStateSet::StateRecord::*head, uint32_t MurnStateSet::StateRecord::*length>
struct EdgeList {
    // The edge must not be in a list of this kind already, as its old links are overwritten
    // without repairing its neighbours.
    static void push(MurnStateSet::StateRecord* r, MurnStateSet::Edge* e) noexcept
    {
        e->*prev = nullptr;
        e->*next = r->*head;
        if (r->*head != nullptr)
            (r->*head)->*prev = e;
        r->*head = e;
        ++(r->*length);
    }
    // A null prev is taken to mean that the edge is the head. From A, B, C, unlinking A makes B
    // the head with a null prev and the length 2; an edge that is not in the list would therefore
    // replace the head and spoil the length.
    static void unlink(MurnStateSet::StateRecord* r, MurnStateSet::Edge* e) noexcept
    {
        if (e->*prev != nullptr)
            (e->*prev)->*next = e->*next;
        else
            r->*head = e->*next;
        if (e->*next != nullptr)
            (e->*next)->*prev = e->*prev;
        e->*prev = e->*next = nullptr;
        --(r->*length);
    }
};

using Incoming = EdgeList<&MurnStateSet::Edge::prevIn, &MurnStateSet::Edge::nextIn, &MurnStateSet::StateRecord::incoming,
                          &MurnStateSet::StateRecord::incomingCount>;
using Outgoing = EdgeList<&MurnStateSet::Edge::prevOut, &MurnStateSet::Edge::nextOut,
                          &MurnStateSet::StateRecord::outgoing, &MurnStateSet::StateRecord::outgoingCount>;

} // namespace

void MurnStateSet::pushIncoming(StateRecord* target, Edge* e) noexcept { Incoming::push(target, e); }
void MurnStateSet::unlinkIncoming(StateRecord* target, Edge* e) noexcept { Incoming::unlink(target, e); }
void MurnStateSet::pushOutgoing(StateRecord* source, Edge* e) noexcept { Outgoing::push(source, e); }
void MurnStateSet::unlinkOutgoing(StateRecord* source, Edge* e) noexcept { Outgoing::unlink(source, e); }

bool MurnStateSet::requestForward(StateRecord* record) noexcept
{
    if (record == nullptr || !record->has(inTable) || record->has(forwardPending))
        return false;
    // After true the caller has to queue a key: the pending bit turns down every further request
    // until that key is released.
    record->flags |= forwardPending | referenced;
    return true;
}

bool MurnStateSet::requestBackward(StateRecord* record, bool markChanged) noexcept
{
    if (record == nullptr || !record->has(inTable))
        return false;
    if (markChanged)
        record->flags |= changed;
    // False here means that a key is already on its way, and its reader will find the changed bit
    // set above.
    if (record->has(backwardPending))
        return false;
    record->flags |= backwardPending | referenced;
    return true;
}

void MurnStateSet::addEdge(StateRecord* source, StateRecord* target, EdgeVector transition)
{
    // Each edge is in both lists, so either search gives the same answer. With 2 outgoing and 50
    // incoming edges only the 2 are compared; on equal lengths the incoming list is walked.
    if (source->outgoingCount < target->incomingCount) {
        for (const Edge* e = source->outgoing; e != nullptr; e = e->nextOut)
            if (e->target == target && e->transition == transition)
                return;
    } else {
        for (const Edge* e = target->incoming; e != nullptr; e = e->nextIn)
            if (e->source == source && e->transition == transition)
                return;
    }
    Edge* e = allocateEdge(source, target, transition);
    pushIncoming(target, e);
    pushOutgoing(source, e);
    // The source's last pass did not read this edge: what it knows of its
    // successors no longer covers them all.
    source->passStamp = 0;
}

PooledState::PooledState(System& system) : state(system.allocateState()) {}

// Copying is deleted in the header because two holders would recycle the same state twice.
PooledState::~PooledState() { state->recycle(); }

void MurnStateSet::invariantBoundary(dbm::fed_t& out, SymbolicState* state, const dbm::fed_t& x,
                                     EdgeVector transition)
{
    std::vector<dbm::clock_constraint_t> constraints;
    invariantBoundary(out, state, x, transition, constraints);
}

void MurnStateSet::invariantBoundary(dbm::fed_t& out, SymbolicState* state, const dbm::fed_t& x,
                                     EdgeVector transition, std::vector<dbm::clock_constraint_t>& constraints)
{
    // Done before the empty test, so that out has the right dimension on every return. It must not
    // be the same object as x, which would be emptied here.
    out.clearWithDimension(x.dim());
    if (x.isEmpty())
        return;
    // recordSourceInvariants only appends, so constraints left from an earlier call would add
    // faces that do not belong to this transition.
    constraints.clear();
    recordSourceInvariants(*state, constraints, transition);
    invariantBoundary(out, x, constraints);
}

void MurnStateSet::recordSourceInvariants(SymbolicState& state, std::vector<dbm::clock_constraint_t>& target,
                                          EdgeVector transition)
{
    if (transition.isNull())
        return;
    ConstraintRecorderContext context(state, target);
    for (const ::Edge* edge : transition) {
        // An edge whose synchronisation evaluates to a negative value is skipped, and its source
        // invariant adds nothing.
        if (edge->getSync() && edge->getSync()->evaluate(context) < 0)
            continue;
        const ::Location* source = edge->getSource();
        if (source == nullptr || !source->getInvariant())
            continue;
        Expression& invariant = *source->getInvariant();
        // Filled in by fixedConstraints. When that returns null, evaluating the invariant records
        // its constraints through the context, which was built over target, so both ways append to
        // the same vector.
        size_t n = 0;
        // Mostly a single bound: pushed one by one, which is cheaper than
        // a range insertion.
        if (const dbm::clock_constraint_t* list = invariant.fixedConstraints(n))
            for (size_t k = 0; k < n; ++k)
                target.push_back(list[k]);
        else
            invariant.evaluate(context);
    }
}

void MurnStateSet::invariantBoundary(dbm::fed_t& out, const dbm::fed_t& x,
                                     const std::vector<dbm::clock_constraint_t>& constraints)
{
    out.clearWithDimension(x.dim());
    if (x.isEmpty())
        return;
    for (const dbm::clock_constraint_t& c : constraints) {
        // x_i - x_j <= k held; time stops where x_j - x_i <= -k.
        dbm::fed_t part = x;
        // Bounds are encoded as 2k + 1 for <= k and 2k for < k. For x_i - x_j <= 5 the bound is 11
        // and 2 - 11 = -9 encodes x_j - x_i <= -5; for < 5 it is 10, and -8 encodes x_j - x_i <
        // -4. The cut narrows part in place, hence a fresh copy of x per constraint, and an empty
        // result is left out.
        if (part.constrain(c.j, c.i, 2 - c.bound))
            out.unionStealing(part);
    }
}

// Asks the question of invariantBoundary without building a federation, and stops at the first
// face met. Keep the 2 - bound expression the same in both, or the test and the computed boundary
// will disagree.
bool MurnStateSet::meetsInvariantBoundary(const dbm::shared_dbm_t& z,
                                          const std::vector<dbm::clock_constraint_t>& constraints) noexcept
{
    if (z.isEmpty())
        return false;
    // The face of x_i - x_j <= b is where x_j - x_i <= 2 - b holds too.
    for (const dbm::clock_constraint_t& c : constraints)
        if (z.canSatisfy(c.j, c.i, 2 - c.bound))
            return true;
    return false;
}

// Records waiting in pending are not visited, since they have left the table.
void MurnStateSet::forEachKey(const std::function<void(const void* key)>& visit)
{
    IntrusiveHashTable::Iterator it;
    it.begin(records);
    for (IntrusiveHashNode* n; it.next(n);)
        visit(StateRecord::fromLink(n));
}

std::shared_ptr<StrategyMoves> MurnStateSet::movesOf(const void* key, int32_t kind, int32_t option,
                                                     bool notPermissive)
{
    // The key has to be a pointer that forEachKey handed out: the cast back to a record is
    // unchecked. The kind is passed on as the mode of actions, option as allTransitions and
    // notPermissive as disjoint.
    return actions(static_cast<StateRecord*>(const_cast<void*>(key)), kind, option, notPermissive);
}

void MurnStateSet::writeKey(uint64_t locationHandle, uint64_t integerHandle, SymbolicState& state)
{
    decodeDiscrete(locationHandle, integerHandle, &state);
}

} // namespace murn
