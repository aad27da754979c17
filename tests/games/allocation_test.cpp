// What the hot operations of the game search must not do: allocate on the
// general heap. Look-ups of the state set, the put and get of the waiting
// lists and the put of the back-propagation once warm.
#include "tests/games/game_fixture.h"
#include "tests/games/game_models.h"

#include <gtest/gtest.h>

#include <deque>

#include "dbm/alloc_counter.h"
#include "games/backward_filters.h"
#include "games/waiting_lists.h"
#include "storage/fischer.h"

namespace {

using namespace games_test;
using murn::MurnStateSet;
using murn::waitingkey_t;
namespace keys = pipeline::keys;

// Building the set may allocate freely; only the look-ups between the two readings of the heap
// counter are measured. They cover both outcomes, states that are found and states that are not.
TEST(GameAllocations, LookUpsAllocateNothing)
{
    const storage_test::Fischer fischer(4);
    auto set = std::make_shared<Set>(false);
    set->set(keys::SYSTEM, fischer.system().get());
    set->setAllocator(std::make_shared<base::DataAllocator>());
    set->setDiscreteStorage(storage::createDiscreteStorage(fischer.system(), 1));
    // A forward search of Fischer's protocol with the set as its store.
    std::vector<SymbolicState*> stored, next;
    // Taken from the front and extended at the back, so the search runs breadth first from the
    // initial state.
    std::deque<SymbolicState*> queue{fischer.initial()};
    while (!queue.empty()) {
        SymbolicState* s = queue.front();
        queue.pop_front();
        Record* r = nullptr;
        bool explore = false;
        set->insert(s, &r, &explore);
        // A state that need not be explored goes back to the pool here. The others stay alive in
        // stored, as they are looked up later.
        if (!explore) {
            s->recycle();
            continue;
        }
        set->releaseForwardKey(r);
        stored.push_back(s);
        fischer.successors(*s, next);
        queue.insert(queue.end(), next.begin(), next.end());
        next.clear();
    }
    // An assertion that ends the test, because the loop below indexes the first 50 stored states
    // and a tiny search would prove little.
    ASSERT_GT(set->size(), 100u);
    // States of a discrete part never stored: an integer value no state has.
    std::vector<SymbolicState*> strangers;
    for (size_t k = 0; k < 50; ++k) {
        SymbolicState* s = stored[k]->copy();
        s->integers[0] = 99;
        strangers.push_back(s);
    }
    // Read after the strangers are made, since copying states and growing the vector may use the
    // heap.
    const uint64_t before = dbm_test::heap_allocations();
    size_t found = 0;
    // The results are only summed inside the measured part, each look-up adding 0 or 1, and
    // checked after the counter has been compared.
    for (int round = 0; round < 3; ++round) {
        for (SymbolicState* s : stored)
            found += set->find(s) != nullptr;
        for (SymbolicState* s : strangers)
            found += set->find(s) != nullptr;
    }
    EXPECT_EQ(dbm_test::heap_allocations(), before);
    // With 200 explored states the sum must be 600: three hits for each of them and nothing from
    // the strangers.
    EXPECT_EQ(found, 3 * stored.size()) << "every explored state is covered by some record";
    for (SymbolicState* s : stored)
        s->recycle();
    for (SymbolicState* s : strangers)
        s->recycle();
}

TEST(GameAllocations, WarmListsPutAndGetWithoutAllocating)
{
    GameFixture f;
    std::vector<Record*> records;
    for (int k = 0; k < 6; ++k)
        records.push_back(f.store(k % 3, {0, 5}, k));
    int a = 0, b = 0, c = 0;
    // Each factory of both tables makes a list of its own, which starts cold and has to become
    // free of allocations by itself.
    for (const auto* table : {&murn::waitingListFactories, &murn::setWaitingListFactories})
        for (ComponentRegistry::Factory factory : *table) {
            std::unique_ptr<pipeline::Connectable> made(factory(nullptr));
            auto& list = dynamic_cast<murn::WaitingList&>(*made);
            list.set(keys::murn::MURNSTATESET, f.set.get());
            waitingkey_t key, out;
            // Room for the longest trail used, three entries, so that taking a key out need not
            // grow this one.
            out.transitions.reserve(3);
            // One round mixes 60 puts with a get after every third, 20 in all, then empties the
            // list. Nodes are thus reused both while the list fills and while it drains.
            const auto round = [&] {
                for (int k = 0; k < 60; ++k) {
                    Record* r = records[static_cast<size_t>(k) % records.size()];
                    // Steps of 5 over 6 records reach every record: k = 0, 5, 10, 15, 20, 25 mark
                    // records 0, 5, 4, 3, 2, 1 as changed. The flags are set afresh for each put,
                    // so nothing is left over from an earlier one.
                    r->flags = k % 5 == 0 ? MurnStateSet::inTable | MurnStateSet::changed : MurnStateSet::inTable;
                    key.key = r;
                    key.kind = k % 2;
                    key.transitions.assign({&a, &b, &c}); // within its capacity after the first round
                    // Cuts the trail to 0, 1, 2 or 3 entries in turn. Shrinking a vector keeps its
                    // capacity, so the next assign needs no memory.
                    key.transitions.resize(static_cast<size_t>(k % 4));
                    list.put(&key);
                    if (k % 3 == 2)
                        list.get(&out);
                }
                // Drained until get returns false, so that every round starts from an empty list.
                while (list.get(&out)) {
                }
            };
            // Warm: every node used has grown to the longest trail, which
            // takes a few rounds as nodes come off the free list in turn.
            int rounds = 0;
            // Stops at the first round that leaves the counter unchanged. If all ten allocate,
            // rounds ends at 10 and the check below fails.
            for (uint64_t before = 0; rounds < 10; ++rounds) {
                before = dbm_test::heap_allocations();
                round();
                if (dbm_test::heap_allocations() == before)
                    break;
            }
            EXPECT_LT(rounds, 10) << "the list keeps allocating";
            // Two further rounds are measured, because a single quiet one could be luck in the
            // order in which nodes were reused.
            const uint64_t before = dbm_test::heap_allocations();
            round();
            round();
            EXPECT_EQ(dbm_test::heap_allocations(), before);
        }
}

} // namespace

// A put of the back-propagation allocates nothing once warm: the record's
// federations are emptied before every put, so that every put evaluates,
// stores and queues the predecessors again.
TEST(GameAllocations, WarmBackPropagationAllocatesNothing)
{
    // A and C each have a controllable edge to G and an uncontrollable one to B, so winning and
    // losing parts both have a way back to them. Q leads to both and is the predecessor to be
    // queued.
    const std::string model = games_test::oneProcessModel(
        "<location id=\"a\"><name>A</name><label kind=\"invariant\">x &lt;= 5</label></location>"
        "<location id=\"g\"><name>G</name></location><location id=\"b\"><name>B</name></location>"
        "<location id=\"c\"><name>C</name><committed/></location><location id=\"q\"><name>Q</name></location>",
        "<transition><source ref=\"a\"/><target ref=\"g\"/><label kind=\"guard\">x &gt;= 2</label></transition>"
        "<transition controllable=\"false\"><source ref=\"a\"/><target ref=\"b\"/>"
        "<label kind=\"guard\">x &gt;= 4</label><label kind=\"assignment\">x := 0</label></transition>"
        "<transition><source ref=\"c\"/><target ref=\"g\"/><label kind=\"guard\">x &lt;= 3</label></transition>"
        "<transition controllable=\"false\"><source ref=\"c\"/><target ref=\"b\"/></transition>"
        "<transition><source ref=\"q\"/><target ref=\"a\"/></transition>"
        "<transition><source ref=\"q\"/><target ref=\"c\"/></transition>");
    games_test::CompiledGame game(model);
    games_test::GameSet gs(game);
    // The empty federation is built once, outside the measured part, and only assigned during the
    // replays.
    const dbm::fed_t all = gs.zone({{0, -1}}), none(game.dim());
    Record* a = gs.record("A", gs.zone({{0, 5}}));
    Record* c = gs.record("C", gs.zone({{0, 6}}));
    Record* g = gs.record("G", all);
    Record* b = gs.record("B", all);
    Record* q = gs.record("Q", all);
    *gs.set->winning(g) = gs.zone({{1, 3}});
    *gs.set->losing(b) = gs.zone({{0, 0}});
    // The number given to edge counts the transitions leaving that location in the order of the
    // model: A 0 leads to G and A 1 to B.
    gs.set->addEdge(a, g, game.edge("A", 0));
    gs.set->addEdge(a, b, game.edge("A", 1));
    gs.set->addEdge(c, g, game.edge("C", 0));
    gs.set->addEdge(c, b, game.edge("C", 1));
    gs.set->addEdge(q, a, game.edge("Q", 0));
    gs.set->addEdge(q, c, game.edge("Q", 1));
    // Within A's zone of 0 to 5 this holds only at x = 5. Of the records, only A is flagged for
    // it.
    const std::shared_ptr<Expression> goal = game.formula("x >= 5");
    a->flags |= MurnStateSet::winHolds;
    auto strategy = std::make_shared<games_test::RecordingStrategy>(gs.set, *game.system);
    // The strategy's own vector must not grow while the heap is watched. Clearing it after each
    // replay keeps this capacity, so it has to hold the moves of one replay only.
    strategy->moves.reserve(100000);

    // Counts the keys and drops them, so the sink itself needs no memory. The count is raised
    // before the comparison, which makes the answer true.
    struct Drop : pipeline::Sink<waitingkey_t> {
        bool put(waitingkey_t*) override { return ++count > 0; }
        uint64_t count = 0;
    } sink;
    // The three filters share the records, the strategy and the sink. The replays reset the
    // records, and the sink's count runs on, so only differences of it are used.
    for (auto factory :
         {murn::newWinBackPropagationFilter, murn::newLoseBackPropagationFilter, murn::newFullBackPropagationFilter}) {
        std::unique_ptr<pipeline::Connectable> made(factory(nullptr));
        auto& filter = dynamic_cast<murn::MurnBackwardFilter&>(*made);
        filter.connect(&sink);
        filter.set(keys::SYSTEM, game.system.get());
        filter.set(keys::murn::MURNSTATESET, gs.set.get());
        filter.set(keys::murn::MURNWIN, goal.get());
        filter.set(keys::murn::STORESTRATEGY, strategy.get());
        const auto replay = [&](int times) {
            for (int k = 0; k < times; ++k) {
                for (Record* r : {a, c}) {
                    *gs.set->winning(r) = none;
                    *gs.set->losing(r) = none;
                    // The outcome bits go together with the federations they describe; otherwise
                    // the record would not start from the same point as in the replay before.
                    r->flags &= ~MurnStateSet::decided;
                    const void* item = r;
                    filter.put(&item);
                    // Nothing takes Q's key out of a list here, so its flags are cleared by hand.
                    // This is done after each put, not each replay, so that C's put finds Q as
                    // unqueued as A's did.
                    q->flags &= ~(MurnStateSet::backwardPending | MurnStateSet::referenced);
                }
                strategy->moves.clear();
            }
        };
        const uint64_t start = sink.count;
        replay(10);
        // The ten replays before this line are the warm-up and also give the yardstick: 20 keys in
        // them would mean 2 per replay, and then exactly 2000 in the measured thousand.
        const uint64_t before = dbm_test::heap_allocations(), keys = sink.count, perReplay = (keys - start) / 10;
        replay(1000);
        EXPECT_EQ(dbm_test::heap_allocations(), before);
        EXPECT_GE(perReplay, 1u) << "some record grows and queues its predecessor";
        EXPECT_EQ(sink.count - keys, 1000 * perReplay);
        // The reset comes before the put, so the result of the last replay is still in place.
        // Either federation will do, as the filters differ in which one they fill.
        EXPECT_FALSE(gs.set->winning(a)->isEmpty() && gs.set->losing(a)->isEmpty());
    }
}
