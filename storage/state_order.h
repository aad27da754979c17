// Waiting orders: the order in which a passed-waiting list hands out the
// states waiting in it.
//
// A StateOrder<T> holds the list's waiting entries (T is a pointer to an
// entry's payload in the state store, or a small record held by value) and
// gives them back one at a time: first in, first out (QueueOrder, breadth
// first), last in, first out (StackOrder, depth first), or smallest priority
// first (PriorityOrder, best first; last in, first out within one priority).
// The list makes its order when it receives pipeline::keys::STATE_ORDER
// (0 queue, 1 stack, 2 priority) and owns it as a member, so the keys it is
// given reach the order too: a PriorityOrder takes its priority function
// from pipeline::keys::PRIORITYFUNCTION (the function pointer is the value
// itself; null removes it), every other key is ignored.
//
// Entries are copied in and out by value; an order never owns, frees or
// follows what a pointer entry points to, and never touches the state store.
// put takes a state only so that a priority order can compute its priority
// (usesState says whether it does; the others never read it, so the list can
// pass any state, or none, to them). prepare and clear leave the entries in
// place: only get, dropIf (with which a list sweeps out the entries it has
// erased, keeping the rest in order) and destruction remove entries.
//
// Costs: queue and stack are O(1) per put and get and allocate only when
// they outgrow the largest size they have had (ring and array storage that
// keeps its capacity); the priority order is O(log distinct priorities) per
// call, and an emptied bucket keeps its node and array for the next bucket.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "engine/pipeline/connectable.h"
#include "engine/pipeline/keys.h"

class SymbolicState;

// The priority or cost of a state; the model checker's state cost function
// has this type.
using StatePriorityFunction = int32_t (*)(const SymbolicState*);

template <class T>
class StateOrder : public pipeline::Connectable {
public:
    /// Stores entry; state is read only by an order whose usesState is true.
    virtual void put(const SymbolicState* state, const T& entry) = 0;
    /// False with out untouched when empty; otherwise moves the next entry
    /// into out.
    virtual bool get(T& out) = 0;
    /// Number of entries held.
    virtual uint64_t size() const = 0;
    /// A new empty order of the same class and settings.
    virtual std::unique_ptr<StateOrder<T>> makeEmpty() const = 0;
    /// Whether put reads its state (a priority order does).
    virtual bool usesState() const { return false; }
    /// Whether put would file the two states alike, so that an entry put
    /// with a can stand for b where it is: always, unless put reads states.
    virtual bool sameRank(const SymbolicState* a, const SymbolicState* b) const
    {
        (void)a;
        (void)b;
        return true;
    }
    /// The entry that the (i+1)-th get from now hands out when nothing is
    /// put before it, where the order can tell that cheaply (a queue can):
    /// then true with out set; false, with out untouched, when the order
    /// holds no such entry or does not tell. A hint for loading ahead.
    virtual bool peek(uint64_t i, T& out) const
    {
        (void)i;
        (void)out;
        return false;
    }
    /// Heap bytes the order holds for its entries (its capacity), for memory reports.
    virtual uint64_t footprint() const = 0;
    /// Removes every entry for which drop(entry, context) is true, keeping
    /// the others in their order; returns the number removed. O(size), no
    /// allocation beyond what get would do. An order that cannot remove
    /// entries keeps them all and returns 0.
    virtual uint64_t dropIf(bool (*drop)(const T& entry, void* context), void* context)
    {
        (void)drop;
        (void)context;
        return 0;
    }
};

namespace storage::detail {

// A growable ring of trivially copyable entries: push at the back, pop at
// either end. The capacity is a power of two and never shrinks.
template <class T>
class Ring {
public:
    Ring() = default;
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;
    ~Ring() { delete[] slots; }

    uint64_t size() const noexcept { return count; }
    uint64_t capacity() const noexcept { return slots == nullptr ? 0 : cap; }
    bool empty() const noexcept { return count == 0; }

    void pushBack(const T& entry)
    {
        if (count == cap)
            grow();
        slots[(head + count) & (cap - 1)] = entry;
        ++count;
    }
    T popFront() noexcept
    {
        assert(count > 0);
        T entry = slots[head];
        head = (head + 1) & (cap - 1);
        --count;
        return entry;
    }
    /// The entry i places from the front, i < size().
    const T& at(uint64_t i) const noexcept
    {
        assert(i < count);
        return slots[(head + i) & (cap - 1)];
    }
    T popBack() noexcept
    {
        assert(count > 0);
        --count;
        return slots[(head + count) & (cap - 1)];
    }
    /// Removes the entries drop selects, the others keeping their order and
    /// the ring its capacity; returns the number removed.
    template <class Drop>
    uint64_t removeIf(Drop drop)
    {
        uint64_t kept = 0;
        for (uint64_t i = 0; i < count; ++i) {
            const T& entry = slots[(head + i) & (cap - 1)];
            if (!drop(entry)) {
                if (kept != i)
                    slots[(head + kept) & (cap - 1)] = entry;
                ++kept;
            }
        }
        const uint64_t removed = count - kept;
        count = kept;
        return removed;
    }

private:
    void grow()
    {
        const uint64_t larger = cap == 0 ? 64 : cap * 2;
        T* fresh = new T[larger];
        for (uint64_t i = 0; i < count; ++i)
            fresh[i] = slots[(head + i) & (cap - 1)];
        delete[] slots;
        slots = fresh;
        cap = larger;
        head = 0;
    }

    T* slots = nullptr;
    uint64_t cap = 0; // 0 or a power of two
    uint64_t head = 0;
    uint64_t count = 0;
};

} // namespace storage::detail

template <class T>
class QueueOrder : public StateOrder<T> {
public:
    void put(const SymbolicState*, const T& entry) override { entries.pushBack(entry); }
    bool get(T& out) override
    {
        if (entries.empty())
            return false;
        out = entries.popFront();
        return true;
    }
    uint64_t size() const override { return entries.size(); }
    // Puts go in at the back, so the front entries come out as they stand.
    bool peek(uint64_t i, T& out) const override
    {
        if (i >= entries.size())
            return false;
        out = entries.at(i);
        return true;
    }
    std::unique_ptr<StateOrder<T>> makeEmpty() const override { return std::make_unique<QueueOrder<T>>(); }
    uint64_t footprint() const override { return entries.capacity() * sizeof(T); }
    uint64_t dropIf(bool (*drop)(const T&, void*), void* context) override
    {
        return entries.removeIf([&](const T& entry) { return drop(entry, context); });
    }

private:
    storage::detail::Ring<T> entries;
};

template <class T>
class StackOrder : public StateOrder<T> {
public:
    void put(const SymbolicState*, const T& entry) override { entries.push_back(entry); }
    bool get(T& out) override
    {
        if (entries.empty())
            return false;
        out = entries.back();
        entries.pop_back();
        return true;
    }
    uint64_t size() const override { return entries.size(); }
    std::unique_ptr<StateOrder<T>> makeEmpty() const override { return std::make_unique<StackOrder<T>>(); }
    uint64_t footprint() const override { return entries.capacity() * sizeof(T); }
    uint64_t dropIf(bool (*drop)(const T&, void*), void* context) override
    {
        const auto end =
            std::remove_if(entries.begin(), entries.end(), [&](const T& entry) { return drop(entry, context); });
        const auto removed = static_cast<uint64_t>(entries.end() - end);
        entries.erase(end, entries.end());
        return removed;
    }

private:
    std::vector<T> entries;
};

template <class T>
class PriorityOrder : public StateOrder<T> {
public:
    PriorityOrder() = default;
    explicit PriorityOrder(StatePriorityFunction priority) : priority(priority) {}

    void set(const char* key, void* value) override
    {
        if (key == pipeline::keys::PRIORITYFUNCTION)
            priority = reinterpret_cast<StatePriorityFunction>(value);
    }

    /// Needs a priority function. Its exceptions pass out before anything
    /// is stored.
    void put(const SymbolicState* state, const T& entry) override
    {
        assert(priority != nullptr && "a priority order needs its priority function");
        const int32_t p = priority(state);
        auto it = buckets.find(p);
        if (it == buckets.end()) {
            if (spare.empty()) {
                it = buckets.emplace(p, std::vector<T>()).first;
            } else {
                auto node = std::move(spare.back());
                spare.pop_back();
                node.key() = p;
                it = buckets.insert(std::move(node)).position;
            }
        }
        it->second.push_back(entry);
        ++count;
    }
    bool get(T& out) override
    {
        if (count == 0)
            return false;
        --count;
        auto first = buckets.begin();
        out = first->second.back();
        first->second.pop_back();
        if (first->second.empty())
            spare.push_back(buckets.extract(first));
        return true;
    }
    uint64_t size() const override { return count; }
    std::unique_ptr<StateOrder<T>> makeEmpty() const override { return std::make_unique<PriorityOrder<T>>(priority); }
    bool usesState() const override { return true; }
    /// Equal priorities. Exceptions of the priority function pass out.
    bool sameRank(const SymbolicState* a, const SymbolicState* b) const override
    {
        assert(priority != nullptr && "a priority order needs its priority function");
        return priority(a) == priority(b);
    }
    /// The buckets' arrays, live and spare; map nodes counted at 64 bytes.
    uint64_t footprint() const override
    {
        uint64_t bytes = 0;
        for (const auto& [p, bucket] : buckets)
            bytes += 64 + bucket.capacity() * sizeof(T);
        for (const auto& node : spare)
            bytes += 64 + node.mapped().capacity() * sizeof(T);
        return bytes;
    }

    /// Emptied buckets go to the spare ones, as in get.
    uint64_t dropIf(bool (*drop)(const T&, void*), void* context) override
    {
        uint64_t removed = 0;
        for (auto it = buckets.begin(); it != buckets.end();) {
            std::vector<T>& bucket = it->second;
            const auto end =
                std::remove_if(bucket.begin(), bucket.end(), [&](const T& entry) { return drop(entry, context); });
            removed += static_cast<uint64_t>(bucket.end() - end);
            bucket.erase(end, bucket.end());
            if (bucket.empty())
                spare.push_back(buckets.extract(it++));
            else
                ++it;
        }
        count -= removed;
        return removed;
    }

    StatePriorityFunction priorityFunction() const noexcept { return priority; }

private:
    using Buckets = std::map<int32_t, std::vector<T>>;

    uint64_t count = 0;
    // Only buckets that hold an entry; each is last in, first out.
    Buckets buckets;
    // Emptied buckets, node and array kept for reuse.
    std::vector<typename Buckets::node_type> spare;
    StatePriorityFunction priority = nullptr;
};
