// The trace generator on small compiled models: the race, the draws of next
// transition times, the choice and execution of transitions, the client's
// checked transition and the integration of state-dependent rates. Every
// random test is seeded through the seed counter and so deterministic; the
// statistical bounds are those of a 0.1 % test.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/random_generator.h"
#include "concrete/simulation_errors.h"
#include "concrete/trace_generator.h"
#include "concrete_models.h"
#include "dbm/alloc_counter.h"
#include "system/concrete_eval_context.h"
#include "system/edge.h"
#include "system/location.h"
#include "system/process.h"

using concrete_test::CompiledModel;
using concrete_test::compileModel;

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// Kolmogorov-Smirnov distance between the sample and a distribution.
double ksDistance(std::vector<double> sample, const std::function<double(double)>& cdf)
{
    // The sample was passed by value, so sorting it leaves the caller's order alone.
    std::sort(sample.begin(), sample.end());
    const double n = static_cast<double>(sample.size());
    double d = 0;
    for (size_t k = 0; k < sample.size(); ++k) {
        const double f = cdf(sample[k]);
        // At each sorted value the empirical distribution jumps from k/n to (k+1)/n, so the gap to
        // the cdf is measured on both sides of the jump. A single sample with cdf 0.3 gives max(1
        // - 0.3, 0.3 - 0) = 0.7.
        d = std::max({d, (k + 1) / n - f, f - k / n});
    }
    return d;
}

// The 0.1 % critical distance for n samples.
double ksCritical(size_t n) { return 1.95 / std::sqrt(static_cast<double>(n)); }

// Pearson's statistic of counts against probabilities.
double chiSquare(const std::vector<int>& counts, const std::vector<double>& p)
{
    double total = 0;
    for (int c : counts)
        total += c;
    double x = 0;
    for (size_t k = 0; k < counts.size(); ++k) {
        const double expected = total * p[k];
        // Every probability has to be positive, since the expected count is the divisor. Counts
        // {60, 40} against {0.5, 0.5} give 100/50 + 100/50 = 4.
        x += (counts[k] - expected) * (counts[k] - expected) / expected;
    }
    return x;
}

// 0.1 % critical values of the chi-square distribution by degrees of freedom.
double chiCritical(size_t df)
{
    // Entry 0 only fills the place of zero degrees of freedom, so that df can index directly; the
    // table ends at 4. The callers pass the number of categories less one.
    static const double table[] = {0, 10.83, 13.82, 16.27, 18.47};
    return table[df];
}

// A compiled model with a generator at the start of a run. The generator is built from the model's
// system and the options, so it is declared last and therefore destroyed first. Some tests change
// the options after construction and expect the generator to follow them.
struct Harness {
    CompiledModel model;
    VerificationOptions options;
    std::unique_ptr<ConcreteState> initial;
    std::unique_ptr<TraceGenerator> generator;

    explicit Harness(const std::string& file, uint32_t seed = 7) : model(compileModel(file))
    {
        if (!model.system)
            throw std::runtime_error("no model");
        initial = makeInitialConcreteState(*model.system);
        // The seed counter is set before the generator is constructed, because the generator's
        // random draws have to follow from the seed for a test to be repeatable.
        base::RandomGenerator::setSeedCounter(seed);
        generator = std::make_unique<TraceGenerator>(*model.system, options);
        generator->resetRun(*initial);
    }
    ConcreteState& state() { return *generator->getState(); }
    size_t index(const std::string& process) const { return static_cast<size_t>(model.process(process).getIndex()); }
    TraceGenerator::ProcessRecord& record(const std::string& process)
    {
        return generator->getRecords()[index(process)];
    }
    // A fresh draw of the process's time from the initial state.
    double draw(const std::string& process, bool* urgent = nullptr)
    {
        // Going back to the initial state makes the draws independent of each other and of
        // whatever the test did before. The records and the minimum deadline are then set by hand,
        // since nextTransitionTime is called without nextStep around it.
        generator->resetRun(*initial);
        generator->getRecords().resize(state().locations.size());
        generator->setMinDeadline(infinity);
        const bool u = generator->nextTransitionTime(state(), index(process), false);
        if (urgent != nullptr)
            *urgent = u;
        return record(process).time;
    }
    // The edge of the process from its location `from` to `to`.
    const Edge* edge(const std::string& process, const std::string& from, const std::string& to) const
    {
        const Location* a = model.location(process, from);
        const Location* b = model.location(process, to);
        // Outgoing edges are grouped by the number of their source location. The first edge that
        // reaches the target is returned, so where several edges join the same two locations a
        // test has to tell them apart by something else, such as the synchronisation text.
        for (const auto& e : model.process(process).getOutgoing()[static_cast<size_t>(a->getNumber())])
            if (e->getTarget() == b)
                return e.get();
        throw std::runtime_error("no edge");
    }
};

// A strategy that controls every controllable edge and chooses nothing.
class ScriptedStrategy : public StrategyInterface {
public:
    bool is_zone_stable() const override { return true; }
    bool strat_allows(SymbolicState&, EdgeVector) override { return true; }
    void constrain_delay(SymbolicState&) override {}
    // Answers with whatever the test has put into next, whatever the state. A default-constructed
    // choice has a null edge, which stands for no transition.
    StrategyChoice choose_action(const ConcreteState&, double) override { return next; }
    void reset() override { ++resets; }

    StrategyChoice next;
    int resets = 0;
};

} // namespace

TEST(TraceGeneratorRace, WinnerIsTheMinimumOfTwoUniformsAndTheLoserKeepsItsTime)
{
    Harness h("race.xml", 11);
    TraceGenerator& g = *h.generator;
    const size_t p = h.index("P"), q = h.index("Q"), c = h.index("C");
    std::vector<double> winners;
    // The loser's exact remaining time is checked only in every hundredth round, which gives 1000
    // full steps; the other rounds only collect the winner's delay.
    constexpr int steps = 100000;
    winners.reserve(steps);
    for (int k = 0; k < steps; ++k) {
        g.resetRun(*h.initial);
        h.state().setLocation(c, h.model.location("C", "DONE")); // out of the race: no edges
        const TraceStep step = g.nextStep(h.state());
        ASSERT_FALSE(step.timeOnly);
        const auto winner = static_cast<size_t>(g.getChosenProcess());
        ASSERT_TRUE(winner == p || winner == q);
        const size_t loser = winner == p ? q : p;
        winners.push_back(step.delay);
        const double loserTime = g.getRecords()[loser].time;
        // The winner holds the minimum, so the loser's time can equal the delay but never be below
        // it.
        ASSERT_GE(loserTime, step.delay);
        if (k % 100 != 0)
            continue;
        // One step further: the winner moves, the loser keeps its remaining time.
        g.delay(h.state(), step.delay);
        ConcreteEvalContext ctx(h.state());
        const EdgeGroups& groups = g.collectEnabledEdges(ctx);
        // chooseTransition takes groups it may modify, while collectEnabledEdges hands out a const
        // reference, so the choice works on a copy.
        EdgeGroups copy = groups;
        const Edge* e = g.chooseTransition(h.state(), ctx, copy);
        g.executeTransition(h.state(), ctx, g.collectSyncPartners(h.state(), e));
        g.nextStep(h.state());
        // Exact equality is intended: a loser whose time was drawn again would differ, while one
        // that keeps its time has just had the delay subtracted once.
        ASSERT_EQ(g.getRecords()[loser].time, loserTime - step.delay);
    }
    // Both times are uniform on [0, 5], so the minimum exceeds t with probability (1 - t/5)^2. At
    // t = 1 the cdf is 1 - 0.8 * 0.8 = 0.36.
    const double d = ksDistance(winners, [](double t) { return 1 - (1 - t / 5) * (1 - t / 5); });
    EXPECT_LT(d, ksCritical(winners.size()));
}

TEST(TraceGeneratorRace, TiesCommittedFirstAndTimeLocks)
{
    Harness h("race.xml", 12);
    TraceGenerator& g = *h.generator;
    ConcreteState& s = h.state();
    const size_t c = h.index("C");

    // A committed process with an enabled edge moves first, at once.
    TraceStep step = g.nextStep(s);
    EXPECT_EQ(g.getChosenProcess(), static_cast<int64_t>(c));
    EXPECT_EQ(step.delay, 0);
    EXPECT_FALSE(step.timeOnly);

    // Three processes tied at 1.5 are equally likely.
    s.setLocation(c, h.model.location("C", "DONE"));
    std::vector<int> counts(3, 0);
    for (int k = 0; k < 30000; ++k) {
        for (auto& r : g.getRecords())
            r = {true, false, true, 1.5};
        ++counts[static_cast<size_t>(g.chooseProcess(s, false))];
    }
    // Three equally likely outcomes leave two degrees of freedom, so the statistic has to stay
    // below 13.82.
    EXPECT_LT(chiSquare(counts, {1.0 / 3, 1.0 / 3, 1.0 / 3}), chiCritical(2));

    // All at their deadline and none able to fire: a time-lock.
    for (auto& r : g.getRecords())
        r = {true, false, false, 0.0};
    EXPECT_THROW(g.chooseProcess(s, false), TimeLockError);
    // Processes that can fire but are due at +inf never move by themselves.
    for (auto& r : g.getRecords())
        r = {true, false, true, infinity};
    // chooseProcess reports through the minimum deadline how long time may pass, so each case
    // starts it at infinity. The answer -1 means that no process moves.
    g.setMinDeadline(infinity);
    EXPECT_EQ(g.chooseProcess(s, false), -1);
    EXPECT_EQ(g.getMinDeadline(), infinity);
    // A deadline of 3 and none able to fire: time passes.
    for (auto& r : g.getRecords())
        r = {true, false, false, 3.0};
    g.setMinDeadline(infinity);
    EXPECT_EQ(g.chooseProcess(s, false), -1);
    EXPECT_EQ(g.getMinDeadline(), 3.0);
}

TEST(TraceGeneratorRace, DelaySnapsOnlyAfterMoreThanTwoNanoseconds)
{
    Harness h("race.xml");
    const uint32_t x = h.model.clock("P.x");
    // Adding 0.1 ten times in doubles ends just below 1, at 0.9999999999999999. The exact
    // comparison holds only because the clock is snapped to the whole number.
    for (int k = 0; k < 10; ++k)
        h.generator->delay(h.state(), 0.1);
    EXPECT_EQ(h.state().getClockValue(x), 1.0);
    // Within 2e-9 of 1, but a delay of 1e-9 does not snap.
    const double unsnapped = 1 - 1.5e-9;
    h.state().getClocks()[x] = unsnapped;
    h.generator->delay(h.state(), 1e-9);
    // The sum is 1 - 0.5e-9, closer to 1 than the value before it, and still has to stay as
    // computed. fma with rate 1 gives the expected value with a single rounding.
    EXPECT_EQ(h.state().getClockValue(x), std::fma(1.0, 1e-9, unsnapped));
    EXPECT_NE(h.state().getClockValue(x), 1.0);
}

TEST(TraceGeneratorRace, ConstantRatesLetDelaysPassInClosedForm)
{
    Harness h("race.xml");
    ConcreteState& s = h.state();
    const uint32_t x = h.model.clock("P.x"), y = h.model.clock("Q.y");
    // After the delay of 2.5 this clock stands at 3 - 0.5e-10, half the snapping distance from 3,
    // so the result has to be exactly 3.
    s.getClocks()[y] = 0.5 - 0.5e-10;
    EXPECT_FALSE(h.generator->needsIntegration(s));
    h.generator->delayBy(s, 2.5);
    EXPECT_EQ(s.getClockValue(x), 2.5);
    EXPECT_EQ(s.getClockValue(y), 3.0); // within 1e-10 of a whole number
    EXPECT_EQ(s.getClockValue(1), 2.5);
    // A delay of zero is allowed and leaves the clocks as they are.
    h.generator->delayBy(s, 0);
    EXPECT_EQ(s.getClockValue(x), 2.5);
}

TEST(TraceGeneratorDraws, OneTableOfTheWaysToDrawATime)
{
    Harness h("draws.xml", 21);
    const auto sample = [&h](const char* process, int n) {
        std::vector<double> out;
        for (int k = 0; k < n; ++k)
            out.push_back(h.draw(process));
        return out;
    };

    const auto uniform = sample("Uniform", 20000);
    // The two bounds are checked apart from the distance below, because a few draws just outside
    // [3, 5] would hardly change that distance.
    EXPECT_EQ(*std::min_element(uniform.begin(), uniform.end()) >= 3, true);
    EXPECT_EQ(*std::max_element(uniform.begin(), uniform.end()) <= 5, true);
    EXPECT_LT(ksDistance(uniform, [](double t) { return std::clamp((t - 3) / 2, 0.0, 1.0); }), ksCritical(20000));

    // Draws in the gap (7, 9) are drawn again from 9: [9, 10] gets 3/4.
    const auto gap = sample("Gap", 20000);
    int late = 0;
    for (double t : gap) {
        ASSERT_TRUE((t >= 6 && t <= 7) || (t >= 9 && t <= 10)) << t;
        late += t >= 9;
    }
    // A first draw uniform over [6, 10] falls in [6, 7] with probability 1/4, in the gap with 1/2
    // and in [9, 10] with 1/4. The gap's half moves to [9, 10], which makes 3/4 there.
    EXPECT_LT(chiSquare({late, 20000 - late}, {0.75, 0.25}), chiCritical(1));

    const auto expo = sample("Expo", 20000);
    double mean = 0;
    for (double t : expo)
        mean += t / 20000;
    // Rate 2 has mean 1/2 and standard deviation 1/2, so the mean of 20000 draws has a standard
    // error of about 0.0035. The tolerance of 0.02 is more than five of these.
    EXPECT_NEAR(mean, 0.5, 0.02);
    EXPECT_LT(ksDistance(expo, [](double t) { return 1 - std::exp(-2 * t); }), ksCritical(20000));

    EXPECT_EQ(h.draw("Never"), infinity);

    struct Refused {
        const char* process;
        const char* message;
        const char* detail;
    };
    for (const Refused& r :
         {Refused{"NoRate", "$Unspecified_delay_due_to_missing_invariant_and_exponential_rate", "NoRate.L"},
          Refused{"Negative", "$Exponential_rate_is_negative", "Rate -1.000000 in Negative.L"}}) {
        try {
            h.draw(r.process);
            // Reached only if nothing was raised. ADD_FAILURE does not leave the test, so the
            // remaining rows are still checked.
            ADD_FAILURE() << r.process << " drew a time";
        } catch (const CannotEvaluateExpression& e) {
            EXPECT_EQ(std::string(e.what()), r.message);
            EXPECT_EQ(e.getDetail(), r.detail);
        }
    }
    const SourcePosition noRateAt = h.model.location("NoRate", "L")->getPosition();
    // The loop above has shown that this draw raises an error. Catching the narrower class here
    // also checks the type, since any other exception would escape and fail the test.
    try {
        h.draw("NoRate");
    } catch (const MissingInvariantAndRate& e) {
        EXPECT_EQ(e.getPosition(), noRateAt);
    }

    bool urgent = false;
    EXPECT_EQ(h.draw("Urgent", &urgent), 0);
    EXPECT_TRUE(urgent);

    // The earliest enabling lies after the deadline: the process moves at 4
    // and finds nothing to take.
    EXPECT_EQ(h.draw("Late"), 4);
    EXPECT_TRUE(h.record("Late").canFire);
    // collectEnabledEdges looks at the chosen process, and draw does not choose one, so the test
    // does it before letting the drawn time pass.
    h.generator->setChosenProcess(static_cast<int64_t>(h.index("Late")));
    h.generator->delay(h.state(), 4);
    ConcreteEvalContext ctx(h.state());
    EdgeGroups groups = h.generator->collectEnabledEdges(ctx);
    EXPECT_TRUE(groups.empty());
    // With no enabled edge left at its deadline the process can neither move nor wait, which is
    // reported as a time-lock.
    EXPECT_THROW(h.generator->chooseTransition(h.state(), ctx, groups), TimeLockError);
}

TEST(TraceGeneratorChoice, BranchWeightsAndGroups)
{
    Harness h("choice.xml", 31);
    TraceGenerator& g = *h.generator;
    const auto frequencies = [&](const char* process, const std::vector<const char*>& targets, int n) {
        std::vector<int> counts(targets.size(), 0);
        g.setChosenProcess(static_cast<int64_t>(h.index(process)));
        // The chosen edge is never executed, so each round chooses again from the same state. The
        // groups are copied afresh because chooseTransition may change them.
        for (int k = 0; k < n; ++k) {
            ConcreteEvalContext ctx(h.state());
            EdgeGroups groups = g.collectEnabledEdges(ctx);
            const Edge* e = g.chooseTransition(h.state(), ctx, groups);
            // The targets are C strings and the name is a std::string, so this compares the
            // characters and not the pointers.
            const auto it = std::find(targets.begin(), targets.end(), e->getTarget()->getName());
            EXPECT_NE(it, targets.end());
            ++counts[static_cast<size_t>(it - targets.begin())];
        }
        return counts;
    };
    // The internal edge and the branchpoint are one group each.
    {
        g.setChosenProcess(static_cast<int64_t>(h.index("B")));
        ConcreteEvalContext ctx(h.state());
        const EdgeGroups& groups = g.collectEnabledEdges(ctx);
        ASSERT_EQ(groups.size(), 2u);
        EXPECT_EQ(groups.groupSize(0), 1u);
        EXPECT_EQ(groups.groupSize(1), 3u);
    }
    const auto b = frequencies("B", {"T0", "T1", "T2", "T3"}, 40000);
    // The group is drawn first, with 1/2 for each, and then the branch by weight. T0 is alone in
    // its group and keeps 0.5; weights in the ratio 1 : 2 : 1 split the other half into 0.125,
    // 0.25 and 0.125.
    EXPECT_LT(chiSquare(b, {0.5, 0.125, 0.25, 0.125}), chiCritical(3));
    const auto z3 = frequencies("Z3", {"T1", "T2"}, 2000);
    // An exact check and not a statistical one: a single T1 among the 2000 choices fails it.
    EXPECT_EQ(z3[0], 0);
    const auto mixed = frequencies("Mixed", {"T1", "T2"}, 20000);
    EXPECT_LT(chiSquare(mixed, {0.2, 0.8}), chiCritical(1));

    g.setChosenProcess(static_cast<int64_t>(h.index("Z0")));
    ConcreteEvalContext ctx(h.state());
    EdgeGroups groups = g.collectEnabledEdges(ctx);
    // Both branches have weight 0, so there is no distribution to draw from. The error carries the
    // position of the source location and not that of a branch.
    try {
        g.chooseTransition(h.state(), ctx, groups);
        ADD_FAILURE() << "weights 0, 0 chose an edge";
    } catch (const NonPositiveSumOfWeights& e) {
        EXPECT_EQ(std::string(e.what()), "$Sum_of_branch_weights_must_be_greater_than_0");
        EXPECT_EQ(e.getPosition(), h.model.location("Z0", "A")->getPosition());
    }
}

TEST(TraceGeneratorChoice, SendersTakeEveryEnabledReceiverInProcessOrder)
{
    Harness h("choice.xml");
    TraceGenerator& g = *h.generator;
    ConcreteState& s = h.state();
    const Edge* send = h.edge("S", "A", "B");
    ASSERT_EQ(send->getSyncText().str(), "c!");
    // The result is an array that ends with a null pointer: the sender comes first, then the
    // receivers in process order. executeTransition takes it in this form.
    const Edge* const* t = g.collectSyncPartners(s, send);
    ASSERT_EQ(t[0], send);
    EXPECT_EQ(t[1], h.edge("R1", "A", "B"));
    EXPECT_EQ(t[2], h.edge("R2", "A", "B"));
    EXPECT_EQ(t[3], nullptr);
    // The updates run in transition order and see the targets.
    ConcreteEvalContext ctx(s);
    s.integers[h.model.index("hits")] = 0;
    g.executeTransition(s, ctx, t);
    EXPECT_EQ(s.integers[h.model.index("hits")], 10);
    for (const char* p : {"S", "R1", "R2"})
        EXPECT_EQ(s.getLocation(h.index(p))->getName(), "B");

    // S has left location A by now, so the run is reset before its other synchronising edge is
    // looked up and tried.
    g.resetRun(*h.initial);
    const Edge* other = nullptr;
    for (const auto& e : h.model.process("S").getOutgoing()[0])
        if (e->getSyncText().str() == "d!")
            other = e.get();
    ASSERT_NE(other, nullptr);
    try {
        g.collectSyncPartners(h.state(), other);
        ADD_FAILURE() << "two receivers in one process";
    } catch (const NonDeterministicInputs& e) {
        EXPECT_EQ(std::string(e.what()), "$Non_deterministic_input_is_not_supported_by_SMC");
        // The detail names the receiving side, d?, although the call was made with the sending
        // edge.
        EXPECT_EQ(e.getDetail(), "d?");
    }
}

TEST(TraceGeneratorChoice, AStrategyKeepsItsControllableEdgesOutOfTheGroups)
{
    Harness h("choice.xml");
    auto strategy = std::make_shared<ScriptedStrategy>();
    h.generator->setStrategy(strategy);
    h.generator->resetRun(*h.initial);
    // The harness had already reset the run once, but before the strategy was set, so only the
    // reset just above is counted.
    EXPECT_EQ(strategy->resets, 1);
    h.generator->setChosenProcess(static_cast<int64_t>(h.index("G")));
    ConcreteEvalContext ctx(h.state());
    const EdgeGroups& groups = h.generator->collectEnabledEdges(ctx);
    // The controllable edge of G is left to the strategy, and only the uncontrollable one remains
    // for the generator's own choice.
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_FALSE((*groups.groupBegin(0))->isControllable());

    // The strategy's transition wins the race against processes that wait.
    strategy->next = {0, h.edge("G", "A", "A")};
    const StrategyChoice choice = h.generator->chooseStrategyTransition(h.state(), 0);
    // chooseProcess reads the strategy's proposal from these two fields. The test fills them
    // itself because it does not go through nextStep.
    h.generator->strategyEdge = choice.edge;
    h.generator->strategyDelay = choice.delay;
    for (auto& r : h.generator->getRecords())
        r = {true, false, false, infinity};
    h.generator->setChosenProcess(h.generator->chooseProcess(h.state(), false));
    EXPECT_TRUE(h.generator->strategyChoiceTaken);
    EXPECT_EQ(h.generator->getChosenProcess(), static_cast<int64_t>(h.index("G")));
    EdgeGroups copy = groups;
    // The strategy's edge is not in the groups, and it is returned all the same because the
    // strategy's transition won the race.
    EXPECT_EQ(h.generator->chooseTransition(h.state(), ctx, copy), choice.edge);
}

TEST(TraceGeneratorClient, CheckedTransitionsNameWhatFailed)
{
    Harness h("client.xml");
    TraceGenerator& g = *h.generator;
    ConcreteState& s = h.state();
    // Turns the outcome of a checked transition into one string. A guard or invariant error adds
    // the start of its position, while a plain logic error gives its text alone.
    const auto texts = [&](const Edge* e) {
        const Edge* t[] = {e, nullptr};
        try {
            g.takeChosenTransition(s, t);
        } catch (const CannotEvaluateExpression& error) {
            return std::string(error.what()) + "@" + std::to_string(error.getPosition().start);
        } catch (const std::logic_error& error) {
            return std::string(error.what());
        }
        return std::string("taken");
    };
    const Edge* toB = h.edge("P", "A", "B");
    const Edge* toC = h.edge("P", "A", "C");
    const Edge* fromC = h.edge("P", "C", "B");
    // The calls build on each other. The refused transitions have to leave P in A, because the
    // next ones start there; only the one that is taken moves P to C, from where fromC gets as far
    // as the invariant of its target.
    EXPECT_EQ(texts(fromC), "Tried to move from location not in state for process P. Current location: A, Edge "
                            "origin location: C");
    EXPECT_EQ(texts(toB), "Clock guard not satisfied@" + std::to_string(toB->getClockGuard()->getPosition().start));
    EXPECT_EQ(texts(toC), "Integer guard not satisfied@" + std::to_string(toC->getIntegerGuard()->getPosition().start));
    // Satisfies the integer guard of the edge to C, which was the only thing that stopped it.
    s.integers[h.model.index("v")] = 1;
    EXPECT_EQ(texts(toC), "taken");
    EXPECT_EQ(texts(fromC), "Invariant not satisfied@" +
                                std::to_string(h.model.location("P", "B")->getInvariant()->getPosition().start));
    // If positions were unknown, the comparisons above could agree without saying anything about
    // the place of the error.
    EXPECT_TRUE(toB->getClockGuard()->getPosition().isKnown());

    // applyStep lets the delay pass first.
    g.resetRun(*h.initial);
    h.state().integers[h.model.index("v")] = 1;
    const Edge* t[] = {toC, nullptr};
    // The clock shows 1.5 afterwards, so the delay has passed and the transition has left x alone.
    g.applyStep(h.state(), 1.5, t);
    EXPECT_EQ(h.state().getLocation(0)->getName(), "C");
    EXPECT_EQ(h.state().getClockValue(h.model.clock("x")), 1.5);
}

TEST(TraceGeneratorIntegration, DecayMatchesTheAnalyticSolution)
{
    // The step control's tolerance is the truncation error (absolute, per
    // step): 1e-6 keeps the end value within 1e-6. At the default 0.01 the
    // step grows to the whole delay and misses e^-1 by about 7e-4.
    Harness h("hybrid_rates.xml");
    h.options.truncationError = 1e-6;
    h.options.truncationTimeError = 1e-6;
    TraceGenerator& g = *h.generator;
    ConcreteState& s = h.state();
    const uint32_t x = h.model.clock("x");
    // The last check compares the final step with this default, so a changed default should show
    // up here first.
    ASSERT_EQ(h.options.discretization, 0.01);
    // The rate of x reads x (its clock index is compiled as a program).
    const auto xId = static_cast<int32_t>(h.model.system->findVariable("x")->getId());
    // A single interval from x's id to itself: x is the one clock of this location whose rate
    // depends on the state.
    EXPECT_EQ(h.model.location("P", "DECAY")->getRateDependentClocks(), (IntervalSet{{xId, xId}}));
    EXPECT_TRUE(g.needsIntegration(s));
    g.delayBy(s, 1);
    // x starts at 1 and decays at a rate equal to its own value, so after one time unit it is
    // e^-1, about 0.3679. Clock 1 runs at rate 1 and reaches exactly 1.
    EXPECT_NEAR(s.getClockValue(x), std::exp(-1.0), 1e-6);
    EXPECT_EQ(s.getClockValue(1), 1.0);
    EXPECT_GT(g.getLastStep(), h.options.discretization); // the step grew
}

TEST(TraceGeneratorIntegration, AClockThatBlowsUpNamesItself)
{
    // x' == x*x from 1 reaches infinity at time 1.
    Harness h("hybrid_rates.xml");
    TraceGenerator& g = *h.generator;
    g.getState()->setLocation(0, h.model.location("P", "BLOW"));
    try {
        // The solution is 1 / (1 - t), so a delay of 2 has to pass the pole at t = 1 and cannot
        // complete.
        g.delayBy(*g.getState(), 2);
        ADD_FAILURE() << "no overflow";
    } catch (const std::logic_error& e) {
        EXPECT_EQ(std::string(e.what()), "Try decreasing the discretization step in Options->Statistical Parameters:\n"
                                         "Overflow while integrating x");
    }
}

TEST(TraceGeneratorIntegration, ZeroTimeToleranceAcceptsTheSmallestStep)
{
    Harness h("hybrid_rates.xml");
    h.options.truncationTimeError = 0;
    TraceGenerator& g = *h.generator;
    // integrationStep is called on its own here, so the rates of the current state are set up
    // first.
    g.pushRates(h.state());
    const auto [taken, next] = g.integrationStep(h.state(), 0.1, 0.1);
    // A step of 0.1 is asked for and cut to the discretization of 0.01. The proposed next step
    // does not grow either, which keeps every later step equally small.
    EXPECT_EQ(taken, 0.01);
    EXPECT_EQ(next, 0.01);
    EXPECT_EQ(h.state().getClockValue(h.model.clock("x")), 1.0); // the state is unchanged
}

TEST(TraceGeneratorIntegration, InvariantDelayBound)
{
    Harness h("race.xml");
    // C is committed.
    EXPECT_EQ(h.generator->invariantDelayBound(h.state()), 0);
    h.state().setLocation(h.index("C"), h.model.location("C", "DONE"));
    h.state().getClocks()[h.model.clock("P.x")] = 1;
    // P's invariant bounds x by 5, so from x = 1 there are 4 time units left. At x = 6 the bound
    // is already exceeded, which is an error and not a negative or zero delay.
    EXPECT_EQ(h.generator->invariantDelayBound(h.state()), 4);
    h.state().getClocks()[h.model.clock("P.x")] = 6;
    EXPECT_THROW(h.generator->invariantDelayBound(h.state()), ViolatedInvariantError);
}

TEST(TraceGeneratorSeeds, TheSameSeedGivesTheSameRun)
{
    // Each run builds its own harness and so sets the seed counter again. The trace alternates
    // delays and chosen processes, the latter as doubles so that one exact vector comparison
    // covers both.
    const auto run = [](uint32_t seed) {
        Harness h("race.xml", seed);
        TraceGenerator& g = *h.generator;
        std::vector<double> trace;
        for (int k = 0; k < 200; ++k) {
            const TraceStep step = g.nextStep(h.state());
            g.delay(h.state(), step.delay);
            trace.push_back(step.delay);
            trace.push_back(static_cast<double>(g.getChosenProcess()));
            // A step in which only time passes has no transition to choose, so the rest of the
            // round is skipped.
            if (step.timeOnly)
                continue;
            ConcreteEvalContext ctx(h.state());
            EdgeGroups groups = g.collectEnabledEdges(ctx);
            const Edge* e = g.chooseTransition(h.state(), ctx, groups);
            g.executeTransition(h.state(), ctx, g.collectSyncPartners(h.state(), e));
        }
        return trace;
    };
    EXPECT_EQ(run(5), run(5));
    EXPECT_NE(run(5), run(6));
}

TEST(TraceGeneratorPerformance, AWarmedUpStepAllocatesNothing)
{
    Harness h("race.xml");
    TraceGenerator& g = *h.generator;
    const auto step = [&] {
        const TraceStep s = g.nextStep(h.state());
        g.delay(h.state(), s.delay);
        if (s.timeOnly)
            return;
        ConcreteEvalContext ctx(h.state());
        // The cast lets chooseTransition work on the generator's own groups. A copy as in the
        // other tests would allocate and spoil the count.
        auto& groups = const_cast<EdgeGroups&>(g.collectEnabledEdges(ctx));
        const Edge* e = g.chooseTransition(h.state(), ctx, groups);
        g.executeTransition(h.state(), ctx, g.collectSyncPartners(h.state(), e));
    };
    // The first 100 steps let reused buffers grow to their working size; only the allocations
    // after them are counted.
    for (int k = 0; k < 100; ++k)
        step();
    const uint64_t before = dbm_test::heap_allocations();
    for (int k = 0; k < 1000; ++k)
        step();
    EXPECT_EQ(dbm_test::heap_allocations() - before, 0u);
}

TEST(TraceGeneratorRace, TheStrategyTableOfTheRace)
{
    Harness h("race.xml");
    TraceGenerator& g = *h.generator;
    g.setStrategy(std::make_shared<ScriptedStrategy>());
    const size_t p = h.index("P"), q = h.index("Q"), c = h.index("C");
    const Edge* fromK = h.edge("C", "K", "DONE");
    const Edge* loopQ = h.edge("Q", "A", "A");
    const Edge* loopP = h.edge("P", "A", "A");
    // Differs from the row numbers 0 to 2 and from -1, the answer of chooseProcess when no process
    // moves.
    constexpr int either = -2; // the strategy or the candidate, by a draw
    struct Row {
        const char* name;
        bool committedState;
        bool ccanMove; // n == 0: C's edge is enabled
        bool urgent;
        double pTime; // non-committed state: P's record (Q waits at +inf)
        bool pCanFire;
        const Edge* e;
        double delay;
        int64_t winner; // the process answered, or either
        bool taken; // the strategy's transition won
        double winnerDelay; // its record time when taken
    };
    // In the rows without a committed state, b is P's record time and e the strategy's delay,
    // while Q and C wait at infinity. In "b > e" P is due at 3 and the strategy at 2, so Q wins at
    // 2. In the last row both are due at 1 and P can fire, so a draw decides.
    const std::vector<Row> rows = {
        {"committed, E's source not committed", true, true, false, 0, false, loopP, 1, 2, false, 0},
        {"committed, b < e, d > 0", true, true, true, 0, false, fromK, 1, 2, false, 0},
        {"committed, b < e, d = 0", true, false, true, 0, false, fromK, 1, 2, true, 1},
        {"committed, b > e", true, true, false, 0, false, fromK, 1, 2, true, 0},
        {"committed, b = e, d = 0", true, false, true, 0, false, fromK, 0, 2, true, 0},
        {"committed, b = e, d > 0", true, true, true, 0, false, fromK, 0, either, false, 0},
        {"b < e, d > 0", false, true, false, 1, true, loopQ, 2, 0, false, 0},
        {"b < e, d = 0, E's source committed", false, true, false, 1, false, fromK, 2, 2, true, 0},
        {"b < e, d = 0", false, true, false, 1, false, loopQ, 2, 1, true, 2},
        {"b > e", false, true, false, 3, true, loopQ, 2, 1, true, 2},
        {"b = e, d = 0", false, true, false, 1, false, loopQ, 1, 1, true, 1},
        {"b = e, d > 0, E's source committed", false, true, false, 1, true, fromK, 1, 2, true, 0},
        {"b = e, d > 0", false, true, false, 1, true, loopQ, 1, either, false, 0},
    };
    // The rows number the processes as P, Q, C; this maps those numbers to the model's own process
    // indices.
    const size_t index[] = {p, q, c};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        int taken = 0;
        for (int k = 0; k < 200; ++k) {
            g.resetRun(*h.initial);
            ConcreteState& s = h.state();
            s.integers[h.model.index("n")] = r.ccanMove ? 0 : 1;
            if (!r.committedState)
                s.setLocation(c, h.model.location("C", "DONE"));
            // The records are written by hand and chooseProcess is called directly, so no drawn
            // time enters the race and the row alone decides it.
            g.getRecords().assign(3, {true, false, false, infinity});
            g.getRecords()[p] = {true, false, r.pCanFire, r.pTime};
            g.strategyEdge = r.e;
            g.strategyDelay = r.delay;
            const int64_t chosen = g.chooseProcess(s, r.urgent);
            if (r.winner != either) {
                ASSERT_EQ(chosen, static_cast<int64_t>(index[r.winner]));
                ASSERT_EQ(g.strategyChoiceTaken, r.taken);
                if (r.taken) {
                    // When the strategy wins, the record of its process takes over the time at
                    // which the transition happens. It is 0 and not the proposed delay where the
                    // row's edge leaves a committed location and cannot wait.
                    ASSERT_EQ(g.getRecords()[static_cast<size_t>(chosen)].time, r.winnerDelay);
                }
            }
            taken += g.strategyChoiceTaken;
        }
        if (r.winner == either) { // k uniform in [0, 1]: about half each
            // With probability 1/2 the expected count is 100 of 200 and the standard deviation
            // about 7, so these limits lie more than five deviations away.
            EXPECT_GT(taken, 60);
            EXPECT_LT(taken, 140);
        }
    }
}

TEST(TraceGeneratorChoice, ANonLocalUpdateInvalidatesTheTimesThatDependOnIt)
{
    Harness h("choice.xml");
    TraceGenerator& g = *h.generator;
    ConcreteState& s = h.state();
    // All times start out valid, so a record found invalid below was invalidated by the
    // transition.
    g.getRecords().assign(s.locations.size(), {true, false, false, 1.0});
    ConcreteEvalContext ctx(s);
    g.executeTransition(s, ctx, g.collectSyncPartners(s, h.edge("S", "A", "B")));
    EXPECT_FALSE(h.record("S").timeValid); // moved
    EXPECT_FALSE(h.record("R1").timeValid); // moved
    EXPECT_FALSE(h.record("W").timeValid); // its guard reads hits, which R1 wrote
    EXPECT_TRUE(h.record("G").timeValid); // reads nothing of the others
}

TEST(TraceGeneratorIntegration, SteppingBoundsTheDelayByTheIntegrationStep)
{
    Harness h("stepping.xml");
    h.options.truncationTimeError = 0; // every step shrinks to "discretization"
    TraceGenerator& g = *h.generator;
    EXPECT_TRUE(g.needsStepping(h.state()));
    TraceStep step = g.nextStep(h.state());
    EXPECT_TRUE(g.isStepping());
    // The drawn time stays 2, but the step ends after 0.01. P has not reached its time by then, so
    // only time passes and no transition follows.
    EXPECT_EQ(h.record("P").time, 2);
    EXPECT_EQ(step.delay, 0.01);
    EXPECT_TRUE(step.timeOnly);
    g.delay(h.state(), step.delay);
    EXPECT_NEAR(h.state().getClockValue(h.model.clock("x")), std::exp(-0.01), 1e-12);

    // A guard over a clock with a state-dependent rate can only be tested now.
    g.resetRun(*h.initial);
    // The reset puts P back into its initial location, so the move to G has to come after it.
    h.state().setLocation(0, h.model.location("P", "G"));
    try {
        g.nextStep(h.state());
        ADD_FAILURE() << "the general hybrid guard passed";
    } catch (const CannotEvaluateExpression& e) {
        EXPECT_EQ(std::string(e.what()), "A general hybrid guard is enabled without urgent synchronisation");
        EXPECT_EQ(e.getPosition(), h.edge("P", "G", "A")->getClockGuard()->getPosition());
    }
    // Stepping has been switched on before the guard is tested, so it remains set after the error.
    EXPECT_TRUE(g.isStepping());
}

TEST(TraceGeneratorChoice, AStrategysBranchIsDrawnByWeight)
{
    Harness h("choice.xml", 41);
    auto strategy = std::make_shared<ScriptedStrategy>();
    h.generator->setStrategy(strategy);
    const Location* a = h.model.location("B", "A");
    const Location* t2 = h.model.location("B", "T2");
    const Edge* branch = nullptr;
    for (const auto& e : h.model.process("B").getOutgoing()[static_cast<size_t>(a->getNumber())])
        if (e->getTarget() == t2)
            branch = e.get();
    ASSERT_NE(branch, nullptr);
    // Only an edge that belongs to a branchpoint has sibling branches to draw from, which the
    // nonzero group shows.
    ASSERT_NE(branch->getBranchGroup(), 0);
    // The strategy names one branch, T2, but that settles only the branchpoint and the delay. The
    // branch itself is drawn among all three with weights 1 : 2 : 1, hence 0.25, 0.5 and 0.25.
    strategy->next = {0.5, branch};
    std::vector<int> counts(3, 0);
    for (int k = 0; k < 20000; ++k) {
        const StrategyChoice c = h.generator->chooseStrategyTransition(h.state(), infinity);
        EXPECT_EQ(c.delay, 0.5);
        const std::string target = c.edge->getTarget()->getName();
        // Every target other than T1 and T2 is counted as the third branch.
        ++counts[target == "T1" ? 0 : target == "T2" ? 1 : 2];
    }
    EXPECT_LT(chiSquare(counts, {0.25, 0.5, 0.25}), chiCritical(2));

    // Branches of weight 0 only: no branch can be drawn.
    const Location* z = h.model.location("Z0", "A");
    strategy->next = {0, h.model.process("Z0").getOutgoing()[static_cast<size_t>(z->getNumber())].front().get()};
    EXPECT_THROW(h.generator->chooseStrategyTransition(h.state(), infinity), NonPositiveSumOfWeights);
    strategy->next = {};
    // Without a proposed edge there is nothing to draw, and the null edge is passed on.
    EXPECT_EQ(h.generator->chooseStrategyTransition(h.state(), infinity).edge, nullptr);
}

TEST(TraceGeneratorStepping, OnlyExpressionsOverDynamicProcessesForceSteps)
{
    for (const auto& [file, quantifies] : {std::pair{"spawn.xml", true}, std::pair{"spawn_plain.xml", false}}) {
        SCOPED_TRACE(file);
        Harness h(file);
        EXPECT_EQ(h.model.system->dynamicExpressionsUsed, quantifies);
        TraceGenerator& g = *h.generator;
        ConcreteState& s = h.state();
        // Main spawns its Job (within time 1), then both race.
        for (int k = 0; k < 2000 && s.getLocation(0)->getName() == "M0"; ++k) {
            const TraceStep step = g.nextStep(s);
            // Checked in every round, because nextStep decides anew whether time has to pass in
            // small steps.
            EXPECT_EQ(g.isStepping(), quantifies);
            g.delay(s, step.delay);
            if (step.timeOnly)
                continue;
            ConcreteEvalContext ctx(s);
            EdgeGroups groups = g.collectEnabledEdges(ctx);
            const Edge* e = g.chooseTransition(s, ctx, groups);
            g.executeTransition(s, ctx, g.collectSyncPartners(s, e));
        }
        EXPECT_EQ(s.getLocation(0)->getName() != "M0", true);
        // The run starts with one process, so a second entry in the locations can only come from
        // the spawned Job.
        EXPECT_GT(s.locations.size(), 1u); // the Job runs
    }
}
