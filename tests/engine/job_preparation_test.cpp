// Job preparation: the property entries and fields each query kind leaves
// in its job, on a compiled model.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/exceptions.h"
#include "compiler/compile_error.h"
#include "engine/checker_fixture.h"
#include "system/evaluation_errors.h"
#include "system/expression.h"
#include "system/mitl_expressions.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "system/variable.h"

namespace {

using engine_test::LoadedChecker;

// The entries' values in the initial state (v == 0, goal false, a all 0).
std::vector<int32_t> valuesAtStart(LoadedChecker& m, const AbstractJob& job)
{
    // Runs each stored entry against one shared initial state, with a fresh context per entry. The
    // numbers show whether an entry was stored as written or negated, which its formula text does
    // not.
    System& sys = *m.checker->getSystem();
    SymbolicState* s = sys.getInitialState();
    std::vector<int32_t> values;
    for (size_t i = 0; i < job.propertyCount(); ++i) {
        SymbolicEvalContext context(*s);
        values.push_back(job.getProperty(i)->evaluate(context));
    }
    s->recycle();
    return values;
}

// Gives the source text kept beside each entry, in entry order. The text stays as the query wrote
// it even when the compiled entry is its negation.
std::vector<std::string> formulas(const AbstractJob& job)
{
    std::vector<std::string> texts;
    for (size_t i = 0; i < job.propertyCount(); ++i)
        texts.push_back(job.getFormula(i).str());
    return texts;
}

// An entry is stored so that a nonzero value marks the state searched for. A[] v == 0 looks for a
// violation, so the entry is negated and gives 0 at the start, where v is 0; E<> v == 0 looks for
// a witness and gives 1. For leads-to, only the right side is negated: v == 0 gives 1, and goal,
// false at the start, also gives 1.
TEST(JobPreparation, PathFormulasAreStoredOrNegatedByKind)
{
    struct Case {
        const char* query;
        std::vector<std::string> formulas;
        // One value per entry in the initial state, in the same order as the formulas.
        std::vector<int32_t> values;
    };
    const Case table[] = {
        {"A[] v == 0", {"v == 0"}, {0}},
        {"A[] v == 3", {"v == 3"}, {1}},
        {"E<> v == 0", {"v == 0"}, {1}},
        {"E<> goal", {"goal"}, {0}},
        {"E[] v == 0", {"v == 0"}, {1}},
        {"A<> goal", {"goal"}, {1}},
        {"v == 0 --> goal", {"v == 0", "goal"}, {1, 1}},
        {"Pr[<=10]([] v == 0) >= 0.5", {"v == 0"}, {0}},
        {"Pr[<=10](<> v == 0) >= 0.5", {"v == 0"}, {1}},
    };
    LoadedChecker m("checker.xml");
    for (const Case& k : table) {
        SCOPED_TRACE(k.query);
        auto job = m.job(k.query);
        ASSERT_NE(job, nullptr);
        m.checker->prepareJob(job);
        EXPECT_EQ(formulas(*job), k.formulas);
        // The formula texts are equal for A[] v == 0 and E<> v == 0, so this check is the one that
        // catches a missing or extra negation.
        EXPECT_EQ(valuesAtStart(m, *job), k.values);
        // Preparing again leaves one set of entries.
        m.checker->prepareJob(job);
        EXPECT_EQ(formulas(*job), k.formulas);
    }
}

// The first four characters of interest are the bound's form: #<= gives kind 0, a plain <= gives
// kind 1 and a named clock gives kind 2. The bound's value is kept separately.
TEST(JobPreparation, ProbabilityBounds)
{
    struct Case {
        const char* query;
        int32_t boundKind, boundValue;
        size_t entries;
        // Stays at -1.0, outside the range of a probability, when the query compares with no
        // threshold.
        double probabilityBound;
    };
    // A bound of 0 is accepted for the # form, while the plain time form refuses it. Comparing
    // with a threshold leaves one entry; without one there is a second entry, and a clock bound
    // adds its clock as a third.
    const Case table[] = {
        {"Pr[#<=0](<> goal) >= 0.5", 0, 0, 1, 0.5},
        {"Pr[<=1](<> goal) >= 0.25", 1, 1, 1, 0.25},
        {"Pr[<=7](<> goal)", 1, 7, 2, -1.0},
        {"Pr[x<=5](<> goal)", 2, 5, 3, -1.0},
    };
    LoadedChecker m("checker.xml");
    for (const Case& k : table) {
        SCOPED_TRACE(k.query);
        auto job = m.job(k.query);
        ASSERT_NE(job, nullptr);
        m.checker->prepareJob(job);
        EXPECT_EQ(job->boundKind, k.boundKind);
        EXPECT_EQ(job->boundValue, k.boundValue);
        EXPECT_EQ(job->propertyCount(), k.entries);
        EXPECT_DOUBLE_EQ(job->probabilityBound, k.probabilityBound);
    }
    // Kind 8 also holds the negated second formula; a bound by clock comes
    // after the path entries.
    auto clockBound = m.job("Pr[x<=5](<> goal)");
    m.checker->prepareJob(clockBound);
    EXPECT_EQ(formulas(*clockBound), (std::vector<std::string>{"goal", "true", "x"}));
}

// The exception's fields matter here, not just its type, hence the try block instead of
// EXPECT_THROW. With no known position, the message has to carry the whole query formula.
TEST(JobPreparation, TimeBoundZeroIsRefusedWithTheWholeFormula)
{
    LoadedChecker m("checker.xml");
    auto job = m.job("Pr[<=0](<> goal) >= 0.5");
    ASSERT_NE(job, nullptr);
    try {
        m.checker->prepareJob(job);
        ADD_FAILURE() << "bound 0 accepted";
    } catch (const CannotEvaluateExpression& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid_bound_value: " + job->property.formula.str() + "\n");
        EXPECT_FALSE(e.getPosition().isKnown());
        EXPECT_EQ(e.getDetail(), "");
        EXPECT_EQ(e.getProcess(), -1);
    }
}

// Each side of the comparison has its own bound and its own path type. The two bounds differ in
// both kind and value, so mixing up the sides would show.
TEST(JobPreparation, ProbabilityComparison)
{
    LoadedChecker m("checker.xml");
    auto job = m.job("Pr[<=10](<> goal) >= Pr[#<=3]([] v == 0)");
    ASSERT_NE(job, nullptr);
    m.checker->prepareJob(job);
    // Only the second side is a box formula, so only that side may carry this path type.
    EXPECT_EQ(job->pathTypes[1], 117);
    EXPECT_NE(job->pathTypes[0], 117);
    EXPECT_EQ(job->boundKind, 1);
    EXPECT_EQ(job->boundValue, 10);
    EXPECT_EQ(job->secondBoundKind, 0);
    EXPECT_EQ(job->secondBoundValue, 3);
    // Both values checked next are 0, for different reasons: goal is false at the start and is
    // stored as it is, while v == 0 is true and is stored negated.
    EXPECT_EQ(formulas(*job), (std::vector<std::string>{"goal", "v == 0"}));
    // The box side is negated.
    EXPECT_EQ(valuesAtStart(m, *job), (std::vector<int32_t>{0, 0}));

    auto zero = m.job("Pr[<=10](<> goal) >= Pr[<=0]([] v == 0)");
    try {
        m.checker->prepareJob(zero);
        ADD_FAILURE() << "second bound 0 accepted";
    } catch (const CannotEvaluateExpression& e) {
        // A bad second bound is reported by its own subexpression and source position, unlike a
        // bad first bound, which quotes the whole formula and has no position.
        const VRIX::expression_t& value = zero->property.formula.sub(5);
        EXPECT_EQ(std::string(e.what()), "Invalid_bound_value: " + value.str() + "\n");
        EXPECT_EQ(e.getPosition(), sourcePosition(value.get_position()));
    }
}

TEST(JobPreparation, ExpectedValueQueries)
{
    LoadedChecker m("checker.xml");
    auto job = m.job("E[<=10; 100](max: v)");
    ASSERT_NE(job, nullptr);
    m.checker->prepareJob(job);
    EXPECT_EQ(job->runs, 100);
    EXPECT_NE(job->maxFlag, 0);
    EXPECT_EQ(job->boundKind, 1);
    EXPECT_EQ(formulas(*job), std::vector<std::string>{"v"});

    auto min = m.job("E[<=10; 5](min: v)");
    m.checker->prepareJob(min);
    // Only max sets the flag; a min query must leave it 0.
    EXPECT_EQ(min->maxFlag, 0);

    auto none = m.job("E[<=10; 0](max: v)");
    try {
        m.checker->prepareJob(none);
        ADD_FAILURE() << "0 runs accepted";
    } catch (const CannotEvaluateExpression& e) {
        EXPECT_STREQ(e.what(), "$Please_specify_a_positive_number_of_runs");
        // The position is that of the run count inside the query, so the message can point at the
        // 0 itself.
        EXPECT_EQ(e.getPosition(), sourcePosition(none->property.formula.sub(0).get_position()));
    }
}

TEST(JobPreparation, SimulateListsArrayElementsByName)
{
    LoadedChecker m("checker.xml");
    auto job = m.job("simulate[<=10]{v, a}");
    ASSERT_NE(job, nullptr);
    // The second round shows that preparing again rebuilds the list: appending would give eight
    // names instead of four.
    for (int round = 0; round < 2; ++round) {
        m.checker->prepareJob(job);
        const auto& simulated = job->simulation->expressions;
        std::vector<std::string> names;
        for (const auto& s : simulated)
            names.push_back(s.name);
        EXPECT_EQ(names, (std::vector<std::string>{"v", "a[0]", "a[1]", "a[2]"}));
        ASSERT_EQ(simulated.size(), 4u);
        // Index 2 is a[1], because v comes first and the array is expanded in index order. The
        // entry must be the System's own variable, not merely an equal expression.
        EXPECT_EQ(simulated[2].expression, m.checker->getSystem()->findVariable("a[1]"));
    }
    // The query names no run count, so it gets 1.
    EXPECT_EQ(job->simulation->runs, 1);
    EXPECT_EQ(job->boundKind, 1);
    EXPECT_EQ(job->boundValue, 10);
    EXPECT_FALSE(job->simulation->hasStopPredicate);

    auto filtered = m.job("simulate[<=10]{v} : 2 : goal");
    m.checker->prepareJob(filtered);
    EXPECT_TRUE(filtered->simulation->hasStopPredicate);
    EXPECT_NE(filtered->simulation->stopPredicate, nullptr);
    EXPECT_EQ(filtered->simulation->filterCount, 2);
    ASSERT_EQ(filtered->simulation->expressions.size(), 1u);
    EXPECT_EQ(filtered->simulation->expressions[0].name, "v");
}

// The flag lives in the System, not in the job, so each preparation has to set it afresh. The last
// row repeats a plain query after two quantified ones to show that true does not linger.
TEST(JobPreparation, SimulationRecordsWhetherItsExpressionsQuantify)
{
    LoadedChecker m("checker.xml");
    System& sys = *m.checker->getSystem();
    const std::pair<const char*, bool> table[] = {
        {"simulate[<=10]{v, a}", false},
        {"simulate[<=10]{sum (i : int[0,2]) a[i]}", true},
        {"simulate[<=10]{forall (i : int[0,2]) a[i] == 0}", true},
        {"simulate[<=10]{v}", false},
    };
    for (const auto& [query, quantifies] : table) {
        SCOPED_TRACE(query);
        auto job = m.job(query);
        ASSERT_NE(job, nullptr);
        m.checker->prepareJob(job);
        EXPECT_EQ(sys.simulationUsesQuantifiers, quantifies);
    }
}

// The interval sets belong to the checker and are replaced by each preparation, one set per listed
// expression. The job has one more entry than that: entry 0 is the predicate, "true" when the
// query gives none, so expression k is at entry k + 1.
TEST(JobPreparation, SupInfAndBoundsStartSets)
{
    LoadedChecker m("checker.xml");
    ModelChecker& c = *m.checker;
    auto sup = m.job("sup: x, v");
    ASSERT_NE(sup, nullptr);
    c.prepareJob(sup);
    ASSERT_EQ(c.getIntervalSets().size(), 2u);
    EXPECT_EQ(c.getIntervalSets()[0], (IntervalSet{{1, 2147483646}}));
    EXPECT_EQ(c.getIntervalSets()[1], (IntervalSet{{0, 10}}));
    EXPECT_EQ(formulas(*sup), (std::vector<std::string>{"true", "x", "v"}));
    {
        // After delay under the invariant x <= 10 the supremum of x is 10,
        // reached (packed 2 * 10 + 1).
        System& sys = *c.getSystem();
        SymbolicState* s = sys.getInitialState();
        s->delay();
        SymbolicEvalContext context(*s);
        // Delay comes first and removes the upper limit on x; checking the invariants through this
        // context then cuts the zone back to x <= 10. In the other order the supremum would not be
        // 10.
        ASSERT_TRUE(sys.checkInvariants(context));
        EXPECT_EQ(sup->getProperty(1)->evaluate(context), 21);
        s->recycle();
    }

    auto inf = m.job("inf{goal}: v");
    c.prepareJob(inf);
    // One set, not three: the two left by the sup query are gone.
    ASSERT_EQ(c.getIntervalSets().size(), 1u);
    EXPECT_EQ(c.getIntervalSets()[0], (IntervalSet{{0, 10}}));

    // A bounds query starts from empty sets, whereas sup and inf start from a full range for each
    // expression.
    auto bounds = m.job("bounds: x, v, c[1]");
    c.prepareJob(bounds);
    ASSERT_EQ(c.getIntervalSets().size(), 3u);
    for (const FeedbackSet& set : c.getIntervalSets())
        EXPECT_TRUE(set.empty());
    EXPECT_EQ(bounds->propertyCount(), 4u);
}

// The diamond is compiled to an until whose left side is the constant 1, so <>[0,5] goal prints as
// (1U[0;5]goal). The whole formula takes a single entry.
TEST(JobPreparation, AnMitlQueryCarriesItsFormula)
{
    LoadedChecker m("checker.xml");
    auto mitl = m.job("Pr (<>[0,5] goal)");
    ASSERT_NE(mitl, nullptr);
    ASSERT_EQ(mitl->property.kind, 13);
    m.checker->prepareJob(mitl);
    ASSERT_EQ(mitl->propertyCount(), 1u);
    auto until = std::dynamic_pointer_cast<MitlUntil>(mitl->getProperty(0));
    ASSERT_NE(until, nullptr);
    EXPECT_EQ(until->toString(), "(1U[0;5]goal)");
}

// Each refusal has its own exception: Bug for a missing component or an unknown kind, LogicError
// for an expression that cannot be simulated.
TEST(JobPreparation, RefusedKinds)
{
    LoadedChecker m("checker.xml");
    // The predicate comes from checkers/, which these tests do not install.
    auto deadlock = m.job("E<> deadlock");
    try {
        m.checker->prepareJob(deadlock);
        ADD_FAILURE() << "deadlock compiled";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "No deadlock predicate in the component registry");
    }


    // The whole array c is refused, although the array a is accepted and expanded into its
    // elements.
    auto clocks = m.job("simulate[<=10]{c}");
    EXPECT_THROW(m.checker->prepareJob(clocks), LogicError);

    auto odd = m.job("E<> goal");
    // The kind is overwritten after the query is compiled, so preparation meets a number it has no
    // case for.
    odd->property.kind = 99;
    try {
        m.checker->prepareJob(odd);
        ADD_FAILURE() << "kind 99 prepared";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "Invalid property type");
    }
}

} // namespace
