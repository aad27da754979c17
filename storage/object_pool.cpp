/*
 * Serves equal-sized objects from a list threaded through the released ones, else from a running
 * offset over the chunks.
 */
#include "storage/object_pool.h"

#include <cassert>
#include <new>

namespace palloc {

// Rounds up to whole objects: 24-byte objects give 43691 * 24 = 1048584 bytes.
state_t::state_t(uint16_t objectSize) :
    size(objectSize), chunkBytes((minChunkBytes + objectSize - 1) / objectSize * objectSize),
    arena(chunkBytes, 64, smallPagedChunks * chunkBytes)
{
    assert(objectSize >= sizeof(FreeObject));
}

void* state_t::allocate()
{
    if (FreeObject* object = freeHead) {
        freeHead = object->next;
        return object;
    }
    // True at the start and whenever the last chunk is used up.
    if (offset % chunkBytes == 0) {
        // Reserving first keeps push_back from throwing after a chunk is taken.
        chunks.reserve(chunks.size() + 1);
        chunks.push_back(arena.take());
    }
    void* object = chunks[offset / chunkBytes] + offset % chunkBytes;
    offset += size;
    return object;
}

void state_t::release(void* object) noexcept
{
    auto* free = static_cast<FreeObject*>(object);
    free->next = freeHead;
    freeHead = free;
}

} // namespace palloc
