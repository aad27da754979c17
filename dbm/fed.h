#pragma once
// dbm::fed_t: a federation, a finite union of zones over one set of clocks.
//
// A federation handle is one pointer to a reference-counted record
// (fed_block_t) that handles share copy-on-write. The record holds a singly
// linked list of nodes (fed_node_t), each holding one zone handle
// (dbm/shared_dbm.h) on a non-empty closed zone of the record's dimension.
// Records and nodes come from two process-wide pools and go back to them
// last in, first out; once the pools are warm, copying, detaching and
// releasing federations allocate nothing.
//
// Invariants kept by every operation when it returns:
//  - `size` is the number of listed nodes; the empty federation has size 0
//    and a null head and keeps its dimension;
//  - every listed zone is a real block (never an empty handle), closed,
//    non-empty and of order `dim`; a block may be listed several times;
//  - a record shared by several handles never changes the set it stands
//    for. Operations that change the set detach first (which reverses the
//    list: the copy is built by pushing in front). The reductions that keep
//    the set (interning, pruning of included or covered zones, merging)
//    rewrite a shared record in place, so nobody may keep a node pointer
//    across a call on a federation.
//
// The order of the list has no meaning of its own but is observable; each
// operation says which order it produces.
//
// Single-threaded: reference counts are plain integers, nothing is locked.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dbm/bound.h"
#include "dbm/matrix.h"
#include "dbm/shared_dbm.h"

namespace dbm {

struct fed_node_t {
    /// Next node, null at the end; in the pool's free list the next free node.
    fed_node_t* next;
    /// A listed node holds one reference on a non-empty zone; a free node
    /// holds an empty handle.
    shared_dbm_t zone;

    /// c when the zone meets it, else its negation {j, i, 1 - bound}.
    clock_constraint_t constraintOrNegation(const clock_constraint_t& c) const;
};

/// Process-wide end of every zone list.
inline constexpr fed_node_t* fed_list_end = nullptr;

struct fed_block_t {
    /// Number of nodes; while the record is free, the link to the next free record.
    uint64_t size;
    fed_node_t* head;
    uint32_t refcount;
    uint32_t dim;
    /// Null, or a node kept off the list for reuse when the list became
    /// empty: it holds the last zone's block (contents meaningless), so that
    /// copyCellsFrom can write into it instead of taking a new one. No
    /// reader of the federation ever sees it; freeing the record frees it.
    fed_node_t* spare;

    /// Drops one reference; frees the record at 0.
    void release() noexcept;
    /// Intersects every zone with the closed matrix m of order `dim` and
    /// drops the zones that become empty. The record must be unshared.
    void intersectEachWithMatrix(const packed_bound_t* m, uint32_t d);
    /// As intersectEachWithMatrix with a non-empty zone; shares h's block
    /// where the intersection is h itself.
    void intersectEachWithZone(const shared_dbm_t& h);
    /// Removes every zone included in or equal to another single zone (the
    /// later of two equal ones); keeps the set, so it runs on shared records.
    void removeIncludedZones(uint32_t d);
};

class ClockAccessor;

/// A pool of fixed-size elements taken and returned last in, first out.
/// Chunks are never given back while the program runs.
class fed_pool {
public:
    constexpr fed_pool(size_t elementSize, uint64_t refill, void (*init)(void*) = nullptr) noexcept :
        initElement(init), elementSize_(elementSize), refill_(refill)
    {
    }
    fed_pool(const fed_pool&) = delete;
    fed_pool& operator=(const fed_pool&) = delete;

    void* take()
    {
        if (free_ == nullptr)
            return refillAndTake();
        void* p = free_;
        free_ = *static_cast<void**>(p);
        --freeCount_;
        return p;
    }
    void give(void* p) noexcept
    {
        *static_cast<void**>(p) = free_;
        free_ = p;
        ++freeCount_;
    }

    uint64_t refillCount() const noexcept { return refill_; }
    size_t chunkCount() const noexcept { return chunkCount_; }
    size_t freeCount() const noexcept { return freeCount_; }

    /// Adds one chunk to the free list and takes its first element.
    void* refillAndTake();

    /// Called once per element of a new chunk before it joins the free list.
    void (*initElement)(void*) = nullptr;

private:
    size_t elementSize_;
    uint64_t refill_;
    void* chunks_ = nullptr;
    void* free_ = nullptr;
    size_t chunkCount_ = 0;
    size_t freeCount_ = 0;
};

namespace detail {
// Both pools are constant-initialized and never destroyed (a pool's
// destructor is trivial): code that runs before main or at exit (a static
// federation elsewhere, say) always finds them.
extern constinit fed_pool record_pool;
extern constinit fed_pool node_pool;
} // namespace detail

/// The pool of federation records (200 per refill).
inline fed_pool& fed_record_pool() noexcept { return detail::record_pool; }
/// The pool of list nodes (600 per refill).
inline fed_pool& fed_node_pool() noexcept { return detail::node_pool; }

/// A record with these fields and reference count 1.
fed_block_t* fed_block_create(uint32_t dim, uint64_t size, fed_node_t* head);
inline fed_block_t* fed_block_create_empty(uint32_t dim) { return fed_block_create(dim, 0, nullptr); }
/// Releases every zone (the spare's too), returns every node and then the
/// record to the pools.
void fed_block_free(fed_block_t* record) noexcept;

/// A node from the pool with `next` set; the caller stores the zone.
inline fed_node_t* fed_node_alloc(fed_node_t* next)
{
    auto* n = static_cast<fed_node_t*>(fed_node_pool().take());
    n->next = next;
    return n;
}
/// Returns a node whose zone handle holds no reference.
inline void fed_node_give_back(fed_node_t* n) noexcept { fed_node_pool().give(n); }
/// Releases the node's zone (leaving the empty handle 3) and returns the node.
inline void fed_node_free(fed_node_t* n) noexcept
{
    n->zone.setEmpty(1);
    fed_node_pool().give(n);
}
/// A copy of the source list, each new node sharing its zone, in front of
/// tail; the copy holds the zones in reverse order.
fed_node_t* fed_list_copy(const fed_node_t* source, fed_node_t* tail);
/// Frees every node of the list (zones released, empty handle 3 stored).
void fed_list_free(fed_node_t* list) noexcept;
/// Links b after the last node of a; b when a is empty.
fed_node_t* fed_list_append(fed_node_t* a, fed_node_t* b) noexcept;
/// Joins two lists walking only the shorter one, which comes first (a on ties).
fed_node_t* fed_list_join(fed_node_t* a, uint64_t sizeA, fed_node_t* b, uint64_t sizeB) noexcept;

/// A list of nodes and its length.
struct fed_list_t {
    uint64_t count;
    fed_node_t* head;
};

/// Z - S for the zone Z of `node` and the closed matrix S of order d whose
/// minimal graph (bits, count > 0) is given: disjoint pieces whose union is
/// Z - S, the kept remainder first and then the pieces from the newest to
/// the oldest. The node is consumed (it carries the remainder or goes back
/// to the pool).
fed_list_t fed_node_subtract(fed_node_t* node, const packed_bound_t* S, uint32_t d, const uint32_t* bits, size_t count);

/// A federation handle.
///
/// Conventions for every member below unless it says otherwise:
///  - another federation, zone handle or matrix has the dimension `dim()`;
///    a matrix is closed, and non-empty where it stands for a zone;
///  - an operation that changes the set of valuations makes the record
///    unshared first (a shared list is copied, reversed); the queries and
///    the reductions that keep the set never do;
///  - zone-by-zone operations keep the order of the list (after that copy)
///    and drop the zones that become empty; every other operation says what
///    order it leaves;
///  - nothing allocates outside the record and node pools and the zone
///    blocks, except the scratch of subtraction and of the hull merges.
class fed_t {
public:
    /// The empty federation of dimension dim (dim >= 1).
    explicit fed_t(uint32_t dim = 1) : rec_(fed_block_create_empty(dim)) {}
    /// Shares o's record (no copy).
    fed_t(const fed_t& o) noexcept : rec_(o.rec_) { ++rec_->refcount; }
    /// Takes o's record; o becomes the empty federation of the same dimension.
    fed_t(fed_t&& o) : rec_(o.rec_) { o.rec_ = fed_block_create_empty(rec_->dim); }
    fed_t& operator=(const fed_t& o) noexcept
    {
        ++o.rec_->refcount;
        rec_->release();
        rec_ = o.rec_;
        return *this;
    }
    /// Exchanges the records of the two handles.
    fed_t& operator=(fed_t&& o) noexcept
    {
        std::swap(rec_, o.rec_);
        return *this;
    }
    ~fed_t() { rec_->release(); }

    /// One zone sharing h's block, or the empty federation of h's dimension
    /// when h is an empty handle.
    static fed_t fromZone(const shared_dbm_t& h);
    /// One zone holding a copy of the closed non-empty matrix m of order d.
    static fed_t fromMatrix(const packed_bound_t* m, uint32_t d);

    // ---- Access -----------------------------------------------------------
    /// Number of zones in the list.
    uint64_t size() const noexcept { return rec_->size; }
    bool isEmpty() const noexcept { return rec_->head == nullptr; }
    /// Number of clocks, the reference clock included; kept by the empty federation.
    uint32_t dim() const noexcept { return rec_->dim; }
    /// First node; valid until the next call that changes or reduces this
    /// federation or one sharing its record.
    const fed_node_t* head() const noexcept { return rec_->head; }
    /// The matrix of the only zone of a one-zone federation, held by this
    /// handle alone and writable: a shared record or block is copied first.
    packed_bound_t* writableSingleMatrix()
    {
        makeUnshared();
        return rec_->head->zone.writableMatrix();
    }
    const fed_block_t* record() const noexcept { return rec_; }
    bool sharesRecordWith(const fed_t& o) const noexcept { return rec_ == o.rec_; }
    /// The zones in list order (copies of the handles).
    std::vector<shared_dbm_t> zones() const;

    // ---- Records and lists ---------------------------------------------------
    /// Copy-on-write: a shared record is replaced by a private one listing
    /// the same zones in reverse order.
    void makeUnshared()
    {
        if (rec_->refcount > 1)
            detach();
    }
    /// Links a prepared node (holding a non-empty zone of order dim) in front,
    /// unpruned; unshares first.
    void pushFrontNode(fed_node_t* n);
    /// Links a node sharing the non-empty zone h in front, unpruned.
    void addZoneInFront(const shared_dbm_t& h);

    /// When o is one zone and this record, held by this handle alone, lists
    /// one zone or is empty keeping a spare node, whose block of o's order
    /// nothing else holds: o's cells are copied into that block, the
    /// federation becomes exactly o's zone (unshared, in a block of its own)
    /// and the result is true. Otherwise false and nothing changes.
    bool copyCellsFrom(const fed_t& o)
    {
        // Inline: every state copy of a search comes here.
        const fed_node_t* from = o.rec_->head;
        if (from == nullptr || from->next != nullptr || rec_ == o.rec_)
            return false;
        const dbm_block_t* fb = from->zone.blockPtr();
        return copyCellsFrom(fb->matrix(), fb->dim());
    }
    /// As copyCellsFrom with the closed, non-empty matrix m of order d (not
    /// inside this federation's own block) as the zone.
    bool copyCellsFrom(const packed_bound_t* m, uint32_t d)
    {
        fed_block_t* r = rec_;
        if (r->refcount != 1)
            return false;
        fed_node_t* to = r->head;
        if (to == nullptr)
            to = r->spare;
        else if (to->next != nullptr)
            return false;
        if (to == nullptr)
            return false;
        const dbm_block_t* b = to->zone.blockPtr();
        if (b->refcount != 1 || b->dim() != d)
            return false;
        if (r->head == nullptr) {
            r->spare = nullptr;
            r->head = to;
            r->size = 1;
            r->dim = d;
        }
        matrix_copy(to->zone.writableMatrix(), m, d);
        return true;
    }

    // ---- Assignment ------------------------------------------------------------
    // Each leaves a federation of at most one zone; a shared record is left
    // to its other holders and a new one is taken.

    /// The empty federation of dimension d.
    void clearWithDimension(uint32_t d);
    /// The empty federation of the same dimension; an empty one is left as it
    /// is, shared or not.
    void makeEmpty();
    /// Exactly h; an empty handle gives the empty federation of h's dimension.
    void assignZone(const shared_dbm_t& h);
    /// Exactly the non-empty zone h; the dimension becomes h's.
    void assignNonEmptyZone(const shared_dbm_t& h);
    /// Exactly one zone: a new block with a copy of the closed non-empty matrix of order dim.
    void assignMatrix(const packed_bound_t* m);
    /// The single valuation where every clock is 0 (left alone when it is that already).
    void setToZeroPoint();
    /// The unconstrained zone: every clock non-negative, nothing else (left
    /// alone when it is that already).
    void setToUnconstrained();

    // ---- Joins ------------------------------------------------------------------
    // Each takes o's zones (o is left empty with its own dimension, both
    // records unshared when o had zones); nothing happens when o is empty.

    /// Own zones, then o's, unpruned.
    void appendStealing(fed_t& o);
    /// o's zones, then the own ones, unpruned.
    void prependStealing(fed_t& o);
    /// The shorter list first (the own one on ties), unpruned; walks only the
    /// shorter list.
    void concatStealing(fed_t& o);
    /// As concatStealing after removeMutualInclusions: no zone of one side is
    /// included in a single zone of the other.
    void unionStealing(fed_t& o);
    /// unionStealing for a non-empty o.
    void unionStealingUnchecked(fed_t& o);
    /// Removes from a the zones included in or equal to a zone of b and from
    /// b those strictly included in a zone of a. Both records unshared.
    static void removeMutualInclusions(fed_t& a, fed_t& b);

    // ---- Zone-by-zone transformations -----------------------------------------
    // Applied to every zone as the zone operation of the same name
    // (dbm/shared_dbm.h); clock indices are below dim, clock 0 only where
    // said. The constraining ones drop emptied zones and return false when
    // the federation became empty.

    /// x_i - x_j bounded by b.
    bool constrain(uint32_t i, uint32_t j, packed_bound_t b)
    {
        fed_node_t* n = rec_->head;
        if (rec_->refcount == 1 && n != nullptr && n->next == nullptr)
            return constrainSingle(n, i, j, b);
        return constrainEach(i, j, b);
    }
    /// x_c = v (c >= 1, v >= 0).
    bool constrainClockToValue(uint32_t c, int32_t v);
    /// All n constraints (n == 1: constrain).
    bool constrainMany(const clock_constraint_t* cs, size_t n)
    {
        if (n == 1)
            return constrain(cs[0].i, cs[0].j, cs[0].bound);
        return constrainManyEach(cs, n);
    }
    /// All n constraints, each read as x_table[i] - x_table[j].
    bool constrainMapped(const uint32_t* table, const clock_constraint_t* cs, size_t n);
    bool constrainMapped(const uint32_t* table, const std::vector<clock_constraint_t>& cs)
    {
        return constrainMapped(table, cs.data(), cs.size());
    }
    /// Intersection with a closed matrix of order dim, merged.
    void intersectMatrix(const packed_bound_t* m);
    /// Time elapse: every upper bound removed.
    void delay();
    /// Time elapse in which the clocks of `stopped` keep their values (null: delay).
    void delayWithStoppedClocks(const uint32_t* stopped);
    /// Time predecessors: every lower bound lowered as far as the differences allow.
    void past();
    /// Time predecessors in which the clocks of `stopped` keep their values (null: past).
    void pastWithStoppedClocks(const uint32_t* stopped);
    /// Every constraint on clock c (c >= 1) removed; c stays non-negative.
    void freeClock(uint32_t c);
    /// No bound x_c - x_j remains (c >= 1).
    void removeUpperBounds(uint32_t c);
    /// x_j - x_c bounded as x_j alone; the lower bound of c becomes 0 (c >= 1).
    void removeLowerBounds(uint32_t c);
    /// Every bound but the lower bounds of row 0 removed.
    void removeAllUpperBounds();
    /// In every row i, every x_i - x_k (k >= 1) bounded as x_i alone; every
    /// lower bound becomes 0.
    void removeAllLowerBounds();
    /// x_c := v (c >= 1, v >= 0).
    void resetClock(uint32_t c, int32_t v)
    {
        fed_node_t* n = rec_->head;
        if (rec_->refcount == 1 && n != nullptr && n->next == nullptr)
            n->zone.resetClock(c, v);
        else
            resetClockEach(c, v);
    }
    /// x_i := x_j; nothing at all when i == j.
    void copyClock(uint32_t i, uint32_t j);
    /// x_c := x_c + v; nothing at all when v == 0. The caller keeps x_c non-negative.
    void shiftClock(uint32_t c, int32_t v);
    /// x_i := x_j + v (v == 0: copyClock; i == j: shiftClock).
    void updateClock(uint32_t i, uint32_t j, int32_t v);
    /// Finite strict bounds x_k - x_j made non-strict where closure allows
    /// (k = 0: the lower bounds).
    void relaxRow(uint32_t k);
    /// Finite strict bounds x_j - x_k made non-strict where closure allows
    /// (k = 0: the upper bounds).
    void relaxColumn(uint32_t k);
    /// Every finite strict bound made non-strict.
    void relaxAll();
    /// Every non-strict lower bound made strict; drops emptied zones.
    void makeLowerBoundsStrict();
    /// Every non-strict upper bound made strict; drops emptied zones.
    void makeUpperBoundsStrict();
    /// Every finite upper bound with value v becomes < v + 1; zones closed again.
    void roundUpUpperBounds();
    /// Keeps the points where every clock other than c is 0; returns the
    /// largest upper-bound value of c left (0 when none or when smaller).
    int32_t restrictOtherClocksToZero(uint32_t c);
    /// Each zone is loosened in place and an unchanged copy is added: the
    /// loosened zones in order, then the originals in reverse order.
    void addLoosenedCopies();
    /// Hash-conses every zone into the unique-zone table (an equal zone there
    /// replaces it); keeps the set and the record, even a shared one.
    void internAll();

    // ---- Union and zone-wise inclusion ---------------------------------------
    // "Included" here means included in one single zone; the exact tests
    // against unions are in the next group.

    /// Removes every zone included in or equal to m (order d); false when
    /// some zone strictly includes m (m is not worth adding).
    bool removeZonesIncludedInMatrix(const packed_bound_t* m, uint32_t d);
    /// this := this ∪ o: each zone of o not strictly inside an own zone is
    /// linked in front after the own zones it includes are removed. An empty
    /// federation shares o's record; nothing happens for o sharing this record.
    fed_t& unionWith(const fed_t& o);
    /// Adds h in front unless a zone strictly includes it, after removing
    /// the zones included in or equal to h; an empty h changes nothing.
    fed_t& addZone(const shared_dbm_t& h);
    /// addZone of a new block holding a copy of the closed matrix m of order dim.
    fed_t& addMatrix(const packed_bound_t* m);
    /// Removes every zone that some single zone of o includes or equals.
    void removeZonesIncludedInFed(const fed_t& o);
    /// The zones of o without upper bounds (resp. with some), zone-wise pruned;
    /// whatever this federation held before is released.
    void assignUnboundedZonesOf(const fed_t& o);
    void assignBoundedZonesOf(const fed_t& o);
    /// Some zone equals h (same block, or equal cells); an empty h counts as
    /// contained when its dimension is dim.
    bool containsZone(const shared_dbm_t& h) const;
    /// d == dim and some zone equals m cell for cell.
    bool containsMatrix(const packed_bound_t* m, uint32_t d) const;
    /// Some node holds exactly h's block (identity, not equality).
    bool containsBlock(const shared_dbm_t& h) const;
    /// No zone is included in m (order d).
    bool noZoneIncludedIn(const packed_bound_t* m, uint32_t d) const;
    /// Some node holds an empty handle (never while the invariants hold).
    bool hasEmptyZone() const;
    /// Some zone bounds every clock i >= 1 above m's cell (i, 0); false when
    /// empty, true for d < 2.
    bool hasZoneWithLooserUpperBounds(const packed_bound_t* m, uint32_t d) const;

    // ---- Subtraction, exact inclusion and relation ---------------------------
    // The difference is a list of disjoint pieces per zone, pruned against
    // each other; it is not merged. Dimension 1 subtracts to empty.

    /// this := this - h. Needs an unshared record.
    void subtractZoneUnchecked(const shared_dbm_t& h);
    /// this := this - S (order d = dim >= 2). Needs an unshared record.
    void subtractMatrixUnchecked(const packed_bound_t* S, uint32_t d);
    /// this := this - h; an empty h or an empty federation changes nothing.
    fed_t& subtractZone(const shared_dbm_t& h);
    /// this := this - S for a closed matrix S of order dim.
    fed_t& subtractMatrix(const packed_bound_t* S);
    /// this := this - o, zone of o by zone of o; o sharing this record empties it.
    fed_t& subtractFed(const fed_t& o);
    /// a - b as a new federation.
    static fed_t fromZoneDifference(const shared_dbm_t& a, const shared_dbm_t& b);
    /// a - S as a new federation (S closed, of a's order).
    static fed_t fromZoneMatrixDifference(const shared_dbm_t& a, const packed_bound_t* S);
    /// A - S as a new federation of dimension d (A copied into a new block).
    static fed_t fromMatrixDifference(const packed_bound_t* A, const packed_bound_t* S, uint32_t d);
    /// past(this - S), exact: a zone of this federation is reduced by S unless
    /// its own upper bounds all lie above S's.
    void subtractMatrixThenPast(const packed_bound_t* S);
    /// past(this - h) as subtractMatrixThenPast.
    void subtractZoneThenPast(const shared_dbm_t& h);
    /// past(this - o), exact, one zone of o after the other.
    void subtractFedThenPast(const fed_t& o);
    /// Exact test this ⊆ o (by subtraction when no single zone decides).
    bool isIncludedIn(const fed_t& o) const;
    /// Exact relation code with o (0 also for different dimensions).
    relation_t relationBySubtraction(const fed_t& o) const;
    /// Exact test S ⊆ this.
    bool includesMatrix(const packed_bound_t* S, uint32_t d) const;
    /// 1 x (S ⊆ this) + 2 x (this ⊆ S); 0 when d differs from dim.
    relation_t relationToMatrix(const packed_bound_t* S, uint32_t d) const;

    // ---- Queries (no change, no detach) ------------------------------------------
    // Each walks the list in order and stops at the first zone that decides.

    /// Some zone holds the integer valuation v (one value per clock, v[0] the
    /// reference clock; d == dim).
    bool containsIntPoint(const uint32_t* v, uint32_t d) const;
    /// Some zone meets x_i - x_j bounded by b.
    bool canSatisfy(uint32_t i, uint32_t j, packed_bound_t b) const
    {
        // Inline: the transition filter asks this for every clock test of
        // an integer guard. The cells' places and the complement are taken
        // once.
        const size_t d = rec_->dim;
        const size_t ij = i * d + j, ji = j * d + i;
        const packed_bound_t contradiction = bound_complement(b);
        for (const fed_node_t* n = rec_->head; n != nullptr; n = n->next) {
            const packed_bound_t* m = n->zone.matrix();
            if (b >= m[ij] || contradiction < m[ji])
                return true;
        }
        return false;
    }
    /// Some zone bounds no clock from above.
    bool hasUnboundedZone() const;
    /// Some zone admits 0 as the value of every clock's lower bound.
    bool hasZeroLowerBoundZone() const;
    /// Some zone pins no clock to a single value by non-strict bounds.
    bool hasZoneWithoutPinnedClock() const;
    /// Largest per-zone implied upper bound of c below 1073741823;
    /// 1073741823 when there is none, -1073741823 when empty.
    int32_t largestImpliedUpperBound(uint32_t c) const;
    /// The zone x_j > values[j] (x_j >= 0 for no_constant), each lower bound
    /// then tightened to the tightest lower bound among the zones.
    shared_dbm_t tightestLowerBoundsZone(const int32_t* values) const;
    /// Every zone ⊆ h; true when empty, false against an empty h otherwise.
    bool isWithinZone(const shared_dbm_t& h) const;
    /// Every zone ⊆ m (order d); true when empty.
    bool isWithinMatrix(const packed_bound_t* m, uint32_t d) const;
    /// Some single zone includes h; true for an empty h, false when empty.
    bool someZoneContains(const shared_dbm_t& h) const;
    /// Some single zone includes m (order d).
    bool someZoneContainsMatrix(const packed_bound_t* m, uint32_t d) const;
    /// Some zone intersects h; false for an empty h.
    bool intersectsZone(const shared_dbm_t& h) const;
    /// Some zone intersects m (order d).
    bool intersectsMatrix(const packed_bound_t* m, uint32_t d) const;
    /// Some zone of this intersects some zone of o; an empty side intersects nothing.
    bool intersectsFed(const fed_t& o) const;
    /// Zone-by-zone relation: 2 when each own zone lies in a single zone of
    /// o, plus 1 when each zone of o lies in a single own zone. Not exact.
    relation_t relationByZones(const fed_t& o) const;
    /// relationByZones with the one zone h (0 for another dimension).
    relation_t relationByZonesWithZone(const shared_dbm_t& h) const;
    /// relationByZones with the one zone m of order d (0 for another
    /// dimension, 2 for an empty federation).
    relation_t relationByZonesWithMatrix(const packed_bound_t* m, uint32_t d) const;
    /// relationByZonesWithMatrix without the dimension and emptiness tests.
    relation_t relationByZonesWithMatrixUnchecked(const packed_bound_t* m, uint32_t d) const;
    /// Exact relation with one zone.
    relation_t relationWithZone(const shared_dbm_t& h) const;
    /// 32-bit hash independent of the order of the list.
    uint32_t hash(uint32_t seed = 0) const;
    /// The zones' constraint texts joined by " || "; "false" when empty.
    /// `all` prints every finite constraint instead of the non-redundant ones.
    std::string toConstraintString(const ClockAccessor& names, bool all = false) const;

    // ---- Hulls and reductions ---------------------------------------------
    /// collapseToHull when there is more than one zone; otherwise nothing
    /// (not even a detach).
    void convexHull();
    /// One zone, the hull of all zones (at least two). The hull may hold
    /// points of no zone.
    void collapseToHull();
    /// One zone, the hull of the own zones and o's (an empty o only collapses).
    void convexHullWith(const fed_t& o);
    /// One zone, the hull of the own zones and h (an empty h only collapses).
    void convexHullWithZone(const shared_dbm_t& h);
    /// One zone, the hull of the own zones and the closed matrix m of order dim.
    void convexHullWithMatrix(const packed_bound_t* m);
    /// Removes every zone included in or equal to another single zone (the
    /// later of two equal ones); keeps the set and the order of the others.
    void removeIncludedZones();
    /// Removes every zone covered by the union of the others (exact); keeps
    /// the set and the order of the others.
    void removeCoveredZones();

    // ---- Points, valuations and delays ------------------------------------------
    // Valuations are arrays of dim doubles, entry 0 the reference clock;
    // stopped is a bit set of clocks that keep their values while time
    // passes, or null.

    /// Some zone contains v (within the point tolerance of dbm/transform.h).
    bool containsPoint(const double* v, uint32_t d) const;
    /// Smallest entry delay over the zones; true when finite.
    bool entryDelayOfPoint(const double* v, uint32_t d, double* delay, double* exact = nullptr, bool* strict = nullptr,
                           const uint32_t* stopped = nullptr) const;
    /// [start, end]: the delays from the entry on during which v stays in
    /// the federation, across zones that take over where the previous ends.
    bool delayIntervalOfPoint(const double* v, uint32_t d, double* start, double* end, double* startBound = nullptr,
                              bool* startStrict = nullptr, double* endBound = nullptr, bool* endStrict = nullptr,
                              const uint32_t* stopped = nullptr) const;
    /// *out := the largest delay, at most cap, by which v moved back in time
    /// lies in some zone; true when it is positive.
    bool largestPastDelayOfPoint(const double* v, uint32_t d, double* out, double cap) const;
    /// A valuation in the first zone; throws std::out_of_range "No clock
    /// valuation for empty federations" when empty. `free`, when given,
    /// marks (dim bytes) the clocks whose values are to be chosen.
    void getValuation(double* out, uint32_t d, const uint8_t* free = nullptr) const;
    /// Some zone's cell (i, j) is strictly above b.
    bool anyBoundAbove(uint32_t i, uint32_t j, packed_bound_t b) const;
    /// Largest cell (c, 0); INT_MIN when empty.
    int32_t maxUpperBound(uint32_t c) const;
    /// Largest cell k (row * dim + column); INT_MIN when empty.
    int32_t maxBoundAtCell(size_t k) const;

    // ---- Merging and reduction (in place; the set is kept) ------------------------
    // These rewrite the record in place, even a shared one: every holder sees
    // the reduced list.

    /// Drops zones included in another and replaces two zones by their hull
    /// when the hull adds no point; the first `skip` zones are only compared
    /// against. Mode 0: the hull minus Q must lie in E; mode 1: or what is
    /// left lies in single other zones; mode 2: or in the union of the others.
    /// A pair is tried as a hull only when the zones share bounds on enough
    /// clocks: in mode 0 with `facetHeuristic` on all clocks but one (the
    /// cheap default), otherwise on at least one.
    void mergeByConvexHull(uint64_t skip = 0, int mode = 0, bool facetHeuristic = true);
    /// mergeByConvexHull over the whole list in mode 0.
    void reduceByConvexHull() { mergeByConvexHull(0, 0); }
    /// Takes o's zones (o is left empty) after the own ones and merges them in.
    void appendMerging(fed_t& o);
    void appendMerging(fed_t&& o) { appendMerging(o); }
    /// Replaces the zones by the double complement within their hull when
    /// that has fewer zones.
    void reduceByComplement();
    /// Greedy merge of groups of neighbouring zones whose hull they cover.
    void mergeNeighboursByHull();
    /// Splits the zones into groups whose closures touch and reduces each.
    void reduceByTouchingGroups();
    /// Unshares, then unlinks every node holding an empty handle.
    void removeEmptyZones();
    /// The nodes in list order, which now belong to the caller; the
    /// federation is left empty.
    std::vector<fed_node_t*> takeNodes();
    /// The given nodes (non-empty zones of order dim) in order become the
    /// list; returns the last one.
    fed_node_t* setNodes(const std::vector<fed_node_t*>& nodes);
    /// Removes the first node holding exactly h's block.
    bool removeZone(const shared_dbm_t& h);
    /// The zones' matrices in list order; valid while the list is unchanged.
    std::vector<const packed_bound_t*> collectMatrices() const;

    // ---- Intersection and safe timed predecessors ---------------------------
    /// this := this ∩ o, merged; o sharing this record changes nothing.
    fed_t& intersectWith(const fed_t& o);
    /// intersectWith for a non-empty o on a non-empty federation.
    void intersectFedUnchecked(const fed_t& o);
    /// this := this ∩ h, merged; an empty h empties the federation.
    void intersectZone(const shared_dbm_t& h);
    /// intersectMatrix without the early return for an empty federation.
    void intersectMatrixUnchecked(const packed_bound_t* m);
    /// The valuations from which time can pass until this federation is
    /// reached without touching B, staying inside I (when given).
    void safeTimedPredecessors(const fed_t& B, const packed_bound_t* I = nullptr);
    /// safeTimedPredecessors avoiding the single zone b.
    void safeTimedPredecessorsOfZone(const shared_dbm_t& b, const packed_bound_t* I = nullptr);
    /// As above with pastOfB the past of b (not cut to I), so that a caller
    /// keeping that zone has its minimal graph computed once. The same
    /// valuations; the zones may be split otherwise.
    void safeTimedPredecessorsOfZone(const shared_dbm_t& b, const shared_dbm_t& pastOfB, const packed_bound_t* I);
    /// safeTimedPredecessors avoiding the closed matrix b of order d.
    void safeTimedPredecessorsOfMatrix(const packed_bound_t* b, uint32_t d, const packed_bound_t* I = nullptr);
    /// Exact test: this ⊆ the safe timed predecessors of q avoiding r.
    bool isIncludedInSafeTimedPredecessors(const fed_t& q, const fed_t& r) const;
    /// out := the delay successors of g (ug: g without upper bounds) that
    /// do not pass through b, upper bounds made non-strict; false when the
    /// relaxed result reaches its upper boundary outside g from a point
    /// that was not in it before relaxing.
    static bool safeDelaySuccessorsOfZone(fed_t& out, const shared_dbm_t& g, const shared_dbm_t& ug,
                                          const shared_dbm_t& b);
    /// Zone by zone, the intersection over the zones of B of the safe delay
    /// successors, merged; false (this unchanged) when a check fails.
    bool safeDelaySuccessors(const fed_t& B);

    // ---- Boundaries, extrapolation and clock maps --------------------------------
    // The extrapolations apply the matrix operation of the same name
    // (dbm/transform.h) to every zone; constant arrays have dim entries.

    // Zones the extrapolation makes included in others stay until a later
    // reduction.
    void extrapolateMaxBounds(const int32_t* max);
    void extrapolateMaxBoundsDiagonal(const int32_t* max);
    void extrapolateLUBounds(const int32_t* lower, const int32_t* upper);
    void extrapolateLUBoundsDiagonal(const int32_t* lower, const int32_t* upper);
    /// Splits the zones along the constraints [first, last), extrapolates,
    /// cuts each zone back to its sides and merges.
    void splitAndExtrapolate(const clock_constraint_t* first, const clock_constraint_t* last, const int32_t* max);
    /// The lower faces of src's zones (points where some clock sits at a
    /// non-strict lower bound of its zone) that lie inside no other zone,
    /// merged; src itself when it is empty or of dimension 1.
    static fed_t lowerBoundary(const fed_t& src);
    /// As lowerBoundary with the finite non-strict upper bounds; a non-empty
    /// src of dimension 1 gives the empty federation.
    static fed_t upperBoundary(const fed_t& src);
    /// The past of the lower faces of src's zones (non-strict lower bounds
    /// only), merged.
    static fed_t pastOfLowerBoundary(const fed_t& src);
    /// Exchanges clocks a and b in every zone.
    void swapClocks(uint32_t a, uint32_t b);
    /// Moves every zone to the clocks of newBits (n words each); table
    /// receives, for each set bit of newBits, its new index.
    void remapClocks(const uint32_t* oldBits, const uint32_t* newBits, uint32_t n, uint32_t* table);
    /// Rebuilds every zone over d clocks: clock k of the new zones is clock
    /// table[k] of the old ones, or a free new clock for new_clock.
    void remapClocksByTable(const uint32_t* table, uint32_t d);

    // Operator forms of intersectWith, unionWith, subtractFed and isIncludedIn.
    fed_t& operator&=(const fed_t& o) { return intersectWith(o); }
    fed_t& operator|=(const fed_t& o) { return unionWith(o); }
    fed_t& operator-=(const fed_t& o) { return subtractFed(o); }
    bool operator<=(const fed_t& o) const { return isIncludedIn(o); }

private:
    explicit fed_t(fed_block_t* rec) noexcept : rec_(rec) {}
    void detach();
    /// safeTimedPredecessorsOfZone for a non-empty b on a non-empty
    /// federation; pastOfB as given or null, computed (and cut to I) when
    /// first needed.
    void safeTimedPredecessorsOfZoneWithPast(const shared_dbm_t& b, const shared_dbm_t* pastOfB,
                                             const packed_bound_t* I);
    /// The guard constraint on the only zone n of an unshared record; an
    /// emptied zone leaves the list (its block kept as the spare when nothing
    /// else holds it).
    bool constrainSingle(fed_node_t* n, uint32_t i, uint32_t j, packed_bound_t b);
    /// The general forms of constrain, constrainMany and resetClock.
    bool constrainEach(uint32_t i, uint32_t j, packed_bound_t b);
    bool constrainManyEach(const clock_constraint_t* cs, size_t n);
    void resetClockEach(uint32_t c, int32_t v);
    /// Unlinks the emptied list's last node n: kept as the spare when the
    /// record has none and n's block is held by at most `holders` handles
    /// and not interned, else freed.
    void keepOrFreeLast(fed_node_t* n, uint32_t holders) noexcept;
    /// Moves the group's zones to the end of this list.
    void moveToEnd(fed_t& group);
    /// Replaces a shared record by a new empty one of dimension d, or frees
    /// the list of an unshared one.
    void resetTo(uint32_t d);
    /// Applies op to each zone (record unshared first); a false result drops the zone.
    template <typename Op>
    bool eachZone(Op op);
    /// Shared step of the then-past forms: S with the test whether a zone's
    /// upper bounds all lie above S's.
    void subtractMatrixPerZone(const packed_bound_t* S, const uint32_t* bits, size_t count);

    fed_block_t* rec_;
};

template <typename Op>
inline bool fed_t::eachZone(Op op)
{
    makeUnshared();
    fed_node_t** link = &rec_->head;
    while (fed_node_t* n = *link) {
        if (op(n->zone)) {
            link = &n->next;
        } else {
            *link = n->next;
            // The zone operation left an empty handle (or a block it marked empty).
            fed_node_free(n);
            --rec_->size;
        }
    }
    return rec_->head != nullptr;
}

} // namespace dbm
