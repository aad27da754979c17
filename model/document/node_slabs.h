// Slabs: the memory of expression nodes and of the other small objects a
// model has one of per location or edge.
//
// A model of some size has hundreds of thousands of expression nodes, each
// a little over a hundred bytes, made while the model is read and freed
// together when its document goes; its symbols, and the edges and
// expressions its compiled system is made of, are as many and go as
// together.  The general heap spends more on them
// than the reader and checker together: a header per block, free lists to
// sort every freed block into, and the merging of freed neighbours.
//
// Here nodes are cut one after the other from slabs of 2 MiB, each thread
// cutting from a slab of its own, so a tree lies in memory in the order it
// was built.  Freeing a node only counts it off its slab, whose header sits
// at the slab's start and is found from the node's address; the slab goes
// back when every node cut from it is freed and no thread cuts from it any
// more.  Slabs that went back are kept for the next nodes, up to 64 MiB of
// them; beyond that they return to the heap.  One node still in use keeps
// its whole slab.
//
// A slab is a mapping of its own, aligned to its size, and is advised to
// stay in small pages: only the pages cut from are touched, each cleared by
// the kernel just before the nodes are written into it, so that it is still
// in the cache.
// A slab advised as a huge page took one fault instead of 512 but was
// cleared whole at its first touch, 2 MiB written past the cache and read
// back as the nodes were cut; loading a model of 200,000 locations took a
// fifth longer that way.
//
// Nodes may be freed by any thread.  A thread's slab is given up when the
// thread ends; a node made on a thread after that takes a slab of its own.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace VRIX {

namespace node_slabs {

/// Size and alignment of a slab.
inline constexpr size_t slab_bytes = size_t{1} << 21;
/// Largest block the slabs serve.
inline constexpr size_t max_block_bytes = 1024;

/// A block of `bytes` (1 .. max_block_bytes), aligned to 16 bytes.  Throws
/// std::bad_alloc when no slab can be had.
void* allocate(size_t bytes);

/// Gives back a block that allocate returned; any thread may call it.
void deallocate(void* block) noexcept;

} // namespace node_slabs

/// A standard allocator over the slabs for std::allocate_shared: single
/// objects come from a slab, arrays from the general heap.
template <typename T>
struct slab_allocator {
    using value_type = T;

    slab_allocator() = default;
    template <typename U>
    slab_allocator(const slab_allocator<U>&) noexcept
    {
    }

    T* allocate(size_t n)
    {
        if (n == 1 && sizeof(T) <= node_slabs::max_block_bytes && alignof(T) <= 16)
            return static_cast<T*>(node_slabs::allocate(sizeof(T)));
        return std::allocator<T>().allocate(n);
    }

    void deallocate(T* block, size_t n) noexcept
    {
        if (n == 1 && sizeof(T) <= node_slabs::max_block_bytes && alignof(T) <= 16)
            node_slabs::deallocate(block);
        else
            std::allocator<T>().deallocate(block, n);
    }

    template <typename U>
    bool operator==(const slab_allocator<U>&) const noexcept
    {
        return true;
    }
};

/// std::make_shared with the block from the slabs (when T fits a slab block).
template <typename T, typename... Arguments>
std::shared_ptr<T> make_slab_shared(Arguments&&... arguments)
{
    return std::allocate_shared<T>(slab_allocator<T>(), std::forward<Arguments>(arguments)...);
}

} // namespace VRIX
