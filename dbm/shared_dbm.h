#pragma once
// dbm::shared_dbm_t: a zone as a value.
//
// A handle is one word: a pointer to a reference-counted zone block
// (dbm/zone_block.h) on which it holds one reference, or, with bit 0 set,
// the empty zone of dimension d written 2d + 1. Copies share the block;
// a write copies it first when another handle holds it too (copy on
// write), and a block held by one handle alone is written in place after
// it has left the unique-zone table.
//
// Operations look before they copy: one that would change no cell of a
// shared block copies nothing and leaves the block shared and interned.
// An operation that empties a zone releases its block and leaves the empty
// handle of the zone's dimension. Operations on two zones expect equal
// dimensions unless they say otherwise. Single-threaded.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "dbm/bound.h"
#include "dbm/transform.h"
#include "dbm/zone_block.h"

namespace dbm {

class shared_dbm_t {
public:
    /// The empty zone of dimension dim (3, dimension 1, is "nothing yet").
    explicit shared_dbm_t(uint32_t dim = 1) noexcept : word_(2 * uintptr_t{dim} + 1) {}
    /// A new block holding a copy of the closed non-empty matrix m.
    shared_dbm_t(const packed_bound_t* m, uint32_t d);
    shared_dbm_t(const shared_dbm_t& o) noexcept : word_(o.word_) { retain(); }
    shared_dbm_t(shared_dbm_t&& o) noexcept : word_(o.word_) { o.word_ = 2 * uintptr_t{dim()} + 1; }
    shared_dbm_t& operator=(const shared_dbm_t& o) noexcept
    {
        o.retainConst();
        release();
        word_ = o.word_;
        return *this;
    }
    shared_dbm_t& operator=(shared_dbm_t&& o) noexcept
    {
        if (this != &o) {
            release();
            word_ = o.word_;
            o.word_ = 2 * uintptr_t{dim()} + 1;
        }
        return *this;
    }
    ~shared_dbm_t() { release(); }

    /// A zone with only lower bounds: x_i > values[i] for each clock i >= 1
    /// (no bound for no_constant or a negative value); no upper bound and no
    /// difference constraint.
    static shared_dbm_t fromLowerBounds(const int32_t* values, uint32_t d);
    /// Takes over the caller's reference on block b.
    static shared_dbm_t adopt(dbm_block_t* b) noexcept
    {
        shared_dbm_t h;
        h.word_ = reinterpret_cast<uintptr_t>(b);
        return h;
    }

    // ---- Access ---------------------------------------------------------
    bool isEmpty() const noexcept { return (word_ & 1) != 0; }
    uint32_t dim() const noexcept { return isEmpty() ? static_cast<uint32_t>(word_ >> 1) : block()->dim(); }
    /// The handle word: equal words are the same zone object.
    uintptr_t word() const noexcept { return word_; }
    /// The block of a non-empty handle.
    const dbm_block_t* blockPtr() const noexcept { return isEmpty() ? nullptr : block(); }
    /// The matrix of a non-empty handle.
    const packed_bound_t* matrix() const noexcept { return block()->matrix(); }
    packed_bound_t operator()(uint32_t i, uint32_t j) const noexcept { return matrix()[size_t{i} * dim() + j]; }
    /// Whether the zone (closed, non-empty) meets x_i - x_j bounded by b.
    bool canSatisfy(uint32_t i, uint32_t j, packed_bound_t b) const noexcept
    {
        return b >= (*this)(i, j) || bound_complement(b) < (*this)(j, i);
    }
    bool isInterned() const noexcept { return !isEmpty() && block()->isInterned(); }

    // ---- Sharing --------------------------------------------------------
    /// Releases the block and becomes the empty handle of the same dimension.
    void setEmpty() noexcept;
    /// The empty handle of dimension d.
    void setEmpty(uint32_t d) noexcept;
    /// The matrix of a block this handle alone holds, out of the unique-zone
    /// table, copying a shared block first. The cached graph is dropped.
    packed_bound_t* writableMatrix()
    {
        dbm_block_t* b = block();
        if (b->refcount <= 1 && !b->isInterned()) {
            b->graphCount = -1;
            return b->matrix();
        }
        return writableMatrixSlow();
    }
    /// Hash-conses the zone into the unique-zone table; afterwards the handle
    /// may point to another, equal block.
    void intern();

    // ---- Assignment -----------------------------------------------------
    /// The handle becomes the zone m (closed, non-empty) of dimension d.
    void assignMatrix(const packed_bound_t* m, uint32_t d);
    /// Only the valuation with every clock 0.
    void setToZeroPoint();
    /// The unconstrained zone.
    void setToUnconstrained();
    /// Copies the d*d cells into buf; an empty handle stores -1 in buf[0].
    void copyTo(packed_bound_t* buf, uint32_t d) const;

    // ---- Comparison -----------------------------------------------------
    bool equals(const shared_dbm_t& b) const;
    bool equalsMatrix(const packed_bound_t* m) const;
    /// this included in b; the empty zone is included in every zone of its dimension.
    bool isSubsetEq(const shared_dbm_t& b) const;
    bool isStrictSubsetOfMatrix(const packed_bound_t* m) const;
    bool isStrictSupersetOfMatrix(const packed_bound_t* m) const;
    /// Relation code of this zone with respect to b (different dimensions: 0).
    relation_t relation(const shared_dbm_t& b) const;
    relation_t relationToMatrix(const packed_bound_t* m, uint32_t d) const;
    /// False when the zones surely do not intersect (see matrix_have_intersection).
    bool intersects(const shared_dbm_t& b) const;
    bool intersectsMatrix(const packed_bound_t* m, uint32_t d) const;

    // ---- Convex union -----------------------------------------------------
    void convexUnion(const shared_dbm_t& b);
    void convexUnionMatrix(const packed_bound_t* m);
    /// As convexUnionMatrix for a non-empty handle of dimension d.
    void convexUnionMatrixDim(const packed_bound_t* m, uint32_t d);

    // ---- Intersection and constraining -----------------------------------------
    void intersectMatrix(const packed_bound_t* m);
    void intersect(const shared_dbm_t& b);
    /// x_i - x_j bounded by b; false (empty handle) when the zone became empty.
    bool constrain(uint32_t i, uint32_t j, packed_bound_t b);
    bool constrainClockToValue(uint32_t k, int32_t v);
    bool constrainMany(const clock_constraint_t* cs, size_t n);
    /// Constraints whose clocks are read through table.
    bool constrainMapped(const uint32_t* table, const clock_constraint_t* cs, size_t n);

    // ---- Transformations (non-empty handles unless said otherwise) ---------
    void delay();
    void delayWithStoppedClocks(const uint32_t* stopped);
    void past();
    void pastWithStoppedClocks(const uint32_t* stopped);
    void freeClock(uint32_t k);
    void removeUpperBounds(uint32_t k);
    void removeLowerBounds(uint32_t k);
    void removeAllUpperBounds();
    void removeAllLowerBounds();
    void resetClock(uint32_t k, int32_t v)
    {
        // A block this handle alone holds, out of the table, is written
        // without looking first: the look costs as much as the reset.
        dbm_block_t* b = block();
        if (b->refcount <= 1 && !b->isInterned()) {
            b->graphCount = -1;
            matrix_reset_clock(b->matrix(), b->dim(), k, v);
        } else {
            resetClockSlow(k, v);
        }
    }
    /// x_k := x_j (k != j).
    void copyClock(uint32_t k, uint32_t j);
    /// x_k := x_j + v (k != j, v != 0).
    void setClockToSum(uint32_t k, uint32_t j, int32_t v);
    /// x_k := x_j + v for any k, j, v; nothing for an empty handle.
    void updateClock(uint32_t k, uint32_t j, int32_t v);
    void swapClocks(uint32_t a, uint32_t b);
    void relaxRow(uint32_t k);
    void relaxColumn(uint32_t k);
    void relaxAll();
    /// False (empty handle) when the zone became empty.
    bool makeLowerBoundsStrict();
    bool makeUpperBoundsStrict();
    /// Every lower bound strict, then every non-strict bound <= v becomes
    /// < v + 1; the matrix is not closed again.
    void loosen();
    /// Keeps only the points in which every clock other than c is 0; false
    /// (empty handle) when none is left.
    bool restrictOtherClocksToZero(uint32_t c);
    /// Moves the zone to another set of clocks (see matrix_resize_by_bits);
    /// also for empty handles.
    void resizeByBits(const uint32_t* old_bits, const uint32_t* new_bits, uint32_t n, uint32_t* positions);
    void resizeByTable(const uint32_t* table, uint32_t new_d);

private:
    dbm_block_t* block() const noexcept { return reinterpret_cast<dbm_block_t*>(word_); }
    void retain() noexcept
    {
        if (!isEmpty())
            ++block()->refcount;
    }
    void retainConst() const noexcept
    {
        if (!isEmpty())
            ++block()->refcount;
    }
    void release() noexcept;
    /// writableMatrix for a shared or interned block.
    packed_bound_t* writableMatrixSlow();
    /// resetClock for a shared or interned block: written only when it changes.
    void resetClockSlow(uint32_t k, int32_t v);
    bool shared() const noexcept { return block()->refcount > 1; }
    // A fresh block of dimension d (refcount 1, no graph, not interned) held by this handle.
    packed_bound_t* replaceWithNewBlock(uint32_t d);
    void convexUnionBlock(const packed_bound_t* m);
    template <typename Clock>
    bool constrainManyImpl(const clock_constraint_t* cs, size_t n, Clock clock);
    void becomeShareOf(const shared_dbm_t& other) noexcept { *this = other; }

    uintptr_t word_;
};

} // namespace dbm
