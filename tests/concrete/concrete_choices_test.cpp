// The interactive simulator's windows and candidates: edge windows with
// target invariants, resets, missing senders and committed locations; the
// pairing of binary and broadcast synchronisations; the urgent deadline;
// and a strategy narrowing the candidates.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/random_generator.h"
#include "concrete/concrete_choices.h"
#include "concrete/trace_generator.h"
#include "concrete_models.h"
#include "system/edge.h"
#include "system/evaluation_errors.h"
#include "system/location.h"
#include "system/process.h"

using concrete_test::CompiledModel;
using concrete_test::compileModel;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// Intervals include both ends, so where one candidate stops just short of another's end, the
// expected bound is the neighbouring double.
double below(double v) { return std::nextafter(v, -inf); }
double above(double v) { return std::nextafter(v, inf); }

// Goes through unionInsert, so expected lists are built by the same merging insertion as any other
// list and can be compared with ==.
DelayIntervalList list(std::initializer_list<DelayInterval> intervals)
{
    DelayIntervalList out;
    for (const DelayInterval& i : intervals)
        out.unionInsert(i.start, i.finish);
    return out;
}

// Owns the compiled model, its initial state and a generator for it. Members are destroyed in
// reverse order, so the generator goes first and the model, whose edges and system the others are
// built on, goes last.
struct Fixture {
    CompiledModel model;
    VerificationOptions options;
    std::unique_ptr<ConcreteState> state;
    std::unique_ptr<TraceGenerator> generator;

    explicit Fixture(const std::string& file) : model(compileModel(file))
    {
        // A constructor cannot use the ASSERT macros, which return from the function, so a model
        // that fails to compile ends the test by an exception.
        if (!model.system)
            throw std::runtime_error("no model");
        state = makeInitialConcreteState(*model.system);
        // Set before the generator is built, so that each fixture starts from the same seed
        // counter whatever tests ran earlier.
        base::RandomGenerator::setSeedCounter(5);
        generator = std::make_unique<TraceGenerator>(*model.system, options);
    }
    // Outgoing edge number k of the process's initial location.
    const Edge* edge(const std::string& process, size_t k) const
    {
        // The location is read from the state at the time of the call. After a setLocation on this
        // process, k counts the edges of the new location.
        const Process& p = model.process(process);
        return p
            .getOutgoing()[static_cast<size_t>(state->getLocation(static_cast<size_t>(p.getIndex()))->getNumber())][k]
            .get();
    }
    // Builds a window by hand, with a source that is not committed, so the pairing can be tested
    // with chosen ranges, whatever the guards in the model say.
    EdgeWindow window(const std::string& process, size_t k, DelayIntervalList ranges) const
    {
        return EdgeWindow{edge(process, k), std::move(ranges), false};
    }
    // Copies the candidate's edges into a plain vector, which can be compared with an expected
    // list, order included.
    std::vector<const Edge*> edges(const TransitionCandidate& c) const
    {
        std::vector<const Edge*> out;
        for (const Edge* e : c.edges)
            out.push_back(e);
        return out;
    }
};

// Allows every candidate only within [low, high] of the state's time 0, or
// never.
class WindowStrategy : public StrategyInterface {
public:
    bool is_zone_stable() const override { return true; }
    bool strat_allows(SymbolicState&, EdgeVector) override { return true; }
    void constrain_delay(SymbolicState&) override {}
    StrategyChoice choose_action(const ConcreteState&, double) override { return {}; }
    StrategyWindow get_next_allowed(const ConcreteState&, const Edge* const*) override
    {
        ++asked;
        if (!allows)
            return {};
        // Asked from later states, the window moves back by the time passed
        // since; answering once with the whole window and a long continue
        // ends the sampling.
        return StrategyWindow{1e9, low, high, true};
    }
    // The tests keep a shared pointer to the strategy and change these fields between calls, after
    // the generator has been given it.
    bool allows = true;
    double low = 1, high = 2;
    int asked = 0;
};

// A strategy that keeps answering empty windows with a tiny step.
class EndlessStrategy : public WindowStrategy {
public:
    StrategyWindow get_next_allowed(const ConcreteState&, const Edge* const*) override
    {
        ++asked;
        // A low of 1 above a high of 0 makes the window empty, and a continue of 0 offers no time
        // to skip, so the caller has to bound its own sampling.
        return StrategyWindow{0, 1, 0, true};
    }
};

} // namespace

TEST(EdgeWindows, GuardsSourceAndTargetInvariantsResetsAndMissingSenders)
{
    Fixture f("windows.xml");
    f.state->getClocks()[f.model.clock("x")] = 1;
    // The ranges are delays counted from this state, in which x is already 1, and not readings of
    // the clock.
    const std::vector<EdgeWindow> windows = f.generator->collectEdgeWindows(*f.state, 10);
    // W's three edges then K's; R's receiver has no sender and is left out.
    ASSERT_EQ(windows.size(), 4u);
    EXPECT_EQ(windows[0].edge, f.edge("W", 0));
    EXPECT_EQ(windows[0].ranges, list({{3, 9}}));
    EXPECT_EQ(windows[1].ranges, list({{3, 9}})) << "the reset clock is fixed at 0 in the target";
    EXPECT_EQ(windows[2].ranges, list({{3, 5}})) << "y <= 5 in the target cuts the window";
    EXPECT_EQ(windows[3].edge, f.edge("K", 0));
    EXPECT_EQ(f.state->getClocks()[f.model.clock("x")], 1) << "the state is not changed";
}

TEST(EdgeWindows, ACommittedLocationAllowsNoDelay)
{
    Fixture f("windows.xml");
    const size_t k = static_cast<size_t>(f.model.process("K").getIndex());
    // Only K is moved. The other processes keep their locations, yet their windows must shrink to
    // the single delay 0 as well.
    f.state->setLocation(k, f.model.location("K", "K"));
    f.state->getClocks()[f.model.clock("x")] = 5;
    const std::vector<EdgeWindow> windows = f.generator->collectEdgeWindows(*f.state, 10);
    ASSERT_FALSE(windows.empty());
    for (const EdgeWindow& w : windows)
        EXPECT_EQ(w.ranges, list({{0, 0}}));
    // K's window comes last, and this flag is what tells it from the others, whose ranges are now
    // the same [0, 0].
    EXPECT_TRUE(windows.back().sourceCommitted);

    // Only K's edge leaves the committed location.
    const ConcreteChoices choices = computeConcreteChoices(*f.model.system, *f.generator, *f.state, 10);
    ASSERT_EQ(choices.transitions.size(), 1u);
    EXPECT_EQ(choices.transitions[0].edges[0]->getProcess(), &f.model.process("K"));
    EXPECT_EQ(choices.maxDelay, 0);
}

TEST(ConcreteCandidates, BinaryPairsIntersectAndTouchingWindowsMeetInAPoint)
{
    Fixture f("channels.xml");
    struct Case {
        DelayIntervalList send, receive, expected;
    };
    // The pair can fire only while both sides can: [0, 5] and [3, inf] give [3, 5]. Since both
    // ends are included, [0, 3] and [3, 7] still share the point 3.
    for (const Case& c : std::vector<Case>{{list({{0, 5}}), list({{3, inf}}), list({{3, 5}})},
                                           {list({{0, 3}}), list({{3, 7}}), list({{3, 3}})}}) {
        const std::vector<EdgeWindow> windows{f.window("S", 0, c.send), f.window("R1", 0, c.receive)};
        const auto candidates = collectTransitionCandidates(*f.model.system, windows, *f.state);
        ASSERT_EQ(candidates.size(), 1u);
        EXPECT_EQ(f.edges(candidates[0]), (std::vector<const Edge*>{f.edge("S", 0), f.edge("R1", 0)}));
        EXPECT_EQ(candidates[0].ranges, c.expected);
    }
}

TEST(ConcreteCandidates, AnArrayReceiverOnAnotherIndexDoesNotPair)
{
    Fixture f("channels.xml");
    // Both ranges are the same [0, 5], so nothing but the channel index can keep these two edges
    // apart.
    const std::vector<EdgeWindow> windows{f.window("S", 3, list({{0, 5}})), f.window("Arr", 0, list({{0, 5}}))};
    EXPECT_TRUE(collectTransitionCandidates(*f.model.system, windows, *f.state).empty());
}

TEST(ConcreteCandidates, BroadcastSplitsTheSendersWindowByTheEnabledReceivers)
{
    Fixture f("channels.xml");
    const std::vector<EdgeWindow> windows{f.window("S", 1, list({{0, 10}})), f.window("R1", 1, list({{2, 6}})),
                                          f.window("R2", 0, list({{4, 8}}))};
    // The sender never waits for receivers, but every enabled one must join, so the set of edges
    // changes at 2, 4, 6 and 8. The ends of a receiver's window belong to the receiver: at exactly
    // 4 and 6 both take part, and R1 alone stops one double before 4. The sender on its own keeps
    // what is left on both sides, from 0 to just before 2 and from just after 8 to 10.
    const auto c = collectTransitionCandidates(*f.model.system, windows, *f.state);
    const Edge* s = f.edge("S", 1);
    const Edge* r1 = f.edge("R1", 1);
    const Edge* r2 = f.edge("R2", 0);
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(f.edges(c[0]), (std::vector<const Edge*>{s, r1}));
    EXPECT_EQ(c[0].ranges, list({{2, below(4)}}));
    EXPECT_EQ(f.edges(c[1]), (std::vector<const Edge*>{s, r1, r2}));
    EXPECT_EQ(c[1].ranges, list({{4, 6}}));
    EXPECT_EQ(f.edges(c[2]), (std::vector<const Edge*>{s, r2}));
    EXPECT_EQ(c[2].ranges, list({{above(6), 8}}));
    EXPECT_EQ(f.edges(c[3]), (std::vector<const Edge*>{s}));
    EXPECT_EQ(c[3].ranges, list({{0, below(2)}, {above(8), 10}}));
}

TEST(ConcreteCandidates, TwoOverlappingReceiversOfOneProcessAreNonDeterministic)
{
    Fixture f("channels.xml");
    // The overlap [6, 7] lies beyond the sender's window.
    const std::vector<EdgeWindow> windows{f.window("S", 1, list({{0, 2}})), f.window("T", 0, list({{0, 7}})),
                                          f.window("T", 1, list({{6, 9}}))};
    // The receivers' windows are checked against each other as they are, not after being cut to
    // the sender's [0, 2], where only one of them would remain.
    EXPECT_THROW(collectTransitionCandidates(*f.model.system, windows, *f.state), NonDeterministicInputs);
}

TEST(ConcreteCandidates, RandomBroadcastsPartitionTheSendersRange)
{
    Fixture f("channels.xml");
    // The fixed seed repeats the same trials on each run with a given standard library. All lists
    // draw from this one engine, so an extra draw changes every later trial.
    std::mt19937 engine(9);
    std::uniform_int_distribution<int> bound(0, 12);
    const auto randomList = [&] {
        DelayIntervalList l;
        for (int k = 0; k < 3; ++k) {
            int a = bound(engine), b = bound(engine);
            // An interval needs its start no later than its end. Equal bounds are kept and give a
            // single point, and overlapping intervals merge, so a list may hold fewer than three.
            if (a > b)
                std::swap(a, b);
            l.unionInsert(a, b);
        }
        return l;
    };
    // Both ends count as inside, matching the candidates' closed ranges.
    const auto holds = [](const DelayIntervalList& l, double t) {
        for (const DelayInterval& i : l)
            if (i.start <= t && t <= i.finish)
                return true;
        return false;
    };
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<EdgeWindow> windows{f.window("S", 1, randomList())};
        // The two conditions cover each mix of receivers: trial 0 has the sender alone, trial 1
        // both, trial 2 only R1 and trial 3 only R2.
        if (trial % 3 != 0)
            windows.push_back(f.window("R1", 1, randomList()));
        if (trial % 2 != 0)
            windows.push_back(f.window("R2", 0, randomList()));
        const auto c = collectTransitionCandidates(*f.model.system, windows, *f.state);
        // Bounds are whole numbers from 0 to 12, so quarter steps up to 13 hit each possible end,
        // points between the ends and some times past the last one.
        for (int s = 0; s <= 4 * 13; ++s) {
            const double t = s / 4.0;
            int holding = 0;
            for (const TransitionCandidate& cand : c) {
                if (!holds(cand.ranges, t))
                    continue;
                ++holding;
                // Exactly the receivers enabled at t take part.
                std::vector<const Edge*> expected{windows[0].edge};
                for (size_t k = 1; k < windows.size(); ++k)
                    if (holds(windows[k].ranges, t))
                        expected.push_back(windows[k].edge);
                EXPECT_EQ(f.edges(cand), expected) << "trial " << trial << " at " << t;
            }
            // The candidates must neither overlap nor leave gaps: exactly one holds wherever the
            // sender is enabled, and none elsewhere.
            EXPECT_EQ(holding, holds(windows[0].ranges, t) ? 1 : 0) << "trial " << trial << " at " << t;
        }
    }
}

TEST(ConcreteCandidates, AnUrgentSynchronisationClipsEveryCandidate)
{
    Fixture f("channels.xml");
    const std::vector<EdgeWindow> windows{f.window("S", 4, list({{0, 10}})), f.window("S", 2, list({{2, 5}})),
                                          f.window("R1", 2, list({{0, inf}})), f.window("S", 0, list({{3, 4}})),
                                          f.window("R1", 0, list({{3, 4}}))};
    // Five windows give three candidates: S's edge 4 by itself over [0, 10], the urgent pair over
    // [2, 5] and the ordinary pair over [3, 4].
    auto c = collectTransitionCandidates(*f.model.system, windows, *f.state);
    ASSERT_EQ(c.size(), 3u);
    // Time may not pass once the urgent pair is enabled, so its earliest start, 2, becomes the
    // deadline. The list is changed in place: [0, 10] becomes [0, 2], [2, 5] becomes the point [2,
    // 2], and [3, 4] is dropped.
    EXPECT_EQ(applyUrgentDeadline(*f.model.system, c, *f.state), 2);
    ASSERT_EQ(c.size(), 2u) << "the candidate starting after 2 is gone";
    EXPECT_EQ(c[0].ranges, list({{0, 2}}));
    EXPECT_EQ(f.edges(c[1]), (std::vector<const Edge*>{f.edge("S", 2), f.edge("R1", 2)}));
    EXPECT_EQ(c[1].ranges, list({{2, 2}}));
}

TEST(ConcreteCandidates, AStrategyNarrowsOrRemovesCandidates)
{
    Fixture f("channels.xml");
    auto strategy = std::make_shared<WindowStrategy>();
    f.generator->setStrategy(strategy);
    // The edges are passed as a bare pointer without a length, so the null entry marks their end.
    std::vector<TransitionCandidate> c{
        {EdgeVector::intern(std::vector<const Edge*>{f.edge("S", 4), nullptr}.data()), list({{0, 4}})}};
    f.generator->restrictToStrategy(*f.state, c, 10);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].ranges, list({{1, 2}}));

    strategy->allows = false;
    // The call starts from the list already narrowed to [1, 2]. A candidate left without any
    // allowed delay is removed, not kept with an empty range.
    f.generator->restrictToStrategy(*f.state, c, 10);
    EXPECT_TRUE(c.empty());

    auto endless = std::make_shared<EndlessStrategy>();
    f.generator->setStrategy(endless);
    // With a range this long and no limit on the delay, neither can end the sampling in practice.
    // It has to stop by its own bound, and a candidate for which no window was found by then is
    // dropped.
    std::vector<TransitionCandidate> d{{EdgeVector::intern(std::vector<const Edge*>{f.edge("S", 4), nullptr}.data()),
                                        list({{0, std::numeric_limits<double>::max()}})}};
    f.generator->restrictToStrategy(*f.state, d, inf);
    EXPECT_TRUE(d.empty());
    EXPECT_LE(endless->asked, 100000) << "the sampling ends";
}
