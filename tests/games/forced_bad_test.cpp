// The losing side's time step where the opponent's forced move at the
// invariant boundary stands in the way: a record S of two clocks x and y
// whose opponent edge into a losing target needs y >= 1 and whose opponent
// edge into a safe target is taken where time stops. Where that boundary is
// a face the zone ends on, no delay that reaches the losing part crosses
// it; where it is a band (a strict bound), lies across the delays (a
// difference bound) or lies inside the zone (a bound the zone does not
// keep), the delays through it are cut, and S's losing federation must say
// so, point by point.
#include "tests/games/game_models.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/pipeline/keys.h"
#include "games/backward_filters.h"

namespace {

using namespace games_test;
namespace keys = pipeline::keys;

struct Case {
    const char* name;
    const char* invariant;
    const char* safeGuard;
    // S's zone: x <= xMax (strict when asked), x - y <= diagonal (none below 0).
    int32_t xMax;
    bool xStrict;
    int32_t diagonal;
    // S loses from x >= lostFrom already (none below 0).
    int32_t lostFrom;
    // Where S loses, on the points of its zone.
    std::function<bool(double x, double y)> loses;
};

TEST(ForcedBadPart, CutsTheDelaysThatCrossIt)
{
    const Case cases[] = {
        // Time stops on the face x = 3: a point reaches y = 1 before it,
        // or on it inside the losing part.
        {"a face", "x &lt;= 3", "x &gt;= 2", 3, false, -1, -1,
         [](double x, double y) { return y >= 1 || x - y <= 2; }},
        // x < 3 stops time on 2 < x < 3: the delays must reach y = 1 by x = 2.
        {"a band", "x &lt; 3", "x &gt;= 2", 3, true, -1, -1,
         [](double x, double y) { return y >= 1 || x - y <= 1; }},
        // x - y <= 2 stops time on the diagonal x - y = 2, which delays
        // run along; in a zone that keeps x <= 2 it is the point (2, 0),
        // where the delays end.
        {"a difference", "x - y &lt;= 2", "x &gt;= 0", 8, false, 2, -1,
         [](double x, double y) { return y >= 1 || x - y < 2; }},
        {"a difference on a face", "x - y &lt;= 2", "x &gt;= 0", 2, false, 2, -1,
         [](double x, double y) { return y >= 1 || x - y <= 1; }},
        // S's zone runs past x <= 3 to x = 4 and S loses from x = 4: from
        // x = 3 on the way there crosses where time stops.
        {"a bound the zone does not keep", "x &lt;= 3", "x &gt;= 2", 4, false, -1, 4,
         [](double x, double y) { return x > 3 || y >= 1 || x - y <= 2; }},
        // S's losing federation runs past its zone (x <= 3) from x = 4 on.
        {"a losing part past the zone", "x &lt;= 3", "x &gt;= 2", 3, false, -1, 4,
         [](double x, double y) { return y >= 1 || x - y <= 2; }},
    };
    for (const Case& c : cases) {
        const std::string locations = std::string("<location id=\"s\"><name>S</name><label kind=\"invariant\">") +
                                      c.invariant +
                                      "</label></location><location id=\"t0\"><name>T0</name></location>"
                                      "<location id=\"t1\"><name>T1</name></location>";
        const std::string transitions =
            std::string("<transition controllable=\"false\"><source ref=\"s\"/><target ref=\"t0\"/>"
                        "<label kind=\"guard\">y &gt;= 1</label></transition>"
                        "<transition controllable=\"false\"><source ref=\"s\"/><target ref=\"t1\"/>"
                        "<label kind=\"guard\">") +
            c.safeGuard + "</label></transition>";
        CompiledGame game(oneProcessModel(locations, transitions, "clock x, y;"));
        const uint32_t d = game.dim(), x = game.clock("x"), y = game.clock("y");
        GameSet gs(game);
        dbm::fed_t all(d);
        all.setToUnconstrained();
        dbm::fed_t zone = all;
        zone.constrain(x, 0, dbm::make_bound(c.xMax, c.xStrict));
        if (c.diagonal >= 0)
            zone.constrain(x, y, dbm::make_bound(c.diagonal, false));
        Record* s = gs.record("S", zone);
        if (c.lostFrom >= 0) {
            *gs.set->losing(s) = all;
            gs.set->losing(s)->constrain(0, x, dbm::make_bound(-c.lostFrom, false));
        }
        Record* losing = gs.record("T0", all);
        *gs.set->losing(losing) = all;
        Record* safe = gs.record("T1", all);
        gs.set->addEdge(s, losing, game.edge("S", 0));
        gs.set->addEdge(s, safe, game.edge("S", 1));

        gs.propagate(murn::newLoseBackPropagationFilter, s);

        const dbm::fed_t& lose = *gs.set->losing(s);
        std::vector<double> v(d, 0.0);
        int mismatches = 0;
        for (int i = 0; i <= 4 * c.xMax && mismatches < 5; ++i) {
            for (int j = 0; j <= 16 && mismatches < 5; ++j) {
                v[x] = i / 4.0;
                v[y] = j / 4.0;
                if (!zone.containsPoint(v.data(), d))
                    continue;
                const bool want = c.loses(v[x], v[y]);
                if (lose.containsPoint(v.data(), d) != want) {
                    ADD_FAILURE() << c.name << ": at x = " << v[x] << ", y = " << v[y] << " S "
                                  << (want ? "loses" : "does not lose");
                    ++mismatches;
                }
            }
        }
    }
}

} // namespace
