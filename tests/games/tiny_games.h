// Random untimed games and their solution by brute force, for property
// tests of the game solver (here and in the game checker's tests).
//
// A tiny game: one process P with 2 to 8 locations L0 (initial) .. Ln-1, no
// clocks, invariants or urgency, random controllable and uncontrollable
// edges (self-loops among them) and random sets of winning and losing
// locations. Time may always pass, and at one instant the environment
// moves first. So:
//   - reachability (until: avoid the losing locations until a winning one):
//     W is the least set holding the winning locations that are not losing,
//     and every location that is not losing, has a controllable edge into W
//     and no uncontrollable edge out of W (a self-loop counts as out of W
//     while its location is not in it). The game is won when L0 is in W.
//   - safety (weak until: avoid the losing locations for ever, or until a
//     winning one): Lose is the least set holding the losing locations and
//     every location that is not winning and has an uncontrollable edge into
//     Lose. The game is won when L0 is not in Lose.
//   - repeated reachability (Büchi: avoid the losing locations and visit a
//     winning one infinitely often): G starts as the winning locations that
//     are not losing; W is the least set of locations that are not losing,
//     have a controllable edge into G or W and no uncontrollable edge out of
//     G and W (a visit needs one step at least); G keeps what is in W, and
//     W is computed again until G no longer shrinks. Won when L0 is in W.
//   - cooperative (testing) games, where both players play for the
//     controller: reachability is the attractor of the game with every edge
//     controllable; safety is lost only in a losing location, since time may
//     always pass.
#pragma once

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace games_test {

struct TinyGame {
    struct Move {
        int from;
        int to;
        bool controllable;
    };

    int locations = 2;
    std::vector<Move> moves;
    std::vector<bool> win;
    std::vector<bool> lose;

    /// The model's XML.
    std::string xml() const
    {
        std::ostringstream os;
        os << "<?xml version=\"1.0\" encoding=\"utf-8\"?><nta><declaration></declaration><template><name>P</name>";
        for (int k = 0; k < locations; ++k)
            os << "<location id=\"l" << k << "\"><name>L" << k << "</name></location>";
        os << "<init ref=\"l0\"/>";
        for (const Move& m : moves)
            os << "<transition" << (m.controllable ? "" : " controllable=\"false\"") << "><source ref=\"l" << m.from
               << "\"/><target ref=\"l" << m.to << "\"/></transition>";
        os << "</template><system>system P;</system></nta>";
        return os.str();
    }
    /// The set as a condition: "(P.L1 || P.L3)", "false" when empty.
    static std::string condition(const std::vector<bool>& in)
    {
        std::string text;
        for (size_t k = 0; k < in.size(); ++k)
            if (in[k])
                text += (text.empty() ? "" : " || ") + std::string("P.L") + std::to_string(k);
        return text.empty() ? "false" : "(" + text + ")";
    }
    std::string untilQuery() const { return "control: A[ not " + condition(lose) + " U " + condition(win) + " ]"; }
    std::string weakQuery() const { return "control: A[ not " + condition(lose) + " W " + condition(win) + " ]"; }
    /// A readable form for failure messages.
    std::string text() const
    {
        std::ostringstream os;
        os << locations << " locations, win " << condition(win) << ", lose " << condition(lose) << ", edges";
        for (const Move& m : moves)
            os << " L" << m.from << (m.controllable ? "->" : "~>") << "L" << m.to;
        return os.str();
    }

    /// The least set X of locations that are not losing, have a
    /// controllable edge into targets or X and no uncontrollable edge out of
    /// them: from where the controller forces a visit to targets in one
    /// step at least.
    std::vector<bool> forcedInto(const std::vector<bool>& targets) const
    {
        std::vector<bool> in(static_cast<size_t>(locations), false);
        const auto target = [&](int k) { return targets[k] || in[k]; };
        for (bool grew = true; grew;) {
            grew = false;
            for (int k = 0; k < locations; ++k) {
                if (in[k] || lose[k])
                    continue;
                bool into = false, out = false;
                for (const Move& m : moves) {
                    if (m.from != k)
                        continue;
                    into |= m.controllable && target(m.to);
                    out |= !m.controllable && !target(m.to);
                }
                if (into && !out)
                    in[k] = grew = true;
            }
        }
        return in;
    }
    /// The winning locations that are not losing.
    std::vector<bool> goals() const
    {
        std::vector<bool> g(static_cast<size_t>(locations), false);
        for (int k = 0; k < locations; ++k)
            g[k] = win[k] && !lose[k];
        return g;
    }
    /// The locations from which the controller wins the reachability game.
    std::vector<bool> untilWinning() const
    {
        std::vector<bool> in = goals();
        const std::vector<bool> forced = forcedInto(in);
        for (int k = 0; k < locations; ++k)
            in[k] = in[k] || forced[k];
        return in;
    }
    /// The locations from which the environment wins the safety game.
    std::vector<bool> weakLosing() const
    {
        std::vector<bool> in = lose;
        for (bool grew = true; grew;) {
            grew = false;
            for (int k = 0; k < locations; ++k) {
                if (in[k] || win[k])
                    continue;
                for (const Move& m : moves)
                    if (m.from == k && !m.controllable && in[m.to]) {
                        in[k] = grew = true;
                        break;
                    }
            }
        }
        return in;
    }
    /// The locations from which the controller visits a winning location
    /// infinitely often, never visiting a losing one.
    std::vector<bool> buchiWinning() const
    {
        std::vector<bool> g = goals();
        for (;;) {
            const std::vector<bool> in = forcedInto(g);
            bool shrank = false;
            for (int k = 0; k < locations; ++k)
                if (g[k] && !in[k])
                    g[k] = false, shrank = true;
            if (!shrank)
                return in;
        }
    }
    /// The same game with every edge the controller's.
    TinyGame cooperative() const
    {
        TinyGame g = *this;
        for (Move& m : g.moves)
            m.controllable = true;
        return g;
    }
    std::string buchiQuery() const
    {
        return "control: A[] ((not " + condition(lose) + ") and A<> " + condition(win) + ")";
    }
    std::string cooperativeUntilQuery() const { return "E<> " + untilQuery(); }
    std::string cooperativeWeakQuery() const { return "E<> " + weakQuery(); }

    bool untilWon() const { return untilWinning()[0]; }
    bool weakWon() const { return !weakLosing()[0]; }
    bool buchiWon() const { return buchiWinning()[0]; }
    bool cooperativeUntilWon() const { return cooperative().untilWon(); }
    bool cooperativeWeakWon() const { return cooperative().weakWon(); }
};

/// A random tiny game: 2 to 8 locations, up to two edges per location of
/// either kind (self-loops as likely as any target), each location winning
/// or losing with probability 1/4.
inline TinyGame randomTinyGame(std::mt19937& rng)
{
    auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    TinyGame g;
    g.locations = 2 + pick(7);
    g.win.assign(static_cast<size_t>(g.locations), false);
    g.lose.assign(static_cast<size_t>(g.locations), false);
    for (int k = 0; k < g.locations; ++k) {
        g.win[k] = pick(4) == 0;
        g.lose[k] = pick(4) == 0;
        for (int e = pick(3); e > 0; --e)
            g.moves.push_back({k, pick(g.locations), pick(2) == 0});
    }
    return g;
}

} // namespace games_test
