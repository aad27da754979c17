#include "dbm/zone_block.h"

#include <cassert>
#include <cstring>
#include <new>
#include <utility>

#include "base/page_memory.h"
#include "dbm/detail/zone_hash.h"
#include "dbm/matrix.h"
#include "dbm/minimal_graph.h"
#include "dbm/shared_dbm.h"

namespace dbm {

namespace {

constexpr uint32_t initial_mask = 0x7fff;
constexpr uint32_t max_mask = 0x3ffffff;

dbm_block_t* allocate_raw(uint32_t d)
{
    return static_cast<dbm_block_t*>(::operator new(dbm_block_t::words(d) * sizeof(uint32_t)));
}

// The unique-zone table: a doubly linked chained table whose nodes are the
// blocks themselves, linked through next and prevLink, with the flags word
// as each node's hash word. The bucket array is page memory, zero when
// mapped: a process that interns few zones touches few of its pages.
struct UniqueTable {
    base::PageBlock bucketPages;
    dbm_block_t** buckets;
    uint32_t mask = initial_mask;
    uint64_t count = 0;
    bool growFlag = true;

    UniqueTable() :
        bucketPages((size_t{initial_mask} + 1) * sizeof(dbm_block_t*), SIZE_MAX),
        buckets(reinterpret_cast<dbm_block_t**>(bucketPages.data()))
    {
    }

    void link(dbm_block_t* b, uint32_t h)
    {
        dbm_block_t** slot = &buckets[h & mask];
        b->next = *slot;
        b->prevLink = slot;
        if (*slot != nullptr)
            (*slot)->prevLink = &b->next;
        *slot = b;
        ++count;
    }

    void unlink(dbm_block_t* b)
    {
        *b->prevLink = b->next;
        if (b->next != nullptr)
            b->next->prevLink = b->prevLink;
        b->flags &= ~dbm_block_t::interned_bit;
        --count;
    }

    // Doubles the bucket array, splitting each chain by bit (mask + 1) of
    // the blocks' flags words (which hold hash bits 15..30). If the new array
    // cannot be had, the table stays as it was.
    void grow()
    {
        const size_t n = size_t{mask} + 1;
        base::PageBlock freshPages;
        try {
            freshPages = base::PageBlock(2 * n * sizeof(dbm_block_t*), SIZE_MAX);
        } catch (const std::bad_alloc&) {
            return;
        }
        auto** fresh = reinterpret_cast<dbm_block_t**>(freshPages.data());
        for (size_t i = 0; i < n; ++i) {
            for (dbm_block_t* b = buckets[i]; b != nullptr;) {
                dbm_block_t* next = b->next;
                dbm_block_t** slot = &fresh[(b->flags & n) ? i + n : i];
                b->next = *slot;
                b->prevLink = slot;
                if (*slot != nullptr)
                    (*slot)->prevLink = &b->next;
                *slot = b;
                b = next;
            }
        }
        bucketPages = std::move(freshPages);
        buckets = fresh;
        mask = static_cast<uint32_t>(2 * n - 1);
        growFlag = mask < max_mask;
    }
};

// The process-wide table and store, made on first use and never
// destroyed. The store (and with it the one-clock zone, the first zone of
// the table) is made by dbm_block_store::instance.
struct Globals {
    UniqueTable table;
    dbm_block_store* store = nullptr;
};

Globals& globals()
{
    static Globals* const g = new Globals();
    return *g;
}

} // namespace

uint32_t dbm_hash(const packed_bound_t* m, uint32_t d)
{
#if defined(KAVREL_ZONE_HASH_AVX2)
    if (detail::zone_hash_has_avx2)
        return detail::zone_hash_avx2(m, d);
#endif
    return detail::zone_hash_portable(m, d);
}

const uint32_t* dbm_block_t::minimalGraph(size_t* count)
{
    if (graphCount == -1) {
        // A zone over no clocks has no cells and no graph words to write.
        graphCount = dim() == 0 ? 0 : static_cast<int64_t>(matrix_analyse_minimal_graph(matrix(), dim(), graphBits()));
    }
    *count = static_cast<size_t>(graphCount);
    return graphBits();
}

void dbm_block_t::copyMinimalGraph(const dbm_block_t* src, dbm_block_t* dst)
{
    assert(src->dim() == dst->dim());
    const uint32_t d = src->dim();
    dst->graphCount = src->graphCount;
    std::memcpy(dst->graphBits(), const_cast<dbm_block_t*>(src)->graphBits(), bit_words(d * d) * sizeof(uint32_t));
}

dbm_block_store::dbm_block_store() : lists_(16, nullptr), one_clock_(nullptr) {}

namespace {
// The store once made: every block taken or given back reaches it through
// this pointer, without the test of a function-local static.
constinit dbm_block_store* made_store = nullptr;
} // namespace

dbm_block_store& dbm_block_store::instance()
{
    if (dbm_block_store* s = made_store; s != nullptr) [[likely]]
        return *s;
    return make();
}

dbm_block_store& dbm_block_store::make()
{
    Globals& g = globals();
    if (g.store == nullptr) {
        g.store = new dbm_block_store();
        dbm_block_t* b = allocate_raw(1);
        b->flags = 1;
        b->refcount = 1;
        b->graphCount = -1;
        b->matrix()[0] = bound_le_zero;
        g.store->one_clock_ = new shared_dbm_t(shared_dbm_t::adopt(detail::intern_block(b)));
    }
    made_store = g.store;
    return *g.store;
}

void dbm_block_store::push(dbm_block_t* block)
{
    const uint32_t d = block->dim();
    if (d >= lists_.size())
        lists_.resize(size_t{d} + 1, nullptr);
    block->next = lists_[d];
    lists_[d] = block;
}

dbm_block_t* dbm_block_store::pop(uint32_t d)
{
    if (d >= lists_.size() || lists_[d] == nullptr)
        return nullptr;
    dbm_block_t* b = lists_[d];
    lists_[d] = b->next;
    return b;
}

void dbm_block_store::releaseAll()
{
    for (dbm_block_t*& head : lists_) {
        while (head != nullptr) {
            dbm_block_t* next = head->next;
            ::operator delete(head);
            head = next;
        }
    }
    lists_.clear();
}

size_t dbm_block_store::freeCount(uint32_t d) const
{
    size_t n = 0;
    if (d < lists_.size())
        for (const dbm_block_t* b = lists_[d]; b != nullptr; b = b->next)
            ++n;
    return n;
}

dbm_block_t* dbm_block_alloc(uint32_t d)
{
    assert(d <= max_dimension);
    if (dbm_block_t* b = dbm_block_store::instance().pop(d))
        return b;
    return allocate_raw(d);
}

void dbm_block_unhash(dbm_block_t* block)
{
    assert(block->isInterned());
    globals().table.unlink(block);
}

void dbm_block_free(dbm_block_t* block)
{
    if (block->isInterned())
        globals().table.unlink(block);
    dbm_block_store::instance().push(block);
}

unique_table_stats dbm_unique_table_stats()
{
    dbm_block_store::instance();
    const UniqueTable& t = globals().table;
    return {t.count, t.mask, t.growFlag};
}

const dbm_block_t* dbm_unique_table_find(const packed_bound_t* m, uint32_t d)
{
    dbm_block_store::instance();
    const UniqueTable& t = globals().table;
    const uint32_t h = dbm_hash(m, d);
    const uint32_t want = dbm_block_t::interned_bit | (h & dbm_block_t::hash_mask) | d;
    for (const dbm_block_t* c = t.buckets[h & t.mask]; c != nullptr; c = c->next)
        if (c->flags == want && std::memcmp(c->matrix(), m, size_t{d} * d * sizeof(packed_bound_t)) == 0)
            return c;
    return nullptr;
}

namespace detail {

dbm_block_t* intern_block(dbm_block_t* b)
{
    if (b->isInterned())
        return b;
    UniqueTable& t = globals().table;
    const uint32_t d = b->dim();
    const uint32_t h = dbm_hash(b->matrix(), d);
    b->flags = dbm_block_t::interned_bit | (h & dbm_block_t::hash_mask) | d;
    const size_t bytes = size_t{d} * d * sizeof(packed_bound_t);
    for (dbm_block_t* c = t.buckets[h & t.mask]; c != nullptr; c = c->next) {
        if (c->flags != b->flags || std::memcmp(c->matrix(), b->matrix(), bytes) != 0)
            continue;
        ++c->refcount;
        if (c->graphCount == -1 && b->graphCount != -1)
            dbm_block_t::copyMinimalGraph(b, c);
        b->flags &= ~dbm_block_t::interned_bit;
        if (--b->refcount == 0)
            dbm_block_store::instance().push(b);
        return c;
    }
    t.link(b, h);
    if (t.growFlag && t.mask < t.count)
        t.grow();
    return b;
}

} // namespace detail

} // namespace dbm
