// The partial-observability game filter and its back-propagation: the
// verdict of one set from its successors, the predecessors it queues, the
// answers of the filter in both modes, its errors and its stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "games/po/po_back_propagate.h"
#include "games/po/po_local_reachability.h"
#include "po_fixture.h"
#include "po_solver_harness.h"

namespace po_test {
namespace {

namespace keys = pipeline::keys;
using Graph = murn::POMurnSetGraph;
using SetNode = Graph::SetNode;

/// Records the keys it receives.
struct KeySink : pipeline::Sink<murn::waitingkey_t> {
    bool put(murn::waitingkey_t* key) override
    {
        // The key's pointer field carries the set node itself under another type, so it is cast
        // back before the key is recorded; markQueued in the tests below needs the opposite cast.
        got.push_back({reinterpret_cast<SetNode*>(key->key), key->kind});
        return true;
    }
    std::vector<std::pair<SetNode*, int32_t>> got;
};

// Drives the back-propagation filter alone, with no search around it: a test builds sets and edges
// in the graph by hand, puts one set into the filter and reads the flags on the graph and the keys
// in the sink.
struct BackPropagation : POFixture {
    BackPropagation()
    {
        filter.set(keys::murn::POMURNSETGRAPH, graph.get());
        filter.set(keys::SYSTEM, shaped.system.get());
        filter.connect(&sink);
        filter.prepare();
    }
    /// A new set of one state ('W' winning, 'L' losing, '?' neither).
    SetNode* newSet(char verdict = '?')
    {
        // The zone is the single point x1 == next, so each call interns a different state (x1 = 0,
        // then 1, ...) and two sets of one test never share a state.
        Entry* e = store->intern(state(0, {next, next}));
        ++next;
        SetNode* s = graph->createSet({{e}});
        // Gives back the reference taken by intern; from here on the test holds the state only
        // through the set.
        store->release(e);
        if (verdict == 'W')
            graph->setWinning(s);
        if (verdict == 'L')
            graph->setLosing(s);
        return s;
    }
    void propagate(SetNode* s)
    {
        // The filter takes items as pointers to an untyped set pointer, hence the local variable
        // whose address is passed.
        const void* item = s;
        EXPECT_TRUE(filter.put(&item));
    }
    // The order within an action list is not part of what is tested, so lists are compared in
    // ascending order, with the delay (-1) first.
    static std::vector<int> sorted(const Graph::ActionList& l)
    {
        std::vector<int> v(l.begin(), l.end());
        std::sort(v.begin(), v.end());
        return v;
    }

    murn::POBackPropagateFilter filter;
    KeySink sink;
    int32_t next = 0;
};

TEST(POBackPropagate, TheVerdictOfASetFromItsSuccessors)
{
    struct Case {
        const char* what;
        std::vector<std::pair<int, char>> edges; // action (-1 delay), target verdict
        char verdict;
        std::vector<int> winning;
        std::vector<int> safe;
    };
    // An action wins when all its targets are winning, and one winning action wins the set; the
    // set is lost when every action, delay included, has a losing target. In the second row action
    // 0 leads only to W, so the set wins by {0} although action 1 has a losing target. Without
    // edges the set stays undecided, not lost. Safe actions are expected only on won sets: the
    // last row lists none, though action 1 has no losing target.
    const std::vector<Case> cases = {
        {"no edges", {}, '?', {}, {}},
        {"one all-winning action suffices", {{0, 'W'}, {1, '?'}, {1, 'L'}}, 'W', {0}, {0}},
        {"two winning actions", {{0, 'W'}, {-1, 'W'}, {2, 'L'}}, 'W', {-1, 0}, {-1, 0}},
        {"one target of two not winning", {{0, 'W'}, {0, '?'}}, '?', {}, {}},
        {"one target of two losing", {{0, 'W'}, {0, 'L'}}, 'L', {}, {}},
        {"every action some-losing", {{0, 'L'}, {-1, 'L'}, {-1, '?'}, {3, 'L'}}, 'L', {}, {}},
        {"an action without losing target", {{0, 'L'}, {1, '?'}}, '?', {}, {}},
    };
    for (const Case& c : cases) {
        BackPropagation f;
        SetNode* s = f.newSet();
        SetNode* p = f.newSet();
        // The undecided p is the only predecessor of s, so the number of keys in the sink shows
        // whether s passed its verdict on.
        f.graph->addEdge(p, s, 0);
        for (const auto& [action, verdict] : c.edges)
            f.graph->addEdge(s, f.newSet(verdict), action);
        f.propagate(s);
        // 'B' matches no row, so a set flagged both winning and losing fails the comparison
        // instead of passing as one of the two.
        const char got = f.graph->isWinning(s) ? (f.graph->isLosing(s) ? 'B' : 'W') : f.graph->isLosing(s) ? 'L' : '?';
        EXPECT_EQ(got, c.verdict) << c.what;
        EXPECT_EQ(BackPropagation::sorted(f.graph->winningActions(s)), c.winning) << c.what;
        EXPECT_EQ(BackPropagation::sorted(f.graph->safeActions(s)), c.safe) << c.what;
        // Only a decided set tells its undecided predecessor.
        EXPECT_EQ(f.sink.got.size(), c.verdict == '?' ? 0u : 1u) << c.what;
        // The scratch is neutral again: the same set gives the same verdict.
        f.sink.got.clear();
        f.propagate(s);
        EXPECT_EQ(BackPropagation::sorted(f.graph->winningActions(s)), c.winning) << c.what << ", again";
    }
}

TEST(POBackPropagate, OnlyUndecidedPredecessorsNotQueuedYetAreSent)
{
    BackPropagation f;
    SetNode* s = f.newSet();
    // Action 2 leads only to a winning set, so s is decided by the put and has news for its
    // predecessors.
    f.graph->addEdge(s, f.newSet('W'), 2);
    SetNode* open = f.newSet();
    SetNode* queued = f.newSet();
    SetNode* queuedForward = f.newSet();
    SetNode* won = f.newSet('W');
    SetNode* lost = f.newSet('L');
    for (SetNode* p : {open, queued, queuedForward, won, lost})
        f.graph->addEdge(p, s, 1);
    // A backward key (kind 0) already waiting makes a second one needless. The forward key (kind
    // 1) of the next line does not count as one, so queuedForward is still expected in the sink.
    f.graph->markQueued(murn::waitingkey_t{reinterpret_cast<murn::MurnStateSet::StateRecord*>(queued), 0, {}});
    f.graph->markQueued(murn::waitingkey_t{reinterpret_cast<murn::MurnStateSet::StateRecord*>(queuedForward), 1, {}});
    f.propagate(s);
    ASSERT_TRUE(f.graph->isWinning(s));
    std::vector<SetNode*> sent;
    for (const auto& [set, kind] : f.sink.got) {
        EXPECT_EQ(kind, 0);
        sent.push_back(set);
    }
    // The order in which predecessors are sent is left open, so both lists are sorted by address
    // before comparing.
    std::sort(sent.begin(), sent.end());
    std::vector<SetNode*> expected{open, queuedForward};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sent, expected);
}

TEST(POBackPropagate, AnEdgeActionOutsideTheActionsIsABug)
{
    BackPropagation f;
    SetNode* s = f.newSet();
    // The fixture's system has six actions, 0 to 5, so 6 is the first index out of range.
    f.graph->addEdge(s, f.newSet('W'), 6);
    const void* item = s;
    EXPECT_THROW(f.filter.put(&item), Bug);
    // Clearing must work after a put that ended in an exception, and once more when there is
    // nothing left to clear.
    f.filter.clear();
    f.filter.clear();
}

// The set waiting list of the tests: checks that the passed/waiting list
// of the local exploration is empty whenever a key is handed out, and marks
// the initial set losing when a backward key of it comes out that will make
// it winning (while markRootLosing is set).
struct CheckingList : murn::SingleSetWaitingList {
    CheckingList() : SingleSetWaitingList(true) {}
    bool put(murn::waitingkey_t* key) override
    {
        // The first key ever put belongs to the initial set, which is how the list learns its
        // root.
        if (root == nullptr)
            root = reinterpret_cast<SetNode*>(key->key);
        return SingleSetWaitingList::put(key);
    }
    bool get(murn::waitingkey_t* out) override
    {
        if (!SingleSetWaitingList::get(out))
            return false;
        ++handedOut;
        if (passedWaiting != nullptr && passedWaiting->size() != 0)
            ++notEmpty;
        // All targets winning means that the propagation about to handle this key will make the
        // root winning. Setting the losing flag directly beforehand leaves the root with both
        // flags.
        if (markRootLosing && out->kind == 0 && reinterpret_cast<SetNode*>(out->key) == root &&
            std::all_of(root->outgoing.begin(), root->outgoing.end(),
                        [](const Graph::Edge& e) { return (e.target->flags & Graph::winning) != 0; }))
            root->flags |= Graph::losing;
        return true;
    }
    SetNode* root = nullptr;
    // Static because the list is created through the factory below and the tests never hold the
    // instance; the values outlive a run, so each run has to set and reset them.
    static inline const murn::POStatePWList* passedWaiting = nullptr;
    static inline bool markRootLosing = false;
    static inline int handedOut = 0;
    static inline int notEmpty = 0;
};

pipeline::Connectable* newCheckingList(ComponentRegistry*) { return new CheckingList; }

TEST(POMurnFilter, TheAnswerOfBothModes)
{
    struct Case {
        const char* query;
        bool rootLosing; // marked losing at its first backward key
        int normal;
        int safety;
    };
    // Normal mode answers 1 when the initial set is winning, safety mode answers 1 unless it is
    // losing. An undecided root therefore gives 0 and 1, and a root with both flags gives 1 and 0,
    // so these two rows tell the modes apart where the plain win cannot.
    const std::vector<Case> cases = {
        // The list runs dry with the initial set undecided.
        {"{ P.Start } control: A<> P.Goal", false, 0, 1},
        {"{ P.L1, P.L2 } control: A<> P.Goal", false, 1, 1},
        // The initial set both winning and losing.
        {"{ P.L1, P.L2 } control: A<> P.Goal", true, 1, 0},
    };
    for (const Case& c : cases) {
        for (int safety : {0, 1}) {
            SCOPED_TRACE(std::string(c.query) + (safety != 0 ? ", safety" : ""));
            POSolver s("po/h.xml");
            s.setListFactory = newCheckingList;
            CheckingList::markRootLosing = c.rootLosing;
            CheckingList::handedOut = CheckingList::notEmpty = 0;
            auto job = s.poJob(c.query);
            ASSERT_TRUE(job);
            // Hooked in before the search starts, so that even the first key handed out is checked
            // against the passed/waiting list.
            s.beforePut = [](murn::POMurnFilter& f) {
                CheckingList::passedWaiting = f.getLocalReachability()->passedWaiting().get();
            };
            const int answer = s.solvePO(job, nullptr, [&](murn::POMurnFilter& f) {
                // Holds for the first row only; a run that finds the root winning may end with
                // keys still waiting.
                if (!c.rootLosing && c.normal == 0) {
                    EXPECT_EQ(f.getWaitingList()->size(), 0u) << "the search ends when the list is empty";
                }
            }, safety);
            EXPECT_EQ(answer, safety != 0 ? c.safety : c.normal);
            EXPECT_GT(CheckingList::handedOut, 1);
            EXPECT_EQ(CheckingList::notEmpty, 0) << "the passed/waiting list holds the states of one set only";
            EXPECT_EQ(job->steps, CheckingList::handedOut) << "one step per key";
            // The pointer belongs to this run's filter and must not be seen by the next run's
            // list.
            CheckingList::passedWaiting = nullptr;
            CheckingList::markRootLosing = false;
        }
    }
}

TEST(POMurnFilter, AnInitialZoneCutByTheObservationsIsAnError)
{
    POSolver s("po/h.xml");
    auto job = s.poJob("{ x >= 1 } control: A<> P.Goal");
    ASSERT_TRUE(job);
    SymbolicState* initial = s.system().getInitialState();
    // Clocks start at 0, and letting time pass stretches the zone across x = 1, so part of it
    // satisfies x >= 1 and part does not.
    initial->delay();
    try {
        s.solvePO(job, nullptr, {}, -1, initial);
        ADD_FAILURE() << "no error";
    } catch (const LogicError& e) {
        EXPECT_STREQ(e.what(), "The initial state is not inside one observation");
    }
}

TEST(POMurnFilter, AStopAtAnyStepEndsTheSearch)
{
    const std::string query = "{ P.L1, P.L2 } control: A<> P.Goal";
    int64_t steps = 0;
    {
        POSolver s("po/h.xml");
        auto job = s.poJob(query);
        ASSERT_EQ(s.solvePO(job), 1);
        // The length of an undisturbed run gives the range of stop points tried below.
        steps = job->steps;
    }
    ASSERT_GT(steps, 2);
    for (int64_t at = 1; at <= steps; ++at) {
        // A new solver for each stop point, so that neither the graph nor the stop of the previous
        // run carries over.
        POSolver s("po/h.xml");
        auto job = s.poJob(query);
        murn::POMurnFilter* filter = nullptr;
        s.beforePut = [&](murn::POMurnFilter& f) { filter = &f; };
        job->onStep = [&](int64_t step) {
            if (step == at) {
                bool yes = true;
                filter->set(keys::STOP, &yes);
            }
        };
        // Also holds for the last step: the undisturbed run answers 1 after the same number of
        // steps, but a stopped one reports 0.
        EXPECT_EQ(s.solvePO(job), 0) << "stop at step " << at;
        EXPECT_TRUE(s.stopped);
        EXPECT_EQ(job->steps, at) << "no key after the stop";
    }
    // Silent: no steps.
    POSolver s("po/h.xml");
    s.silent = true;
    auto job = s.poJob(query);
    // The answer is the same as with steps reported.
    EXPECT_EQ(s.solvePO(job), 1);
    EXPECT_EQ(job->steps, 0);
}

} // namespace
} // namespace po_test
