// A job holds the compiled parts of its query, answers the constant 1 for an
// entry it lacks, and gives back what it owns: the start state to its
// System's pool (alive through the job's own reference) and the concrete
// trace to its maker's deleter.
#include "engine/job.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "system/evaluation_context.h"
#include "system/symbolic_state.h"
#include "system/system.h"
#include "system/trivial_expressions.h"

namespace {

// The server's job supplies these; here a job that does nothing of its own.
class TestJob : public AbstractJob {
public:
    using AbstractJob::AbstractJob;

    void restartProgress() override {}
    int64_t step() override { return 1; }
    // Throws so that a job failing unexpectedly ends the test with the message instead of passing
    // unnoticed.
    void fail(const std::string& message) override { throw std::logic_error(message); }
};

// Sets only the kind and the name; the rest of the record keeps its defaults. The record is moved
// because it holds a unique_ptr and cannot be copied.
std::shared_ptr<TestJob> makeJob(int32_t kind, std::string declaredName = "")
{
    VRIX::property_t property;
    property.kind = kind;
    property.name = std::move(declaredName);
    return std::make_shared<TestJob>(std::move(property));
}

// The empty context is enough because these tests evaluate constants, which read no state.
int32_t evaluate(const std::shared_ptr<Expression>& e) { return e->evaluate(EvaluationContext::empty); }

} // namespace

// The entries use 0 and 7, so neither can be mistaken for the 1 that stands in for a missing
// entry.
TEST(Job, MissingEntriesReadAsTheConstantOne)
{
    auto job = makeJob(1);
    EXPECT_EQ(job->propertyCount(), 0u);
    EXPECT_EQ(evaluate(job->getProperty(0)), 1);

    const auto p = std::make_shared<Constant>(0);
    const auto q = std::make_shared<Constant>(7);
    const auto f = VRIX::expression_t::create_constant(3);
    job->addProperty(f, p);
    // An entry with an empty formula still counts, which keeps formulas and entries at matching
    // indices.
    job->addProperty({}, q);
    EXPECT_EQ(job->propertyCount(), 2u);
    EXPECT_EQ(job->getProperty(0), p);
    EXPECT_EQ(job->getProperty(1), q);
    EXPECT_EQ(job->lastProperty(), q);
    EXPECT_EQ(job->getFormula(0).get_value(), 3);
    EXPECT_EQ(evaluate(job->getProperty(2)), 1);
    // The largest index is a case of its own: a range check written as i + 1 <= count would wrap
    // to 0 and let it through.
    EXPECT_EQ(evaluate(job->getProperty(size_t(-1))), 1);
}

TEST(Job, ClearingPropertiesAlsoForgetsTheSimulatedExpressions)
{
    auto job = makeJob(11);
    const auto e = std::make_shared<Constant>(2);
    job->addProperty({}, e);
    job->simulation->addExpression("x", e);
    job->simulation->addExpression("a[0]", e);
    // This second reference shows that clearing empties the same SimulationJob in place rather
    // than replacing it, so other holders see the change.
    const std::shared_ptr<SimulationJob> kept = job->simulation;

    job->clearProperties();
    EXPECT_EQ(job->propertyCount(), 0u);
    EXPECT_TRUE(kept->expressions.empty());
    EXPECT_EQ(job->simulation, kept);

    // A second preparation starts from nothing.
    job->addProperty({}, e);
    job->simulation->addExpression("y", e);
    EXPECT_EQ(job->propertyCount(), 1u);
    ASSERT_EQ(job->simulation->expressions.size(), 1u);
    EXPECT_EQ(job->simulation->expressions[0].name, "y");
}

// The cases sit on both sides of each edge: 4 and 14 are out while 5 and 13 are in, 35 and 40 are
// out while 36 and 39 are in, and 45 is in between two that are out. The values -1 and 1000 check
// that numbers far outside are simply not statistical.
TEST(Job, StatisticalKinds)
{
    struct Case {
        int32_t kind;
        bool statistical;
    };
    const Case cases[] = {{0, false},  {4, false},  {5, true},  {8, true},   {13, true},  {14, false},
                          {35, false}, {36, true},  {39, true}, {40, false}, {41, false}, {42, false},
                          {43, false}, {44, false}, {45, true}, {46, false}, {-1, false}, {1000, false}};
    for (const Case& c : cases) {
        // The member and the free function must give the same answer.
        EXPECT_EQ(makeJob(c.kind)->isStatisticalKind(), c.statistical) << "kind " << c.kind;
        EXPECT_EQ(isStatisticalKind(c.kind), c.statistical) << "kind " << c.kind;
    }
}

// The record stores the name as a plain string, so the empty string is turned into nullopt here
// and callers need no test of their own.
TEST(Job, AnEmptyDeclaredNameIsNoName)
{
    EXPECT_EQ(makeJob(1)->getDeclaredName(), std::nullopt);
    EXPECT_EQ(makeJob(1, "safe")->getDeclaredName(), std::optional<std::string>("safe"));
}

TEST(Job, TakesTheRecordAndStartsWaitingWithTheWholeUnitInterval)
{
    VRIX::property_t property;
    property.kind = 7;
    property.name = "s";
    property.formula = VRIX::expression_t::create_constant(5);
    property.expectation = std::make_unique<VRIX::property_expectation_t>();
    TestJob job(std::move(property));

    EXPECT_EQ(job.property.kind, 7);
    EXPECT_EQ(job.property.name, "s");
    EXPECT_EQ(job.property.formula.get_value(), 5);
    EXPECT_NE(job.property.expectation, nullptr);
    // A moved-from unique_ptr is null, so this shows that the job took the expectation over.
    EXPECT_EQ(property.expectation, nullptr);

    EXPECT_EQ(job.status, 0);
    EXPECT_EQ(job.interval.low, 0.0);
    EXPECT_EQ(job.interval.high, 1.0);
    EXPECT_EQ(job.interval.estimate, 0.5);
    EXPECT_EQ(job.interval.alpha, 0.05);
    // No threshold has been set yet; -1.0 cannot be a real probability.
    EXPECT_EQ(job.probabilityBound, -1.0);
    EXPECT_EQ(job.comparison.label, "values");
    EXPECT_NE(job.simulation, nullptr);
    EXPECT_NE(job.telemetry, nullptr);
    EXPECT_FALSE(job.startState);
    EXPECT_EQ(job.concreteTrace, nullptr);

    job.setFormula(VRIX::expression_t::create_constant(6));
    EXPECT_EQ(job.property.formula.get_value(), 6);
    job.setStatus(3);
    EXPECT_EQ(job.status, 3);
}

// The checker owns the System; the server's job may outlive it.
TEST(Job, StartStateGoesBackToAPoolThatOutlivesTheChecker)
{
    // The System has to be owned by a shared_ptr, because the owned state takes a reference of its
    // own to keep the pool alive.
    auto system = std::make_shared<System>();
    const std::weak_ptr<System> watch = system;
    auto job = makeJob(1);
    job->startState = OwnedSymbolicState(system->allocateState());
    EXPECT_EQ(job->startState.system(), system);

    system.reset(); // the checker goes first
    EXPECT_FALSE(watch.expired());
    // The pool is empty because its only state is still out with the job.
    EXPECT_TRUE(job->startState.system()->statePool.empty());

    job.reset(); // recycles into the live pool, then lets the System go
    EXPECT_TRUE(watch.expired());
}

TEST(Job, StartStateIsRecycledWhenTheJobGoesWhileTheSystemStays)
{
    auto system = std::make_shared<System>();
    SymbolicState* s = system->allocateState();
    auto job = makeJob(1);
    job->startState = OwnedSymbolicState(s);
    job.reset();
    // The very same state is back in the pool, and a use count of 1 shows that the job dropped its
    // reference to the System as well.
    ASSERT_EQ(system->statePool.size(), 1u);
    EXPECT_EQ(system->statePool[0], s);
    EXPECT_EQ(system.use_count(), 1);
}

TEST(Job, StartStateOfASystemNoSharedPointerOwnsIsRefused)
{
    System system;
    SymbolicState* s = system.allocateState();
    // The braces matter: with parentheses this statement would declare a new variable s instead of
    // building a temporary from the state. Since construction throws, ownership never passes and
    // the caller must still recycle.
    EXPECT_THROW(OwnedSymbolicState{s}, std::bad_weak_ptr);
    s->recycle(); // still the caller's
    EXPECT_EQ(system.statePool.size(), 1u);
}

namespace {

// Kept at namespace scope because the deleter is a plain function and has nowhere else to count.
int deletedTraces = 0;

void countDeletion(ConcreteTrace*) { ++deletedTraces; }

// A trace as its maker would hand it over; the tokens stand for runs.
OwnedConcreteTrace trace(int& token)
{
    // The token only lends its address as an identity. It is a local int, not a trace, so the
    // pointer must never be dereferenced or really deleted.
    return OwnedConcreteTrace(reinterpret_cast<ConcreteTrace*>(&token), ConcreteTraceDeleter{&countDeletion});
}

} // namespace

TEST(Job, SwappedTracesChangeHandsAndTheJobDeletesTheLastOne)
{
    // The counter outlives a test, so it is reset before counting.
    deletedTraces = 0;
    int first = 0, second = 0;
    auto job = makeJob(11);

    OwnedConcreteTrace mine = trace(first);
    // The job starts without a trace, so the first swap hands back null. The second hands back the
    // first trace, and neither swap deletes anything.
    job->swapTrace(mine);
    EXPECT_EQ(mine, nullptr);
    mine = trace(second);
    job->swapTrace(mine);
    EXPECT_EQ(mine.get(), reinterpret_cast<ConcreteTrace*>(&first));
    // The caller now owns the first trace and deletes it, giving 1; the job still holds the
    // second, whose deletion brings the count to 2.
    mine.reset();
    EXPECT_EQ(deletedTraces, 1);

    job.reset();
    EXPECT_EQ(deletedTraces, 2);
}
