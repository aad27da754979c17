// Channels and the priority relation of System.

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/exceptions.h"
#include "system/system.h"

namespace {

// A System with n channels c1 .. cn.
std::unique_ptr<System> channels(int n)
{
    // Ids are given from 1 in call order, so c1 has id 1. Index 0 is the default level, which
    // makes n + 1 indexes for n channels.
    auto s = std::make_unique<System>();
    for (int k = 1; k <= n; ++k) s->addChannel(false, false, "c" + std::to_string(k));
    return s;
}

} // namespace

// The urgent count is kept apart from the channel count. clear resets both and the numbering, so z
// gets id 1 again.
TEST(ChannelLibrary, AddAndPrint)
{
    ChannelLibrary lib;
    EXPECT_EQ(lib.addChannel(true, true, "x"), 1);
    EXPECT_EQ(lib.getUrgentCount(), 1u);
    EXPECT_EQ(lib.addChannel(false, false, "y"), 2);
    EXPECT_EQ(lib.getUrgentCount(), 1u);
    EXPECT_TRUE(lib.getChannel(1).broadcast);
    EXPECT_EQ(lib.getChannel(2).name, "y");
    std::ostringstream os;
    lib.print(os);
    EXPECT_EQ(os.str(), "Number of channels: 2\n  x (true, 0)\n  y (false, 1)\n");
    lib.clear();
    EXPECT_EQ(lib.getChannelCount(), 0u);
    EXPECT_EQ(lib.getUrgentCount(), 0u);
    EXPECT_EQ(lib.addChannel(false, false, "z"), 1);
}

TEST(ChannelPriorities, CheckCases)
{
    using Pairs = std::vector<std::pair<int32_t, int32_t>>;
    struct Case {
        const char* name;
        int channels;
        Pairs before;  // (a, b): a has priority over b
        bool consistent;
        const char* message;
        bool total;
    };
    // Total does not mean that every pair is related: channels 1 and 2 may be equal if they stand
    // alike to the rest, as in "two equal over the default". In "chain", 0 is unrelated to both 3
    // and 1 although 3 is over 1, so it fits no level. A cycle shows up as an index over itself: 1
    // over 2 and 2 over 1 close to 1 over 1, hence "1 $and 1".
    const std::vector<Case> cases = {
        // c3 over c2 over c1 closes to c3 over c1; the default level 0 is
        // unrelated to all, so the order is not total.
        {"chain", 3, {{3, 2}, {2, 1}}, true, "", false},
        {"chain over the default", 3, {{3, 2}, {2, 1}, {1, 0}}, true, "", true},
        {"two equal over the default", 2, {{1, 0}, {2, 0}}, true, "", true},
        {"cycle", 3, {{1, 2}, {2, 1}}, false, "$Inconsistent_priorities_for_channels 1 $and 1", false},
        {"self", 2, {{2, 2}}, false, "$Inconsistent_priorities_for_channels 2 $and 2", false},
        {"cycle through the default", 2, {{0, 2}, {2, 1}, {1, 0}},
         false, "$Inconsistent_priorities_for_channels 0 $and 0", false},
        {"one level", 2, {}, true, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = channels(c.channels);
        for (auto [a, b] : c.before) s->addChannelPriority({a}, {b});
        std::string message;
        EXPECT_EQ(s->checkChannelPriorities(message), c.consistent);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(s->priorityOrderTotal, c.total);
    }
    auto s = channels(3);
    s->addChannelPriority({3}, {2});
    s->addChannelPriority({2}, {1});
    std::string message;
    // The check also closes the relation: 3 over 1 was not declared and follows from the two
    // pairs. The lookups below depend on that, so a failure stops the test here.
    ASSERT_TRUE(s->checkChannelPriorities(message));
    EXPECT_TRUE(s->hasPriorityOver(3, 1));
    EXPECT_FALSE(s->hasPriorityOver(1, 3));
    // With three channels, index 4 is out of range. A lookup answers false for it, while declaring
    // a priority with it throws Bug.
    EXPECT_FALSE(s->hasPriorityOver(4, 1));
    // Three channels and the default make a 4 by 4 relation with one bit for each pair, which fits
    // in one word.
    EXPECT_EQ(s->getChannelPriorities().size(), 1u);  // 16 bits
    EXPECT_THROW(s->addChannelPriority({4}, {1}), Bug);
}

TEST(ChannelPriorities, ListsAndGrouping)
{
    auto s = channels(4);
    // Each channel on the left goes over each on the right, so this declares 1 over 3 and 2 over
    // 3. The empty list in the next call declares nothing.
    s->addChannelPriority({1, 2}, {3});
    s->addChannelPriority({}, {4});
    for (int a = 0; a <= 4; ++a)
        for (int b = 0; b <= 4; ++b) EXPECT_EQ(s->hasPriorityOver(a, b), b == 3 && (a == 1 || a == 2)) << a << b;

    // Channel 1 over the default and the default over 2: the channels no
    // declaration mentions (3, 4) take the default's place.
    auto t = channels(4);
    t->addChannelPriority({1}, {0});
    t->addChannelPriority({0}, {2});
    // The flags run over indexes 0 to 4 and mark those the declarations name: 0, 1 and 2. Channels
    // 3 and 4 then share the relations of 0, below 1 and above 2, before the check has closed
    // anything.
    EXPECT_EQ(t->groupChannelPriorities({true, true, true, false, false}), 5u);
    for (int other : {3, 4}) {
        EXPECT_TRUE(t->hasPriorityOver(1, other));
        EXPECT_TRUE(t->hasPriorityOver(other, 2));
        EXPECT_FALSE(t->hasPriorityOver(other, 1));
    }
    std::string message;
    EXPECT_TRUE(t->checkChannelPriorities(message));
    // The levels are 1, then 0, 3 and 4 together, then 2. Without the grouping, 3 and 4 would be
    // unrelated to the rest and the order would not be total.
    EXPECT_TRUE(t->priorityOrderTotal);
}

// Compares the closure with a plain graph search on random relations. The seed is fixed, so the
// round number in a failure message is enough to find the case again.
TEST(ChannelPriorities, ClosureAgreesWithReachability)
{
    std::mt19937 rng(26);
    for (int round = 0; round < 2000; ++round) {
        // Eight channels give 9 indexes and 81 pairs, more bits than a 64-bit word holds, so the
        // larger rounds cover relations that span words.
        const int n = 1 + int(rng() % 8);  // channels; indexes 0..n
        const int size = n + 1;
        auto s = channels(n);
        std::vector<std::vector<bool>> edge(size_t(size), std::vector<bool>(size_t(size), false));
        // Each ordered pair, an index with itself included, is declared with a chance of 1/16 to
        // 4/16. Sparse rounds can stay consistent, dense ones tend to have cycles.
        const int density = 1 + int(rng() % 4);
        for (int a = 0; a < size; ++a)
            for (int b = 0; b < size; ++b)
                if (int(rng() % 16) < density) {
                    edge[a][b] = true;
                    s->addChannelPriority({a}, {b});
                }
        // Reachability by a search from every index, over paths of length >= 1.
        std::vector<std::vector<bool>> reach(size_t(size), std::vector<bool>(size_t(size), false));
        for (int from = 0; from < size; ++from) {
            // The search starts from the successors of from and not from the index itself, so
            // reach[from][from] becomes true only through a cycle.
            std::vector<int> stack;
            for (int b = 0; b < size; ++b)
                if (edge[from][b]) stack.push_back(b);
            while (!stack.empty()) {
                const int v = stack.back();
                stack.pop_back();
                // Ends the search on cycles and drops an index that was pushed more than once.
                if (reach[from][v]) continue;
                reach[from][v] = true;
                for (int b = 0; b < size; ++b)
                    if (edge[v][b]) stack.push_back(b);
            }
        }
        std::string expected;
        // Takes the first pair related both ways, row by row. That pair names one index twice: a
        // smaller j related both ways to i would lie on a cycle itself and would have been found
        // as an earlier i.
        for (int i = 0; i < size && expected.empty(); ++i)
            for (int j = 0; j < size && expected.empty(); ++j)
                if (reach[i][j] && reach[j][i])
                    expected = "$Inconsistent_priorities_for_channels " + std::to_string(i) + " $and " + std::to_string(j);

        std::string message;
        EXPECT_EQ(s->checkChannelPriorities(message), expected.empty()) << round;
        EXPECT_EQ(message, expected) << round;
        // Compared in inconsistent rounds too: the relation has to be fully closed even when the
        // check answers false.
        for (int a = 0; a < size; ++a)
            for (int b = 0; b < size; ++b) ASSERT_EQ(s->hasPriorityOver(a, b), reach[a][b]) << round << ": " << a << b;
    }
}
