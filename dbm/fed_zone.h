#pragma once
// Single zones against concrete valuations, clock names and federations:
// point tests, entry and exit delays, backward delays, the choice of a
// valuation inside a zone, a few bound queries, the constraint text of a
// zone, and the zone operations whose other operand is a federation.
//
// A valuation is an array of d doubles, entry 0 the reference clock
// (callers pass 0; only differences are tested). A stopped-clock set is a
// bit set of clocks that keep their values while time passes. Point tests
// use the tolerance of matrix_contains_real_point (1e-14); delays at strict
// bounds are nudged by base::addEpsilon / base::subtractEpsilon from 2e-6.

#include <cstdint>
#include <string>

#include "dbm/bound.h"
#include "dbm/shared_dbm.h"

namespace dbm {

class fed_t;
class ClockAccessor;

namespace zone {

bool containsPoint(const shared_dbm_t& z, const double* v, uint32_t d);
bool containsIntPoint(const shared_dbm_t& z, const uint32_t* v, uint32_t d);

/// Whether v enters the zone by letting time pass; *delay is the smallest
/// such delay (+inf when none). exact and strict (written only when both
/// are given) receive the delay without the epsilon nudge and whether the
/// entry is through a strict bound.
bool delayToEnter(const shared_dbm_t& z, const double* v, uint32_t d, double* delay, double* exact = nullptr,
                  bool* strict = nullptr, const uint32_t* stopped = nullptr);
/// The time v can still pass inside the zone; false for an empty zone or a
/// valuation already past an upper bound.
bool delayToLeave(const shared_dbm_t& z, const double* v, uint32_t d, double* delay, double* exact = nullptr,
                  bool* strict = nullptr, const uint32_t* stopped = nullptr);
/// The largest delay by which v can be moved back in time into the zone,
/// capped; true when positive. Entry 0 of v is changed while it runs and
/// restored.
bool maxPastDelay(const shared_dbm_t& z, double* v, uint32_t d, double* delay, double cap);

/// Fills the clocks marked in `free` (all when null) with a valuation
/// inside the zone; throws std::out_of_range "No clock valuation for empty
/// DBMs" for an empty zone and "Clock valuation" when none fits.
bool getValuation(const shared_dbm_t& z, double* v, uint32_t d, const uint8_t* free = nullptr);
/// The step of getValuation for a non-empty zone: true when the chosen
/// valuation lies in the zone. The flags of the chosen clocks are cleared.
bool fillValuation(const shared_dbm_t& z, double* v, uint32_t d, uint8_t* free);

/// Cell (i, j) above b; false for an empty zone.
bool boundAbove(const shared_dbm_t& z, uint32_t i, uint32_t j, packed_bound_t b);
bool hasZeroLowerBounds(const shared_dbm_t& z);
/// False when some clock has equal non-strict upper and lower bounds.
bool hasNoPinnedClock(const shared_dbm_t& z);
/// Largest value(cell (i, 0)) - value(cell (i, k)) over the clocks with a
/// finite upper bound; 1073741823 when there is none, -1073741823 when empty.
int32_t largestImpliedUpperBound(const shared_dbm_t& z, uint32_t k);

/// "(3<x && x<=7)", "true" or "false": every finite constraint when all is
/// set, otherwise only the non-redundant ones.
std::string toConstraintString(const shared_dbm_t& z, const ClockAccessor& names, bool all = false);

/// z becomes the convex hull of itself and every zone of f.
void convexUnionFed(shared_dbm_t& z, const fed_t& f);
bool intersectsFed(const shared_dbm_t& z, const fed_t& f);
/// Exact inclusion of the zone in the union of f's zones.
bool isIncludedInFed(const shared_dbm_t& z, const fed_t& f);

} // namespace zone
} // namespace dbm
