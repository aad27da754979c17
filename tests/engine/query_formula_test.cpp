// The query filter's two answers for location-only queries: the location
// formula read from the compiled query, and the table of evaluated answers.
// Both must agree with the query's own evaluation on every state.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "checker_fixture.h"
#include "engine/pipeline/keys.h"
#include "engine/query_filter.h"
#include "search_doubles.h"
#include "system/location.h"
#include "system/process.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"

namespace keys = pipeline::keys;

namespace {

// Location tests "P.L" of the model's named processes and locations.
std::vector<std::string> locationTests(const System& system)
{
    std::vector<std::string> tests;
    for (const auto& p : system.getProcesses())
        for (const Location* l : p->getLocations())
            if (!l->getName().empty() && p->getName().find_first_of("()[], ") == std::string::npos)
                tests.push_back(p->getName() + "." + l->getName());
    return tests;
}

// A random location-only formula: conjunctions of tests, negated tests and
// negated conjunctions (the forms read directly), with now and then a
// disjunction or a constant.
std::string randomFormula(std::mt19937& random, const std::vector<std::string>& tests)
{
    auto pick = [&] { return tests[random() % tests.size()]; };
    auto atom = [&]() -> std::string {
        switch (random() % 8) {
        case 0: return "not " + pick();
        case 1: return "(" + pick() + " || " + pick() + ")";
        case 2: return random() % 2 ? "true" : "false";
        case 3:
        case 4: return pick();
        default: {
            std::string group = pick();
            for (size_t k = 1 + random() % 3; k > 0; --k)
                group += " && " + pick();
            return "not (" + group + ")";
        }
        }
    };
    std::string f = atom();
    for (size_t k = random() % 6; k > 0; --k)
        f += " && " + atom();
    return random() % 3 == 0 ? "not (" + f + ")" : f;
}

struct Answers {
    QueryFilter direct, table;
    engine_test::SuccessorSink sink;

    Answers(System& system, Expression& e)
    {
        table.allowDirect(false);
        for (QueryFilter* f : {&direct, &table}) {
            f->connect(&sink);
            f->set(keys::SYSTEM, &system);
            f->set(keys::EXPRESSION, &e);
        }
    }
};

// In the initial state moved to the given locations, both filters answer
// as the expression's own value.
void compare(System& system, Expression& e, Answers& answers, const std::vector<const Location*>& locations,
             const std::string& what)
{
    SymbolicState* reference = system.getInitialState();
    for (size_t p = 0; p < locations.size(); ++p)
        reference->setLocation(p, locations[p]);
    SymbolicEvalContext context(*reference);
    const bool expected = e.evaluate(context) != 0;
    for (QueryFilter* f : {&answers.direct, &answers.table}) {
        Successor item{reference->copy(), EdgeVector(), nullptr};
        ASSERT_EQ(f->put(&item), expected) << what << (f == &answers.direct ? " (direct)" : " (table)");
    }
    reference->recycle();
}

} // namespace

// Random location formulas on every fixture model with named locations, on
// random location vectors: the direct answer, the table's answer and the
// expression's value agree. Disjunctions, constants inside a conjunction
// and nested negations are code the machine runs: those stay with the table.
TEST(QueryFilter, TheLocationFormulaAnswersAsTheTableAndTheExpression)
{
    std::mt19937 random(20261216);
    size_t direct = 0, queries = 0;
    for (const char* file : {"fischer2.xml", "fischer3.xml", "fischer4.xml", "train_gate.xml", "error_state.xml",
                             "three_locations.xml", "broadcast.xml", "pairwise.xml", "priorities.xml"}) {
        SCOPED_TRACE(file);
        engine_test::LoadedChecker loaded(file);
        System& system = *loaded.checker->getSystem();
        const auto tests = locationTests(system);
        if (tests.empty())
            continue;
        for (int q = 0; q < 30; ++q) {
            const std::string text = (q % 2 ? "A[] " : "E<> ") + randomFormula(random, tests);
            SCOPED_TRACE(text);
            auto job = loaded.job(text);
            ASSERT_NE(job, nullptr);
            loaded.checker->prepareJob(job);
            std::shared_ptr<Expression> e = job->getProperty(0);
            Answers answers(system, *e);
            ++queries;
            for (int s = 0; s < 40; ++s) {
                std::vector<const Location*> locations;
                for (const auto& p : system.getProcesses()) {
                    const auto& all = p->getLocations();
                    locations.push_back(all[random() % all.size()]);
                }
                compare(system, *e, answers, locations, "state " + std::to_string(s));
            }
            EXPECT_FALSE(answers.table.answersDirectly());
            direct += answers.direct.answersDirectly();
        }
    }
    EXPECT_GT(direct, queries / 4);
}

// The mutual exclusion query is read directly; a query that reads an
// integer is evaluated, and one that reads a location through an array or
// clock stays with the table or the evaluation.
TEST(QueryFilter, MutualExclusionIsALocationFormulaAndIntegersAreNot)
{
    engine_test::LoadedChecker loaded("fischer4.xml");
    System& system = *loaded.checker->getSystem();
    struct Case {
        const char* query;
        bool direct;
    };
    const Case table[] = {
        {"A[] not (P1.cs && P2.cs) && not (P1.cs && P3.cs) && not (P1.cs && P4.cs) && not (P2.cs && P3.cs) && "
         "not (P2.cs && P4.cs) && not (P3.cs && P4.cs)",
         true},
        {"E<> P1.cs", true},
        {"E<> not P1.cs", true},
        {"A[] true", true},
        {"E<> P1.cs && id == 1", false},
        {"E<> P1.cs && P1.x > 2", false},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.query);
        auto job = loaded.job(c.query);
        ASSERT_NE(job, nullptr);
        loaded.checker->prepareJob(job);
        std::shared_ptr<Expression> e = job->getProperty(0);
        Answers answers(system, *e);
        // Every location vector of the four processes.
        const auto& all = system.getProcesses()[0]->getLocations();
        const size_t n = system.getProcesses().size();
        size_t vectors = 1;
        for (size_t p = 0; p < n; ++p)
            vectors *= all.size();
        for (size_t v = 0; v < vectors; ++v) {
            std::vector<const Location*> locations;
            for (size_t p = 0, rest = v; p < n; ++p, rest /= all.size())
                locations.push_back(system.getProcesses()[p]->getLocations()[rest % all.size()]);
            compare(system, *e, answers, locations, "vector " + std::to_string(v));
        }
        EXPECT_EQ(answers.direct.answersDirectly(), c.direct);
    }
}
