/*
 * Tests the stages of the game filter one at a time, with input made by hand. The partition stages
 * get their formulas from a job, take one state and are drained part by part; a part's counter
 * holds the mask of the formulas true in it, bit i for formula i. The action stages pass
 * successors on to a sink that records their actions, and call back to an owner that logs the
 * calls. The waiting list and the mask fork are run against a real passed/waiting list and two
 * counting sinks.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "engine/job.h"
#include "games/po/po_stages.h"
#include "po_fixture.h"
#include "system/clock_expressions.h"
#include "system/edge.h"

namespace po_test {
namespace {

using murn::POSuccessor;

/// x1 within a bound: "<= c" or "< c" (strict); at least c the other way.
std::shared_ptr<Expression> below(int32_t c, bool strict)
{
    return std::make_shared<SimpleConstraintExpr>(2, 0, dbm::make_bound(c, strict));
}
// A difference bound is an upper limit, so x1 >= c is written as 0 - x1 <= -c; atLeast(3) puts the
// bound -3 on the pair (0, 2).
std::shared_ptr<Expression> atLeast(int32_t c)
{
    return std::make_shared<SimpleConstraintExpr>(0, 2, dbm::make_bound(-c, false));
}

// A formula's position in the vector becomes its entry in the job, and so its bit in the mask.
// Just the compiled formula is given; the source expression stays empty.
std::shared_ptr<EntriesJob> jobOf(const std::vector<std::shared_ptr<Expression>>& formulas)
{
    auto job = std::make_shared<EntriesJob>();
    for (const auto& f : formulas)
        job->addProperty(VRIX::expression_t(), f);
    return job;
}

// An expected part: the range of x1, whether its upper end is left out, and the mask the state
// must carry. The upper end must be 0 or more when strictHi is set.
struct Part {
    Interval x;
    bool strictHi;
    int32_t mask;
};

/// The interval fixture zone with a strict upper end where asked.
dbm::fed_t zoneOf(const POFixture& f, Part p)
{
    dbm::fed_t z = f.zone({p.x.lo, -1});
    // A negative upper end means none, so the zone stays open above.
    if (p.x.hi >= 0)
        z.intersectWith(f.zone({0, p.x.hi}));
    if (p.strictHi) {
        // The fixture makes closed intervals, so a strict end is cut off as a single point: 0..2
        // without 2..2 leaves 0 <= x1 < 2.
        dbm::fed_t top = f.zone({p.x.hi, p.x.hi});
        z.subtractFed(top);
    }
    return z;
}

/// Drains a partition stage: the parts in the order get gives them, each
/// the expected interval within the state's zone z.
template <class Stage>
void expectParts(POFixture& f, Stage& stage, const std::vector<Part>& expected, const std::string& what,
                 const dbm::fed_t& z)
{
    EXPECT_EQ(stage.size(), expected.size()) << what;
    for (const Part& p : expected) {
        // The state handed to get starts at another location and with another zone than the one
        // put in, so the checks below can pass only if get has overwritten it.
        SymbolicState* d = f.state(2, {0, 0});
        ASSERT_TRUE(stage.get(d)) << what;
        EXPECT_EQ(d->getLocation(0), f.shaped.location(0, 1)) << what;
        EXPECT_EQ(d->counter, p.mask) << what << ": part " << p.x.lo << ".." << p.x.hi;
        dbm::fed_t want = zoneOf(f, p);
        // The expected interval speaks of x1 alone; the cut with z adds whatever the stage's input
        // says about the other clocks.
        want.intersectWith(z);
        // Compared as sets of points, so it does not matter into how many zones either side is
        // split.
        EXPECT_EQ(d->zone.relationBySubtraction(want), dbm::relation_equal)
            << what << ": part " << p.x.lo << ".." << p.x.hi << " mask " << p.mask;
    }
    EXPECT_FALSE(stage.get(f.state(0, {0, 0}))) << what;
}

TEST(POStages, PartitionFilterSplitsByTheFormulas)
{
    struct Case {
        std::string what;
        std::vector<std::shared_ptr<Expression>> formulas;
        std::vector<Part> parts;
    };
    // In the third case x1 in 0..5 falls into three parts: below 2 both formulas hold (mask 1 + 2
    // = 3), from 2 to below 4 only the second does (mask 2), and from 4 on neither (mask 0). The
    // order of the parts is checked too.
    const std::vector<Case> cases = {
        {"x < 2", {below(2, true)}, {{{0, 2}, true, 1}, {{2, 5}, false, 0}}},
        {"no formula holds", {atLeast(7)}, {{{0, 5}, false, 0}}},
        {"x < 2, x < 4: newest first",
         {below(2, true), below(4, true)},
         {{{2, 4}, true, 2}, {{0, 2}, true, 3}, {{4, 5}, false, 0}}},
        {"holds everywhere", {below(9, false)}, {{{0, 5}, false, 1}}},
    };
    for (const Case& c : cases) {
        POFixture f;
        auto job = jobOf(c.formulas);
        murn::POPartitionFilter stage;
        stage.set(pipeline::keys::JOB, job.get());
        // The state comes with mask 0x70, bits that belong to no formula here. They are missing
        // from the expected parts, so the stage must replace the old mask, not add to it.
        stage.put(f.unowned(1, {0, 5}, 0, 0, 0x70));
        expectParts(f, stage, c.parts, c.what, f.zone({0, 5}));
        stage.clear();
    }
}

// The mask is an int32_t with one bit per entry: 33 entries are refused as soon as the job is set,
// 32 still fit.
TEST(POStages, PartitionStagesRefuseMoreEntriesThanMaskBits)
{
    std::vector<std::shared_ptr<Expression>> many(33, below(1, false));
    auto job = jobOf(many);
    murn::POPartitionFilter partition;
    murn::PostDelayFilter postDelay;
    EXPECT_THROW(partition.set(pipeline::keys::JOB, job.get()), Bug);
    EXPECT_THROW(postDelay.set(pipeline::keys::JOB, job.get()), Bug);
    many.pop_back();
    auto fits = jobOf(many);
    EXPECT_NO_THROW(partition.set(pipeline::keys::JOB, fits.get()));
}

TEST(POStages, PostDelayFilterGivesTheKeptRegionThenEntryBoundaries)
{
    struct Case {
        std::string what;
        Interval before; // delayed, then bounded above when hi >= 0 (an invariant)
        int32_t bound;
        int32_t m0;
        std::vector<std::shared_ptr<Expression>> formulas;
        std::vector<Part> parts;
    };
    // The first part is the time spent with mask m0 unchanged; each further part is the point
    // where the mask first changes. From 0..1 with x1 >= 3, that is 0 <= x1 < 3 with mask 0, then
    // x1 = 3 with mask 1. In the last case x1 = 5 gives no part, since it is reached from mask 1
    // and not directly from m0.
    const std::vector<Case> cases = {
        {"entering x >= 3", {0, 1}, -1, 0, {atLeast(3)}, {{{0, 3}, true, 0}, {{3, 3}, false, 1}}},
        {"never leaving", {0, 1}, 2, 0, {atLeast(3)}, {{{0, 2}, false, 0}}},
        {"leaving x < 3", {0, 1}, -1, 1, {below(3, true)}, {{{0, 3}, true, 1}, {{3, 3}, false, 0}}},
        {"staying where x <= 9 holds", {0, 1}, 5, 1, {below(9, false)}, {{{0, 5}, false, 1}}},
        // Where both observations change at once the entry has both changes.
        {"entering two at once", {0, 1}, -1, 0, {atLeast(3), atLeast(3)}, {{{0, 3}, true, 0}, {{3, 3}, false, 3}}},
        {"leaving one and entering another at once",
         {0, 1},
         -1,
         1,
         {below(3, true), atLeast(3)},
         {{{0, 3}, true, 1}, {{3, 3}, false, 2}}},
        {"the later of two is entered from the first only",
         {0, 1},
         -1,
         0,
         {atLeast(3), atLeast(5)},
         {{{0, 3}, true, 0}, {{3, 3}, false, 1}}},
    };
    for (const Case& c : cases) {
        POFixture f;
        auto job = jobOf(c.formulas);
        murn::PostDelayFilter stage;
        stage.set(pipeline::keys::JOB, job.get());
        dbm::fed_t z = f.zone(c.before);
        z.delay();
        // The bound has to follow the delay, which would otherwise lift it again: 0..1 delayed is
        // x1 >= 0, and bound 2 cuts that to 0..2.
        if (c.bound >= 0)
            z.intersectWith(f.zone({0, c.bound}));
        Successor s{f.unowned(1, z, 0, 0, c.m0), EdgeVector(), nullptr};
        EXPECT_TRUE(stage.put(&s));
        // The stage takes the state out of the successor, so the sender must not use it after put.
        EXPECT_EQ(s.state, nullptr) << c.what;
        EXPECT_EQ(stage.getParts().size(), c.parts.size()) << c.what;
        expectParts(f, stage, c.parts, c.what, z);
    }
}

/// The owner interface of the action-filter stages, recording its calls.
class RecordingOwner : public murn::POActionFilterOwner {
public:
    RecordingOwner(murn::ChoiceList list, std::vector<int> always = {}) : list(std::move(list))
    {
        // The loop reads the member, because the parameter of the same name has already been moved
        // from. Negative values such as delayChoice are no actions and must not index the vector.
        for (int a : this->list)
            if (a >= 0)
                listed[static_cast<size_t>(a)] = true;
        for (int a : always)
            enabled[static_cast<size_t>(a)] = true;
    }
    const murn::ChoiceList& actions() const override { return list; }
    bool inList(int action) const override { return listed.at(static_cast<size_t>(action)); }
    bool alwaysEnabled(int action) const override { return enabled.at(static_cast<size_t>(action)); }
    int processSuccessor(const Successor* s) override
    {
        // A null successor is how a stage tells the owner that the current state is finished.
        calls.push_back(s == nullptr ? "end" : "successor");
        return 1;
    }
    int refineAfterDelay(const Successor* s) override
    {
        calls.push_back("refine " + std::to_string(s->transition[0]->getAction()));
        return 1;
    }

    murn::ChoiceList list;
    std::vector<bool> listed = std::vector<bool>(6, false);
    std::vector<bool> enabled = std::vector<bool>(6, false);
    std::vector<std::string> calls;
};

class CollectSink : public pipeline::Sink<Successor> {
public:
    bool put(Successor* s) override
    {
        // The value -9 records a successor without a transition, such as the marker that ends a
        // state.
        got.push_back(s->transition.isNull() || s->transition[0] == nullptr ? -9 : s->transition[0]->getAction());
        return true;
    }
    std::vector<int> got;
};

// Transitions of one edge each, controllable ones in arrays 0 to 3 and uncontrollable ones in 4 to
// 7. The second slot of each array stays null. The arrays point to edges inside the same object,
// so a copy would still refer to the original, and the object must outlive the vectors borrowed
// from it.
struct Edges {
    Edges()
    {
        for (int a = 0; a < 4; ++a) {
            controllable[a].setControllable(true);
            controllable[a].setAction(a);
            uncontrollable[a].setAction(a);
            arrays[a][0] = &controllable[a];
            arrays[a + 4][0] = &uncontrollable[a];
        }
    }
    EdgeVector c(int a) const { return EdgeVector::borrow(arrays[a]); }
    EdgeVector u(int a) const { return EdgeVector::borrow(arrays[a + 4]); }
    Edge controllable[4];
    Edge uncontrollable[4];
    const Edge* arrays[8][2] = {};
};

TEST(POStages, FilterActionsPassesTheChoicesAndEndsTheState)
{
    const Edges edges;
    struct Case {
        murn::ChoiceList list;
        std::vector<int> passed; // of c0 c1 c2 u2 and the end marker (-9)
    };
    // A plain list names the controllable actions that pass: {1, 3} lets c1 through and stops c0
    // and c2. With delayChoice in it the list names those that are stopped: {delayChoice, 1}
    // passes c0 and c2. The uncontrollable u2 passes in every row, even with an empty list.
    const std::vector<Case> cases = {
        {{1, 3}, {1, 2, -9}},
        {{murn::delayChoice, 1}, {0, 2, 2, -9}},
        {{murn::delayChoice}, {0, 1, 2, 2, -9}},
        {{}, {2, -9}},
    };
    for (const Case& c : cases) {
        RecordingOwner owner(c.list);
        murn::POFilterActions stage(&owner, true);
        CollectSink out;
        stage.connect(&out);
        POFixture f;
        SymbolicState* shared = f.state(0, {0, 1});
        for (EdgeVector t : {edges.c(0), edges.c(1), edges.c(2), edges.u(2)}) {
            Successor s{shared, t, nullptr};
            EXPECT_TRUE(stage.put(&s));
        }
        EXPECT_TRUE(owner.calls.empty());
        // An empty transition ends the state. It reaches the sink as -9, and only then does the
        // owner hear of it, with a null successor.
        Successor end{shared, EdgeVector::empty(), nullptr};
        stage.put(&end);
        EXPECT_EQ(out.got, c.passed);
        EXPECT_EQ(owner.calls, (std::vector<std::string>{"end"}));
    }
    RecordingOwner owner({});
    murn::POFilterActions unflagged(&owner, false);
    CollectSink out;
    unflagged.connect(&out);
    POFixture f;
    Successor s{f.state(0, {0, 1}), edges.c(1), nullptr};
    unflagged.put(&s);
    EXPECT_EQ(out.got, (std::vector<int>{1})) << "without the flag every transition passes";
}

// Of the six successors only c0 and c2 lead to a refinement. c1 is in the list but always enabled,
// c3 is not in the list, and the uncontrollable and the empty one ask for nothing. Nothing is
// passed on to the connected sink.
TEST(POStages, FilterActionsAfterDelayRefinesChoicesNotAlwaysEnabled)
{
    const Edges edges;
    RecordingOwner owner({0, 1, 2}, {1});
    murn::POFilterActionsAfterDelay stage(&owner, true);
    CollectSink out;
    stage.connect(&out);
    POFixture f;
    SymbolicState* shared = f.state(0, {0, 1});
    for (EdgeVector t : {edges.c(0), edges.c(1), edges.c(2), edges.c(3), edges.u(0), EdgeVector::empty()}) {
        Successor s{shared, t, nullptr};
        EXPECT_TRUE(stage.put(&s));
    }
    EXPECT_TRUE(out.got.empty());
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"refine 0", "refine 2"}));
    murn::POGoBackToActionFilter back(&owner);
    Successor s{shared, edges.c(3), nullptr};
    // This stage hands its successor straight to the owner's processSuccessor, without looking at
    // the list: action 3 is not in it.
    back.put(&s);
    EXPECT_EQ(owner.calls.back(), "successor");
}

TEST(POStages, AnUnnamedControllableEdgeIsABug)
{
    // The edge is controllable but was given no action, so it can't be matched against a list of
    // choices. The stage throws instead of letting it pass.
    Edge unnamed;
    unnamed.setControllable(true);
    const Edge* array[2] = {&unnamed, nullptr};
    RecordingOwner owner({murn::delayChoice});
    murn::POFilterActions stage(&owner, true);
    CollectSink out;
    stage.connect(&out);
    POFixture f;
    Successor s{f.state(0, {0, 1}), EdgeVector::borrow(array), nullptr};
    EXPECT_THROW(stage.put(&s), Bug);
}

TEST(POStages, SimpleDelayFilterLetsTimePass)
{
    POFixture f;
    murn::SimpleDelayFilter stage;
    CollectSink out;
    stage.connect(&out);
    Successor s{f.state(0, {0, 1}), EdgeVector::empty(), nullptr};
    stage.put(&s);
    EXPECT_EQ(out.got.size(), 1u);
    dbm::fed_t delayed = f.zone({0, 1});
    delayed.delay();
    // The stage changes the state it was given in place, so the result is read from s itself.
    EXPECT_EQ(s.state->zone.relationBySubtraction(delayed), dbm::relation_equal);
}

/// A passed/waiting list that counts its add calls.
class CountingList : public murn::POStatePWList {
public:
    Node* add(POSuccessor* s) override
    {
        ++adds;
        return murn::POStatePWList::add(s);
    }
    int adds = 0;
};

TEST(POStages, StateWaitingListAddsEachZoneAndQueuesReturnedNodes)
{
    POFixture f;
    auto list = std::make_shared<CountingList>();
    list->set(pipeline::keys::murn::POMURNSTATESTORAGE, f.store.get());
    list->set(pipeline::keys::SYSTEM, f.shaped.system.get());
    list->prepare();
    murn::POStateWaitingList waiting;
    waiting.set(pipeline::keys::murn::POMURNPWLIST, list.get());

    // A node that already knows action 1 on 3..4.
    {
        // This node goes into the list directly and not through the waiting list, so it isn't
        // queued. The counter then restarts, so that only the adds made by the waiting list are
        // counted.
        POSuccessor known{f.unowned(0, {3, 4}), {1}};
        ASSERT_NE(list->add(&known), nullptr);
        list->adds = 0;
    }
    dbm::fed_t three = f.zone({0, 1});
    three.unionWith(f.zone({3, 4}));
    three.unionWith(f.zone({6, 7}));
    // The gaps between the intervals keep the three zones from merging; the counts below depend on
    // there being three.
    ASSERT_EQ(three.size(), 3u);
    POSuccessor ps{f.unowned(0, three), {1}};
    EXPECT_TRUE(waiting.put(&ps));
    EXPECT_EQ(list->adds, 3);
    // Three zones are added but two nodes queued: 3..4 with action 1 is known already, so its add
    // returns no node to explore.
    EXPECT_EQ(waiting.size(), 2u);
    const void* got = nullptr;
    ASSERT_TRUE(waiting.get(&got));
    const auto* node = static_cast<const murn::POStatePWList::Node*>(got);
    EXPECT_EQ(node->flags & murn::POStatePWList::waiting, 0) << "taken out: no longer waiting";
    EXPECT_EQ(waiting.size(), 1u);

    // With removalMessage at its head the list withdraws action 1 rather than offering it, and the
    // node is left with no pending action.
    POSuccessor removal{f.unowned(0, {0, 0}), {murn::removalMessage, 1}};
    EXPECT_TRUE(waiting.put(&removal));
    EXPECT_TRUE(list->pendingActions(const_cast<murn::POStatePWList::Node*>(node)).empty());
    POSuccessor none{f.unowned(0, {0, 0}), {}};
    EXPECT_FALSE(waiting.put(&none));
    EXPECT_FALSE(waiting.put(nullptr));
    EXPECT_FALSE(waiting.push(nullptr));

    // The node known at the start plus 0..1 and 6..7: neither the removal nor the refused puts
    // have made a node.
    EXPECT_EQ(list->size(), 3u);
    // Reset also empties the list behind the queue, which releases its entries from the store, so
    // the next set starts with nothing left over.
    waiting.reset();
    EXPECT_EQ(waiting.size(), 0u);
    EXPECT_EQ(list->size(), 0u);
    EXPECT_EQ(f.store->size(), 0u);
    EXPECT_FALSE(waiting.get(&got));
}

TEST(POStages, PidCheckIsMaskEqualityAndTheForkRoutesByIt)
{
    POFixture f;
    int32_t mask = 5;
    // The check keeps a pointer to the mask, so a later change of the variable takes effect
    // without connecting anything again; the variable must outlive the check.
    murn::POPidCheck check(&mask);
    murn::POPidFork fork;

    class Count : public pipeline::Sink<POSuccessor> {
    public:
        bool put(POSuccessor*) override { return ++n, true; }
        int n = 0;
    } inside, outside;
    fork.connect(&check);
    fork.setThenSink(&inside);
    fork.setElseSink(&outside);
    POSuccessor same{f.state(0, {0, 1}, 0, 0, 5), {1}};
    POSuccessor overlapping{f.state(0, {0, 1}, 0, 0, 4), {1}};
    EXPECT_TRUE(check.put(&same));
    // Masks 4 and 5 share a bit, yet the check fails: it asks for equality, not for overlap.
    EXPECT_FALSE(check.put(&overlapping));
    fork.put(&same);
    fork.put(&overlapping);
    mask = 4;
    fork.put(&overlapping);
    // Inside gets the first state under mask 5 and the second once the mask is 4; outside got the
    // second while the mask was still 5.
    EXPECT_EQ(inside.n, 2);
    EXPECT_EQ(outside.n, 1);
}

} // namespace
} // namespace po_test
