// Federation records, pools, lists, assignment, joins and the zone-by-zone
// transformations.
#include "dbm/fed.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <type_traits>

#include "dbm/matrix.h"
#include "dbm/transform.h"

namespace dbm {

// ---- Pools -----------------------------------------------------------------

void* fed_pool::refillAndTake()
{
    // One link word in front of the elements chains the chunks.
    const size_t header =
        (sizeof(void*) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
    // The header is the pointer size rounded up to the strictest fundamental alignment, (8 + 15) /
    // 16 * 16 = 16 bytes with 8-byte pointers and 16-byte alignment, so the first element is
    // aligned too. If the allocation throws, the pool has not been touched yet.
    char* chunk = static_cast<char*>(::operator new(header + elementSize_ * refill_));
    *reinterpret_cast<void**>(chunk) = chunks_;
    chunks_ = chunk;
    ++chunkCount_;
    char* first = chunk + header;
    // Thread the elements in address order, the last one ending the list.
    for (uint64_t k = 0; k < refill_; ++k) {
        char* e = first + k * elementSize_;
        // The initializer must run before the link is written: the link occupies the first word of
        // the element, which for a node is the `next` that initNode sets to null.
        if (initElement != nullptr)
            initElement(e);
        *reinterpret_cast<void**>(e) = k + 1 < refill_ ? e + elementSize_ : free_;
    }
    free_ = first;
    // The whole chunk is counted here and take() then subtracts the element it hands out, so a
    // refill of 600 nodes on an empty pool leaves a count of 599.
    freeCount_ += refill_;
    return take();
}

namespace {
// A pooled node already contains a constructed handle, so callers of fed_node_alloc may assign to
// `zone` instead of constructing it in place.
void initNode(void* p) { new (p) fed_node_t{nullptr, shared_dbm_t(1)}; }
} // namespace

// Breaks the build if fed_pool gains a member with a real destructor; a static federation released
// at exit could then reach a pool that is already destroyed.
static_assert(std::is_trivially_destructible_v<fed_pool>);

namespace detail {
constinit fed_pool record_pool{sizeof(fed_block_t), 200};
// Nodes need an initializer because of their zone handle. Records have none: fed_block_create
// writes each of their fields.
constinit fed_pool node_pool{sizeof(fed_node_t), 600, initNode};
} // namespace detail

// Takes over the list at `head`, whose length must be `size`. Each field is set because a record
// from the pool holds a free-list link or values of its last use.
fed_block_t* fed_block_create(uint32_t dim, uint64_t size, fed_node_t* head)
{
    auto* r = static_cast<fed_block_t*>(fed_record_pool().take());
    r->size = size;
    r->head = head;
    r->refcount = 1;
    r->dim = dim;
    r->spare = nullptr;
    return r;
}

void fed_block_free(fed_block_t* record) noexcept
{
    fed_list_free(record->head);
    record->head = nullptr;
    if (record->spare != nullptr) {
        fed_node_free(record->spare);
        record->spare = nullptr;
    }
    // This has to come last: give() overwrites the record's first word, `size`, with the free-list
    // link, and the next take() hands the record out again.
    fed_record_pool().give(record);
}

void fed_block_t::release() noexcept
{
    if (--refcount == 0)
        fed_block_free(this);
}

// ---- Lists -------------------------------------------------------------------

fed_node_t* fed_list_copy(const fed_node_t* source, fed_node_t* tail)
{
    // Each new node goes in front of the previous one, so copying A, B, C before a tail T gives C,
    // B, A, T.
    for (; source != nullptr; source = source->next) {
        fed_node_t* n = fed_node_alloc(tail);
        n->zone = source->zone;
        tail = n;
    }
    return tail;
}

void fed_list_free(fed_node_t* list) noexcept
{
    while (list != nullptr) {
        // The successor is read before the node is freed, because the pool reuses `next` as its
        // free-list link.
        fed_node_t* next = list->next;
        fed_node_free(list);
        list = next;
    }
}

// The cost is the length of a, and b is not walked. Both lists must be distinct, or the result
// would be a cycle.
fed_node_t* fed_list_append(fed_node_t* a, fed_node_t* b) noexcept
{
    if (a == nullptr)
        return b;
    fed_node_t* last = a;
    while (last->next != nullptr)
        last = last->next;
    last->next = b;
    return a;
}

fed_node_t* fed_list_join(fed_node_t* a, uint64_t sizeA, fed_node_t* b, uint64_t sizeB) noexcept
{
    // For sizes 3 and 5, a is walked and comes first; for 5 and 3, b is walked and comes first. An
    // empty list of size 0 is the shorter one or ties, and the append then returns at once or
    // finds b null.
    if (sizeB >= sizeA)
        return fed_list_append(a, b);
    return fed_list_append(b, a);
}

// ---- Handles -------------------------------------------------------------------

fed_t fed_t::fromZone(const shared_dbm_t& h)
{
    if (h.isEmpty())
        return fed_t(h.dim());
    fed_node_t* n = fed_node_alloc(nullptr);
    n->zone = h;
    return fed_t(fed_block_create(h.dim(), 1, n));
}

fed_t fed_t::fromMatrix(const packed_bound_t* m, uint32_t d)
{
    fed_t f(d);
    // f is fresh, unshared and empty here, so assignMatrix takes its last path and links one new
    // node into f's own record.
    f.assignMatrix(m);
    return f;
}

std::vector<shared_dbm_t> fed_t::zones() const
{
    std::vector<shared_dbm_t> out;
    out.reserve(size());
    for (const fed_node_t* n = head(); n != nullptr; n = n->next)
        out.push_back(n->zone);
    return out;
}

void fed_t::detach()
{
    fed_node_t* list = fed_list_copy(rec_->head, nullptr);
    fed_block_t* r = fed_block_create(rec_->dim, rec_->size, list);
    // A plain decrement is enough: makeUnshared comes here only with a count above 1, so another
    // handle still holds the old record. A spare node stays with that record and is not carried
    // over.
    --rec_->refcount;
    rec_ = r;
}

// The caller has already cleared the list and its size; this decides only where the node goes. An
// interned or otherwise held block is refused because the spare's cells are later overwritten in
// place by copyCellsFrom or setToZeroPoint.
void fed_t::keepOrFreeLast(fed_node_t* n, uint32_t holders) noexcept
{
    const dbm_block_t* b = n->zone.blockPtr();
    if (rec_->spare == nullptr && b != nullptr && b->refcount <= holders && !b->isInterned()) {
        n->next = nullptr;
        rec_->spare = n;
        return;
    }
    fed_node_free(n);
}

void fed_t::pushFrontNode(fed_node_t* n)
{
    // Unsharing comes before linking, so other holders do not see the new node. With a shared list
    // A, B the result is n, B, A, since the private copy is reversed.
    makeUnshared();
    n->next = rec_->head;
    rec_->head = n;
    ++rec_->size;
}

void fed_t::resetTo(uint32_t d)
{
    if (rec_->refcount > 1) {
        fed_block_t* r = fed_block_create_empty(d);
        --rec_->refcount;
        rec_ = r;
        return;
    }
    // The spare, if there is one, stays with the record. Its block may then have another order
    // than d, which is why those who reuse it compare the dimensions first.
    fed_list_free(rec_->head);
    rec_->head = nullptr;
    rec_->size = 0;
    rec_->dim = d;
}

void fed_t::clearWithDimension(uint32_t d) { resetTo(d); }

void fed_t::makeEmpty()
{
    if (rec_->head == nullptr)
        return;
    resetTo(rec_->dim);
}

void fed_t::assignZone(const shared_dbm_t& h)
{
    if (h.isEmpty()) {
        resetTo(h.dim());
        return;
    }
    assignNonEmptyZone(h);
}

void fed_t::assignNonEmptyZone(const shared_dbm_t& h)
{
    assert(!h.isEmpty());
    // The node takes its reference on h before either branch touches the old record, so h may even
    // be a handle inside the list that is about to be freed.
    fed_node_t* n = fed_node_alloc(nullptr);
    n->zone = h;
    if (rec_->refcount > 1) {
        fed_block_t* r = fed_block_create(h.dim(), 1, n);
        --rec_->refcount;
        rec_ = r;
        return;
    }
    // The new node first, so that h stays alive even if the old list held
    // its last other reference.
    fed_list_free(rec_->head);
    rec_->head = n;
    rec_->size = 1;
    rec_->dim = h.dim();
}

void fed_t::assignMatrix(const packed_bound_t* m)
{
    const uint32_t d = rec_->dim;
    if (rec_->refcount == 1 && rec_->size == 1) {
        // The new block is filled before the assignment releases the old one, so m may point into
        // the zone being replaced. The node is kept and only its handle changes.
        rec_->head->zone = shared_dbm_t(m, d);
        return;
    }
    fed_node_t* n = fed_node_alloc(nullptr);
    // Copied before the old list is freed below, since m may lie in one of its blocks. `dim` needs
    // no update because m has that order.
    n->zone = shared_dbm_t(m, d);
    if (rec_->refcount > 1) {
        fed_block_t* r = fed_block_create(d, 1, n);
        --rec_->refcount;
        rec_ = r;
        return;
    }
    fed_list_free(rec_->head);
    rec_->head = n;
    rec_->size = 1;
}

void fed_t::setToZeroPoint()
{
    const uint32_t d = rec_->dim;
    // This test only reads, so a federation that is already the zero point keeps its record even
    // when it is shared.
    if (rec_->size == 1) {
        const packed_bound_t* m = rec_->head->zone.matrix();
        bool zero = true;
        for (size_t k = 0; k < size_t{d} * d && zero; ++k)
            zero = m[k] == bound_le_zero;
        if (zero)
            return;
    }
    // A federation held by this handle alone, with one zone in a block of
    // its own or emptied with its last block kept, is written in place: the
    // block store keeps the free block that a new zone would take.
    fed_block_t* r = rec_;
    if (r->refcount == 1) {
        fed_node_t* to = r->head != nullptr ? r->head : r->spare;
        if (to != nullptr && (r->head == nullptr || to->next == nullptr)) {
            const dbm_block_t* b = to->zone.blockPtr();
            // The order is compared because a spare may stem from a time when the record had
            // another dimension. An interned block is left alone, as the unique-zone table relies
            // on its contents.
            if (b->refcount == 1 && b->dim() == d && !b->isInterned()) {
                if (r->head == nullptr) {
                    r->spare = nullptr;
                    r->head = to;
                    r->size = 1;
                }
                // Setting each cell to <= 0 gives a matrix that is already closed, because the sum
                // of two such bounds is again <= 0; no closure step follows.
                std::fill_n(to->zone.writableMatrix(), size_t{d} * d, bound_le_zero);
                return;
            }
        }
    }
    shared_dbm_t z(d);
    z.setToZeroPoint();
    assignZone(z);
}

void fed_t::setToUnconstrained()
{
    const uint32_t d = rec_->dim;
    if (rec_->size == 1 && matrix_is_unconstrained(rec_->head->zone.matrix(), d))
        return;
    shared_dbm_t z(d);
    z.setToUnconstrained();
    assignZone(z);
}

// ---- Joins -------------------------------------------------------------------

namespace {
// Takes o's list out of its record, leaving o empty.
fed_node_t* takeList(fed_block_t* r)
{
    // The record stays valid as an empty federation: its dimension, count and spare are untouched.
    // Callers read `size` beforehand because it is zeroed here.
    fed_node_t* l = r->head;
    r->head = nullptr;
    r->size = 0;
    return l;
}
} // namespace

void fed_t::appendStealing(fed_t& o)
{
    if (o.isEmpty())
        return;
    // If both handles share one record, this one moves to a private copy first, so taking o's list
    // cannot affect it. o must be a different handle from this one.
    makeUnshared();
    o.makeUnshared();
    const uint64_t n = o.rec_->size;
    rec_->head = fed_list_append(rec_->head, takeList(o.rec_));
    rec_->size += n;
}

void fed_t::prependStealing(fed_t& o)
{
    if (o.isEmpty())
        return;
    makeUnshared();
    o.makeUnshared();
    const uint64_t n = o.rec_->size;
    rec_->head = fed_list_append(takeList(o.rec_), rec_->head);
    rec_->size += n;
}

void fed_t::concatStealing(fed_t& o)
{
    if (o.isEmpty())
        return;
    makeUnshared();
    o.makeUnshared();
    // Saved in a separate statement because takeList zeroes the size, and the order in which the
    // arguments of the next call are evaluated is unspecified.
    const uint64_t n = o.rec_->size;
    rec_->head = fed_list_join(rec_->head, rec_->size, takeList(o.rec_), n);
    rec_->size += n;
}

void fed_t::unionStealing(fed_t& o)
{
    if (o.isEmpty())
        return;
    unionStealingUnchecked(o);
}

void fed_t::unionStealingUnchecked(fed_t& o)
{
    makeUnshared();
    o.makeUnshared();
    removeMutualInclusions(*this, o);
    // Read after the pruning, which may have shortened o's list, even to nothing; the join copes
    // with either side being empty.
    const uint64_t n = o.rec_->size;
    rec_->head = fed_list_join(rec_->head, rec_->size, takeList(o.rec_), n);
    rec_->size += n;
}

void fed_t::removeMutualInclusions(fed_t& a, fed_t& b)
{
    assert(a.rec_->refcount == 1 && b.rec_->refcount == 1);
    fed_block_t* ra = a.rec_;
    fed_block_t* rb = b.rec_;
    // la and lb point at the link leading to the current node, so a node is unlinked by one store,
    // whether it is the head or not.
    fed_node_t** la = &ra->head;
    while (*la != nullptr && rb->head != nullptr) {
        fed_node_t* A = *la;
        bool removedA = false;
        fed_node_t** lb = &rb->head;
        while (*lb != nullptr) {
            fed_node_t* B = *lb;
            // Equal zones fall into the last branch, which removes A, so that exactly one of the
            // two copies survives, the one in b.
            const relation_t r = A->zone.relation(B->zone);
            if (r == relation_different) {
                lb = &B->next;
            } else if (r == relation_superset) {
                *lb = B->next;
                fed_node_free(B);
                --rb->size;
            } else {
                *la = A->next;
                fed_node_free(A);
                --ra->size;
                removedA = true;
                // A is gone, so it cannot be compared with the rest of b. `*la` already names its
                // successor, hence la is not advanced below.
                break;
            }
        }
        if (!removedA)
            la = &A->next;
    }
}

// ---- Zone-by-zone transformations ----------------------------------------------

bool fed_t::constrainSingle(fed_node_t* n, uint32_t i, uint32_t j, packed_bound_t b)
{
    const uint32_t d = rec_->dim;
    assert(i < d && j < d && n->zone.dim() == d);
    const packed_bound_t* m = n->zone.matrix();
    // A larger packed bound is a looser one, so the zone already satisfies b. Neither this test
    // nor the next one writes, so a shared block is not copied for nothing.
    if (b >= m[size_t{i} * d + j])
        return true;
    // The zone is emptied when its opposite bound implies the negation of b. For x_i - x_j <= 5,
    // packed 11, the negation x_j - x_i < -5 is 1 - 11 = -10; a zone with x_j - x_i <= -7, packed
    // -13, has -13 <= -10 and misses the guard.
    if (m[size_t{j} * d + i] <= bound_complement(b)) {
        rec_->head = nullptr;
        rec_->size = 0;
        keepOrFreeLast(n, 1);
        return false;
    }
    // The result is known to be non-empty from here on. The write may go to a fresh copy of the
    // block, so m must not be used for the new cells.
    packed_bound_t* w = n->zone.writableMatrix();
    w[size_t{i} * d + j] = b;
    // One tightened cell can tighten others only by way of a third clock, so with d <= 2 the
    // matrix is closed as it stands.
    if (d > 2)
        matrix_close_pair(w, d, i, j);
    return true;
}

bool fed_t::constrainEach(uint32_t i, uint32_t j, packed_bound_t b)
{
    // The zone operation reports false for a zone it emptied, which makes eachZone unlink it; the
    // overall result is whether a zone is left.
    return eachZone([&](shared_dbm_t& z) { return z.constrain(i, j, b); });
}

bool fed_t::constrainClockToValue(uint32_t c, int32_t v)
{
    return eachZone([&](shared_dbm_t& z) { return z.constrainClockToValue(c, v); });
}

bool fed_t::constrainManyEach(const clock_constraint_t* cs, size_t n)
{
    return eachZone([&](shared_dbm_t& z) { return z.constrainMany(cs, n); });
}

bool fed_t::constrainMapped(const uint32_t* table, const clock_constraint_t* cs, size_t n)
{
    return eachZone([&](shared_dbm_t& z) { return z.constrainMapped(table, cs, n); });
}

void fed_t::intersectMatrix(const packed_bound_t* m)
{
    if (isEmpty())
        return;
    intersectMatrixUnchecked(m);
}

void fed_t::intersectMatrixUnchecked(const packed_bound_t* m)
{
    makeUnshared();
    rec_->intersectEachWithMatrix(m, rec_->dim);
    // The cut zones may now include one another or fit together into one zone, so they are merged
    // before returning.
    reduceByConvexHull();
}

namespace {
// Cuts each zone with m while avoiding copies of shared blocks. A block held once is intersected
// in place; for a shared one the relation is found first, and a zone equal to or inside m is kept
// untouched. `replace` must make its argument equal to m and is called at most once.
template <typename Replace>
void intersectEach(fed_block_t* r, const packed_bound_t* m, uint32_t d, Replace replace)
{
    bool replaced = false;
    fed_node_t** link = &r->head;
    while (fed_node_t* n = *link) {
        shared_dbm_t& z = n->zone;
        bool keep = true;
        if (z.blockPtr()->refcount <= 1) {
            z.intersectMatrix(m);
            keep = !z.isEmpty();
        } else {
            const relation_t rel = matrix_relation(z.matrix(), m, d);
            if (rel == relation_superset) {
                // A zone that includes m is cut down to m itself. The first such shared zone
                // becomes m and later ones are dropped as repeats.
                if (!replaced) {
                    replace(z);
                    replaced = true;
                } else {
                    keep = false; // it would repeat m
                }
            } else if (rel == relation_different) {
                // The cheaper test reads only, so a shared block is copied just when it passes.
                // The intersection can still come out empty, and the node is then dropped as well.
                if (!matrix_have_intersection(z.matrix(), m, d)) {
                    keep = false;
                } else if (!matrix_intersect(z.writableMatrix(), m, d)) {
                    // Only what intersectMatrix would test again is skipped.
                    z.setEmpty();
                    keep = false;
                }
            }
        }
        if (keep) {
            link = &n->next;
        } else {
            *link = n->next;
            fed_node_free(n);
            --r->size;
        }
    }
}
} // namespace

void fed_block_t::intersectEachWithMatrix(const packed_bound_t* m, uint32_t d)
{
    assert(refcount == 1);
    // A new block is taken only if some shared zone strictly includes m, and then just one, since
    // intersectEach calls this at most once.
    intersectEach(this, m, d, [&](shared_dbm_t& z) { z = shared_dbm_t(m, d); });
}

void fed_block_t::intersectEachWithZone(const shared_dbm_t& h)
{
    assert(refcount == 1 && !h.isEmpty());
    // Storing h itself shares its block, so no cells are copied for a zone that is cut down to h.
    intersectEach(this, h.matrix(), dim, [&](shared_dbm_t& z) { z = h; });
}

void fed_t::delay()
{
    // Letting time pass cannot empty a zone, so the operation reports true and the node stays. The
    // other transformations below that return true follow the same pattern.
    eachZone([](shared_dbm_t& z) {
        z.delay();
        return true;
    });
}

void fed_t::delayWithStoppedClocks(const uint32_t* stopped)
{
    if (stopped == nullptr)
        return delay();
    eachZone([&](shared_dbm_t& z) {
        z.delayWithStoppedClocks(stopped);
        return true;
    });
}

void fed_t::past()
{
    eachZone([](shared_dbm_t& z) {
        z.past();
        return true;
    });
}

void fed_t::pastWithStoppedClocks(const uint32_t* stopped)
{
    if (stopped == nullptr)
        return past();
    eachZone([&](shared_dbm_t& z) {
        z.pastWithStoppedClocks(stopped);
        return true;
    });
}

void fed_t::freeClock(uint32_t c)
{
    eachZone([&](shared_dbm_t& z) {
        z.freeClock(c);
        return true;
    });
}

void fed_t::removeUpperBounds(uint32_t c)
{
    eachZone([&](shared_dbm_t& z) {
        z.removeUpperBounds(c);
        return true;
    });
}

void fed_t::removeLowerBounds(uint32_t c)
{
    eachZone([&](shared_dbm_t& z) {
        z.removeLowerBounds(c);
        return true;
    });
}

void fed_t::removeAllUpperBounds()
{
    eachZone([](shared_dbm_t& z) {
        z.removeAllUpperBounds();
        return true;
    });
}

void fed_t::removeAllLowerBounds()
{
    eachZone([](shared_dbm_t& z) {
        z.removeAllLowerBounds();
        return true;
    });
}

void fed_t::resetClockEach(uint32_t c, int32_t v)
{
    eachZone([&](shared_dbm_t& z) {
        z.resetClock(c, v);
        return true;
    });
}

void fed_t::copyClock(uint32_t i, uint32_t j)
{
    // Returning before eachZone matters for a shared record, which would otherwise be detached and
    // its list reversed for no change.
    if (i == j)
        return;
    eachZone([&](shared_dbm_t& z) {
        z.copyClock(i, j);
        return true;
    });
}

void fed_t::shiftClock(uint32_t c, int32_t v)
{
    if (v == 0)
        return;
    eachZone([&](shared_dbm_t& z) {
        z.updateClock(c, c, v);
        return true;
    });
}

void fed_t::updateClock(uint32_t i, uint32_t j, int32_t v)
{
    // The order of the tests leaves setClockToSum with two different clocks and a non-zero v. With
    // v == 0 and i == j, copyClock returns without doing anything.
    if (v == 0)
        return copyClock(i, j);
    if (i == j)
        return shiftClock(i, v);
    eachZone([&](shared_dbm_t& z) {
        z.setClockToSum(i, j, v);
        return true;
    });
}

void fed_t::relaxRow(uint32_t k)
{
    eachZone([&](shared_dbm_t& z) {
        z.relaxRow(k);
        return true;
    });
}

void fed_t::relaxColumn(uint32_t k)
{
    eachZone([&](shared_dbm_t& z) {
        z.relaxColumn(k);
        return true;
    });
}

void fed_t::relaxAll()
{
    eachZone([](shared_dbm_t& z) {
        z.relaxAll();
        return true;
    });
}

void fed_t::makeLowerBoundsStrict()
{
    // The result is passed on because a zone can vanish: with x >= 3 and x <= 3, making the lower
    // bound x > 3 leaves no point.
    eachZone([](shared_dbm_t& z) { return z.makeLowerBoundsStrict(); });
}

void fed_t::makeUpperBoundsStrict()
{
    eachZone([](shared_dbm_t& z) { return z.makeUpperBoundsStrict(); });
}

void fed_t::roundUpUpperBounds()
{
    const uint32_t d = rec_->dim;
    eachZone([d](shared_dbm_t& z) {
        packed_bound_t* m = z.writableMatrix();
        for (uint32_t j = 1; j < d; ++j) {
            packed_bound_t& c = cell(m, d, j, 0);
            // Infinity must stay as it is. Otherwise `| 1` first makes the bound non-strict and +
            // 1 gives the next strict one: <= 5 is 11 and < 5 is 10, and both become 12, which is
            // < 6.
            if (c != bound_infinity)
                c = (c | 1) + 1;
        }
        // Raising upper bounds one by one can leave them looser than the clock differences allow,
        // for instance x_1 above what x_1 - x_2 and x_2 imply together, so the matrix is closed
        // again.
        matrix_close(m, d);
        return true;
    });
}

int32_t fed_t::restrictOtherClocksToZero(uint32_t c)
{
    makeUnshared();
    if (isEmpty())
        return 0;
    eachZone([c](shared_dbm_t& z) { return z.restrictOtherClocksToZero(c); });
    int32_t best = 0;
    for (const fed_node_t* n = rec_->head; n != nullptr; n = n->next) {
        // bound_value drops the strictness, so x_c <= 5 and x_c < 5 both count as 5. If the
        // restriction removed all zones, the loop does not run and 0 is returned.
        const int32_t v = bound_value(n->zone(c, 0));
        if (v > best)
            best = v;
    }
    return best;
}

void fed_t::addLoosenedCopies()
{
    fed_t originals(rec_->dim);
    makeUnshared();
    for (fed_node_t* n = rec_->head; n != nullptr; n = n->next) {
        fed_node_t* copy = fed_node_alloc(originals.rec_->head);
        // The copy takes its reference before the zone is loosened, so the original block is
        // shared at that moment and its cells are preserved for the copy.
        copy->zone = n->zone;
        originals.rec_->head = copy;
        ++originals.rec_->size;
        n->zone.loosen();
    }
    if (!originals.isEmpty()) {
        const uint64_t k = originals.rec_->size;
        // Both lists have the same length, and on a tie the join puts its first argument in front;
        // the loosened zones therefore precede the originals, which were collected in reverse.
        rec_->head = fed_list_join(rec_->head, rec_->size, takeList(originals.rec_), k);
        rec_->size += k;
    }
}

void fed_t::internAll()
{
    // There is no makeUnshared here, since replacing a zone by an equal one is harmless to other
    // holders. Interned blocks are afterwards passed over by the in-place reuse in setToZeroPoint
    // and keepOrFreeLast.
    for (fed_node_t* n = rec_->head; n != nullptr; n = n->next)
        n->zone.intern();
}

} // namespace dbm
