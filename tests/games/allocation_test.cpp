// What the hot operations of the game search must not do: allocate on the
// general heap. Look-ups of the state set, and the put and get of the
// waiting lists once warm.
#include "tests/games/game_fixture.h"

#include <gtest/gtest.h>

#include <deque>

#include "dbm/alloc_counter.h"
#include "games/waiting_lists.h"
#include "storage/fischer.h"

namespace {

using namespace games_test;
using murn::MurnStateSet;
using murn::waitingkey_t;
namespace keys = pipeline::keys;

TEST(GameAllocations, LookUpsAllocateNothing)
{
    const storage_test::Fischer fischer(4);
    auto set = std::make_shared<Set>(false);
    set->set(keys::SYSTEM, fischer.system().get());
    set->setAllocator(std::make_shared<base::DataAllocator>());
    set->setDiscreteStorage(storage::createDiscreteStorage(fischer.system(), 1));
    // A forward search of Fischer's protocol with the set as its store.
    std::vector<SymbolicState*> stored, next;
    std::deque<SymbolicState*> queue{fischer.initial()};
    while (!queue.empty()) {
        SymbolicState* s = queue.front();
        queue.pop_front();
        Record* r = nullptr;
        bool explore = false;
        set->insert(s, &r, &explore);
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
    ASSERT_GT(set->size(), 100u);
    // States of a discrete part never stored: an integer value no state has.
    std::vector<SymbolicState*> strangers;
    for (size_t k = 0; k < 50; ++k) {
        SymbolicState* s = stored[k]->copy();
        s->integers[0] = 99;
        strangers.push_back(s);
    }
    const uint64_t before = dbm_test::heap_allocations();
    size_t found = 0;
    for (int round = 0; round < 3; ++round) {
        for (SymbolicState* s : stored)
            found += set->find(s) != nullptr;
        for (SymbolicState* s : strangers)
            found += set->find(s) != nullptr;
    }
    EXPECT_EQ(dbm_test::heap_allocations(), before);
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
    for (const auto* table : {&murn::waitingListFactories, &murn::setWaitingListFactories})
        for (ComponentRegistry::Factory factory : *table) {
            std::unique_ptr<pipeline::Connectable> made(factory(nullptr));
            auto& list = dynamic_cast<murn::WaitingList&>(*made);
            list.set(keys::murn::MURNSTATESET, f.set.get());
            waitingkey_t key, out;
            out.transitions.reserve(3);
            const auto round = [&] {
                for (int k = 0; k < 60; ++k) {
                    Record* r = records[static_cast<size_t>(k) % records.size()];
                    r->flags = k % 5 == 0 ? MurnStateSet::inTable | MurnStateSet::changed : MurnStateSet::inTable;
                    key.key = r;
                    key.kind = k % 2;
                    key.transitions.assign({&a, &b, &c}); // within its capacity after the first round
                    key.transitions.resize(static_cast<size_t>(k % 4));
                    list.put(&key);
                    if (k % 3 == 2)
                        list.get(&out);
                }
                while (list.get(&out)) {
                }
            };
            // Warm: every node used has grown to the longest trail, which
            // takes a few rounds as nodes come off the free list in turn.
            int rounds = 0;
            for (uint64_t before = 0; rounds < 10; ++rounds) {
                before = dbm_test::heap_allocations();
                round();
                if (dbm_test::heap_allocations() == before)
                    break;
            }
            EXPECT_LT(rounds, 10) << "the list keeps allocating";
            const uint64_t before = dbm_test::heap_allocations();
            round();
            round();
            EXPECT_EQ(dbm_test::heap_allocations(), before);
        }
}

} // namespace
