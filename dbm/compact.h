#pragma once
// Compact stored form of a zone: a short array of 32-bit words that the
// state storage keeps for every zone it has seen.
//
// Word 0 is the header:
//   bits  0-15  dimension d (clocks including the reference clock)
//   bit   16    bounds are 16-bit values
//   bit   17    constraints are located by a couple list (only with bit 18)
//   bit   18    only the minimal constraint graph is stored
//   bits 19-20  width code of couple indices (4, 8 or 16 bits)
//   bit   21    the constraint count is in word 1 (set exactly when n >= 1024)
//   bits 22-31  the constraint count when it is below 1024
//
// Bits 16-18 give the format:
//   0  all off-diagonal cells, 32-bit, row-major          1 + d(d-1) words
//   1  all off-diagonal cells, 16-bit (32766 = infinity)  1 + d(d-1)/2 words
//   2, 3 invalid, never written
//   4  graph bounds (32-bit) + the graph's bit matrix
//   5  graph bounds (16-bit) + the graph's bit matrix
//   6  graph bounds (32-bit) + a list of (row, column) couples
//   7  graph bounds (16-bit) + a list of (row, column) couples
// The headers 0 and 1 are complete encodings of the zones of dimension 0 and
// 1. Graph forms leave out the lower bounds "<= 0" of row 0 (non-negative
// clocks imply them); a graph form without any constraint is the one word
// d | 0x60000, the unconstrained zone.
//
// 16-bit values lie in memory order over the words that hold them. The form
// lives in the memory of one process and is never written to files.
//
// The writers choose the smallest form the caller allows and take their
// memory from an allocation callback, once per zone, so that the storage can
// keep link words of its own in front of the encoding. Nothing here
// allocates on the heap for zones of up to 256 clocks; larger zones use a
// per-thread scratch buffer that grows once.
//
// Encoded zones are trusted to come from the writers; a header of format 2
// or 3 is taken for memory corruption and ends the process (exit status 2,
// one line on standard error). Comparisons with encoded zones are in
// dbm/compact_compare.h.

#include <cstddef>
#include <cstdint>

#include "base/data_allocator.h"
#include "dbm/bound.h"

namespace dbm {

/// Allocation callback of the writers: allocate(words, context) returns at
/// least that many 32-bit words.
struct compact_allocator_t {
    void* context;
    uint32_t* (*allocate)(size_t words, void* context);
};

/// The allocation half of a base allocator record (a DataAllocator's
/// callbacks(), or base::defaultAllocator).
inline compact_allocator_t compact_allocator(const base::allocator_t& a) { return {a.context, a.allocate}; }

// ---- Header fields ------------------------------------------------------

inline constexpr uint32_t compact_bits16 = 1u << 16;
inline constexpr uint32_t compact_couples = 1u << 17;
inline constexpr uint32_t compact_graph = 1u << 18;
inline constexpr uint32_t compact_width_shift = 19;
inline constexpr uint32_t compact_count_word = 1u << 21;
inline constexpr uint32_t compact_count_shift = 22;
/// Counts from this on are stored in word 1.
inline constexpr size_t compact_large_count = 1024;
/// The graph form without constraints (format 6, no count): or with d.
inline constexpr uint32_t compact_unconstrained = compact_graph | compact_couples;
/// A 16-bit full form stores infinity as this value.
inline constexpr uint16_t compact_infinity16 = 32766;
/// Largest magnitude (see matrix_bound_magnitude) that fits 16-bit bounds.
inline constexpr uint32_t compact_max_magnitude16 = 32765;

/// The dimension of an encoded zone (low 16 bits of its header).
inline uint32_t compact_dimension(const uint32_t* encoded) { return encoded[0] & 0xffffu; }
/// The format, header bits 16-18 (0 to 7).
inline uint32_t compact_format(const uint32_t* encoded) { return (encoded[0] >> 16) & 7u; }
/// Index width of a couple list for dimension d: 4, 8 or 16 bits.
constexpr uint32_t compact_couple_width(uint32_t d) { return d <= 16 ? 4 : (d <= 256 ? 8 : 16); }

/// Size of the encoding in words, from the header and the count word. Formats
/// 2 and 3 are sized as the full form of their bound width; the headers 0 and
/// 1 take one word.
inline size_t compact_size(const uint32_t* encoded)
{
    const uint32_t h = encoded[0];
    if (h < 2)
        return 1;
    const size_t d = h & 0xffffu;
    const bool bits16 = (h & compact_bits16) != 0;
    if ((h & compact_graph) == 0) {
        const size_t cells = d * (d - 1);
        return 1 + (bits16 ? (cells + 1) / 2 : cells);
    }
    const bool count_word = (h & compact_count_word) != 0;
    const size_t n = count_word ? encoded[1] : (h >> compact_count_shift);
    const size_t head = count_word ? 2 : 1;
    const size_t bound_words = bits16 ? (n + 1) / 2 : n;
    if ((h & compact_couples) == 0)
        return head + bound_words + (d * d + 31) / 32;
    // Width codes 0, 1 and 2 (4, 8 and 16 bits; 3 is read as 16) put 4, 2
    // and 1 couples in a word.
    const uint32_t code = (h >> compact_width_shift) & 3u;
    const uint32_t shift = code >= 2 ? 0 : 2 - code;
    return head + bound_words + ((n + (size_t{1} << shift) - 1) >> shift);
}

/// Kind of an encoding: 0 for the header 1; otherwise 1 full 32-bit,
/// 2 graph with bit matrix 32-bit, 3 graph with couples 32-bit, 4 to 6 the
/// same with 16-bit bounds, 7 invalid (formats 2 and 3).
uint32_t compact_kind(const uint32_t* encoded);

// ---- Writing ------------------------------------------------------------

/// Encodes the closed non-empty matrix m of dimension d. With use_graph only
/// the minimal graph is stored when that is smaller; with allow_16bit the
/// bounds take 16 bits when every finite cell fits. Zones of dimension 2 or
/// less ignore both flags. Calls allocator once for reserved + compact_size
/// words and returns that block, the encoding starting at word reserved.
uint32_t* compact_write(const packed_bound_t* m, uint32_t d, bool use_graph, bool allow_16bit,
                        compact_allocator_t allocator, size_t reserved);

/// As compact_write with use_graph, but with the zone's minimal graph (bits,
/// count) as the caller analysed it; the implied lower bounds are dropped
/// from the caller's bits. A graph left without constraints is written as the
/// one word d | 0x60000 for every dimension.
uint32_t* compact_write_with_graph(const packed_bound_t* m, uint32_t d, uint32_t* bits, size_t count, bool allow_16bit,
                                   compact_allocator_t allocator, size_t reserved);

/// As compact_write_with_graph, with the graph as compact_dropped_graph_rows
/// (dbm/minimal_graph.h) gives it for m (2 <= d <= 32): rows, count and
/// narrow16, which, when true, spares the check that every cell fits 16 bits.
uint32_t* compact_write_with_rows(const packed_bound_t* m, uint32_t d, const uint32_t* rows, size_t count,
                                  bool narrow16, bool allow_16bit, compact_allocator_t allocator, size_t reserved);

// ---- Reading ------------------------------------------------------------

/// Decodes into m (d*d cells, d = compact_dimension) the closed zone; returns d.
uint32_t compact_read(packed_bound_t* m, const uint32_t* encoded);

/// Writes the zone's full minimal graph (lower bounds included) into bits
/// (ceil(d*d/32) words) and returns its count. Decodes the zone into m as
/// well unless decoded says m already holds it. The headers 0 and 1 give an
/// empty graph and leave m alone.
size_t compact_read_with_graph(uint32_t* bits, const uint32_t* encoded, bool decoded, packed_bound_t* m);

/// For the first n set bits of a bit matrix of dimension d, in increasing
/// order, writes one word row | column << 16.
void compact_bits_to_couples(const uint32_t* bits, size_t n, uint32_t* out, uint32_t d);

} // namespace dbm
