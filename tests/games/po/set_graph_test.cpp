/*
 * Builds small observation-set graphs by hand and checks what the graph gives back: sets by mask,
 * groups, edges from both ends, flags and action lists. The states are interned in a store as
 * entries with a reference count, and the sets hold references to them. The size of the store
 * therefore shows whether destroying a set, or the whole graph, has let go of what it held.
 */
#include <gtest/gtest.h>

#include <forward_list>
#include <iterator>
#include <list>
#include <memory>

#include "games/murn_state_set.h"
#include "games/po/po_set_graph.h"
#include "po_fixture.h"
#include "storage/discrete_storage.h"

namespace po_test {
namespace {

using Graph = murn::POMurnSetGraph;
using SetNode = Graph::SetNode;

struct GraphFixture : POFixture {
    /// A set of two groups of the entries of the given states (all mask m).
    SetNode* twoGroups(int32_t m, int at)
    {
        Entry* a = store->intern(state(at, {0, 1}, 0, 0, m));
        Entry* b = store->intern(state(at, {1, 2}, 0, 0, m));
        Entry* c = store->intern(state(at, {2, 3}, 0, 0, m));
        SetNode* set = graph->createSet({{a, b}, {c}});
        // After these releases the set's own reference is the one left on each entry, which the
        // partition test relies on when it expects a count of 1.
        for (Entry* e : {a, b, c})
            store->release(e);
        return set;
    }
};

TEST(POSetGraph, RootAndSetsByMask)
{
    GraphFixture f;
    SetNode* root = f.graph->createRoot(f.state(0, {0, 0}, 0, 0, 5));
    EXPECT_EQ(f.graph->root(), root);
    EXPECT_TRUE(f.graph->isRoot(root));
    EXPECT_EQ(f.graph->observationMask(root), 5);
    SetNode* other = f.twoGroups(5, 1);
    SetNode* third = f.twoGroups(6, 2);
    EXPECT_FALSE(f.graph->isRoot(other));

    // The list starts with a set of another mask to show that collecting adds to it and does not
    // clear it. Mask 7 adds nothing; mask 5 puts root and other in front, so third ends up at
    // index 2.
    std::forward_list<SetNode*> found{third};
    f.graph->collectByMask(7, found);
    EXPECT_EQ(found, (std::forward_list<SetNode*>{third})) << "no set of the mask: the list is left";
    f.graph->collectByMask(5, found);
    EXPECT_EQ(std::distance(found.begin(), found.end()), 3);
    EXPECT_EQ(*std::next(found.begin(), 2), third);
}

TEST(POSetGraph, PartitionGivesTheGroupsAndTheirEntries)
{
    GraphFixture f;
    SetNode* set = f.twoGroups(1, 0);
    Graph::EntryLists parts;
    f.graph->partition(set, parts);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts.front().size(), 2u);
    EXPECT_EQ(parts.back().size(), 1u);
    EXPECT_EQ(parts.back().front(), f.store->find(f.state(0, {2, 3}, 0, 0, 1)));
    // The lists from partition borrow the entries, so they must not be used once the set is
    // destroyed.
    EXPECT_EQ(parts.front().front()->references, 1) << "the set holds one reference, partition none";
    EXPECT_EQ(f.store->size(), 3u);
}

TEST(POSetGraph, EdgesFlagsAndActionLists)
{
    GraphFixture f;
    SetNode* a = f.twoGroups(1, 0);
    SetNode* b = f.twoGroups(2, 1);
    Graph::Edge* delay = f.graph->addEdge(a, b, murn::delayEdge);
    Graph::Edge* act = f.graph->addEdge(a, b, 3);
    EXPECT_NE(delay, act);
    EXPECT_EQ(std::distance(f.graph->outgoingEdges(a).begin(), f.graph->outgoingEdges(a).end()), 2);
    // Incoming edges are kept newest first, so act, added second, comes before delay.
    EXPECT_EQ(f.graph->incomingEdges(b), (std::forward_list<Graph::Edge*>{act, delay}));
    EXPECT_EQ(act->action, 3);
    EXPECT_EQ(delay->source, a);
    EXPECT_EQ(delay->target, b);

    // Both keys carry the same set and differ in kind, 1 for forward and 0 for backward. The cast
    // is needed because the key type holds a state record pointer.
    murn::waitingkey_t forward{reinterpret_cast<murn::MurnStateSet::StateRecord*>(a), 1, {}};
    murn::waitingkey_t backward{reinterpret_cast<murn::MurnStateSet::StateRecord*>(a), 0, {}};
    EXPECT_EQ(f.graph->markQueued(forward), a);
    EXPECT_TRUE(f.graph->isQueued(forward));
    EXPECT_FALSE(f.graph->isQueued(backward));
    f.graph->markQueued(backward);
    f.graph->clearQueued(forward);
    // The whole flag word is compared, so this has to come before the winning flag is set on a.
    EXPECT_EQ(a->flags, Graph::backwardQueued);

    f.graph->setWinning(a);
    f.graph->setLosing(b);
    EXPECT_TRUE(f.graph->isWinning(a) && !f.graph->isLosing(a) && f.graph->isLosing(b) && !f.graph->isWinning(b));
    f.graph->addDeadlockActions(a, {murn::delayChoice, 4});
    // A later list goes in front of the earlier one, and each keeps its own order.
    f.graph->addDeadlockActions(a, {1, 2});
    EXPECT_EQ(f.graph->deadlockActions(a), (Graph::ActionList{1, 2, murn::delayChoice, 4}));
    f.graph->setWinningActions(a, {3, 0});
    // The argument is a's own list: setting it must not empty the list before it is read.
    f.graph->setWinningActions(a, f.graph->winningActions(a));
    EXPECT_EQ(f.graph->winningActions(a), (Graph::ActionList{3, 0}));
    f.graph->setSafeActions(b, {2});
    EXPECT_EQ(f.graph->safeActions(b), (Graph::ActionList{2}));
    f.graph->setWinningCover(a, b);
    EXPECT_EQ(a->winningCover, b);
}

TEST(POSetGraph, DestroyingASetLeavesNoEdgeToIt)
{
    GraphFixture f;
    SetNode* a = f.twoGroups(1, 0);
    SetNode* b = f.twoGroups(2, 1);
    SetNode* c = f.twoGroups(3, 2);
    f.graph->addEdge(a, b, 0);
    f.graph->addEdge(b, c, 1);
    // The self loop is both an outgoing and an incoming edge of b, so destroying b meets it from
    // two sides and must free it once.
    f.graph->addEdge(b, b, 2);
    f.graph->addEdge(c, a, 2);
    f.graph->destroySet(b);
    EXPECT_TRUE(f.graph->outgoingEdges(a).empty());
    EXPECT_TRUE(f.graph->incomingEdges(c).empty());
    EXPECT_EQ(f.graph->size(), 2u);
    // Three sets of three entries make 9; the 3 of b are gone.
    EXPECT_EQ(f.store->size(), 6u);
}

TEST(POSetGraph, DestroyingTheGraphAndTheListReleasesEveryEntry)
{
    GraphFixture f;
    SetNode* root = f.graph->createRoot(f.state(0, {0, 0}));
    SetNode* a = f.twoGroups(1, 1);
    f.graph->addEdge(root, a, 1);
    f.graph->addEdge(a, root, murn::delayEdge);
    f.graph->addDeadlockActions(a, {2});
    f.add(0, {0, 0}, {1, 2});
    f.add(2, {0, 4}, {murn::delayChoice});
    Graph::EntryLists parts;
    f.graph->partition(a, parts);
    f.list->insertEntry(parts.front().front());
    // The root gives one entry and a gives three. The first add has the root's state and shares
    // its entry, the second brings a fifth, and insertEntry reuses one of a's.
    ASSERT_EQ(f.store->size(), 5u);
    // Graph and list hold references to some of the same entries, so the store is empty only after
    // both are gone.
    f.graph.reset();
    f.list.reset();
    EXPECT_EQ(f.store->size(), 0u);
    EXPECT_EQ(f.store->discreteStorage()->footprint().liveEntries, 0u);
}

} // namespace
} // namespace po_test
