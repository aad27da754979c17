#include "base/chunk_arena.h"

#include <algorithm>
#include <cassert>
#include <cstdint>

namespace base {

ChunkArena::ChunkArena(size_t chunkBytes, size_t alignment, size_t smallPagedBytes) :
    stride((chunkBytes + alignment - 1) / alignment * alignment),
    maxChunks(std::max<size_t>(1, maxBlockBytes / stride)), smallBytes(smallPagedBytes)
{
    assert(chunkBytes > 0 && alignment > 0 && (alignment & (alignment - 1)) == 0 && alignment <= smallPageBytes);
}

unsigned char* ChunkArena::take()
{
    if (left == 0) {
        const bool first = blocks.empty();
        const size_t nominal = first ? firstBlockChunks : std::min(2 * lastBlockChunks, maxChunks);
        const bool small = first || reserved < smallBytes;
        size_t chunks = nominal;
        size_t bytes = nominal * stride;
        // Small chunks fill a whole number of huge pages, so that no part of
        // an advised block is left in small pages (a block of 2.5 MiB would
        // otherwise keep its last 0.5 MiB in them).
        if (!small && stride <= fittedChunkBytes && bytes >= hugePageBytes / 2) {
            bytes = (bytes + hugePageBytes / 2) / hugePageBytes * hugePageBytes;
            chunks = bytes / stride;
        }
        blocks.reserve(blocks.size() + 1);
        blocks.emplace_back(bytes, small ? SIZE_MAX : 0);
        reserved += blocks.back().size();
        next = blocks.back().data();
        left = chunks;
        lastBlockChunks = nominal;
    }
    unsigned char* chunk = next;
    next += stride;
    --left;
    ++taken;
    return chunk;
}

size_t ChunkArena::reservedBytes() const noexcept { return reserved; }

size_t ChunkArena::hugeAdvisedBytes() const noexcept
{
    size_t bytes = 0;
    for (const PageBlock& b : blocks)
        bytes += b.pages().hugeAdvised;
    return bytes;
}

} // namespace base
