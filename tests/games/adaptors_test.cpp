// The small game stages (a key back into a state, one successor per zone,
// progress per key) and the statistics of the set and the lists.
#include "tests/games/game_fixture.h"

#include <gtest/gtest.h>

#include <string>

#include "base/exceptions.h"
#include "engine/job.h"
#include "games/adaptors.h"
#include "games/waiting_lists.h"

namespace {

using namespace games_test;
using murn::waitingkey_t;
namespace keys = pipeline::keys;

// Records every successor it gets (its state, that state's zone and
// discrete part) and answers from a script, true past its end. The states
// are given back to the pool by the test.
class RecordingSink : public pipeline::Sink<Successor> {
public:
    // The zone and the discrete part are taken at the moment of the put, because the state behind
    // the pointer may be changed afterwards. The pointer itself is kept to compare identities.
    struct Seen {
        SymbolicState* state;
        dbm::fed_t zone;
        SymbolicState* copy;
    };

    explicit RecordingSink(System& system, std::vector<bool> answers = {}) : system(system), answers(answers) {}
    // Only the copies made in put belong to the sink. Recycling the received states too would give
    // them back twice, as the test does that itself.
    ~RecordingSink() override
    {
        for (Seen& s : seen)
            s.copy->recycle();
    }

    bool put(Successor* item) override
    {
        SymbolicState* copy = system.allocateState();
        item->state->copyDiscreteTo(*copy);
        seen.push_back({item->state, item->state->zone, copy});
        // The index of this call picks its scripted answer: with {false, true, true} the first put
        // returns false, and a fourth would return true.
        const size_t k = seen.size() - 1;
        return k < answers.size() ? answers[k] : true;
    }

    System& system;
    std::vector<bool> answers;
    std::vector<Seen> seen;
};

// Keeps the pointers as they come, without copying, so a test must look at a state before it
// recycles it. The answer can be switched between puts.
class StateSink : public pipeline::Sink<SymbolicState> {
public:
    bool put(SymbolicState* s) override
    {
        states.push_back(s);
        return answer;
    }
    std::vector<SymbolicState*> states;
    bool answer = true;
};

TEST(GameAdaptors, SerializerPassesZeroOrOneZoneUnchanged)
{
    GameFixture f;
    // An empty federation is the case a plain loop over the zones would drop: the stage still has
    // to pass the item on exactly once.
    for (const bool empty : {true, false}) {
        SymbolicState* s = f.state(1, {0, 5}, 3);
        if (empty)
            s->zone.makeEmpty();
        // This second handle shares the federation's record, so the check below fails if the stage
        // rebuilds the zone, even with the same points.
        const dbm::fed_t before = s->zone;
        murn::Serializer serializer;
        // The script says false because a stage that ignored the answer and returned true would
        // otherwise go unnoticed.
        RecordingSink sink(*f.shaped.system, {false});
        serializer.connect(&sink);
        Successor item{s, EdgeVector::empty(), nullptr};
        EXPECT_FALSE(serializer.put(&item)) << "the next stage's answer";
        ASSERT_EQ(sink.seen.size(), 1u);
        EXPECT_EQ(sink.seen[0].state, s);
        EXPECT_TRUE(sink.seen[0].zone.sharesRecordWith(before)) << "no copy";
    }
}

TEST(GameAdaptors, SerializerGivesOneSuccessorPerZone)
{
    GameFixture f;
    // The intervals 0 to 1, 3 to 4 and 6 to 7 leave gaps between them, so none covers another and
    // three zones remain.
    SymbolicState* s = f.state(2, {0, 1}, 4, 1);
    s->zone.addZone(f.zone({3, 4}).head()->zone);
    s->zone.addZone(f.zone({6, 7}).head()->zone);
    // A trail that is not empty, so that the comparison of attached below can tell a copied trail
    // from a missing one.
    s->attached = {s};
    // Read before the put, which leaves just the last of these zones in s.
    const std::vector<dbm::shared_dbm_t> zones = s->zone.zones();
    ASSERT_EQ(zones.size(), 3u);
    murn::Serializer serializer;
    // The false comes first on purpose: returning only the last answer would give true, and
    // stopping at the first false would deliver one successor instead of three.
    RecordingSink sink(*f.shaped.system, {false, true, true});
    serializer.connect(&sink);
    Successor item{s, EdgeVector::empty(), nullptr};
    EXPECT_FALSE(serializer.put(&item)) << "one answer was false";
    ASSERT_EQ(sink.seen.size(), 3u) << "every zone goes on";
    for (size_t k = 0; k < 3; ++k) {
        const RecordingSink::Seen& seen = sink.seen[k];
        EXPECT_EQ(seen.zone.size(), 1u);
        EXPECT_TRUE(samePoints(seen.zone, dbm::fed_t::fromZone(zones[k]))) << "list order, zone " << k;
        EXPECT_TRUE(seen.copy->discreteEquals(*s));
        EXPECT_EQ(seen.copy->metas, s->metas);
        EXPECT_EQ(seen.copy->attached, s->attached);
        // Compares each pair once: 1 with 0, then 2 with 0 and 1. A state used twice would lose
        // the zone it carried before.
        for (size_t j = 0; j < k; ++j)
            EXPECT_NE(seen.state, sink.seen[j].state);
    }
    EXPECT_EQ(sink.seen[2].state, s) << "the last zone in the incoming state";
    EXPECT_EQ(item.state, s);
    EXPECT_TRUE(samePoints(s->zone, dbm::fed_t::fromZone(zones[2])));
    // These two are the extra states the stage handed out; the third one is s itself.
    sink.seen[0].state->recycle();
    sink.seen[1].state->recycle();
}

TEST(GameAdaptors, AKeyBecomesTheStateOfItsRecord)
{
    GameFixture f;
    SymbolicState* stored = f.state(1, {2, 4}, 5, 3);
    stored->mark = 1;
    Record* r = f.insert(stored);
    murn::MurnKey2SymbolicState toState(f.set.get());
    toState.set(keys::SYSTEM, f.shaped.system.get());
    StateSink sink;
    toState.connect(&sink);
    int a = 0, b = 0;
    // The first round expects a trail of two. The second expects none, although the pooled state
    // may still carry the one left at the end of the first round, so the trail has to be
    // overwritten even by an empty one.
    for (const std::vector<const void*>& trail : {std::vector<const void*>{&a, &b}, std::vector<const void*>{}}) {
        waitingkey_t key{r, 1, trail};
        // True in the first round and false in the second, so a constant result of put fails one
        // of them.
        sink.answer = !trail.empty();
        EXPECT_EQ(toState.put(&key), sink.answer);
        ASSERT_FALSE(sink.states.empty());
        SymbolicState* s = sink.states.back();
        EXPECT_TRUE(s->discreteEquals(*stored));
        EXPECT_EQ(s->metas, stored->metas);
        EXPECT_TRUE(samePoints(s->zone, f.zone({2, 4})));
        EXPECT_EQ(s->mark, 1);
        EXPECT_EQ(s->storeSlot, -1);
        EXPECT_EQ(s->attached, trail);
        // A pooled state comes back as it was recycled: here with a trail.
        s->recycle();
        s->attached = {&a};
    }
    // The trail left by the last round points to the local a, so it is emptied before a goes out
    // of scope.
    for (SymbolicState* s : sink.states)
        s->attached.clear();
}

// Its progress is simply the number of steps taken. A reported failure becomes an exception, so it
// cannot pass silently.
class CountingJob : public AbstractJob {
public:
    using AbstractJob::AbstractJob;
    void restartProgress() override {}
    int64_t step() override { return ++steps; }
    void fail(const std::string& message) override { throw std::logic_error(message); }
    int steps = 0;
};

template <class T>
class ItemSink : public pipeline::Sink<T> {
public:
    bool put(T* item) override
    {
        items.push_back(item);
        // A filter that answered true by itself, without asking the next stage, would be noticed.
        return false;
    }
    std::vector<T*> items;
};

TEST(GameAdaptors, ProgressFiltersStepTheJobPerKey)
{
    // Owned by a shared_ptr because the filters turn the raw pointer they are given into shared
    // ownership; the last check of this test shows what happens otherwise.
    auto job = std::make_shared<CountingJob>(VRIX::property_t());
    JobProgressFilter<waitingkey_t> forward;
    JobProgressFilter<const void*> backward;
    ItemSink<waitingkey_t> keysOut;
    ItemSink<const void*> pointersOut;
    forward.connect(&keysOut);
    backward.connect(&pointersOut);
    forward.set(keys::JOB, job.get());
    backward.set(keys::JOB, job.get());
    waitingkey_t key;
    // The items of the backward filter are themselves pointers, so put gets the address of this
    // variable, and the sink must see that same address.
    const void* pointer = &key;
    EXPECT_FALSE(forward.put(&key));
    EXPECT_FALSE(backward.put(&pointer));
    EXPECT_EQ(job->steps, 2);
    EXPECT_EQ(keysOut.items, std::vector<waitingkey_t*>{&key});
    EXPECT_EQ(pointersOut.items, std::vector<const void**>{&pointer});
    // No shared_ptr owns this job, so the filter cannot obtain a shared pointer from it, and set
    // throws at once instead of the first put.
    CountingJob unshared{VRIX::property_t()};
    EXPECT_THROW(forward.set(keys::JOB, &unshared), std::bad_weak_ptr);
}

// The set publishes its size as statistic 1, the lists their load as 2.
TEST(GameTelemetry, IdsAndGroups)
{
    GameFixture f;
    auto collector = std::make_shared<DefaultTelemetryCollector>();
    // The order in which the collector is handed out fixes the order of the descriptors: the set,
    // the general list, the list of sets. The table of expected values relies on it.
    f.set->set(keys::TELEMETRY, collector.get());
    std::unique_ptr<pipeline::Connectable> general(murn::newDoubleWaitingList(nullptr));
    std::unique_ptr<pipeline::Connectable> sets(murn::newDoubleSetWaitingList(nullptr));
    general->set(keys::TELEMETRY, collector.get());
    general->set(keys::murn::MURNSTATESET, f.set.get());
    sets->set(keys::TELEMETRY, collector.get());
    Record* r = f.store(0, {0, 5});
    f.store(1, {0, 5});
    waitingkey_t key{r, 1, {}};
    // One put gives the first list a load of 1. The second list gets the same key twice and must
    // count 2, so the repeat is not merged.
    dynamic_cast<murn::WaitingList&>(*general).put(&key);
    dynamic_cast<murn::WaitingList&>(*sets).put(&key);
    dynamic_cast<murn::WaitingList&>(*sets).put(&key);

    const std::vector<StatisticDescriptor>& stats = collector->statistics();
    ASSERT_EQ(stats.size(), 3u);
    struct Expected {
        int32_t id;
        const char* group;
        const char* name;
        const char* unit;
        int32_t value;
    };
    // Both lists use id 2, so the group and the provider tell them apart, not the id. The size of
    // 2 comes from the two stores above.
    const Expected expected[] = {{1, "State set", "Size", "states", 2},
                                 {2, "Waiting set", "Load", "states", 1},
                                 {2, "POWaiting set", "Load", "sets", 2}};
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(expected[k].group);
        EXPECT_EQ(stats[k].id, expected[k].id);
        EXPECT_EQ(stats[k].group, expected[k].group);
        EXPECT_EQ(stats[k].name, expected[k].name);
        EXPECT_EQ(stats[k].unit, expected[k].unit);
        EXPECT_EQ(stats[k].provider->value(expected[k].id), expected[k].value);
        // The third id is the one of the other kind of statistic: 3 - 1 = 2 for the set, 3 - 2 = 1
        // for the lists. A provider must refuse it as it refuses 0 and 3.
        for (const int32_t other : {0, 3, 3 - expected[k].id}) {
            try {
                stats[k].provider->value(other);
                // This records a failure without throwing, so the remaining ids are still tried.
                ADD_FAILURE() << "no error for id " << other;
            } catch (const Bug& e) {
                EXPECT_EQ(std::string(e.what()), "Unknown statistics ID");
            }
        }
    }
}

} // namespace
