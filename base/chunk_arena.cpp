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
        const size_t chunks = first ? firstBlockChunks : std::min(2 * lastBlockChunks, maxChunks);
        blocks.reserve(blocks.size() + 1);
        const bool small = first || reserved < smallBytes;
        blocks.emplace_back(chunks * stride, small ? SIZE_MAX : 0);
        reserved += blocks.back().size();
        next = blocks.back().data();
        left = chunks;
        lastBlockChunks = chunks;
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
