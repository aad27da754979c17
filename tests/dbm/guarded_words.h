#pragma once
// Test memory for the zone kernels that take rows by vectors: words placed
// against an inaccessible page, so that a kernel reading or writing a word
// past them (or before them) faults.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace dbm_test {

/// Words at the end of an accessible page (Side::after) or at its start
/// (Side::before), the neighbouring page inaccessible.
class GuardedWords {
public:
    enum class Side { after, before };
    GuardedWords(size_t words, Side side) : words_(words)
    {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        base_ =
            static_cast<char*>(mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (base_ == MAP_FAILED) {
            base_ = nullptr;
            return;
        }
        mprotect(base_, page_, PROT_NONE);
        mprotect(base_ + 2 * page_, page_, PROT_NONE);
        char* at = side == Side::after ? base_ + 2 * page_ - words * sizeof(int32_t) : base_ + page_;
        data_ = reinterpret_cast<int32_t*>(at);
    }
    ~GuardedWords()
    {
        if (base_ != nullptr)
            munmap(base_, 3 * page_);
    }
    GuardedWords(const GuardedWords&) = delete;
    GuardedWords& operator=(const GuardedWords&) = delete;

    bool ok() const { return data_ != nullptr; }
    int32_t* data() { return data_; }
    void fill(const int32_t* from) { std::copy(from, from + words_, data_); }

private:
    size_t words_;
    size_t page_ = 0;
    char* base_ = nullptr;
    int32_t* data_ = nullptr;
};

} // namespace dbm_test
