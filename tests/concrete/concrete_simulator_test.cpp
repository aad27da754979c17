// The simulator's back ends on a one-edge model: the successor of a chosen
// step, the uniform random proposal, its errors and its seeding.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "base/random_generator.h"
#include "concrete/concrete_simulator.h"
#include "engine/options.h"
#include "concrete_models.h"
#include "system/edge.h"
#include "system/evaluation_errors.h"
#include "system/process.h"

using concrete_test::CompiledModel;
using concrete_test::compileModel;

namespace {

// Shared setup of the tests below: a compiled model, default options and an empty strategy
// pointer. The helpers read the model at each call, so replacing it also changes what they return.
struct Simulator {
    CompiledModel model = compileModel("simulator.xml");
    VerificationOptions options;
    std::shared_ptr<StrategyInterface> strategy;

    std::unique_ptr<ConcreteState> initial() const { return makeInitialConcreteState(*model.system); }
    // The outer index of getOutgoing() is a location number, so this is the first edge leaving
    // location 0. The null entry ends the array that intern() reads.
    EdgeVector edge() const
    {
        const Edge* e = model.process("P").getOutgoing()[0][0].get();
        const Edge* array[] = {e, nullptr};
        return EdgeVector::intern(array);
    }
    // The request owns its state, so s is copied and the caller can start many runs from the same
    // one.
    ConcreteStep random(int32_t semantics, const ConcreteState& s)
    {
        ConcreteRandomRequest r;
        r.state = std::make_unique<ConcreteState>(s);
        r.semantics = semantics;
        return computeRandomConcreteRun(*model.system, strategy, options, r);
    }
};

} // namespace

TEST(ConcreteSuccessor, NoDelayAndNoEdgesDescribesTheStateUnchanged)
{
    Simulator sim;
    ConcreteSuccessorRequest r;
    r.state = sim.initial();
    r.delay = 0;
    // The call works on the request's state in place, so the comparison needs a copy taken
    // beforehand.
    const ConcreteState before(*r.state);
    const ConcreteChoices c = computeConcreteSuccessor(*sim.model.system, sim.strategy, sim.options, r);
    EXPECT_EQ(*r.state, before);
    EXPECT_EQ(c.state, r.state.get());
    ASSERT_EQ(c.transitions.size(), 1u);
    // The edge can be taken after a delay of 2 or more, with no upper end, and no invariant limits
    // the wait either.
    EXPECT_EQ(c.transitions[0].ranges[0], (DelayInterval{2, std::numeric_limits<double>::infinity()}));
    EXPECT_TRUE(std::isinf(c.maxDelay));
}

TEST(ConcreteSuccessor, TakesTheDelayAndTheEdgeAndRefusesTimeRunningBackwards)
{
    Simulator sim;
    ConcreteSuccessorRequest r;
    r.state = sim.initial();
    // A delay of 3 lies inside the window that starts at 2, so the edge is enabled. The returned
    // choices describe the state after the step: P is then in END, which has no way out, hence the
    // empty list.
    r.delay = 3;
    r.edges = sim.edge();
    const ConcreteChoices c = computeConcreteSuccessor(*sim.model.system, sim.strategy, sim.options, r);
    EXPECT_EQ(r.state->getClocks()[sim.model.clock("x")], 3);
    EXPECT_EQ(r.state->getLocation(0), sim.model.location("P", "END"));
    EXPECT_TRUE(c.transitions.empty());

    // NaN compares false with every number, so a plain test for delay < 0 would let it through;
    // both values must give the same message.
    for (double bad : {-1.0, std::nan("")}) {
        ConcreteSuccessorRequest b;
        b.state = sim.initial();
        b.delay = bad;
        try {
            computeConcreteSuccessor(*sim.model.system, sim.strategy, sim.options, b);
            ADD_FAILURE() << "delay " << bad << " accepted";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "Invalid delay: Cannot be negative or NaN");
        }
    }
    // Too early for the guard.
    ConcreteSuccessorRequest early;
    early.state = sim.initial();
    early.delay = 1;
    early.edges = sim.edge();
    EXPECT_THROW(computeConcreteSuccessor(*sim.model.system, sim.strategy, sim.options, early),
                 CannotEvaluateExpression);
}

// The window starts at 2 and has no end to draw up to. The proposals then lie at least ten units
// past its start, 2 + 10 = 12.
TEST(ConcreteRandom, UniformSemanticsOnAnUnboundedWindowWaitsAtLeastTenMore)
{
    Simulator sim;
    const auto s = sim.initial();
    base::RandomGenerator::setSeedCounter(3);
    std::vector<double> first;
    for (int k = 0; k < 200; ++k) {
        const ConcreteStep step = sim.random(0, *s);
        EXPECT_GE(step.delay, 12);
        EXPECT_EQ(step.edges, sim.edge());
        first.push_back(step.delay);
    }
    // Setting the counter back to 3 must replay the sequence. The two loops therefore make the
    // same calls in the same order; an extra draw in one of them would shift the later delays.
    base::RandomGenerator::setSeedCounter(3);
    for (int k = 0; k < 200; ++k)
        EXPECT_EQ(sim.random(0, *s).delay, first[static_cast<size_t>(k)]) << "the same seed, the same steps";
}

TEST(ConcreteRandom, UnknownSemanticsAndDeadlocksAreErrors)
{
    Simulator sim;
    auto s = sim.initial();
    try {
        // The tests here use 0 for the uniform and 1 for the stochastic semantics; 2 is neither.
        // The failure after the call is reached only if nothing was thrown.
        sim.random(2, *s);
        ADD_FAILURE();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Unknown random semantics selected");
    }
    s->setLocation(0, sim.model.location("P", "END"));
    try {
        sim.random(0, *s);
        ADD_FAILURE();
    } catch (const NoTransitionAvailableException& e) {
        EXPECT_STREQ(e.what(), "Deadlock: There are no outgoing transitions to choose from");
    }
}

TEST(ConcreteRandom, StochasticSemanticsRunsToTheFirstTransition)
{
    Simulator sim;
    // The model is replaced before initial() and edge() are called, so that the state and the
    // expected edge belong to the same system as the run.
    sim.model = compileModel("stochastic.xml");
    auto s = sim.initial();
    base::RandomGenerator::setSeedCounter(4);
    ConcreteRandomRequest r;
    r.semantics = 1;
    for (int k = 0; k < 50; ++k) {
        // Each run gets its own copy of s, so nothing a run does to its state carries over to the
        // next.
        r.state = std::make_unique<ConcreteState>(*s);
        const ConcreteStep step = computeRandomConcreteRun(*sim.model.system, sim.strategy, sim.options, r);
        EXPECT_EQ(step.edges, sim.edge());
        EXPECT_GE(step.delay, 2); // uniform in [2, 4]
        EXPECT_LE(step.delay, 4);
    }
    r.horizon = 1; // the transition lies beyond the horizon
    r.state = std::make_unique<ConcreteState>(*s);
    EXPECT_THROW(computeRandomConcreteRun(*sim.model.system, sim.strategy, sim.options, r),
                 NoTransitionAvailableException);

    s->setLocation(0, sim.model.location("P", "END"));
    // The horizon now lies past 4, the latest possible delay, so it cannot be the reason for the
    // exception; the message has to name the deadlock.
    r.horizon = 10;
    r.state = std::make_unique<ConcreteState>(*s);
    try {
        computeRandomConcreteRun(*sim.model.system, sim.strategy, sim.options, r);
        ADD_FAILURE();
    } catch (const NoTransitionAvailableException& e) {
        EXPECT_STREQ(e.what(), "Deadlock: There are no outgoing transitions to choose from");
    } catch (const std::exception& e) {
        // Handlers are tried in order, so this general one stands last and reports any other
        // standard exception with its text.
        ADD_FAILURE() << e.what();
    }
}

TEST(ConcreteChoicesGantt, RowsWhoseGuardsHoldInRowThenEntryOrder)
{
    const CompiledModel model = compileModel("stochastic.xml");
    ASSERT_EQ(model.system->ganttCharts.size(), 2u);
    const auto s = makeInitialConcreteState(*model.system);
    const std::vector<GuardedValue> values = evaluateGuardedValues(*model.system, *s);
    // ASSERT stops the test here if the size is wrong, before the checks below index into a
    // shorter vector. They go by position, since both values carry id 0.
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].id, 0);
    EXPECT_EQ(values[0].value, 1);
    EXPECT_EQ(values[1].id, 0);
    EXPECT_EQ(values[1].value, 3);
}
