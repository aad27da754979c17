// storage::HandleTable: a map from a 32-bit hash to the number of the first
// stored vector of that hash, as the discrete-state storage keeps it for its
// location vectors and for its value vectors.
//
// A chained table over base::ChainedNode: a node is {next, hash, value}, 24
// bytes, taken from a fixed-size pool (palloc::state_t) that the table holds;
// the bucket array, a power of two of chain heads, comes from the heap. A key
// lives in bucket key & mask. The table doubles when it holds more keys than
// buckets; lookups and erasures never allocate.
//
// Single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/chained_table.h"
#include "storage/object_pool.h"

namespace storage {

class HandleTable {
public:
    // An empty table with room for keys keys before it first grows.
    HandleTable(std::shared_ptr<palloc::state_t> nodePool, size_t keys);
    // Gives every node back to the pool and frees the buckets.
    ~HandleTable();

    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // The value stored under key, or null. The pointer stays valid until the
    // key is erased or the table cleared.
    uint64_t* find(uint32_t key) noexcept;
    // Starts loading the bucket of key; a hint only.
    void prefetch(uint32_t key) const noexcept { __builtin_prefetch(&buckets[key & mask]); }
    // Adds key, which must be absent, with its value. Throws std::bad_alloc
    // when the pool cannot give a node (nothing changes then); a failed
    // growth leaves the table as it was, one key fuller.
    void insert(uint32_t key, uint64_t value);
    // Removes key, which must be present.
    void erase(uint32_t key) noexcept;
    // Removes every key.
    void clear() noexcept;

    size_t size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }
    size_t bucketCount() const noexcept { return size_t{mask} + 1; }
    // The node pool and the bucket array.
    size_t heldBytes() const noexcept { return pool->heldBytes() + bucketCount() * sizeof(Node*); }

    // The size of a node, the object size of the pool.
    static constexpr uint16_t nodeSize = 24;

private:
    struct Node : base::ChainedNode {
        uint64_t value;
    };
    static_assert(sizeof(Node) == nodeSize, "a table node is {next, hash, value}");

    std::shared_ptr<palloc::state_t> pool;
    base::TableBlock bucketBlock; // the memory behind buckets
    base::ChainedNode** buckets;
    uint32_t mask;
    size_t count = 0;
};

} // namespace storage
