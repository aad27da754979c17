// The game solving filter on the fixtures of tests/models/games/: W (won
// reachability), L (lost reachability), S and S- (won and lost safety);
// its stop, its errors and what it gives back.
#include "tests/games/game_models.h"
#include "tests/games/solver_harness.h"

#include <gtest/gtest.h>

#include "base/exceptions.h"

#include <set>
#include <string>
#include <vector>

namespace {

using namespace games_test;
using murn::MurnStateSet;
namespace keys = pipeline::keys;

// Test cases keep references to these two strings, and ARequiredStageTheRegistryLacksIsNamed picks
// the model and the filter by comparing addresses with reach. A case must therefore name the
// object itself; an equal string held elsewhere would be taken for a safety query.
const std::string reach = "control: A<> P.Goal";
const std::string safe = "control: A[] not P.Bad";

struct Fixture {
    const char* file;
    const std::string& query;
    // 1 for a won game and 0 for a lost one. The number is also compared directly with the count
    // of signals and with the value solve returns, so no other encoding of the verdict would do.
    int verdict;
};
const Fixture fixtures[] = {{"w.xml", reach, 1}, {"l.xml", reach, 0}, {"s.xml", safe, 1}, {"s_minus.xml", safe, 0}};

// Gathers the pointers first so that a test can walk the records outside the set's callback. They
// point into the set, so the result is of use only while the set keeps its records.
std::vector<MurnStateSet::StateRecord*> records(MurnStateSet& set)
{
    std::vector<MurnStateSet::StateRecord*> out;
    set.forEachKey(
        [&](const void* k) { out.push_back(static_cast<MurnStateSet::StateRecord*>(const_cast<void*>(k))); });
    return out;
}

bool pendingKey(const MurnStateSet::StateRecord* r)
{
    return r->has(MurnStateSet::forwardPending | MurnStateSet::backwardPending);
}

TEST(MurnFilter, TheFixturesAreDecidedAndAWinIsSignalledOnce)
{
    for (const Fixture& f : fixtures)
        for (bool exploreAll : {false, true})
            for (bool all : {false, true}) {
                SCOPED_TRACE(std::string(f.file) + (exploreAll ? ", explore all" : "") + (all ? ", both sides" : ""));
                GameSolver s(f.file);
                auto job = s.job(f.query);
                ASSERT_TRUE(job);
                // Keys served once the initial record was decided.
                int late = 0;
                // Runs at each step of the search. The null test comes first, as there may be no
                // initial record to ask about yet. The sum stays 0 if no step falls after the
                // decision, which is what a search without exploreAll must show.
                job->onStep = [&](int64_t) { late += s.set->initialKey != nullptr && s.set->initialDecided(); };
                size_t left = 0;
                int signalsSeen = 0;
                // The waiting list belongs to the filter, which solve makes and does not hand
                // back, so its size and the signal count are taken in the callback while the
                // filter can still be reached.
                const int verdict =
                    s.solve(job, {.propagateAll = all, .exploreAll = exploreAll}, [&](murn::MurnFilter& filter) {
                        left = filter.getWaitingList()->size();
                        signalsSeen = s.sink.signals;
                    });
                EXPECT_EQ(verdict, f.verdict);
                EXPECT_EQ(signalsSeen, f.verdict) << "a won game signals its sink once, a lost one never";
                EXPECT_EQ(s.sink.nonNull, 0);
                EXPECT_GT(job->steps, 0);
                if (exploreAll) {
                    EXPECT_EQ(left, 0u) << "exploring everything drains the list";
                } else {
                    EXPECT_EQ(late, 0) << "the search went on after the initial record was decided";
                }
                if (std::string(f.file) == "w.xml") {
                    // Keeps the other checks from passing for nothing. W must leave work behind at
                    // the moment it is decided: with exploreAll that work shows up as late steps,
                    // without it as keys still on the list.
                    EXPECT_EQ(exploreAll ? late > 0 : left > 0, true)
                        << "W is decided before the opponent's move to Bad is explored";
                }
                // Being stopped follows from the signal, not from the end of the search: a lost
                // game sends none, so it ends with stopped still false.
                EXPECT_EQ(s.stopped, f.verdict == 1) << "the sink stops a won game";
                for (const MurnStateSet::StateRecord* r : records(*s.set))
                    EXPECT_FALSE(pendingKey(r)) << "clear released every key";
            }
}

// The opponent's self-loop in A gives more once A's own losing part grew:
// the pass after the one that stored it must read it again. Both sides
// propagated (another filter) must agree.
TEST(MurnFilter, AGrownRecordIsReadAgainThroughItsOwnSelfLoop)
{
    for (bool exploreAll : {false, true})
        for (bool all : {false, true}) {
            SCOPED_TRACE(std::string(exploreAll ? "explore all" : "") + (all ? ", both sides" : ""));
            GameSolver s("self_loop.xml");
            auto job = s.job(safe);
            ASSERT_TRUE(job);
            // Verdict 0 needs the second reading of the loop. A pass that took A's own losing part
            // as already known would stop short and could leave the game looking won.
            EXPECT_EQ(s.solve(job, {.propagateAll = all, .exploreAll = exploreAll}), 0);
        }
}

TEST(MurnFilter, SilentGamesSkipTheProgressStages)
{
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.file);
        GameSolver s(f.file);
        auto job = s.job(f.query);
        EXPECT_EQ(s.solve(job, {.silent = true}), f.verdict);
        // The job's step counter is fed by the progress stages, so 0 shows that they were left
        // out, while the verdict above shows that the search itself did not depend on them.
        EXPECT_EQ(job->steps, 0);
    }
}

TEST(MurnFilter, ConditionsGivenBeforeTheJobStayAndDescribeTheStrategy)
{
    GameSolver s("w.xml");
    auto job = s.job(reach);
    auto other = s.job("control: A<> P.Bad");
    // The filter is built and fed by hand here, not through solve, because the test is about the
    // order in which the values arrive. The strategy is declared before the filter and so outlives
    // it.
    s.setUp(job, {});
    RecordingStrategy strategy(s.stateSet().shared_from_this(), s.system());
    std::unique_ptr<murn::MurnFilter> filter(murn::newMurnUntilFilter(s.checker->getComponents(), s.stateSet()));
    // Entry 0 of a game job is the losing condition and entry 1 the winning one. A plain
    // reachability query has the constant 0 as its losing entry.
    const std::shared_ptr<Expression> win = job->getProperty(1), lose = job->getProperty(0);
    filter->set(keys::murn::STORESTRATEGY, static_cast<murn::Strategy*>(&strategy));
    filter->set(keys::murn::MURNWIN, win.get());
    EXPECT_FALSE(strategy.goal) << "the strategy is described once both conditions are known";
    filter->set(keys::murn::MURNLOSE, lose.get());
    EXPECT_EQ(strategy.goal, win);
    EXPECT_EQ(strategy.losing, lose);
    EXPECT_FALSE(strategy.avoidLosing);
    // A job after them changes nothing: its goal, Bad, cannot be forced.
    filter->set(keys::JOB, static_cast<AbstractJob*>(other.get()));
    // Had the job replaced the conditions, the goal would now be P.Bad and the strategy would
    // describe another game than the one being searched.
    EXPECT_EQ(strategy.goal, win);
    // The system and the clock bounds are given before prepare, and prepare comes before the first
    // state is put. The initial state is still the test's own after put, hence the recycle below.
    filter->set(keys::SYSTEM, &s.system());
    filter->set(keys::EXPRESSION_INFO, &s.checker->clockBounds());
    filter->prepare();
    SymbolicState* initial = s.system().getInitialState();
    EXPECT_TRUE(filter->put(initial));
    initial->recycle();
    filter->clear();
}

// Nothing resets s.set between the solves, so the later ones find the records of the first. Both
// values of exploreAll run on that same set, one after the other.
TEST(MurnFilter, ASecondQueryOnTheKeptSetStartsFromTheStoredInitialRecord)
{
    for (const Fixture& f : fixtures)
        for (int order = 0; order < 5; ++order) {
            SCOPED_TRACE(std::string(f.file) + ", order " + std::to_string(order));
            GameSolver s(f.file);
            auto job = s.job(f.query);
            ASSERT_EQ(s.solve(job, {.priorityOrder = order}), f.verdict);
            const MurnStateSet::StateRecord* initial = s.set->initialKey;
            const uint32_t size = s.set->size();
            ASSERT_NE(initial, nullptr);
            for (bool exploreAll : {false, true}) {
                EXPECT_EQ(s.solve(job, {.priorityOrder = order, .exploreAll = exploreAll}), f.verdict);
                // Compares addresses, not contents: an equal record stored anew would have the
                // right zones but would fail here.
                EXPECT_EQ(s.set->initialKey, initial);
                EXPECT_EQ(s.set->size(), size) << "nothing is stored twice";
            }
        }
}

TEST(MurnFilter, AStopGivesZeroEvenWhenTheGameIsWonAlready)
{
    GameSolver s("w.xml");
    auto job = s.job(reach);
    bool sent = false;
    job->onStep = [&](int64_t) {
        const MurnStateSet::StateRecord* initial = s.set->initialKey;
        // Waits until the initial record wins from time zero on, so the stop competes with a win
        // that is already there. The flag sent makes sure that only one stop is given.
        if (!sent && initial != nullptr && initial->win.hasZeroLowerBoundZone()) {
            sent = true;
            bool yes = true;
            s.sink.filter->set(keys::STOP, &yes);
        }
    };
    // exploreAll is needed: without it the search would end at the decision, and no further step
    // would come in which to send the stop.
    EXPECT_EQ(s.solve(job, {.exploreAll = true}), 0);
    ASSERT_TRUE(sent) << "no key was served after the initial record was winning";
    EXPECT_TRUE(s.stopped);
    EXPECT_EQ(s.sink.signals, 0);

    // A stop before anything is explored; a lost game is not a stop.
    GameSolver t("w.xml");
    auto first = t.job(reach);
    first->onStep = [&](int64_t) {
        bool yes = true;
        t.sink.filter->set(keys::STOP, &yes);
    };
    EXPECT_EQ(t.solve(first, {}), 0);
    EXPECT_TRUE(t.stopped);
    // A lost game and a stopped one both return 0, so only stopped tells them apart. This last
    // solve pins down the lost half of that distinction.
    GameSolver l("l.xml");
    EXPECT_EQ(l.solve(reach), 0);
    EXPECT_FALSE(l.stopped);
}

TEST(MurnFilter, StopWatchesAreRefused)
{
    // The rate y' == 0 in the invariant of A halts the clock y, which makes it a stop-watch. The
    // rest is an ordinary game that could be won through the guard x >= 2.
    const std::string model = oneProcessModel(
        "<location id=\"a\"><name>A</name><label kind=\"invariant\">x &lt;= 5 &amp;&amp; y' == 0</label></location>"
        "<location id=\"goal\"><name>Goal</name></location>",
        "<transition><source ref=\"a\"/><target ref=\"goal\"/><label kind=\"guard\">x &gt;= 2</label></transition>",
        "clock x, y;");
    GameSolver s(model, true);
    try {
        s.solve(reach);
        ADD_FAILURE() << "no error";
    } catch (const LogicError& e) {
        EXPECT_STREQ(e.what(), "MURN does not support stop-watches");
    }
}

TEST(MurnFilter, EveryStateGoesBackToThePool)
{
    for (const Fixture& f : fixtures)
        for (bool exploreAll : {false, true}) {
            SCOPED_TRACE(f.file);
            GameSolver s(f.file);
            // A pool deep enough that the solve takes every state from it.
            std::vector<SymbolicState*> warm;
            // All 2000 states are held at once before any is recycled. Taking and returning them
            // one by one would hand out the same state again and leave the pool shallow.
            for (int k = 0; k < 2000; ++k)
                warm.push_back(s.system().allocateState());
            for (SymbolicState* st : warm)
                st->recycle();
            const size_t pooled = s.system().statePool.size();
            auto job = s.job(f.query);
            RecordingStrategy strategy(s.stateSet().shared_from_this(), s.system());
            EXPECT_EQ(s.solve(job, {.exploreAll = exploreAll, .strategy = &strategy}), f.verdict);
            EXPECT_EQ(s.solve(job, {.exploreAll = exploreAll}), f.verdict);
            // The count catches errors both ways: a state that is not returned leaves the pool
            // smaller, and one returned twice makes it larger. A solve that outgrew the warm pool
            // would add new states to it and blur the result.
            EXPECT_EQ(s.system().statePool.size(), pooled);
        }
}

TEST(MurnFilter, AWonGameIsDrainedBeforeItIsSignalled)
{
    // W with a way on to C: the weak until is decided at A (won through
    // Goal, both sides propagated) while C is still unexplored.
    const std::string wide = oneProcessModel(
        "<location id=\"a\"><name>A</name><label kind=\"invariant\">x &lt;= 5</label></location>"
        "<location id=\"goal\"><name>Goal</name></location><location id=\"bad\"><name>Bad</name></location>"
        "<location id=\"c\"><name>C</name></location>",
        "<transition><source ref=\"a\"/><target ref=\"goal\"/><label kind=\"guard\">x &gt;= 2</label></transition>"
        "<transition controllable=\"false\"><source ref=\"a\"/><target ref=\"bad\"/>"
        "<label kind=\"guard\">x &gt; 3</label></transition>"
        "<transition><source ref=\"a\"/><target ref=\"c\"/></transition>"
        "<transition><source ref=\"c\"/><target ref=\"c\"/></transition>");
    struct Case {
        std::string model;
        std::string query;
        bool all;
    };
    // The three cases cover the weak until with both sides propagated, plain reachability on the
    // same model, and plain safety. Only s.xml is a file name; the test on c.model below tells
    // solver and text apart by it.
    for (const Case& c :
         {Case{wide, "control: A[ not P.Bad W P.Goal ]", true}, Case{wide, reach, false}, Case{"s.xml", safe, false}}) {
        SCOPED_TRACE(c.query);
        GameSolver s(c.model, c.model != "s.xml");
        auto job = s.job(c.query);
        RecordingStrategy strategy(s.stateSet().shared_from_this(), s.system());
        // Starts at 1 so that a sink that is never called cannot pass the check for 0 further
        // down.
        size_t leftAtSignal = 1;
        struct Sink : SignalSink {
            size_t* left;
            murn::MurnFilter* game = nullptr;
            // The size is read before the base class handles the signal, since that handling may
            // stop the filter. What is recorded is the list exactly as the filter left it when it
            // signalled.
            bool put(int* v) override
            {
                *left = game->getWaitingList()->size();
                return SignalSink::put(v);
            }
        };
        std::unique_ptr<murn::MurnFilter> filter = s.makeFilter(job, {.propagateAll = c.all, .strategy = &strategy});
        Sink sink;
        sink.left = &leftAtSignal;
        sink.game = filter.get();
        sink.filter = filter.get();
        filter->connect(&sink);
        SymbolicState* initial = s.system().getInitialState();
        EXPECT_TRUE(filter->put(initial));
        initial->recycle();
        filter->clear();
        EXPECT_EQ(sink.signals, 1);
        EXPECT_EQ(leftAtSignal, 0u) << "the strategy must see finished federations";
        EXPECT_FALSE(strategy.moves.empty());
    }
}

// The back-propagation of the objective, deferring the first key of every
// record as it does while a successor's key is pending: the key must come
// back.
template <bool win, bool lose>
struct DeferringOnce : murn::BackPropagationFilter<win, lose> {
    bool put(const void** item) override
    {
        auto* r = static_cast<MurnStateSet::StateRecord*>(const_cast<void*>(*item));
        // insert reports true only for a record not met before. That first key is answered by
        // setting the evaluate flag and returning without a pass; a later key for the same record
        // goes through to the real back-propagation.
        if (seen.insert(r).second) {
            r->flags |= MurnStateSet::evaluate;
            ++deferred;
            return true;
        }
        ++evaluated;
        return murn::BackPropagationFilter<win, lose>::put(item);
    }
    // Static because the registry's factory creates the stage and the test never holds the
    // instance. Each instantiation of the template has its own set and counters, so the winning
    // and losing stages do not mix.
    static inline std::set<const void*> seen;
    static inline int deferred = 0;
    static inline int evaluated = 0;
};
using DeferringWin = DeferringOnce<true, false>;
using DeferringLose = DeferringOnce<false, true>;

TEST(MurnFilter, ABackwardKeyTheBackPropagationDefersIsServedAgain)
{
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.file);
        // The set holds addresses, and records of the next fixture may land on addresses used
        // before. Without clearing, such a record would count as seen and would not be deferred.
        DeferringWin::seen.clear();
        DeferringLose::seen.clear();
        DeferringWin::deferred = DeferringLose::deferred = 0;
        GameSolver s(f.file);
        s.adjustRegistry = [](ComponentRegistry& r) {
            namespace names = pipeline::components::murn;
            r.setFactory(names::AUNTIL_BACKWARD,
                         [](ComponentRegistry*) -> pipeline::Connectable* { return new DeferringWin(); });
            r.setFactory(names::AWEAK_BACKWARD,
                         [](ComponentRegistry*) -> pipeline::Connectable* { return new DeferringLose(); });
        };
        EXPECT_EQ(s.solve(f.query, {},
                          [&](murn::MurnFilter& filter) {
                              // Only the lost reachability game goes further: its search ends
                              // without a stop, and as a reachability query it uses the
                              // DeferringWin stage whose counters are checked below.
                              if (std::string(f.file) != "l.xml")
                                  return;
                              // Draining serves a deferred key again too (on a game that was
                              // not stopped).
                              MurnStateSet::StateRecord* a = s.set->initialKey;
                              // Forgetting the record makes its next key a first one again. The
                              // drain then serves the key once, sees it deferred, and must serve
                              // it a second time: one evaluation in all, an empty list and no
                              // pending flag.
                              DeferringWin::seen.clear();
                              DeferringWin::evaluated = 0;
                              // The request comes before the put and must be granted, since a key
                              // placed on the list without its record being marked would not match
                              // the pending flag checked at the end.
                              ASSERT_TRUE(s.set->requestBackward(a, false));
                              murn::waitingkey_t key{a, 0, {}};
                              filter.getWaitingList()->put(&key);
                              filter.drainBackward(filter.getWaitingList());
                              EXPECT_EQ(DeferringWin::evaluated, 1);
                              EXPECT_EQ(filter.getWaitingList()->size(), 0u);
                              EXPECT_FALSE(a->has(MurnStateSet::backwardPending));
                          }),
                  f.verdict);
        // The two counts are added because a query runs only one of the stages: reachability the
        // first, safety the second.
        EXPECT_GT(DeferringWin::deferred + DeferringLose::deferred, 0);
    }
}

TEST(MurnFilter, ARequiredStageTheRegistryLacksIsNamed)
{
    namespace names = pipeline::components::murn;
    struct Case {
        const std::string& query;
        const char* missing;
    };
    for (const Case& c :
         {Case{reach, "transition-filter"}, Case{reach, "delay-filter"}, Case{reach, names::WAITING_LIST},
          Case{reach, names::AUNTIL_BACKWARD}, Case{safe, names::AWEAK_BACKWARD}}) {
        GameSolver s(std::string(&c.query == &reach ? "w.xml" : "s.xml"));
        s.registerStages({});
        s.checker->getComponents().erase(c.missing);
        ComponentRegistry& r = s.checker->getComponents();
        try {
            // The exception is expected from the construction itself, before any state is put. If
            // none comes, the unique_ptr frees the filter and the failure is reported.
            std::unique_ptr<murn::MurnFilter> f(&c.query == &reach ? murn::newMurnUntilFilter(r, s.stateSet())
                                                                   : murn::newMurnWeakFilter(r, s.stateSet()));
            ADD_FAILURE() << c.missing << ": no error";
        } catch (const Bug& e) {
            EXPECT_EQ(std::string(e.what()), std::string("The game search needs a ") + c.missing);
        }
    }
    // Optional stages may be absent.
    GameSolver s("w.xml");
    s.registerStages({});
    for (const char* optional : {"copy-filter", "successor-filter", "murn-extrapolation-filter"})
        s.checker->getComponents().erase(optional);
    // The filter goes straight into a temporary unique_ptr, so it is also destroyed within the
    // check, without having been prepared or used.
    EXPECT_NO_THROW(
        std::unique_ptr<murn::MurnFilter>(murn::newMurnUntilFilter(s.checker->getComponents(), s.stateSet())));
}

TEST(MurnFilter, AStateSetNoSharedPointerOwnsIsRefused)
{
    GameSolver s("w.xml");
    s.registerStages({});
    murn::MurnStorageStateSet loose(false);
    // The set is a local variable with no shared_ptr owning it, so asking it for shared ownership
    // throws std::bad_weak_ptr. The stages are registered first so that a missing stage cannot be
    // what fails.
    EXPECT_THROW(murn::newMurnUntilFilter(s.checker->getComponents(), loose), std::bad_weak_ptr);
}

} // namespace
