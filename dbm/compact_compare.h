#pragma once
// Comparisons of a live zone matrix with a zone in the compact stored form
// (dbm/compact.h), as the zone stores of the state storage make them when
// they look up, store and widen zones.
//
// The matrix is closed and non-empty, of dimension d. The operations compare
// in place where the form allows it (full forms cell by cell, graph forms
// constraint by constraint) and decode into a caller-supplied scratch matrix
// of d*d cells only when the cheap test cannot decide. Scratch is written
// only by such a decoding; a decoded zone has <= 0 in its first cell, so a
// caller that sets the first scratch cell to 0 beforehand can tell whether
// a decoding took place and keep the decoded zone.
//
// Relation codes are those of relation_t: the relation of the matrix with
// respect to the encoded zone.
//
// A header of format 2 or 3 ends the process with status 2 and one line on
// standard error, except in compact_convex_union and
// compact_equal_by_decoding, which read it as the full form of its width.

#include <cstddef>
#include <cstdint>

#include "dbm/bound.h"

namespace dbm {

/// Relation of m with the encoded zone. With scratch (d*d cells) the answer
/// is exact; without it only inclusion is tested: relation_subset when m is
/// included, relation_different otherwise.
relation_t compact_relation(const packed_bound_t* m, uint32_t d, const uint32_t* encoded, packed_bound_t* scratch);

/// As compact_relation, but an included matrix is reported as
/// relation_subset without a decoding to test for equality (full forms,
/// compared exactly in place, still answer relation_equal).
relation_t compact_relation_inclusive(const packed_bound_t* m, uint32_t d, const uint32_t* encoded,
                                      packed_bound_t* scratch);

/// Whether m equals the encoded zone. Graph forms analyse m's minimal graph.
bool compact_equal(const packed_bound_t* m, uint32_t d, const uint32_t* encoded);

/// As compact_equal with m's minimal graph (bits, *count) supplied by the
/// caller. For graph forms the implied lower bounds are dropped from bits
/// and *count in place before comparing.
bool compact_equal_with_graph(const packed_bound_t* m, uint32_t d, uint32_t* bits, size_t* count,
                              const uint32_t* encoded);

/// The answer of compact_equal, obtained for graph forms by decoding into
/// scratch (d*d cells) and comparing every cell. The encoded zone has
/// dimension d.
bool compact_equal_by_decoding(const packed_bound_t* m, uint32_t d, const uint32_t* encoded, packed_bound_t* scratch);

/// m := convex hull of m and the encoded zone (cell-wise maximum, closed).
/// The encoded zone has dimension d; scratch (d*d cells) is used for graph
/// forms.
void compact_convex_union(packed_bound_t* m, uint32_t d, const uint32_t* encoded, packed_bound_t* scratch);

/// Whether the relevant stored bounds are all at least <= 0: for a zone of
/// dimension 2 or more, whether it contains the valuation where every clock
/// is 0. False for the headers 0 and 1.
bool compact_contains_zero(const uint32_t* encoded);

} // namespace dbm
