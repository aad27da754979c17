// EdgeVector: an interned transition.
//
// A transition of the network is the set of edges that the processes
// taking part take together: one edge for an internal move, a sender and a
// receiver for a binary synchronisation, a sender and every receiving edge
// for a broadcast. Its form is a null-terminated array of pointers to
// constant Edges, in the order its creator wrote them (equality and
// hashing are order-sensitive).
//
// Every transition the engine keeps (in successors, waiting lists, traces,
// strategies, transitions decoded from client requests) is interned in one
// process-wide table, so that equal arrays share one stored copy: an
// EdgeVector is the handle of that copy, one pointer wide, and two interned
// transitions are equal exactly when their pointers are. The stored arrays
// are immutable and owned by the table; holders never free them. They
// point into a compiled System, so the model checker empties the table
// (releaseAll) whenever it drops its System, after everything that holds
// transitions is gone.
//
// Interning hashes the 8(n + 1) bytes of the array (the edge pointers and
// the terminator as they lie in memory) with XXH3-64, seed 0, folded to 32
// bits as low32(h ^ (h >> 32)); walks one bucket comparing the 32-bit
// hashes before any element; and allocates one node (chain pointer, hash,
// elements) only for an array it has not seen. The table's order follows
// pointer values and changes from run to run: nothing printed may depend
// on it. The table is unlocked; everything runs on the engine's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>

#include "base/intrusive_hash_table.h"

class Edge;
class Expression;
class SymbolicState;

class EdgeVector {
public:
    /// Ends the range of a transition's edges at its terminator.
    struct Sentinel {};
    class Iterator {
    public:
        explicit Iterator(const Edge* const* p) noexcept : p(p) {}
        const Edge* operator*() const noexcept { return *p; }
        Iterator& operator++() noexcept
        {
            ++p;
            return *this;
        }
        friend bool operator==(const Iterator& it, Sentinel) noexcept { return *it.p == nullptr; }

    private:
        const Edge* const* p;
    };

    /// No transition at all (a null pointer), as opposed to empty().
    EdgeVector() noexcept = default;

    /// The stored array equal to edges (a null-terminated array, possibly a
    /// temporary of the caller), storing a copy first when there is none.
    static EdgeVector intern(const Edge* const* edges);
    /// The interned array without edges.
    static EdgeVector empty();
    /// A handle of edges as they are, not interned: for a stage that hands
    /// out its own scratch array item after item (the transition listing).
    /// Such a handle compares by pointer with nothing interned; a receiver
    /// that keeps the transition interns it first.
    static EdgeVector borrow(const Edge* const* edges) noexcept { return EdgeVector(edges); }

    /// The hash the table files a null-terminated array under.
    static uint32_t hash(const Edge* const* edges) noexcept;
    /// True when the pointers are equal or the arrays agree element by
    /// element up to and including a common terminator.
    static bool equals(const Edge* const* a, const Edge* const* b) noexcept;
    /// Copies src with its terminator into dest, which has room; returns
    /// the number of bytes copied.
    static size_t copy(const Edge** dest, const Edge* const* src) noexcept;

    /// Number of interned arrays.
    static uint64_t count() noexcept;
    /// Frees every interned array; every EdgeVector handed out before is
    /// invalid afterwards. The bucket array keeps its size.
    static void releaseAll() noexcept;
    /// Frees every interned array and the bucket array; the next intern
    /// starts a default table again. Runs at exit.
    static void destroyTable() noexcept;
    /// The table, for tests and statistics.
    static const IntrusiveHashTable& table() noexcept;

    /// Visits every interned array once, bucket by bucket.
    class TableIterator {
    public:
        void begin() noexcept;
        /// False when exhausted; otherwise hands out the next array.
        bool next(EdgeVector& out) noexcept;

    private:
        IntrusiveHashTable::Iterator it;
    };

    const Edge* const* data() const noexcept { return edges; }
    bool isNull() const noexcept { return edges == nullptr; }
    /// Number of edges (the terminator not counted).
    size_t size() const noexcept;
    /// Number of slots including the terminator.
    size_t storageSize() const noexcept { return size() + 1; }
    /// Whether every edge is controllable (true without edges).
    bool isControllable() const noexcept;
    const Edge* operator[](size_t k) const noexcept { return edges[k]; }
    Iterator begin() const noexcept { return Iterator(edges); }
    Sentinel end() const noexcept { return {}; }

    /// Each edge printed with indent 0 and followed by a line end.
    std::ostream& print(std::ostream& os) const;

    friend bool operator==(EdgeVector a, EdgeVector b) noexcept { return a.edges == b.edges; }

private:
    explicit EdgeVector(const Edge* const* edges) noexcept : edges(edges) {}
    /// intern past the check of the arrays interned last.
    [[gnu::noinline]] static EdgeVector internStored(const Edge* const* edges);

    const Edge* const* edges = nullptr;
};

/// The item the search pipelines pass from stage to stage: a symbolic state
/// and the interned transition that led to it, and, when set, a condition
/// that restricts the zone in which the transition may be taken (attached
/// by the priority and broadcast stages; null in ordinary searches).
struct Successor {
    SymbolicState* state = nullptr;
    EdgeVector transition;
    std::shared_ptr<Expression> guard;
    /// With keyKnown, the hashes of the state's key in the state store
    /// (StatePrefetch in engine/delay_filter.h), taken by the delay stage
    /// where only stages that leave the discrete part alone follow it up to
    /// the store; the store clears keyKnown when it takes them.
    bool keyKnown = false;
    uint64_t keyHashes = 0;
};
