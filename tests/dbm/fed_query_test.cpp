// Zones and federations against valuations and clock names; zone-wise
// relations, hulls, reductions and the order-independent hash.
#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/epsilon.h"
#include "dbm/fed.h"
#include "dbm/fed_oracle.h"
#include "dbm/fed_zone.h"
#include "dbm/print.h"
#include "dbm/transform.h"

using namespace dbm;
using namespace dbm_test;

namespace {

// Encodes xi - xj <= c. Clock 0 is the zero reference, so an upper bound x1 <= 2 is le(1, 0, 2),
// while a lower bound x1 >= 5 is written negated, as le(0, 1, -5).
constexpr clock_constraint_t le(uint32_t i, uint32_t j, int32_t c) { return {i, j, bound_le(c)}; }
constexpr clock_constraint_t lt(uint32_t i, uint32_t j, int32_t c) { return {i, j, bound_lt(c)}; }

// Looks names up directly by clock index, so the list needs an entry for clock 0 as well; the
// tests put "t0" there. An index past the end throws from at(). The returned reference points into
// this object and is valid only while it lives.
class Names : public ClockAccessor {
public:
    explicit Names(std::vector<std::string> n) : names_(std::move(n)) {}
    const std::string& getClockName(uint32_t c) const override { return names_.at(c); }

private:
    std::vector<std::string> names_;
};

// Turns the expected exception into its message, so one string comparison checks both that f threw
// and what it said. Only std::out_of_range is caught; any other exception leaves the helper and
// fails the calling test.
std::string throwsWith(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::out_of_range& e) {
        return e.what();
    }
    return "no exception";
}

} // namespace

TEST(ZoneDelays, EntryLeaveAndPast)
{
    // Entry 0 is the reference clock and x starts at 1, so entering 3 <= x takes a delay of 3 - 1
    // = 2.
    const double v[] = {0, 1};
    double delay = -1, exact = -1;
    bool strict = true;
    const shared_dbm_t closed = zone_of(interval(3, 5), 2);
    EXPECT_TRUE(zone::delayToEnter(closed, v, 2, &delay, &exact, &strict));
    EXPECT_EQ(delay, 2);
    EXPECT_EQ(exact, 2);
    EXPECT_FALSE(strict);

    EXPECT_TRUE(zone::delayToEnter(zone_of(interval(3, 5, true), 2), v, 2, &delay, &exact, &strict));
    // With 3 < x, a delay of exactly 2 only reaches the excluded border. The usable delay is
    // therefore nudged up by a small epsilon, while exact keeps the unrounded 2 and strict records
    // that the border itself is outside.
    EXPECT_EQ(delay, base::addEpsilon(2, 2e-6));
    EXPECT_EQ(exact, 2);
    EXPECT_TRUE(strict);

    // A bit mask indexed by clock: bit 1 stops x. It then stays at 1 and never reaches 3, so the
    // call fails and reports an infinite delay. The exact and strict outputs are optional and may
    // be null.
    const uint32_t stopped = 1u << 1;
    EXPECT_FALSE(zone::delayToEnter(closed, v, 2, &delay, nullptr, nullptr, &stopped));
    EXPECT_EQ(delay, std::numeric_limits<double>::infinity());
    const double inside[] = {0, 4};
    EXPECT_TRUE(zone::delayToEnter(closed, inside, 2, &delay));
    EXPECT_EQ(delay, 0);
    EXPECT_FALSE(zone::delayToEnter(shared_dbm_t(2), v, 2, &delay));

    EXPECT_TRUE(zone::delayToLeave(zone_of(interval(0, 5), 2), v, 2, &delay));
    EXPECT_EQ(delay, 4);
    EXPECT_TRUE(zone::delayToLeave(zone_of(interval(0, 5, false, true), 2), v, 2, &delay, &exact, &strict));
    // Mirror image of the strict entry: x < 5 excludes the point reached after 4, so the delay is
    // nudged down to remain inside.
    EXPECT_EQ(delay, base::subtractEpsilon(4, 2e-6));
    EXPECT_EQ(exact, 4);
    EXPECT_TRUE(strict);
    // At 6 the point is already above the upper bound 5, so there is no stay in the zone to
    // measure.
    const double late[] = {0, 6};
    EXPECT_FALSE(zone::delayToLeave(zone_of(interval(0, 5), 2), late, 2, &delay));

    double p[] = {0, 4};
    // From x = 4 time can run back to the lower bound 1, giving 3. The last argument caps the
    // result: 10 has no effect here, while 2 in the next call cuts 3 down to 2.
    EXPECT_TRUE(zone::maxPastDelay(zone_of(interval(1, 5), 2), p, 2, &delay, 10));
    EXPECT_EQ(delay, 3);
    EXPECT_TRUE(zone::maxPastDelay(zone_of(interval(1, 5), 2), p, 2, &delay, 2));
    EXPECT_EQ(delay, 2);
    EXPECT_EQ(p[0], 0);
}

TEST(ZoneValuations, ChoosesIntegersWhereTheBoundsAllow)
{
    struct Case {
        Matrix zone;
        double want;
    };
    // The lowest integer allowed is expected: 2 when the lower bound is closed, 3 when 2 is
    // excluded but 3 is not. The open interval from 2 to 3 holds no integer, so its midpoint 2.5
    // is taken.
    const std::vector<Case> cases = {
        {interval(2, 3, true, true), 2.5},
        {interval(2, 5, false, true), 2},
        {interval(2, 5, true, false), 3},
        {interval(2, 3, true, false), 3},
    };
    for (const Case& c : cases) {
        // Starts x at -1, outside each of the zones, so a call that leaves the value unwritten
        // cannot pass.
        double v[2] = {0, -1};
        EXPECT_TRUE(zone::getValuation(zone_of(c.zone, 2), v, 2));
        EXPECT_EQ(v[1], c.want);
    }
    EXPECT_EQ(throwsWith([] {
                  double v[2];
                  zone::getValuation(shared_dbm_t(2), v, 2);
              }),
              "No clock valuation for empty DBMs");
    // x1 fixed at 1.5 by the caller; x2 <= x1.
    const Matrix m = make_zone(3, {le(2, 1, 0)});
    double v[3] = {0, 1.5, -1};
    // A nonzero entry marks a clock the call may choose. Only x2 is free: x1 must keep 1.5, and x2
    // gets 0, the smallest value that 0 <= x2 <= x1 permits.
    const uint8_t free[3] = {0, 0, 1};
    EXPECT_TRUE(zone::getValuation(zone_of(m, 3), v, 3, free));
    EXPECT_EQ(v[1], 1.5);
    EXPECT_EQ(v[2], 0);

    EXPECT_EQ(throwsWith([] {
                  double w[2];
                  fed_t(2).getValuation(w, 2);
              }),
              "No clock valuation for empty federations");
}

TEST(ZoneValuations, ChosenPointsLieInRandomZones)
{
    ZoneGen gen(5, 6);
    for (int round = 0; round < 300; ++round) {
        // Cycles through dimensions 2 to 5, that is, one to four clocks besides the reference.
        const uint32_t d = 2 + round % 4;
        const Matrix m = gen.closed(d);
        std::vector<double> v(d, 0);
        EXPECT_NO_THROW(zone::getValuation(zone_of(m, d), v.data(), d));
        EXPECT_TRUE(matrix_contains_real_point(v.data(), m.data(), d));
    }
}

TEST(ZoneText, ConstraintStrings)
{
    const Names x({"t0", "x"});
    EXPECT_EQ(zone::toConstraintString(shared_dbm_t(2), x), "false");
    // A negative upper limit makes interval leave x unbounded above. With only x >= 0 left there
    // is nothing to print, hence "true".
    EXPECT_EQ(zone::toConstraintString(zone_of(interval(0, -1), 2), x), "true");
    EXPECT_EQ(zone::toConstraintString(zone_of(interval(5, 5), 2), x), "(x==5)");
    EXPECT_EQ(zone::toConstraintString(zone_of(interval(3, 7, true), 2), x), "(3<x && x<=7)");
    const Names xy({"t0", "x", "y"});
    EXPECT_EQ(zone::toConstraintString(zone_of(make_zone(3, {le(1, 2, 0), le(2, 1, 0)}), 3), xy), "(x==y)");
    // The two constraints together imply x < 7, but only the constraints that are not consequences
    // of others appear in the text.
    EXPECT_EQ(zone::toConstraintString(zone_of(make_zone(3, {lt(1, 2, 3), le(2, 0, 4)}), 3), xy), "(x-y<3 && y<=4)");
    EXPECT_EQ(zone::toConstraintString(zone_of(make_zone(3, {lt(1, 2, 0)}), 3), xy), "(x<y)");
    const fed_t f = fed_of(2, {interval(5, 5), interval(3, 7, true)});
    EXPECT_EQ(f.toConstraintString(x), "(x==5) || (3<x && x<=7)");
    EXPECT_EQ(fed_t(2).toConstraintString(x), "false");
}

TEST(ZoneAndFed, HullIntersectionAndInclusion)
{
    const fed_t f = fed_of(2, {interval(0, 2), interval(2, 4)});
    // Neither zone contains 1..3 alone; only their union does. Inclusion therefore has to be
    // judged against the whole federation, not zone by zone.
    EXPECT_TRUE(zone::isIncludedInFed(zone_of(interval(1, 3), 2), f));
    EXPECT_FALSE(zone::isIncludedInFed(zone_of(interval(1, 5), 2), f));
    // Starts as the empty zone, which adds nothing to the hull. The result is 1..5, including the
    // gap between 2 and 4 that belongs to neither zone.
    shared_dbm_t h(2);
    zone::convexUnionFed(h, fed_of(2, {interval(1, 2), interval(4, 5)}));
    EXPECT_TRUE(h.equalsMatrix(interval(1, 5).data()));
    EXPECT_TRUE(zone::intersectsFed(zone_of(interval(3, 9), 2), f));
    EXPECT_FALSE(zone::intersectsFed(zone_of(interval(5, 9), 2), f));
}

TEST(FedPoints, DelayIntervals)
{
    struct Case {
        std::vector<Matrix> zones;
        double start, end, startBound, endBound;
        bool startStrict, endStrict, enters;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Delays are measured from x = 0. Zones touching at 3 join into one interval 1..6, whereas the
    // gap between 3 and 5 ends the interval at 3 even though a later zone is unbounded. A strict
    // start is nudged by epsilon in start but kept as 1 in startBound. An infinite end counts as
    // strict.
    const std::vector<Case> cases = {
        {{interval(1, 3), interval(3, 6)}, 1, 6, 1, 6, false, false, true},
        {{interval(0, 3), interval(5, -1)}, 0, 3, 0, 3, false, false, true},
        {{interval(1, 3, true)}, base::addEpsilon(1, 2e-6), 3, 1, 3, true, false, true},
        {{interval(2, -1)}, 2, inf, 2, inf, false, true, true},
    };
    for (const Case& c : cases) {
        const fed_t f = fed_of(2, c.zones);
        const double v[] = {0, 0};
        double s = -1, e = -1, sb = -1, eb = -1;
        bool ss = false, es = false;
        EXPECT_EQ(f.delayIntervalOfPoint(v, 2, &s, &e, &sb, &ss, &eb, &es), c.enters);
        EXPECT_EQ(s, c.start);
        EXPECT_EQ(e, c.end);
        EXPECT_EQ(sb, c.startBound);
        EXPECT_EQ(ss, c.startStrict);
        EXPECT_EQ(eb, c.endBound);
        EXPECT_EQ(es, c.endStrict);
    }
    const double late[] = {0, 9};
    double s = 0, e = -1;
    EXPECT_FALSE(fed_of(2, {interval(1, 3)}).delayIntervalOfPoint(late, 2, &s, &e));
    // A point that has passed every zone gets the reversed pair start = infinity, end = 0, so the
    // interval reads as empty even without looking at the return value.
    EXPECT_EQ(s, inf);
    EXPECT_EQ(e, 0);
}

TEST(FedPoints, MembershipAndBounds)
{
    const fed_t f = fed_of(2, {interval(0, 3), interval(0, 5, false, true)});
    // Values this close to a bound count as equal to it: slightly above 3 still satisfies x <= 3,
    // and slightly below 3 does not satisfy x < 3.
    const double near3[] = {0, 3 + 1e-15};
    EXPECT_TRUE(fed_of(2, {interval(0, 3)}).containsPoint(near3, 2));
    const double below3[] = {0, 3 - 1e-15};
    EXPECT_FALSE(fed_of(2, {interval(0, 3, false, true)}).containsPoint(below3, 2));
    EXPECT_EQ(f.maxUpperBound(1), bound_lt(5));
    // With no zones there is no bound to take, so the maximum is INT_MIN, below either bound used
    // here.
    EXPECT_EQ(fed_t(2).maxUpperBound(1), INT_MIN);
    // Cells are numbered row by row, so in dimension 2 cell 1 is entry (0, 1), the lower bound of
    // x. Both zones have x >= 0 there.
    EXPECT_EQ(f.maxBoundAtCell(1), bound_le_zero);
    EXPECT_TRUE(f.anyBoundAbove(1, 0, bound_le(3)));
    // The comparison is strict: the largest bound present is x < 5 itself, which is not above x <
    // 5.
    EXPECT_FALSE(f.anyBoundAbove(1, 0, bound_lt(5)));
    double out = 0;
    const double v[] = {0, 4};
    // From 4, the first zone allows going back 3 and the second only 1; the larger wins.
    EXPECT_TRUE(fed_of(2, {interval(1, 5), interval(3, 4)}).largestPastDelayOfPoint(v, 2, &out, 10));
    EXPECT_EQ(out, 3);
    double w[2] = {0, 0};
    fed_of(2, {interval(2, 3, true, true)}).getValuation(w, 2);
    EXPECT_EQ(w[1], 2.5);
}

TEST(FedQueries, ZoneWiseRelations)
{
    const fed_t a = fed_of(2, {interval(0, 2)});
    const fed_t b = fed_of(2, {interval(0, 1), interval(1, 2)});
    // Zone-wise, both halves of b fit in 0..2, but 0..2 fits in neither half, so only superset is
    // reported. Subtraction compares the sets of points and finds them equal.
    EXPECT_EQ(a.relationByZones(b), relation_superset);
    EXPECT_EQ(a.relationBySubtraction(b), relation_equal);
    EXPECT_EQ(b.relationByZones(a), relation_subset);
    EXPECT_EQ(b.relationByZones(b), relation_equal);
    EXPECT_EQ(fed_t(3).relationByZones(fed_t(3)), relation_equal);
    EXPECT_EQ(fed_t(2).relationByZones(a), relation_subset);
    EXPECT_EQ(a.relationByZones(fed_t(2)), relation_superset);
    // Differing dimensions make federations incomparable even when both are empty.
    EXPECT_EQ(fed_t(3).relationByZones(fed_t(4)), relation_different);
    EXPECT_EQ(fed_t(2).relationWithZone(shared_dbm_t(2)), relation_equal);
    EXPECT_EQ(fed_t(2).relationWithZone(zone_of(interval(0, 1), 2)), relation_subset);
    EXPECT_EQ(b.relationWithZone(zone_of(interval(0, 2), 2)), relation_equal);
    EXPECT_EQ(b.relationByZonesWithZone(zone_of(interval(0, 2), 2)), relation_subset);
    EXPECT_FALSE(fed_t(2).intersectsFed(fed_t(2)));
    EXPECT_TRUE(a.intersectsFed(a));

    // Zone-wise relations never claim more than the exact one.
    ZoneGen gen(31, 4);
    const Grid g = Grid::exact(3, 9);
    for (int round = 0; round < 200; ++round) {
        const fed_t x = random_fed(gen, 3), y = random_fed(gen, 3);
        const uint32_t cheap = x.relationByZones(y), exact = points_of(g, x).relation(points_of(g, y));
        // The relations are compared as bits: the cheap answer may miss an inclusion, as with a
        // and b above, but must not report one that the grid points refute.
        ASSERT_EQ(cheap & ~exact, 0u);
    }
}

TEST(FedQueries, HullsAndReductions)
{
    fed_t one = fed_of(2, {interval(0, 1)});
    fed_t share = one;
    one.convexHull();
    // The hull of a single zone is that zone, so the record stays shared and no private copy is
    // made.
    EXPECT_TRUE(one.sharesRecordWith(share));
    fed_t two = fed_of(2, {interval(0, 1), interval(2, 3)});
    two.convexHull();
    EXPECT_EQ(matrices_of(two), std::vector<Matrix>{interval(0, 3)});
    fed_t with = fed_of(2, {interval(0, 1)});
    with.convexHullWith(fed_of(2, {interval(4, 5), interval(6, 7)}));
    EXPECT_EQ(matrices_of(with), std::vector<Matrix>{interval(0, 7)});

    const Matrix z = interval(0, 4), y = interval(1, 2);
    // The two equal zones include each other, so testing each against the rest without care would
    // drop both. One must survive, and its handle word must be that of the first.
    fed_t inc = fed_of(2, {z, z, y});
    const uintptr_t first = inc.head()->zone.word();
    inc.removeIncludedZones();
    ASSERT_EQ(inc.size(), 1u);
    EXPECT_EQ(inc.head()->zone.word(), first);

    // No single zone contains 1..3, but the other two cover it jointly, so it goes.
    fed_t cov = fed_of(2, {interval(0, 2), interval(2, 4), interval(1, 3)});
    cov.removeCoveredZones();
    EXPECT_EQ(matrices_of(cov), (std::vector<Matrix>{interval(0, 2), interval(2, 4)}));
    // Here 0..2 is covered by the two halves, and each half by 0..2. Removing all covered zones at
    // once would lose every point; the large zone is the one kept.
    fed_t big = fed_of(2, {interval(0, 2), interval(0, 1), interval(1, 2)});
    big.removeCoveredZones();
    EXPECT_EQ(matrices_of(big), std::vector<Matrix>{interval(0, 2)});

    ZoneGen gen(8, 4);
    const Grid g = Grid::exact(3, 9);
    for (int round = 0; round < 200; ++round) {
        fed_t f = random_fed(gen, 3, 6);
        const PointSet before = points_of(g, f);
        fed_t held = f; // the reductions may run on a shared record
        f.removeCoveredZones();
        ASSERT_TRUE(well_formed(f));
        ASSERT_EQ(points_of(g, f), before);
        // The copy taken before the reduction must keep its points, so the reduction may not alter
        // a record others still hold.
        ASSERT_EQ(points_of(g, held), before);
        fed_t h = random_fed(gen, 3, 6);
        const PointSet hb = points_of(g, h);
        h.removeIncludedZones();
        ASSERT_TRUE(well_formed(h));
        ASSERT_EQ(points_of(g, h), hb);
    }
}

TEST(FedQueries, HashIgnoresOrder)
{
    const fed_t a = fed_of(3, {make_zone(3, {le(1, 0, 2)}), make_zone(3, {le(2, 0, 5)})});
    const fed_t b = fed_of(3, {make_zone(3, {le(2, 0, 5)}), make_zone(3, {le(1, 0, 2)})});
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_EQ(a.hash(7), b.hash(7));
    // Guards against a hash that ignores part of the list: dropping one zone must change the
    // value.
    EXPECT_NE(a.hash(), fed_of(3, {make_zone(3, {le(1, 0, 2)})}).hash());
}

TEST(FedQueries, PointsAndBoundTests)
{
    const fed_t f = fed_of(3, {make_zone(3, {le(1, 0, 2), le(0, 2, -1)}), make_zone(3, {le(0, 1, -5)})});
    const uint32_t p[] = {0, 1, 3};
    EXPECT_TRUE(f.containsIntPoint(p, 3));
    // x1 = 3 falls between the zones, above the first one's limit 2 and below the second one's 5.
    const uint32_t q[] = {0, 3, 0};
    EXPECT_FALSE(f.containsIntPoint(q, 3));
    EXPECT_TRUE(f.canSatisfy(1, 0, bound_le(1)));
    EXPECT_FALSE(fed_of(3, {make_zone(3, {le(1, 0, 2)})}).canSatisfy(0, 1, bound_lt(-2)));
    // x1 >= 5: only the second zone meets it; x1 < 0 none; the empty
    // federation meets nothing.
    EXPECT_TRUE(f.canSatisfy(0, 1, bound_le(-5)));
    EXPECT_FALSE(f.canSatisfy(1, 0, bound_lt(0)));
    // Even an infinite bound, which restricts nothing, needs some point to satisfy it.
    EXPECT_FALSE(fed_t(3).canSatisfy(1, 0, bound_infinity));
    EXPECT_TRUE(f.hasUnboundedZone());
    // x2 may grow without limit here, but time advances both clocks and x1 <= 2 stops it.
    EXPECT_FALSE(fed_of(3, {make_zone(3, {le(1, 0, 2)})}).hasUnboundedZone());
    EXPECT_EQ(fed_t(3).largestImpliedUpperBound(1), -bound_max_value);
    // The second zone has no upper bound on x1 and does not count, so the answer is 2 from the
    // first rather than infinity.
    EXPECT_EQ(f.largestImpliedUpperBound(1), 2);
    EXPECT_TRUE(fed_of(2, {interval(0, 3)}).hasZeroLowerBoundZone());
    EXPECT_FALSE(fed_of(2, {interval(3, 3)}).hasZoneWithoutPinnedClock());
    EXPECT_TRUE(fed_of(2, {interval(3, 4)}).hasZoneWithoutPinnedClock());

    const int32_t values[] = {0, 4, no_constant};
    const shared_dbm_t low = f.tightestLowerBoundsZone(values);
    // The bounds are gathered across zones: x1 >= 5 comes from the second and x2 >= 1 from the
    // first.
    EXPECT_EQ(low(0, 1), bound_le(-5));
    EXPECT_EQ(low(0, 2), bound_le(-1));

    const fed_t g = fed_of(2, {interval(0, 2)});
    const clock_constraint_t c{0, 1, bound_le(-5)}; // x >= 5: outside the zone
    // No point of 0..2 meets x >= 5, so the negation x < 5 comes back: indices swapped, bound sign
    // flipped, and non-strict turned strict. The next constraint, x <= 1, is met by part of the
    // zone and is returned unchanged.
    EXPECT_EQ(g.head()->constraintOrNegation(c), (clock_constraint_t{1, 0, bound_lt(5)}));
    const clock_constraint_t in{1, 0, bound_le(1)};
    EXPECT_EQ(g.head()->constraintOrNegation(in), in);
}
