// The losing side's back-propagation of one record against a pointwise
// evaluation of the same step, on random one-step games of two clocks x
// and y: a source S with an invariant x <= a, x < a or x - y <= a and a
// zone cut by bounds on x, y and x - y; two or three edges (controllable
// or not, a guard on x or y, x or y reset or not) to targets whose zone is
// everything and whose losing part is one half-plane x >= c, y >= c or
// x - y >= c, everything or nothing. The step on points: predecessors and
// the boundary where time stops pointwise, the time step as "some delay
// that stays in S's zone reaches M without touching A, both ends
// included", walked in eighths from quarter points (every constant is an
// integer, so along such a walk a set changes only at quarter times and
// holds on the open stretches between them as at their middles).
#include "tests/games/game_models.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/pipeline/keys.h"
#include "games/backward_filters.h"

namespace {

using namespace games_test;
namespace keys = pipeline::keys;

using Set = std::function<bool(double, double)>;

enum class Invariant { upper, strictUpper, difference };
enum class Half { none, all, x, y, diagonal };

struct TwoClockEdge {
    bool controllable;
    bool onY; // the guard bounds y, else x
    bool atLeast; // >= c, else <= c
    int32_t c;
    int reset; // 0 none, 1 x, 2 y
    Half lose;
    int32_t loseFrom;
};

struct TwoClockGame {
    Invariant invariant;
    int32_t a;
    int32_t xMax, yMax, diagonal; // below 0: no such bound
    bool xStrict;
    Half lose;
    int32_t loseFrom;
    std::vector<TwoClockEdge> edges;

    std::string xml() const
    {
        static const char* const forms[] = {"x &lt;= ", "x &lt; ", "x - y &lt;= "};
        std::string locations = std::string("<location id=\"s\"><name>S</name><label kind=\"invariant\">") +
                                forms[static_cast<int>(invariant)] + std::to_string(a) + "</label></location>";
        std::string transitions;
        for (size_t k = 0; k < edges.size(); ++k) {
            const TwoClockEdge& e = edges[k];
            const std::string t = "t" + std::to_string(k);
            locations += "<location id=\"" + t + "\"><name>T" + std::to_string(k) + "</name></location>";
            transitions += std::string("<transition") + (e.controllable ? "" : " controllable=\"false\"") +
                           "><source ref=\"s\"/><target ref=\"" + t + "\"/><label kind=\"guard\">" +
                           (e.onY ? "y " : "x ") + (e.atLeast ? "&gt;= " : "&lt;= ") + std::to_string(e.c) +
                           "</label>" +
                           (e.reset == 0   ? ""
                            : e.reset == 1 ? "<label kind=\"assignment\">x := 0</label>"
                                           : "<label kind=\"assignment\">y := 0</label>") +
                           "</transition>";
        }
        return oneProcessModel(locations, transitions, "clock x, y;");
    }
    bool inv(double x, double y) const
    {
        switch (invariant) {
        case Invariant::upper: return x <= a;
        case Invariant::strictUpper: return x < a;
        case Invariant::difference: return x - y <= a;
        }
        return false;
    }
    // Where time stops by the invariant (MurnStateSet::invariantBoundary).
    bool stops(double x, double y) const
    {
        switch (invariant) {
        case Invariant::upper: return x >= a;
        case Invariant::strictUpper: return x > a - 1;
        case Invariant::difference: return x - y >= a;
        }
        return false;
    }
    bool inZone(double x, double y) const
    {
        return x >= 0 && y >= 0 && (xMax < 0 || (xStrict ? x < xMax : x <= xMax)) && (yMax < 0 || y <= yMax) &&
               (diagonal < 0 || x - y <= diagonal);
    }
};

bool inHalf(Half h, int32_t c, double x, double y)
{
    switch (h) {
    case Half::none: return false;
    case Half::all: return true;
    case Half::x: return x >= c;
    case Half::y: return y >= c;
    case Half::diagonal: return x - y >= c;
    }
    return false;
}

dbm::fed_t halfFed(Half h, int32_t c, const CompiledGame& game)
{
    const uint32_t d = game.dim(), x = game.clock("x"), y = game.clock("y");
    dbm::fed_t f(d);
    if (h == Half::none)
        return f;
    f.setToUnconstrained();
    if (h == Half::x)
        f.constrain(0, x, dbm::make_bound(-c, false));
    else if (h == Half::y)
        f.constrain(0, y, dbm::make_bound(-c, false));
    else if (h == Half::diagonal)
        f.constrain(y, x, dbm::make_bound(-c, false));
    return f;
}

Half randomHalf(std::mt19937& rng) { return static_cast<Half>(rng() % 5); }

TwoClockGame randomTwoClockGame(std::mt19937& rng)
{
    TwoClockGame g;
    g.invariant = static_cast<Invariant>(rng() % 3);
    g.a = static_cast<int32_t>(1 + rng() % 4);
    g.xStrict = false;
    g.diagonal = -1;
    g.yMax = rng() % 3 == 0 ? static_cast<int32_t>(1 + rng() % 4) : -1;
    if (g.invariant == Invariant::difference) {
        g.xMax = rng() % 2 == 0 ? static_cast<int32_t>(1 + rng() % 5) : -1;
        g.diagonal = rng() % 4 == 0 ? g.a + 1 : g.a; // now and then past the invariant
    } else {
        // Mostly the invariant's own bound, now and then tighter or past it.
        const int r = static_cast<int>(rng() % 6);
        g.xMax = r == 0 ? g.a - 1 : r == 1 ? g.a + 1 : g.a;
        g.xStrict = g.invariant == Invariant::strictUpper && g.xMax == g.a;
        if (g.xMax < 0)
            g.xMax = 0;
        if (rng() % 4 == 0)
            g.diagonal = static_cast<int32_t>(rng() % 3);
    }
    g.lose = rng() % 3 == 0 ? randomHalf(rng) : Half::none;
    g.loseFrom = static_cast<int32_t>(rng() % 5);
    const int n = static_cast<int>(2 + rng() % 2);
    for (int k = 0; k < n; ++k) {
        TwoClockEdge e;
        e.controllable = rng() % 2 == 0;
        e.onY = rng() % 2 == 0;
        e.atLeast = rng() % 3 != 0;
        e.c = static_cast<int32_t>(rng() % 5);
        e.reset = static_cast<int>(rng() % 3);
        e.lose = randomHalf(rng);
        e.loseFrom = static_cast<int32_t>(rng() % 5);
        g.edges.push_back(e);
    }
    return g;
}

// The losing side's step on points.
Set expectedLose(const TwoClockGame& g)
{
    const auto image = [](const TwoClockEdge& e, double& x, double& y) {
        if (e.reset == 1)
            x = 0;
        if (e.reset == 2)
            y = 0;
    };
    const auto guard = [](const TwoClockEdge& e, double x, double y) {
        const double v = e.onY ? y : x;
        return e.atLeast ? v >= e.c : v <= e.c;
    };
    const Set zone = [&g](double x, double y) { return g.inZone(x, y); };
    const Set lose0 = [&g](double x, double y) { return g.inZone(x, y) && inHalf(g.lose, g.loseFrom, x, y); };
    std::vector<Set> main{lose0}, avoid, good, bad;
    for (const TwoClockEdge& e : g.edges) {
        const auto pred = [&g, &e, image, guard](bool intoLose) -> Set {
            return [&g, e, image, guard, intoLose](double x, double y) {
                if (!g.inZone(x, y) || !g.inv(x, y) || !guard(e, x, y))
                    return false;
                double tx = x, ty = y;
                image(e, tx, ty);
                return inHalf(e.lose, e.loseFrom, tx, ty) == intoLose;
            };
        };
        const Set into = pred(true), rest = pred(false);
        const Set stopped = [&g](double x, double y) { return g.stops(x, y); };
        const auto blocked = [stopped](Set s) -> Set {
            return [s, stopped](double x, double y) { return s(x, y) && stopped(x, y); };
        };
        if (!e.controllable) {
            main.push_back(into);
            bad.push_back(blocked(rest));
        } else {
            avoid.push_back(rest);
            good.push_back(blocked(into));
        }
    }
    const auto any = [](const std::vector<Set>& sets, double x, double y) {
        for (const Set& s : sets)
            if (s(x, y))
                return true;
        return false;
    };
    const Set m0 = [main, any](double x, double y) { return any(main, x, y); };
    const Set m = [m0, good, any](double x, double y) { return m0(x, y) || any(good, x, y); };
    const Set a = [=](double x, double y) { return (any(avoid, x, y) && !m0(x, y)) || (any(bad, x, y) && !m(x, y)); };
    return [=](double x, double y) {
        for (int w = 0; w <= 8 * 12; ++w) {
            const double qx = x + w / 8.0, qy = y + w / 8.0;
            if (!zone(qx, qy) || a(qx, qy))
                return false;
            if (m(qx, qy))
                return true;
        }
        return false;
    };
}

TEST(BackPropagationTwoClockOracle, LosingSideOfOneStepGames)
{
    std::mt19937 rng(76);
    int losing = 0, partly = 0;
    for (int round = 0; round < 250 && !::testing::Test::HasFailure(); ++round) {
        const TwoClockGame g = randomTwoClockGame(rng);
        CompiledGame game(g.xml());
        const uint32_t d = game.dim(), x = game.clock("x"), y = game.clock("y");
        dbm::fed_t all(d);
        all.setToUnconstrained();
        dbm::fed_t zone = all;
        if (g.xMax >= 0)
            zone.constrain(x, 0, dbm::make_bound(g.xMax, g.xStrict));
        if (g.yMax >= 0)
            zone.constrain(y, 0, dbm::make_bound(g.yMax, false));
        if (g.diagonal >= 0)
            zone.constrain(x, y, dbm::make_bound(g.diagonal, false));
        if (zone.isEmpty())
            continue;
        // Also with a strategy that takes the moves, for which the filter
        // computes the predecessors whole.
        for (const bool moves : {false, true}) {
            GameSet gs(game);
            RecordingStrategy strategy(gs.set, *game.system);
            Record* s = gs.record("S", zone);
            *gs.set->losing(s) = halfFed(g.lose, g.loseFrom, game);
            gs.set->losing(s)->intersectWith(zone);
            for (size_t k = 0; k < g.edges.size(); ++k) {
                Record* t = gs.record("T" + std::to_string(k), all);
                *gs.set->losing(t) = halfFed(g.edges[k].lose, g.edges[k].loseFrom, game);
                gs.set->addEdge(s, t, game.edge("S", k));
            }
            gs.propagate(murn::newLoseBackPropagationFilter, s, moves ? &strategy : nullptr);

            const Set want = expectedLose(g);
            const dbm::fed_t& got = *gs.set->losing(s);
            std::vector<double> v(d, 0.0);
            int in = 0, out = 0, mismatches = 0;
            for (int i = 0; i <= 24 && mismatches < 3; ++i) {
                for (int j = 0; j <= 24 && mismatches < 3; ++j) {
                    v[x] = i / 4.0;
                    v[y] = j / 4.0;
                    if (!g.inZone(v[x], v[y]))
                        continue;
                    const bool w = want(v[x], v[y]);
                    (w ? in : out) += 1;
                    if (got.containsPoint(v.data(), d) != w) {
                        ADD_FAILURE() << "round " << round << (moves ? " with moves" : "") << " at x = " << v[x]
                                      << ", y = " << v[y] << " S " << (w ? "loses" : "does not lose") << "\n"
                                      << g.xml();
                        ++mismatches;
                    }
                }
            }
            if (!moves) {
                losing += in > 0;
                partly += in > 0 && out > 0;
            }
        }
    }
    EXPECT_GT(losing, 50);
    EXPECT_GT(partly, 30);
}

} // namespace
