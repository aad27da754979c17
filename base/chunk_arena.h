// base::ChunkArena: equal chunks of memory handed out in order, carved from
// page blocks (base/page_memory.h) that grow geometrically, for the pools that
// take their memory a chunk at a time.
//
// The first block holds one chunk and keeps small pages, so a small search
// touches no more than it uses. Each later block holds twice as many chunks
// as the one before it (1, 2, 4, 8, ...), at most maxBlockBytes' worth, and
// is advised for huge pages: a large pool takes few mappings and, where the
// system has huge pages, one fault per 2 MiB. With chunks of at most
// fittedChunkBytes, an advised block of at least 1 MiB is made a whole
// number of huge pages instead (the nearest one) and holds as
// many chunks as fit; the growth goes on from the doubled count. A pool may keep small pages
// for longer: the blocks that start within its first smallPagedBytes keep
// them too. Chunks are never handed back one by one: every block goes back
// to the system when the arena is destroyed.
//
// Single-threaded: an arena belongs to one pool.
#pragma once

#include <cstddef>
#include <vector>

#include "base/page_memory.h"

namespace base {

class ChunkArena {
public:
    static constexpr size_t firstBlockChunks = 1;
    static constexpr size_t maxBlockBytes = size_t{32} << 20;
    // Chunks up to this size fill the advised blocks to whole huge pages.
    static constexpr size_t fittedChunkBytes = hugePageBytes / 64;

    // Chunks of chunkBytes bytes (> 0), each starting on a multiple of
    // alignment (a power of two, at most a page); the blocks that start
    // before smallPagedBytes of blocks are reserved keep small pages.
    explicit ChunkArena(size_t chunkBytes, size_t alignment = 64, size_t smallPagedBytes = 0);

    ChunkArena(const ChunkArena&) = delete;
    ChunkArena& operator=(const ChunkArena&) = delete;

    // The next chunk, never handed out before. Throws std::bad_alloc when no
    // block can be had; nothing changes then.
    unsigned char* take();

    size_t chunkCount() const noexcept { return taken; }
    size_t blockCount() const noexcept { return blocks.size(); }
    // Bytes of every block, taken or not (only the touched pages are resident).
    size_t reservedBytes() const noexcept;
    // Bytes of the blocks advised for huge pages and accepted.
    size_t hugeAdvisedBytes() const noexcept;

private:
    std::vector<PageBlock> blocks;
    size_t stride;
    size_t maxChunks;
    size_t smallBytes;
    size_t reserved = 0;
    unsigned char* next = nullptr;
    size_t left = 0;
    size_t taken = 0;
    size_t lastBlockChunks = 0;
};

} // namespace base
