#pragma once
// Internal to the dbm library, like everything under dbm/detail/: other
// folders use the headers of dbm/ itself.
//
// Stack scratch for a set of clocks of one zone: ceil(d/32) words of a
// fixed buffer sized for the largest dimension; only the words in use are
// cleared, so small zones pay for a few words only.

#include <cstdint>
#include <cstring>

#include "dbm/bound.h"

namespace dbm::detail {

class TouchedSet {
public:
    explicit TouchedSet(uint32_t d) : words_(bit_words(d)) { std::memset(bits_, 0, words_ * sizeof(uint32_t)); }
    TouchedSet(const TouchedSet&) = delete;
    TouchedSet& operator=(const TouchedSet&) = delete;

    void mark(uint32_t k) { bit_set(bits_, k); }
    uint32_t* data() { return bits_; }
    const uint32_t* data() const { return bits_; }

private:
    uint32_t words_;
    uint32_t bits_[(32767 + 31) / 32];
};

} // namespace dbm::detail
