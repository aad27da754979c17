// ValueRunMonitor: the run monitor of strategy learning.
//
// A plain bounded-run monitor (smc/run_monitor.h: bound, goal predicate,
// listener, trace recorder) that also follows the value of the learner's
// value expression: after every delay and after every executed transition
// value is set from the state, before the plain monitor's own test, so that
// when the run ends (goal reached or bound exhausted) value is the figure
// at that moment. TraceGenerator::checkValueRun (concrete/simulation_run.h)
// sets it to NaN before the run.
#pragma once

#include <limits>
#include <memory>
#include <utility>

#include "learning/feature_evaluation.h"
#include "smc/run_monitor.h"

template <class Bound>
class ValueRunMonitor : public smc::RunMonitor<Bound> {
public:
    ValueRunMonitor(const System& system, std::shared_ptr<Expression> goal, Bound bound,
                    std::shared_ptr<Expression> valueExpression) :
        smc::RunMonitor<Bound>(system, std::move(goal), bound), valueExpression(std::move(valueExpression))
    {
    }

    bool onDelay(ConcreteState& state, double delay, uint64_t process)
    {
        value = evaluateFeature(state, *valueExpression);
        return smc::RunMonitor<Bound>::onDelay(state, delay, process);
    }
    bool onTransition(ConcreteState& state, const Edge* const* edges)
    {
        value = evaluateFeature(state, *valueExpression);
        return smc::RunMonitor<Bound>::onTransition(state, edges);
    }

    std::shared_ptr<Expression> valueExpression;
    double value = std::numeric_limits<double>::quiet_NaN();
};
