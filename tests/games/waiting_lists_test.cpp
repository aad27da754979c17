// The game waiting lists: order of service, flag rewriting, and the keys
// they release to the state set when they drop them unserved.
#include "tests/games/game_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>

#include "games/waiting_lists.h"

namespace {

using namespace games_test;
using murn::MurnStateSet;
using murn::WaitingList;
using murn::waitingkey_t;
namespace keys = pipeline::keys;

// Short names for the flag bits, so that expected values can be built with |. The checks below
// compare the whole flags word, so a stray extra bit fails them as well as a missing one.
constexpr uint32_t F_IN = MurnStateSet::inTable, F_CHG = MurnStateSet::changed, F_EVAL = MurnStateSet::evaluate;

// Builds a list from a registry factory and hands its ownership to the caller. The factory returns
// the general Connectable, so a dynamic_cast finds the WaitingList in it. EXPECT is used because
// gtest's ASSERT macros need a function that returns void.
std::unique_ptr<WaitingList> make(ComponentRegistry::Factory factory)
{
    pipeline::Connectable* made = factory(nullptr);
    auto* list = dynamic_cast<WaitingList*>(made);
    EXPECT_NE(list, nullptr);
    return std::unique_ptr<WaitingList>(list);
}

// An order key and its value: "fwd" and "bwd" take a byte, "obj" an int.
struct OrderKey {
    const char* which;
    int value;
};

struct OrderCase {
    const char* name;
    ComponentRegistry::Factory factory;
    // Empty keeps the list's default orders.
    std::vector<OrderKey> orders;
    // Keys put, in order: f (forward) or b (backward) and a record name;
    // '*' marks the record changed before the put, '+' after it.
    const char* puts;
    // Record names in the order get returns them, joined by single spaces because the result is
    // compared as one string.
    const char* served;
    // The records whose flags end with changed turned into evaluate; the
    // others keep theirs.
    const char* marked;
};

// Splits at white space. An empty text gives no words, which is how a case says that no record is
// marked.
std::vector<std::string> words(const char* text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

TEST(GameWaitingLists, OrderOfService)
{
    using namespace murn;
    // Each row can be traced by hand. In the third, f3 is changed before its put and so goes
    // first; that counts as a forward turn, so the list moves on to b2 (the backward side is
    // last-in first-out), then f1, b1 and f2. In a row with '+' the mark comes after the put, so
    // it cannot affect the lane, only the flags seen when the key is served.
    const std::vector<OrderCase> cases = {
        {"mixed single list, default orders", newSingleWaitingList, {}, "f1 b1 f2 b2", "b2 b1 f1 f2", "b1 b2"},
        {"alternate, all first-in first-out", newAlternateWaitingList, {{"bwd", 0}}, "f1 b1 f2 b2", "f1 b1 f2 b2", ""},
        {"alternate exchanges also when an urgent key is served", newAlternateWaitingList, {}, "f1 b1 f2 b2 f3*",
         "f3 b2 f1 b1 f2", "b1 b2"},
        {"forward first", newDoubleWaitingList, {}, "f1 b1 f2 b2", "f1 f2 b2 b1", "b1 b2"},
        {"backward first", newBackwardFirstDoubleWaitingList, {}, "f1 b1 f2 b2", "b2 b1 f1 f2", "b1 b2"},
        {"changed records first, urgent forward before urgent backward", newBackwardFirstDoubleWaitingList, {},
         "f1 b1* f2* b2", "f2 b1 b2 f1", "b1 b2"},
        {"backward last-in first-out turns changed into evaluate", newDoubleWaitingList, {}, "b1+ b2+", "b2 b1",
         "b1 b2"},
        {"backward first-in first-out leaves the flags", newDoubleWaitingList, {{"bwd", 0}}, "b1+ b2+", "b1 b2", ""},
        {"forward code 2 is first-in first-out", newSingleWaitingList, {{"fwd", 2}}, "f1 f2 f3", "f1 f2 f3", ""},
        {"forward code 1 is last-in first-out", newSingleWaitingList, {{"fwd", 1}}, "f1 f2 f3", "f3 f2 f1", ""},
        {"backward code 2 is last-in first-out", newDoubleWaitingList, {{"bwd", 2}}, "b1 b2", "b2 b1", "b1 b2"},
        {"automatic ignores the explicit orders", newAutomaticSingleWaitingList, {{"fwd", 1}, {"bwd", 0}},
         "f1 f2 b1 b2", "b2 b1 f1 f2", "b1 b2"},
        {"automatic follows the objective", newAutomaticSingleWaitingList, {{"obj", 1}}, "f1 f2 b1 b2", "f1 f2 b1 b2",
         ""},
        {"only the automatic list follows the objective", newSingleWaitingList, {{"obj", 1}}, "f1 f2 b1 b2",
         "b2 b1 f1 f2", "b1 b2"},
        {"mixed single set list", newSingleSetWaitingList, {}, "f1 b1 f2 b2", "b2 b1 f1 f2", ""},
        {"set lists have no urgent lanes", newDoubleSetWaitingList, {}, "f1 b1* f2* b2", "f1 f2 b2 b1", ""},
        {"backward-first set list", newBackwardFirstDoubleSetWaitingList, {}, "f1 b1 f2 b2", "b2 b1 f1 f2", ""},
        {"alternate set list", newAlternateSetWaitingList, {{"bwd", 0}}, "f1 b1 f2 b2", "f1 b1 f2 b2", ""},
        {"automatic set list", newAutomaticSingleSetWaitingList, {{"fwd", 1}, {"obj", 1}}, "f1 f2 b1 b2",
         "f1 f2 b1 b2", ""},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the list so that the list is destroyed first, while the state set passed
        // to it still exists.
        GameFixture f;
        const std::unique_ptr<WaitingList> list = make(c.factory);
        list->set(keys::murn::MURNSTATESET, f.set.get());
        for (const OrderKey& o : c.orders) {
            // set takes an untyped address, so the value is kept in both widths and the address of
            // the one that fits the key is passed.
            uint8_t code = static_cast<uint8_t>(o.value);
            int32_t objective = o.value;
            const std::string which = o.which;
            if (which == "obj")
                list->set(keys::murn::MURNDEFAULTSEARCH, &objective);
            else
                list->set(which == "fwd" ? keys::murn::MURNFORWARDSEARCH : keys::murn::MURNBACKWARDSEARCH, &code);
        }
        std::map<std::string, Record*> records;
        std::map<Record*, std::string> names;
        // Flags of each record as they stood once its put was done, the reference for records that
        // are not marked.
        std::map<std::string, uint32_t> flagsPut;
        for (const std::string& w : words(c.puts)) {
            const bool changedBefore = w.find('*') != std::string::npos, changedAfter = w.find('+') != std::string::npos;
            // The number of records so far varies the arguments: the first record gets 0 and 0,
            // the fourth 0 and 3. The records must be distinct, since names is keyed by their
            // address.
            Record* r = f.store(static_cast<int>(records.size()) % 3, {0, 5}, static_cast<int32_t>(records.size()));
            records[w.substr(0, 2)] = r;
            names[r] = w.substr(0, 2);
            // Replaces whatever flags store left. This has to come before the put, because a list
            // with urgent lanes picks the lane by the changed bit at that moment.
            r->flags = F_IN | (changedBefore ? F_CHG : 0);
            waitingkey_t key{r, w[0] == 'f' ? 1 : 0, {}};
            list->put(&key);
            if (changedAfter)
                r->flags |= F_CHG;
            // Taken after the put and after a '+', so the final check shows only what later puts
            // and the gets did to the flags.
            flagsPut[w.substr(0, 2)] = r->flags;
        }
        EXPECT_EQ(list->size(), records.size());
        std::string served;
        waitingkey_t out;
        while (list->get(&out)) {
            // A record that was never put would add an empty name here, and the comparison of
            // served would then fail.
            served += (served.empty() ? "" : " ") + names[out.key];
            EXPECT_EQ(out.kind, names[out.key][0] == 'f' ? 1 : 0);
        }
        EXPECT_EQ(served, c.served);
        EXPECT_EQ(list->size(), 0u);
        const std::vector<std::string> marked = words(c.marked);
        for (const auto& [name, r] : records) {
            const bool mark = std::find(marked.begin(), marked.end(), name) != marked.end();
            // A marked record must end with exactly inTable and evaluate: changed has to be gone,
            // not merely joined by evaluate.
            EXPECT_EQ(r->flags, mark ? F_IN | F_EVAL : flagsPut[name]) << name;
        }
    }
}

TEST(GameWaitingLists, KeysAreCopiedInAndOut)
{
    GameFixture f;
    for (ComponentRegistry::Factory factory : murn::waitingListFactories) {
        const std::unique_ptr<WaitingList> list = make(factory);
        list->set(keys::murn::MURNSTATESET, f.set.get());
        Record* r = f.store(0, {0, 5});
        int a = 0, b = 0;
        waitingkey_t key{r, 1, {&a, &b}};
        list->put(&key);
        // The caller's key is altered while its copy waits. If the list shared the transitions or
        // the kind, get would return {&b} and 0 instead of {&a, &b} and 1.
        key.transitions.assign({&b});
        key.kind = 0;
        // Filled beforehand with a wrong kind and a longer vector, so that get must replace the
        // contents; appending or overwriting in place would leave extra elements.
        waitingkey_t out{nullptr, 7, {&a, &a, &a}};
        ASSERT_TRUE(list->get(&out));
        EXPECT_EQ(out.key, r);
        EXPECT_EQ(out.kind, 1);
        EXPECT_EQ(out.transitions, (std::vector<const void*>{&a, &b}));
    }
}

TEST(GameWaitingLists, GetOnAnEmptyListLeavesTheKeyAlone)
{
    GameFixture f;
    Record* r = f.store(0, {0, 5});
    int a = 0;
    for (const auto* table : {&murn::waitingListFactories, &murn::setWaitingListFactories})
        for (ComponentRegistry::Factory factory : *table) {
            const std::unique_ptr<WaitingList> list = make(factory);
            list->set(keys::murn::MURNSTATESET, f.set.get());
            // Recognisable values in each field, with a kind that is neither forward (1) nor
            // backward (0), so that a write by the failing get shows up.
            waitingkey_t out{r, 5, {&a}};
            EXPECT_FALSE(list->get(&out));
            EXPECT_EQ(out.key, r);
            EXPECT_EQ(out.kind, 5);
            EXPECT_EQ(out.transitions.size(), 1u);
        }
}

// A put that leaves count / 4 below the set's pendingFree drops every key of
// a record that left the table, releasing it (which frees the record).
TEST(GameWaitingLists, PruningOnPut)
{
    // The two sides of the threshold. The ninth put makes the count 9, and 9 / 4 is 2 in integers:
    // 2 is below 3, so three pending records cause a pruning, but not below 2, so two do not.
    for (const uint64_t waiting : {3u, 2u}) {
        SCOPED_TRACE(std::to_string(waiting) + " records out of the table");
        GameFixture f;
        const std::unique_ptr<WaitingList> list = make(murn::newDoubleWaitingList);
        auto* general = dynamic_cast<murn::GeneralWaitingList*>(list.get());
        list->set(keys::murn::MURNSTATESET, f.set.get());
        // Small records with their forward keys queued, then other keys up
        // to 8; the zone that absorbs the small ones.
        for (uint64_t k = 0; k < 8; ++k) {
            // The small zones are the single points 0, 1 and 2, all at location 0, where the later
            // zone from 0 to 9 covers them. The others are at location 1 and stay in the table.
            Record* r = k < waiting ? f.insert(f.state(0, {static_cast<int32_t>(k), static_cast<int32_t>(k)}))
                                    : f.insert(f.state(1, {0, 5}, static_cast<int32_t>(k)));
            waitingkey_t key{r, 1, {}};
            list->put(&key);
        }
        // Done only after the eight puts, so nothing is pending during them and the ninth put is
        // the first that can prune. The absorbed records stay allocated because their keys are
        // still queued.
        f.insert(f.state(0, {0, 9}));
        ASSERT_EQ(f.set->pendingFree(), waiting);
        ASSERT_EQ(list->size(), 8u);
        waitingkey_t ninth{f.insert(f.state(2, {0, 5})), 1, {}};
        list->put(&ninth);
        if (waiting == 3) {
            // Nine keys less the three of absorbed records.
            EXPECT_EQ(list->size(), 6u);
            EXPECT_EQ(f.set->pendingFree(), 0u) << "every dropped key was released";
            EXPECT_EQ(general->prunings(), 1u);
        } else {
            EXPECT_EQ(list->size(), 9u);
            EXPECT_EQ(f.set->pendingFree(), 2u);
            EXPECT_EQ(general->prunings(), 0u);
        }
        // The keys left are those of records in the table, in their order.
        waitingkey_t out;
        uint64_t served = 0;
        while (list->get(&out)) {
            // Without a pruning the two absorbed records are still served, so the flag is required
            // only in the other case.
            EXPECT_TRUE(waiting == 2 || out.key->has(F_IN));
            ++served;
        }
        EXPECT_EQ(served, waiting == 3 ? 6u : 9u);
    }
}

// clear and dropBackwardKeys release what they drop; set lists drop nothing.
TEST(GameWaitingLists, KeysDroppedUnservedAreReleased)
{
    for (ComponentRegistry::Factory factory : {murn::newSingleWaitingList, murn::newDoubleWaitingList}) {
        GameFixture f;
        const std::unique_ptr<WaitingList> list = make(factory);
        list->set(keys::murn::MURNSTATESET, f.set.get());
        Record* kept = f.insert(f.state(1, {0, 5})); // forward key, in the table
        Record* gone = f.insert(f.state(0, {1, 1})); // forward key, absorbed below
        Record* back = f.store(2, {0, 5});
        Record* urgent = f.store(2, {0, 5}, 1);
        // Makes the requests that the backward keys below stand for. Dropping those keys must take
        // the requests back, which is why the flags are later expected to be inTable alone.
        ASSERT_TRUE(f.set->requestBackward(back, false));
        ASSERT_TRUE(f.set->requestBackward(urgent, true));
        for (auto [r, kind] : {std::pair{kept, 1}, std::pair{gone, 1}, std::pair{back, 0}, std::pair{urgent, 0}}) {
            waitingkey_t key{r, kind, {}};
            list->put(&key);
        }
        // Covers the point 1 of gone, which leaves the table but stays pending because its forward
        // key is still queued.
        f.insert(f.state(0, {0, 5}));
        ASSERT_EQ(f.set->pendingFree(), 1u);

        const bool single = factory == murn::newSingleWaitingList;
        list->dropBackwardKeys();
        EXPECT_EQ(f.set->pendingFree(), single ? 0u : 1u)
            << "the single list drops forward keys of records gone, the double list keeps its forward list whole";
        EXPECT_EQ(back->flags, F_IN);
        EXPECT_EQ(urgent->flags, F_IN);
        // Of four keys both lists drop the two backward ones. The single list also drops the key
        // of gone, leaving 1; the double list still holds kept and gone, leaving 2.
        EXPECT_EQ(list->size(), single ? 1u : 2u);

        list->clear();
        EXPECT_EQ(list->size(), 0u);
        EXPECT_EQ(kept->flags, F_IN);
        // For the double list it is clear that releases gone; for the single list the count was
        // already 0.
        EXPECT_EQ(f.set->pendingFree(), 0u);
    }
    GameFixture f;
    const std::unique_ptr<WaitingList> list = make(murn::newDoubleSetWaitingList);
    // A backward key, so that dropBackwardKeys would have something to remove if set lists acted
    // on it.
    waitingkey_t key{f.store(0, {0, 5}), 0, {}};
    list->put(&key);
    list->dropBackwardKeys();
    list->clear();
    EXPECT_EQ(list->size(), 1u);
}

} // namespace
