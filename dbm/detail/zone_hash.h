#pragma once
// Internal to the dbm library, like everything under dbm/detail/: other
// folders use the headers of dbm/ itself.
//
// The two forms of dbm_hash (dbm/zone_block.h), which give the same value:
// a portable one and one with AVX2 instructions, which runs only where the
// processor has them.
//
// The d*d cells, 4*d*d bytes, are read in 32-byte blocks: the last block
// ends at the last byte (overlapping the one before it), and fewer than 32
// bytes are padded with zeros. Each block is eight 32-bit words w0..w7 and
// feeds four 64-bit sums: sum p gains (w[2p] ^ k[2p]) * (w[2p+1] ^ k[2p+1])
// plus the word pair with its halves exchanged (w[2p] << 32 | w[2p+1]), so
// that a product of 0 still leaves the words in the sum. The eight keys k
// start at fixed values and each grows by a fixed odd step after every
// block, so that equal cells at other places weigh differently. The sums
// and the byte count are folded by one 128-bit product into 32 bits. No cells
// (d = 0) give 0x15d514c7.

#include <cstdint>

#include "dbm/bound.h"

namespace dbm::detail {

uint32_t zone_hash_portable(const packed_bound_t* m, uint32_t d);

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KAVREL_ZONE_HASH_AVX2 1
uint32_t zone_hash_avx2(const packed_bound_t* m, uint32_t d);
/// Whether this processor runs zone_hash_avx2.
extern const bool zone_hash_has_avx2;
#endif

} // namespace dbm::detail
