// A guard that cannot be evaluated stops the generator with the error the
// edge's own test raises: the same class, text and position (the guard's).

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <typeinfo>

#include "base/random_generator.h"
#include "concrete/trace_generator.h"
#include "concrete_models.h"
#include "system/concrete_eval_context.h"
#include "system/delay_eval_context.h"
#include "system/edge.h"
#include "system/evaluation_errors.h"
#include "system/process.h"

namespace {

// "class: text @start-end" of what f raises.
template <class F>
std::string raised(F f)
{
    try {
        f();
    } catch (const CannotEvaluateExpression& e) {
        // typeid is applied to the caught reference, so it names the dynamic class: a derived
        // error with the same text and position still yields a different string.
        return std::string(typeid(e).name()) + ": " + e.what() + " @" + std::to_string(e.getPosition().start) + "-" +
               std::to_string(e.getPosition().end);
    }
    return "(no error)";
}

} // namespace

TEST(GuardErrors, TheGeneratorRaisesWhatTheEdgeRaises)
{
    const auto model = concrete_test::compileModel("guard_error.xml");
    ASSERT_TRUE(model.system);
    VerificationOptions options;
    const auto initial = makeInitialConcreteState(*model.system);
    // The first edge out of location 0 carries the guard under test, and each process gets a new
    // generator, so nothing carries over from P to Q.
    for (const char* process : {"P", "Q"}) {
        SCOPED_TRACE(process);
        base::RandomGenerator::setSeedCounter(1);
        TraceGenerator g(*model.system, options);
        g.resetRun(*initial);
        ConcreteState& s = *g.getState();
        const Process& p = model.process(process);
        const Edge& e = *p.getOutgoing()[0][0];
        const auto index = static_cast<size_t>(p.getIndex());
        std::vector<double> rates(s.getClockCount(), 1.0);
        // The expected error comes from testing the integer guard first and the clock guard only
        // if that holds, with rate 1 for every clock.
        const std::string edge = raised([&] {
            DelayEvalContext ctx(s, rates);
            if (e.satisfiesIntegerGuard(ctx))
                e.satisfiesClockGuard(ctx);
        });
        // Without this check, two calls that raise nothing would compare equal below.
        ASSERT_NE(edge, "(no error)");
        // nextTransitionTime is called directly, so the test itself supplies one record per
        // process and an infinite minimum deadline.
        g.getRecords().resize(s.locations.size());
        g.setMinDeadline(std::numeric_limits<double>::infinity());
        EXPECT_EQ(raised([&] { g.nextTransitionTime(s, index, false); }), edge);
        // The same guard evaluated now, for the moving process.
        const std::string now = raised([&] {
            ConcreteEvalContext ctx(s);
            if (e.satisfiesIntegerGuard(ctx))
                e.satisfiesClockGuard(ctx);
        });
        // collectEnabledEdges works on the chosen process, so that has to be set first.
        g.setChosenProcess(static_cast<int64_t>(index));
        EXPECT_EQ(raised([&] {
                      ConcreteEvalContext ctx(s);
                      g.collectEnabledEdges(ctx);
                  }),
                  now);
    }
}
