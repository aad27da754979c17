#include "model/document/node_slabs.h"

#include <ext/atomicity.h>
#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace VRIX::node_slabs {

namespace {

constexpr size_t header_bytes = 64;
constexpr size_t spare_limit = (size_t{64} << 20) / slab_bytes;

// Added to a slab's count while a thread cuts from it, so that the count
// cannot reach zero before the thread gives the slab up.
constexpr _Atomic_word cutting_bias = _Atomic_word{1} << 30;
static_assert((slab_bytes - header_bytes) / 16 < static_cast<size_t>(cutting_bias));

struct alignas(header_bytes) slab_header {
    // cutting_bias while cut from, minus the blocks freed; once given up,
    // the blocks cut minus the blocks freed.  Counted atomically once the
    // process has threads, as shared_ptr counts its owners.
    _Atomic_word count;
};
static_assert(sizeof(slab_header) == header_bytes);

// Slabs that went back, for reuse.  Never destroyed: blocks may be freed
// during the destruction of static objects.
struct spare_slabs {
    std::mutex lock;
    std::vector<slab_header*> slabs;

    spare_slabs() { slabs.reserve(spare_limit); }
};

spare_slabs& spares()
{
    static spare_slabs* const spares = new spare_slabs;
    return *spares;
}

// Memory for one slab, aligned to its size, none of it touched yet.  The
// slabs are mapped from the kernel rather than cut from the general heap,
// so that a slab unmapped gives its memory back to the system at once and
// leaves no hole in the heap.
void* map_slab()
{
#if __has_include(<sys/mman.h>)
    void* mapped = mmap(nullptr, 2 * slab_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    char* const start = static_cast<char*>(mapped);
    char* const slab =
        reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(start) + slab_bytes - 1) & ~(uintptr_t{slab_bytes} - 1));
    if (slab > start)
        (void)munmap(start, static_cast<size_t>(slab - start));
    if (slab + slab_bytes < start + 2 * slab_bytes)
        (void)munmap(slab + slab_bytes, static_cast<size_t>(start + 2 * slab_bytes - (slab + slab_bytes)));
#if defined(__SANITIZE_ADDRESS__)
    // The leak checker scans the heap but not mappings of our own: objects
    // that only nodes in a slab point to would be reported at exit.
    __lsan_register_root_region(slab, slab_bytes);
#endif
    return slab;
#else
    return std::aligned_alloc(slab_bytes, slab_bytes);
#endif
}

void unmap_slab(void* slab) noexcept
{
#if __has_include(<sys/mman.h>)
#if defined(__SANITIZE_ADDRESS__)
    __lsan_unregister_root_region(slab, slab_bytes);
#endif
    (void)munmap(slab, slab_bytes);
#else
    std::free(slab);
#endif
}

slab_header* take_slab()
{
    slab_header* slab = nullptr;
    {
        spare_slabs& s = spares();
        const std::lock_guard<std::mutex> hold(s.lock);
        if (!s.slabs.empty()) {
            slab = s.slabs.back();
            s.slabs.pop_back();
        }
    }
    if (slab == nullptr) {
        void* memory = map_slab();
        if (memory == nullptr)
            throw std::bad_alloc();
#ifdef MADV_NOHUGEPAGE
        // Only advice, for kernels that make huge pages unasked.
        (void)madvise(memory, slab_bytes, MADV_NOHUGEPAGE);
#endif
        slab = static_cast<slab_header*>(memory);
    }
    slab->count = cutting_bias;
    return slab;
}

void give_back(slab_header* slab) noexcept
{
    {
        spare_slabs& s = spares();
        const std::lock_guard<std::mutex> hold(s.lock);
        if (s.slabs.size() < spare_limit) {
            s.slabs.push_back(slab); // within the reserved room: cannot throw
            return;
        }
    }
    unmap_slab(slab);
}

// Takes `amount` off the count; the caller that brings it to zero gives the
// slab back.
void count_off(slab_header* slab, _Atomic_word amount) noexcept
{
    if (__gnu_cxx::__exchange_and_add_dispatch(&slab->count, -amount) == amount)
        give_back(slab);
}

// The slab a thread cuts from.
struct cutting_slab {
    slab_header* slab = nullptr;
    char* next = nullptr;
    char* end = nullptr;
    _Atomic_word cut = 0;

    void give_up() noexcept
    {
        if (slab != nullptr)
            count_off(slab, cutting_bias - cut);
        slab = nullptr;
        next = end = nullptr;
        cut = 0;
    }

    void start(slab_header* fresh) noexcept
    {
        slab = fresh;
        next = reinterpret_cast<char*>(fresh) + header_bytes;
        end = reinterpret_cast<char*>(fresh) + slab_bytes;
    }
};

// Set once the thread's slab has been given up for good (the thread ends).
thread_local bool thread_ended = false;

struct thread_slab {
    cutting_slab slab;

    ~thread_slab()
    {
        slab.give_up();
        thread_ended = true;
    }
};

thread_local thread_slab current;

} // namespace

void* allocate(size_t bytes)
{
    assert(bytes > 0 && bytes <= max_block_bytes);
    bytes = (bytes + 15) & ~size_t{15};
    if (thread_ended) {
        // A slab for this block alone, given up at once: it goes back with
        // the block.
        cutting_slab alone;
        alone.start(take_slab());
        void* block = alone.next;
        alone.cut = 1;
        alone.give_up();
        return block;
    }
    cutting_slab& c = current.slab;
    if (c.next == nullptr || static_cast<size_t>(c.end - c.next) < bytes) {
        slab_header* fresh = take_slab();
        c.give_up();
        c.start(fresh);
    }
    void* block = c.next;
    c.next += bytes;
    ++c.cut;
    return block;
}

void deallocate(void* block) noexcept
{
    auto* slab = reinterpret_cast<slab_header*>(reinterpret_cast<uintptr_t>(block) & ~(uintptr_t{slab_bytes} - 1));
    count_off(slab, 1);
}

} // namespace VRIX::node_slabs
