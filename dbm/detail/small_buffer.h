#pragma once
// Internal to the dbm library, like everything under dbm/detail/: other
// folders use the headers of dbm/ itself.
//
// Scratch storage for the federation algorithms: a buffer on the stack for
// the usual sizes that falls back to the heap for large ones.

#include <cstddef>
#include <memory>

namespace dbm::detail {

template <typename T, size_t N>
class small_buffer {
public:
    explicit small_buffer(size_t n) : data_(n <= N ? local_ : (heap_ = std::make_unique<T[]>(n)).get()) {}
    small_buffer(const small_buffer&) = delete;
    small_buffer& operator=(const small_buffer&) = delete;
    T* data() noexcept { return data_; }
    T& operator[](size_t k) noexcept { return data_[k]; }

private:
    T local_[N];
    std::unique_ptr<T[]> heap_;
    T* data_;
};

} // namespace dbm::detail
