// palloc::state_t: a pool of equal-sized objects carved from chunks of about
// 1 MiB.
//
// The discrete-state storage takes the nodes of its two hash tables from two
// such pools (24-byte nodes). A request pops the free list (last released,
// first served) or takes the next object never handed out; a chunk holds a
// whole number of objects, the smallest not below 1 MiB. The chunks come from
// a chunk arena (base/chunk_arena.h), 64-byte aligned; the first three keep
// small pages. A table's node is reached once per lookup, after its bucket,
// so huge pages save the nodes few translation misses, and the pool grows
// slowly: a huge page advised at its second chunk would be cleared whole and
// mostly left unused by all but large searches. The chunks go back to the
// system only when the pool is destroyed, all at once; everything that keeps
// objects of a pool keeps a shared pointer to it.
//
// Single-threaded: a pool belongs to one search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/chunk_arena.h"

namespace palloc {

class state_t {
public:
    static constexpr size_t minChunkBytes = size_t{1} << 20;
    // Chunks kept in small pages before the arena's blocks are advised.
    static constexpr size_t smallPagedChunks = 3;

    // A pool of objects of objectSize bytes (at least 8, a multiple of 8 for
    // aligned objects).
    explicit state_t(uint16_t objectSize);
    // Frees every chunk; objects handed out become invalid.
    ~state_t() = default;

    state_t(const state_t&) = delete;
    state_t& operator=(const state_t&) = delete;

    // One object; throws std::bad_alloc when the heap cannot give a new chunk.
    void* allocate();
    // Gives back an object: it is the next one handed out.
    void release(void* object) noexcept;

    uint16_t objectSize() const noexcept { return size; }
    uint64_t chunkSize() const noexcept { return chunkBytes; }
    size_t chunkCount() const noexcept { return chunks.size(); }
    size_t heldBytes() const noexcept { return chunks.size() * chunkBytes; }
    // The page memory behind the chunks, taken or not.
    const base::ChunkArena& chunkArena() const noexcept { return arena; }

private:
    struct FreeObject {
        FreeObject* next;
    };

    std::vector<unsigned char*> chunks;
    FreeObject* freeHead = nullptr;
    uint64_t offset = 0; // over all chunks: the next object never handed out
    uint16_t size;
    uint64_t chunkBytes;
    base::ChunkArena arena;
};

} // namespace palloc
