#include "storage/size_class_pool.h"

#include <cassert>
#include <cstring>
#include <new>

namespace pdalloc {

// A free block's first 8 bytes hold the next free block of its list. Blocks
// need not be 8-byte aligned, so the link is copied rather than dereferenced.

void* state_t::pop(size_t size) noexcept
{
    unsigned char*& head = freeLists[size - minSize];
    unsigned char* block = head;
    if (block != nullptr)
        std::memcpy(&head, block, sizeof head);
    return block;
}

void state_t::push(unsigned char* block, size_t size) noexcept
{
    unsigned char*& head = freeLists[size - minSize];
    std::memcpy(block, &head, sizeof head);
    head = block;
}

unsigned char* state_t::newChunk()
{
    chunks.reserve(chunks.size() + 1);
    // Chunks start on a cache line, so that blocks of 64 bytes each take one.
    unsigned char* chunk = arena.take();
    chunks.push_back(chunk);
    return chunk;
}

void* state_t::allocate(size_t size)
{
    assert(size >= minSize && size <= maxSize);
    if (void* block = pop(size))
        return block;
    const uint64_t offset = pos & (chunkBytes - 1);
    const uint64_t chunk = pos >> 20;
    if (offset == 0) {
        unsigned char* fresh = newChunk();
        assert(chunks.size() == chunk + 1);
        pos += size;
        return fresh;
    }
    if (offset + size <= chunkBytes) {
        pos += size;
        return chunks[chunk] + offset;
    }
    unsigned char* fresh = newChunk();
    const size_t tail = chunkBytes - offset;
    if (tail >= minSize)
        push(chunks[chunk] + offset, tail);
    pos = (chunk + 1) * chunkBytes + size;
    return fresh;
}

void state_t::release(void* block, size_t size) noexcept
{
    assert(size >= minSize && size <= maxSize);
    push(static_cast<unsigned char*>(block), size);
}

} // namespace pdalloc
