// pdalloc::state_t: a pool of small blocks of 8 to 263 bytes, one free list
// per block size, carved from chunks of 1 MiB.
//
// The state store takes its entries from this pool: entry headers and the
// payloads that the lists keep in them. A request is served from the free
// list of its size when that is not empty (last released, first served),
// otherwise by bumping the position through the newest chunk. When a chunk's
// tail is too short for a request, the tail joins the free list of its own
// size if it is at least 8 bytes long (shorter tails are abandoned) and a new
// chunk is taken.
//
// Blocks carry no header and have no alignment beyond what their sizes give
// (a pool serving only multiples of 8 hands out 8-byte aligned blocks). A
// block goes back with the size it was taken with and joins the free list of
// that size. The chunks come from a chunk arena (base/chunk_arena.h): page
// memory, huge-page advised once the pool outgrows its first 2 MiB. They go
// back to the system only when the pool is destroyed, all at once;
// everything that keeps blocks of a pool keeps a shared pointer to it, so the
// last holder's release frees the chunks.
//
// Single-threaded: a pool belongs to one search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "base/chunk_arena.h"

namespace pdalloc {

class state_t {
public:
    static constexpr size_t chunkBytes = size_t{1} << 20;
    static constexpr size_t minSize = 8;
    static constexpr size_t maxSize = 263;
    static constexpr std::align_val_t chunkAlignment{64};

    state_t() : arena(chunkBytes, static_cast<size_t>(chunkAlignment)) {}
    // Frees every chunk; blocks handed out become invalid.
    ~state_t() = default;

    state_t(const state_t&) = delete;
    state_t& operator=(const state_t&) = delete;

    // A block of size bytes, minSize <= size <= maxSize. Throws std::bad_alloc
    // when the heap cannot give a new chunk; nothing changes then.
    void* allocate(size_t size);
    // Gives back a block taken with allocate(size): it is the next block of
    // that size handed out.
    void release(void* block, size_t size) noexcept;

    size_t chunkCount() const noexcept { return chunks.size(); }
    // Bits 0-19 the offset of the next free byte of the current chunk, bits
    // 20 and up the number of that chunk.
    uint64_t position() const noexcept { return pos; }
    // Whether the free list of that size holds a block.
    bool hasFree(size_t size) const noexcept { return freeLists[size - minSize] != nullptr; }
    // Every byte of the chunks taken.
    size_t heldBytes() const noexcept { return chunks.size() * chunkBytes; }
    // The page memory behind the chunks, taken or not.
    const base::ChunkArena& chunkArena() const noexcept { return arena; }

private:
    void* pop(size_t size) noexcept;
    void push(unsigned char* block, size_t size) noexcept;
    unsigned char* newChunk();

    base::ChunkArena arena;
    std::vector<unsigned char*> chunks;
    unsigned char* freeLists[maxSize - minSize + 1] = {};
    uint64_t pos = 0;
};

} // namespace pdalloc
