// The back-propagation of one record against a pointwise evaluation of the
// same step, on random one-step games of one clock x.
//
// Each game: a source S (invariant x <= a, none, or committed) with 1 to 3
// edges to targets T0.. (controllable or not; guard x >= l, x > l, x <= u
// or x < u; x reset or not). Every record has a random interval zone and
// random winning and losing federations inside it; the hidden clock is
// free everywhere, so every set is a set of values of x. One put of S into
// each of the three filters; S's new federations and its decided flag must
// equal the step evaluated on the points x = 0, 0.5, 1, ... (exact, since
// every constant is an integer): predecessors pointwise, the time step as
// "some delay that stays in S's zone reaches M without touching A, both
// ends included" (none where time cannot pass).
#include "tests/games/game_models.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "games/backward_filters.h"
#include "engine/pipeline/keys.h"

namespace {

using namespace games_test;
namespace keys = pipeline::keys;

constexpr int top = 8;             // the grid ends at x = top, beyond every constant
constexpr int points = 2 * top + 1; // x = k / 2

// A set of values of x on the grid.
struct Points {
    std::vector<bool> in = std::vector<bool>(points, false);

    bool has(int k) const { return in[static_cast<size_t>(k)]; }
    Points operator|(const Points& o) const { return combine(o, [](bool a, bool b) { return a || b; }); }
    Points operator&(const Points& o) const { return combine(o, [](bool a, bool b) { return a && b; }); }
    Points operator-(const Points& o) const { return combine(o, [](bool a, bool b) { return a && !b; }); }
    bool empty() const { return std::find(in.begin(), in.end(), true) == in.end(); }
    bool operator==(const Points&) const = default;

    template <class F>
    Points combine(const Points& o, F f) const
    {
        Points r;
        for (int k = 0; k < points; ++k)
            r.in[static_cast<size_t>(k)] = f(has(k), o.has(k));
        return r;
    }
    template <class P>
    static Points where(P p)
    {
        Points r;
        for (int k = 0; k < points; ++k)
            r.in[static_cast<size_t>(k)] = p(k);
        return r;
    }
    std::string text() const
    {
        std::ostringstream os;
        for (int k = 0; k < points; ++k)
            if (has(k))
                os << k / 2.0 << ' ';
        return os.str();
    }
};

bool inSpan(const Span& s, int k)
{
    const int lo = 2 * s.lo;
    if (k < lo || (s.strictLo && k == lo))
        return false;
    if (s.hi < 0)
        return true;
    const int hi = 2 * s.hi;
    return k < hi || (!s.strictHi && k == hi);
}

Points ofSpans(const std::vector<Span>& spans)
{
    return Points::where([&](int k) {
        for (const Span& s : spans)
            if (inSpan(s, k))
                return true;
        return false;
    });
}

// The federation's points; fails when it depends on the hidden clock.
Points ofFed(const dbm::fed_t& f, const CompiledGame& game)
{
    Points r;
    const uint32_t d = game.dim();
    for (int k = 0; k < points; ++k) {
        int seen = 0;
        for (double hidden : {0.0, 2.5, 11.0}) {
            std::vector<double> v(d, hidden);
            v[0] = 0;
            v[game.x] = k / 2.0;
            seen += f.containsPoint(v.data(), d);
        }
        EXPECT_TRUE(seen == 0 || seen == 3) << "the set depends on the hidden clock at x = " << k / 2.0;
        r.in[static_cast<size_t>(k)] = seen > 0;
    }
    return r;
}

enum class Guard { atLeast, above, atMost, below };
enum class Source { invariant, free, committed };

struct EdgeCase {
    bool controllable;
    Guard guard;
    int32_t constant;
    bool reset;
    Span zone;
    std::vector<Span> win, lose;
};

struct GameCase {
    Source source;
    int32_t invariant;
    Span zone;
    std::vector<Span> win, lose;
    std::vector<EdgeCase> edges;

    bool guardHolds(const EdgeCase& e, int k) const
    {
        const int c = 2 * e.constant;
        switch (e.guard) {
        case Guard::atLeast: return k >= c;
        case Guard::above: return k > c;
        case Guard::atMost: return k <= c;
        case Guard::below: return k < c;
        }
        return false;
    }
    bool invariantHolds(int k) const { return source != Source::invariant || k <= 2 * invariant; }

    std::string xml() const
    {
        std::string locations = "<location id=\"s\"><name>S</name>";
        if (source == Source::invariant)
            locations += "<label kind=\"invariant\">x &lt;= " + std::to_string(invariant) + "</label>";
        if (source == Source::committed)
            locations += "<committed/>";
        locations += "</location>";
        std::string transitions;
        static const char* const guards[] = {"x &gt;= ", "x &gt; ", "x &lt;= ", "x &lt; "};
        for (size_t k = 0; k < edges.size(); ++k) {
            const EdgeCase& e = edges[k];
            const std::string t = "t" + std::to_string(k);
            locations += "<location id=\"" + t + "\"><name>T" + std::to_string(k) + "</name></location>";
            transitions += std::string("<transition") + (e.controllable ? "" : " controllable=\"false\"") +
                           "><source ref=\"s\"/><target ref=\"" + t + "\"/><label kind=\"guard\">" +
                           guards[static_cast<int>(e.guard)] + std::to_string(e.constant) + "</label>" +
                           (e.reset ? "<label kind=\"assignment\">x := 0</label>" : "") + "</transition>";
        }
        return oneProcessModel(locations, transitions);
    }
};

// A random interval with integer ends in 0..7, or unbounded; a single
// point now and then.
Span randomSpan(std::mt19937& rng)
{
    Span s;
    s.lo = static_cast<int32_t>(rng() % 5);
    const bool open = rng() % 4 == 0;
    s.hi = open ? -1 : s.lo + (rng() % 8 == 0 ? 0 : static_cast<int32_t>(1 + rng() % 3));
    s.strictLo = s.lo > 0 && rng() % 3 == 0;
    s.strictHi = !open && s.hi > s.lo && rng() % 3 == 0;
    if (!open && s.hi == s.lo)
        s.strictLo = s.strictHi = false;
    return s;
}

// None to two intervals, mostly one.
std::vector<Span> randomSpans(std::mt19937& rng)
{
    static const int counts[] = {0, 1, 1, 1, 2, 2};
    std::vector<Span> spans;
    for (int n = counts[rng() % 6]; n > 0; --n)
        spans.push_back(randomSpan(rng));
    return spans;
}

GameCase randomGame(std::mt19937& rng)
{
    GameCase g;
    g.source = static_cast<Source>(rng() % 3);
    g.invariant = static_cast<int32_t>(1 + rng() % 5);
    g.zone = randomSpan(rng);
    if (g.source == Source::invariant) {
        // The zone of a state lies within its invariant.
        g.zone.lo = std::min(g.zone.lo, g.invariant);
        if (g.zone.hi < 0 || g.zone.hi >= g.invariant) {
            g.zone.hi = g.invariant;
            g.zone.strictHi = false;
        }
        if (g.zone.hi == g.zone.lo)
            g.zone.strictLo = false;
    }
    // Half the sources start undecided everywhere.
    if (rng() % 2 == 0) {
        g.win = randomSpans(rng);
        g.lose = randomSpans(rng);
    }
    const int edges = static_cast<int>(1 + rng() % 3);
    for (int k = 0; k < edges; ++k) {
        EdgeCase e;
        e.controllable = rng() % 2 == 0;
        e.guard = static_cast<Guard>(rng() % 4);
        e.constant = static_cast<int32_t>(rng() % 6);
        if (e.guard == Guard::below && e.constant == 0)
            e.constant = 1;
        e.reset = rng() % 2 == 0;
        e.zone = randomSpan(rng);
        e.win = randomSpans(rng);
        e.lose = randomSpans(rng);
        g.edges.push_back(e);
    }
    return g;
}

// The step on points, for one instance.
struct Expected {
    Points win, lose;
    bool decided;
};

struct PointGame {
    const GameCase& g;
    Points zone, win0, lose0;
    std::vector<Points> targetZone, targetWin, targetLose;

    explicit PointGame(const GameCase& g) : g(g)
    {
        zone = ofSpans({g.zone});
        win0 = ofSpans(g.win) & zone;
        lose0 = (ofSpans(g.lose) & zone) - win0;
        for (const EdgeCase& e : g.edges) {
            const Points z = ofSpans({e.zone});
            targetZone.push_back(z);
            targetWin.push_back(ofSpans(e.win) & z);
            targetLose.push_back((ofSpans(e.lose) & z) - targetWin.back());
        }
    }

    bool canDelay() const { return g.source != Source::committed; }

    // Pred(t, X): the source's invariant and the guard hold, and the
    // transition (resetting x or not) lands in X.
    Points pred(size_t edge, const Points& x) const
    {
        const EdgeCase& e = g.edges[edge];
        return Points::where([&](int k) {
            return g.invariantHolds(k) && g.guardHolds(e, k) && (e.reset ? x.has(0) : x.has(k));
        });
    }
    // Where time cannot pass in X: on the invariant's bound when time may
    // pass, everywhere in the committed source.
    Points blocked(const Points& x) const
    {
        if (!canDelay())
            return x;
        if (g.source != Source::invariant)
            return {};
        return Points::where([&](int k) { return x.has(k) && k >= 2 * g.invariant; });
    }
    Points timeStep(const Points& main, const Points& avoid) const
    {
        const Points m = main & zone, a = avoid & zone;
        if (!canDelay())
            return (m - a) & zone;
        return Points::where([&](int k) {
            for (int w = k; w < points; ++w) {
                if (!zone.has(w) || a.has(w))
                    return false;
                if (m.has(w))
                    return true;
            }
            return false;
        });
    }

    // edgeOrder: the source's outgoing edges as the record lists them.
    Expected step(bool W, bool L, const std::vector<size_t>& edgeOrder) const
    {
        struct Side {
            Points main, avoid, good, bad;
        };
        Side win{win0, lose0, {}, {}}, lose{lose0, win0, {}, {}};
        for (size_t k : edgeOrder) {
            const bool controllable = g.edges[k].controllable;
            const auto edge = [&](Side& side, const Points& x, bool attacker, bool winSide) {
                const Points rest = targetZone[k] - x;
                if (attacker) {
                    Points p = pred(k, x);
                    if (winSide)
                        p = p - side.avoid;
                    side.main = side.main | p;
                    side.bad = side.bad | blocked(pred(k, rest));
                } else {
                    side.avoid = side.avoid | pred(k, rest);
                    side.good = side.good | blocked(pred(k, x));
                }
            };
            if (W)
                edge(win, targetWin[k], controllable, true);
            if (L)
                edge(lose, targetLose[k], !controllable, false);
        }
        if (W && !L) {
            win.bad = win.bad - win.main;
            win.avoid = win.avoid | win.bad;
            win.main = win.main | win.good;
        } else if (!W && L) {
            lose.avoid = lose.avoid - lose.main;
            lose.main = lose.main | lose.good;
            lose.bad = lose.bad - lose.main;
            lose.avoid = lose.avoid | lose.bad;
        } else {
            win.main = win.main - lose.main;
            lose.avoid = lose.avoid - lose.main;
            lose.good = lose.good - win.main;
            lose.main = lose.main | lose.good;
            lose.bad = lose.bad - lose.main;
            lose.avoid = lose.avoid | lose.bad;
            win.bad = win.bad - win.main;
            win.avoid = win.avoid | win.bad;
            win.good = win.good - lose.main;
            win.main = win.main | win.good;
        }
        Expected e{win0, lose0, false};
        const auto update = [&](Points& stored, const Points& main) {
            if ((main - stored).empty())
                return false;
            stored = main;
            return true;
        };
        bool changed = false;
        if (W)
            changed |= update(e.win, timeStep(win.main, win.avoid));
        if (L)
            changed |= update(e.lose, timeStep(lose.main, lose.avoid));
        if (changed)
            e.decided = W && L ? (zone - e.win - e.lose).empty() : (zone - (W ? e.win : e.lose)).empty();
        return e;
    }
};

struct Instance {
    const char* name;
    pipeline::Connectable* (*factory)(ComponentRegistry*);
    bool win, lose;
};

const Instance instances[] = {
    {"win", murn::newWinBackPropagationFilter, true, false},
    {"lose", murn::newLoseBackPropagationFilter, false, true},
    {"full", murn::newFullBackPropagationFilter, true, true},
};

// One put of the game's source into each of the three filters, checked
// against the step on points; what the cases reached is counted.
struct Reached {
    int decided = 0, grown = 0;
};

void expectThePointStep(const GameCase& g, const std::string& label, Reached& reached)
{
    CompiledGame game(g.xml());
    const PointGame oracle(g);
    for (const Instance& instance : instances) {
        GameSet gs(game);
        const std::vector<Span> zoneOf = {g.zone};
        Record* s = gs.record("S", gs.zone(zoneOf));
        *gs.set->winning(s) = gs.zone(g.win);
        gs.set->winning(s)->intersectWith(gs.zone(zoneOf));
        *gs.set->losing(s) = gs.zone(g.lose);
        gs.set->losing(s)->intersectWith(gs.zone(zoneOf));
        gs.set->losing(s)->subtractFed(*gs.set->winning(s));
        std::vector<Record*> targets;
        for (size_t k = 0; k < g.edges.size(); ++k) {
            const EdgeCase& e = g.edges[k];
            Record* t = gs.record("T" + std::to_string(k), gs.zone({e.zone}));
            *gs.set->winning(t) = gs.zone(e.win);
            gs.set->winning(t)->intersectWith(gs.zone({e.zone}));
            *gs.set->losing(t) = gs.zone(e.lose);
            gs.set->losing(t)->intersectWith(gs.zone({e.zone}));
            gs.set->losing(t)->subtractFed(*gs.set->winning(t));
            gs.set->addEdge(s, t, game.edge("S", k));
            targets.push_back(t);
        }
        std::vector<size_t> order;
        for (const murn::MurnStateSet::Edge* e = s->outgoing; e != nullptr; e = e->nextOut)
            order.push_back(
                static_cast<size_t>(std::find(targets.begin(), targets.end(), e->target) - targets.begin()));

        gs.propagate(instance.factory, s);

        const Expected want = oracle.step(instance.win, instance.lose, order);
        const Points gotWin = ofFed(*gs.set->winning(s), game), gotLose = ofFed(*gs.set->losing(s), game);
        const std::string where = std::string(instance.name) + " " + label + "\n" + g.xml();
        EXPECT_EQ(gotWin, want.win) << where << "\ngot " << gotWin.text() << "\nwant " << want.win.text();
        EXPECT_EQ(gotLose, want.lose) << where << "\ngot " << gotLose.text() << "\nwant " << want.lose.text();
        EXPECT_EQ(s->has(murn::MurnStateSet::decided), want.decided) << where;
        reached.decided += want.decided;
        reached.grown += want.win != oracle.win0 || want.lose != oracle.lose0;
        if (::testing::Test::HasFailure())
            return;
    }
}

TEST(BackPropagationOracle, OneStepGamesOfOneClock)
{
    std::mt19937 rng(75);
    Reached reached;
    for (int round = 0; round < 300 && !::testing::Test::HasFailure(); ++round)
        expectThePointStep(randomGame(rng), "round " + std::to_string(round), reached);
    // The random games reach the cases that matter.
    EXPECT_GT(reached.decided, 20);
    EXPECT_GT(reached.grown, 120);
}

// Where the step through an edge meets the source invariant's boundary in a
// single face or point, or misses it by an open end or by the source's
// zone, the forced parts there must be exactly as on the points: a cut at
// the boundary skipped where it is needed, or taken where it is not, shows.
TEST(BackPropagationOracle, StepsThatTouchOrMissTheInvariantBoundary)
{
    const Span all{0, -1};
    const auto upTo = [](int32_t hi, bool strict) { return Span{0, hi, false, strict}; };
    const Span point3{3, 3};
    struct Case {
        const char* name;
        Span zone;
        EdgeCase edge;
    };
    // S has x <= 3 throughout; each target is reached from every point.
    const Case cases[] = {
        // The guard x >= 3 meets the boundary x = 3 in one point.
        {"controller into losing at the face", upTo(3, false), {true, Guard::atLeast, 3, false, all, {}, {all}}},
        {"controller into winning at the face", upTo(3, false), {true, Guard::atLeast, 3, false, all, {all}, {}}},
        {"opponent into losing at the face", upTo(3, false), {false, Guard::atLeast, 3, true, all, {}, {all}}},
        {"opponent out of losing at the face", upTo(3, false), {false, Guard::atLeast, 3, true, all, {all}, {}}},
        {"opponent undecided at the face", upTo(3, false), {false, Guard::atLeast, 3, false, all, {}, {}}},
        {"the zone is the face", point3, {true, Guard::atLeast, 3, false, all, {}, {all}}},
        // x > 3 never holds in S; x <= 2 and x < 3 stop short of x = 3.
        {"a guard beyond the boundary", upTo(3, false), {true, Guard::above, 3, false, all, {}, {all}}},
        {"a guard short of the boundary", upTo(3, false), {false, Guard::atMost, 2, false, all, {all}, {}}},
        {"a guard open at the boundary", upTo(3, false), {true, Guard::below, 3, false, all, {}, {all}}},
        // The zone of S ends before the boundary, closed or open.
        {"a zone short of the boundary", upTo(2, false), {true, Guard::atLeast, 1, false, all, {}, {all}}},
        {"a zone open at the boundary", upTo(3, true), {false, Guard::atLeast, 1, false, all, {all}, {}}},
    };
    Reached reached;
    for (const Case& c : cases) {
        GameCase g;
        g.source = Source::invariant;
        g.invariant = 3;
        g.zone = c.zone;
        g.edges = {c.edge};
        expectThePointStep(g, c.name, reached);
        // The same with a second edge that never reaches the boundary ahead
        // of it, so that the two edges' records of the step differ.
        g.edges.insert(g.edges.begin(), EdgeCase{false, Guard::atMost, 1, true, all, {}, {}});
        expectThePointStep(g, std::string(c.name) + ", behind another edge", reached);
    }
    EXPECT_GT(reached.grown, 10);
}

} // namespace
