// The grid shield's synthesis: the refinement against a naive fixpoint, the
// model errors of tiny models, and the shield of drift.xml.
#include "tests/strategy/shield/shield_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>

#include "strategy/shield/grid_sampling.h"
#include "system/evaluation_errors.h"

namespace {

using namespace shield_test;
using quenz::notEnabled;
using quenz::outOfBounds;
using quenz::SamplingOptions;

using Sets = std::vector<std::vector<std::vector<uint32_t>>>;

// A model whose urgent Decide offers n controllable choices (v = 1 ... n).
std::string choices(int n, bool urgent = true)
{
    // Choice k sets v to k and becomes action k - 1. All guards are true, so every choice is
    // enabled in each cell.
    std::string edges;
    for (int k = 1; k <= n; ++k)
        edges += choice("true", "v = " + std::to_string(k));
    return model("int v;", decide(edges, urgent));
}

// The greatest fixpoint, recomputed cell by cell on the current sets until
// nothing changes.
std::vector<uint64_t> naiveFixpoint(std::vector<uint64_t> s, const Sets& t, bool leavingIsSafe)
{
    // Sweeps in place until one changes nothing. This ends because an action is only ever removed:
    // keep starts empty and takes over just bits already set in s[c].
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t c = 0; c < s.size(); ++c) {
            if (s[c] == 0)
                continue;
            uint64_t keep = 0;
            for (size_t k = 0; k < t[c].size(); ++k) {
                // Action k stays if it was allowed and each of its successors is a cell that still
                // allows something. An empty set of successors therefore keeps it, and notEnabled
                // always removes it. The test v >= s.size() comes before s[v] so that an
                // outOfBounds marker counted as safe is not used as an index.
                bool ok = (s[c] >> k & 1) != 0;
                for (const uint32_t v : t[c][k])
                    ok = ok && v != notEnabled && (v != outOfBounds || leavingIsSafe) && (v >= s.size() || s[v] != 0);
                keep |= uint64_t{ok} << k;
            }
            changed |= keep != s[c];
            s[c] = keep;
        }
    }
    return s;
}

} // namespace

TEST(Refinement, TheThreeCellExample)
{
    ShieldModel m(choices(2), true);
    const auto g = m.game("acontrol: A[] v <= 1 {v[0, 3]}");
    quenz::Strategy s(g, nullptr, 2, 1u);
    // Bits 0 and 1 are the two actions. Cell 1 can reach the empty cell 2 with either action and
    // is emptied. Action 0 of cell 0 leads only to cell 1 and falls next, while action 1 stays in
    // cell 0, which leaves the mask 2.
    s.cells = {3, 3, 0};
    s.refine(quenz::TransitionTable(Sets{{{1}, {0}}, {{2}, {1, 2}}, {{0}, {0}}}), 1000000);
    EXPECT_EQ(s.cells, (std::vector<uint64_t>{2, 0, 0}));
    EXPECT_TRUE(s.converged);
    // One sweep empties cell 1 only and has not seen the fixpoint.
    quenz::Strategy once(g, nullptr, 2, 1u);
    once.cells = {3, 3, 0};
    once.refine(quenz::TransitionTable(Sets{{{1}, {0}}, {{2}, {1, 2}}, {{0}, {0}}}), 1);
    // Cell 0 still holds 3 after one sweep, as the loss of cell 1 has not been carried back to it.
    EXPECT_EQ(once.cells, (std::vector<uint64_t>{3, 0, 0}));
    EXPECT_FALSE(once.converged);
}

TEST(Refinement, ReachesTheGreatestFixpoint)
{
    // The seed is fixed so that a failing round can be run again with the same data.
    std::mt19937 rng(83);
    ShieldModel m(choices(4), true);
    for (int round = 0; round < 150; ++round) {
        const int n = std::uniform_int_distribution<int>(1, 30)(rng);
        // With width 1 the range 0 to n gives exactly n cells, matching the n rows of the random
        // table.
        const auto g = m.game("acontrol: A[] v <= 1 {v[0, " + std::to_string(n) + "]}");
        quenz::Strategy s(g, nullptr, 2, 1u);
        s.out_of_bounds_is_safe = round % 2 == 0;
        Sets t(static_cast<size_t>(n), std::vector<std::vector<uint32_t>>(4));
        for (auto& cell : t)
            for (auto& set : cell) {
                const int size = std::uniform_int_distribution<int>(0, 4)(rng);
                for (int i = 0; i < size; ++i) {
                    // Picks below n are cells, n stands for leaving the grid and n + 1 for an
                    // action that is not enabled, so both markers occur among the cells.
                    const int pick = std::uniform_int_distribution<int>(0, n + 1)(rng);
                    set.push_back(pick < n ? static_cast<uint32_t>(pick) : pick == n ? outOfBounds : notEnabled);
                }
                // The successors are brought into the form the sampling yields, sorted and without
                // duplicates.
                std::sort(set.begin(), set.end());
                set.erase(std::unique(set.begin(), set.end()), set.end());
            }
        for (int c = 0; c < n; ++c)
            s.cells.push_back(rng() % 4 == 0 ? 0 : rng() % 16);
        // This must come before refine, which overwrites s.cells, the starting point of both
        // computations.
        const std::vector<uint64_t> expected = naiveFixpoint(s.cells, t, s.out_of_bounds_is_safe);
        s.refine(quenz::TransitionTable(t), 1000000);
        EXPECT_EQ(s.cells, expected) << "round " << round;
        EXPECT_TRUE(s.converged);
    }
}

TEST(Synthesis, ModelErrors)
{
    // On the grid from 0 to 10 neither guard ever holds, so only the environment's edge can be
    // taken from Decide and no action is ever carried out.
    const std::string unguarded = model(
        "int v;", decide(choice("v &gt; 100", "v = 1") + choice("v &gt; 100", "v = 2") +
                         "<transition controllable=\"false\"><source ref=\"d\"/><target ref=\"m\"/></transition>"));
    struct Case {
        std::string model; // a file of tests/models/shield/ or a model text
        const char* query;
        SamplingOptions sampling;
        const char* error;
        bool withState = false; // the state's text follows the key
    };
    // The last sampling option decides about leaving the grid: in these rows 1 counts it as safe,
    // 2 as unsafe and 3 raises an error. For v == 5 only one cell is safe at first. There inc
    // leads to 6 or 7 and dec may lead to 4, so both actions fall and the initial state is lost.
    const std::vector<Case> cases = {
        {"drift.xml", "acontrol: A[] v > 100 {v[0, 10]}", {3, 1, 2}, "$not_satisifed_anywhere\n"},
        {"drift.xml", "acontrol: A[] v < 100 {v[0, 10]}", {3, 1, 1}, "$satisfied_everywhere\n"},
        // Leaving stays unsafe: there is something to enforce.
        {"drift.xml", "acontrol: A[] v < 100 {v[0, 10]}", {3, 1, 2}, ""},
        {"drift.xml", "acontrol: A[] v <= 9 {v[0, 3]}", {3, 1, 2}, "$initial_state_oob\n"},
        {"drift.xml", "acontrol: A[] v != 5 {v[0, 10]}", {3, 1, 2}, "$initial_state_unsafe\n"},
        // Safe at first, emptied by the refinement.
        {"drift.xml", "acontrol: A[] v == 5 {v[0, 10]}", {3, 20, 2}, "$initial_state_unsafe\n"},
        {"drift.xml", "acontrol: A[] v >= 0 && v <= 9 {v[0, 10]}", {3, 20, 3}, "$reached_oob\n", true},
        {"drift.xml", "acontrol: A[] v <= 9 {v[5, 5]}", {3, 1, 0}, "$upper_must_geq_lower\n"},
        {unguarded, "acontrol: A[] v <= 5 {v[0, 10]}", {3, 1, 2}, "$no_controllable_edge\n"},
        {choices(2, false), "acontrol: A[] v <= 1 {v[0, 3]}", {3, 1, 2}, "$controllable_delay_not_allowed\n", true},
    };
    for (const Case& c : cases) {
        // A model text contains a tag and a file name does not, so the first '<' tells the two
        // apart.
        const bool file = c.model.find('<') == std::string::npos;
        ShieldModel m(c.model, !file);
        // Stays empty when synthesis succeeds, which is what the row with the empty error expects.
        std::string error;
        try {
            m.synthesize(c.query, c.sampling);
        } catch (const CannotEvaluateExpression& e) {
            error = e.what();
        }
        if (c.withState)
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.query << ": " << error;
        else
            EXPECT_EQ(error, c.error) << c.query;
    }
}

// The count of actions is tested before anything is simulated (Decide is
// not urgent: any sampling step would be refused), and it is the real
// count, not its low 8 bits.
TEST(Synthesis, MoreThan64ActionsAreRefusedFirst)
{
    // The low 8 bits of 300 are 44, which would slip under the limit of 64; 65 is the first count
    // over it.
    for (const int n : {65, 300}) {
        ShieldModel m(choices(n, false), true);
        try {
            m.synthesize("acontrol: A[] v <= 1 {v[0, 3]}", {3, 1, 2});
            ADD_FAILURE() << n << " actions";
        } catch (const std::out_of_range& e) {
            // The text is that of std::bitset in libstdc++. It names position 64 for both counts,
            // the first index that does not fit.
            EXPECT_STREQ(e.what(), "bitset::set: __position (which is 64) >= _Nb (which is 64)") << n;
        }
    }
    ShieldModel m(choices(64, false), true);
    // Exactly 64 actions pass the count, so the run gets as far as sampling and fails there on the
    // Decide that is not urgent.
    EXPECT_THROW(m.synthesize("acontrol: A[] v <= 1 {v[0, 3]}", {3, 1, 2}), CannotEvaluateExpression);
}

TEST(Synthesis, TheShieldOfDrift)
{
    ShieldModel m("drift.xml");
    const auto s = m.synthesize("acontrol: A[] v >= 0 && v <= 9 {v[-2, 13]}", {3, 50, 2});
    EXPECT_TRUE(s->converged);
    EXPECT_FALSE(s->out_of_bounds_is_safe);
    ASSERT_EQ(s->cells.size(), 15u);
    for (int v = -2; v <= 12; ++v) {
        // From 0, dec may reach -1, so only inc is left. Up to 7 both stay within 0 to 9, as 7 + 2
        // = 9. From 8 on inc may reach 10, so only dec is left.
        const uint64_t expected = v < 0 || v > 9 ? 0 : v == 0 ? 1 : v <= 7 ? 3 : 2; // bit 0 inc, bit 1 dec
        EXPECT_EQ(s->cells[static_cast<size_t>(v + 2)], expected) << "v = " << v;
    }
}

TEST(Synthesis, WhatRaisesBetweenCellsEndsIt)
{
    ShieldModel m("drift.xml");
    int polls = 0;
    // Throws on the 20th call, after the 15 polls of the marking and during the 5th poll of the
    // table, so the exception has to pass out of the table's construction with its type unchanged.
    auto stop = [&] {
        if (++polls == 20)
            throw std::runtime_error("stopped");
    };
    EXPECT_THROW(quenz::synthesizeGridStrategy(*m.enforced("acontrol: A[] v >= 0 && v <= 9 {v[-2, 13]}"), m.system(),
                                               VerificationOptions{}, {3, 5, 2}, stop),
                 std::runtime_error);
    // The marking polls 15 times, the table the rest.
    EXPECT_EQ(polls, 20);
}
