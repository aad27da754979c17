/*
 * Lets time pass in a copy of a concrete state and turns the recorded values into curves.
 * computeConcreteHorizon records variables and clocks at the start, advances the state in one
 * delay or in many steps, records the clocks after each advance and the variables once at the end,
 * and then builds the plots. The plots point into the series held by the same ConcreteHorizon, so
 * they live as long as it does.
 */
#include "concrete/concrete_horizon.h"

#include <cmath>
#include <stdexcept>

#include "concrete/trace_generator.h"
#include "engine/options.h"
#include "system/concrete_eval_context.h"
#include "system/system.h"
#include "system/variable.h"

namespace {

// The state meta variables: those with a slot in the state's meta array.
std::vector<Variable*> stateMetas(const System& system)
{
    std::vector<Variable*> out;
    for (Variable* v : system.getMetaVariables())
        if (dynamic_cast<StateMetaVariable*>(v) != nullptr)
            out.push_back(v);
    return out;
}

void appendUnlessLast(DataSeries& series, double t, double value)
{
    // Time and value both count, so a horizon of 0 adds no second point, while an unchanged value
    // at a later time does.
    const DataSeries::Point point{t, value};
    if (series.points.empty() || series.points.back() != point)
        series.points.push_back(point);
}

} // namespace

// Members are initialised in declaration order; metas takes its size from metaVariables, which
// therefore has to be declared before it.
ConcreteHorizon::ConcreteHorizon(const System& system, size_t clockSlots, double precision) :
    system(&system), precision(precision), pending(clockSlots), clocks(clockSlots),
    integers(system.getIntVariables().size()), doubles(system.getDoubleVariables().size()),
    metaVariables(stateMetas(system)), metas(metaVariables.size())
{
}

void ConcreteHorizon::recordVariables(ConcreteState& state)
{
    const double t = state.getClockValue(1);
    ConcreteEvalContext ctx(state);
    const std::vector<Variable*>& ints = system->getIntVariables();
    for (size_t k = 0; k < ints.size(); ++k)
        appendUnlessLast(integers[k], t, ints[k]->getValue(ctx, nullptr));
    const std::vector<Variable*>& reals = system->getDoubleVariables();
    for (size_t k = 0; k < reals.size(); ++k)
        appendUnlessLast(doubles[k], t, reals[k]->getDoubleValue(ctx, nullptr));
    for (size_t k = 0; k < metaVariables.size(); ++k)
        appendUnlessLast(metas[k], t, metaVariables[k]->getValue(ctx, nullptr));
}

void ConcreteHorizon::recordClocks(ConcreteState& state)
{
    const double t = state.getClockValue(1);
    const auto values = state.getClocks();
    // The state and this object may differ in their number of clocks, so the loop stops at the
    // smaller one.
    const size_t n = std::min(values.size(), clocks.size());
    for (size_t k = 0; k < n; ++k) {
        // A position without a clock variable keeps an empty series, and buildPlots passes over it
        // as well.
        const ClockVariable* c = system->getClockVariable(static_cast<int64_t>(k));
        if (c == nullptr)
            continue;
        // Series are numbered by position k, but the value is read at the clock's own index, which
        // need not be k.
        const double v = values[static_cast<size_t>(c->getClockIndex())];
        const bool last = clocks[k].addPoint(t, v, precision, pending[k], c->getName(), c->getPosition());
        // Stored after addPoint, which needs the entry left by the previous call. Calls must
        // therefore follow the order of time.
        pending[k] = PendingPoint{last, t, v};
    }
}

void ConcreteHorizon::addSeries(std::string name, const DataSeries& data)
{
    // Keeps the address of data, so the series vectors must not be resized afterwards. Moving the
    // ConcreteHorizon is fine, since a moved vector keeps its elements in place; a copy's plots
    // would point into the original.
    plots.push_back(HorizonPlotSeries{std::move(name), "pl", "red", &data});
}

void ConcreteHorizon::buildPlots()
{
    // Curves are appended without clearing plots, so a second call would list each of them twice.
    for (size_t k = 0; k < clocks.size(); ++k)
        if (const ClockVariable* c = system->getClockVariable(static_cast<int64_t>(k)))
            addSeries(c->getName(), clocks[k]);
    const std::vector<Variable*>& ints = system->getIntVariables();
    for (size_t k = 0; k < ints.size(); ++k)
        addSeries(ints[k]->getName(), integers[k]);
    const std::vector<Variable*>& reals = system->getDoubleVariables();
    for (size_t k = 0; k < reals.size(); ++k)
        addSeries(reals[k]->getName(), doubles[k]);
    for (size_t k = 0; k < metaVariables.size(); ++k)
        addSeries(metaVariables[k]->getName(), metas[k]);
}

ConcreteHorizon computeConcreteHorizon(System& system, const std::shared_ptr<StrategyInterface>& strategy,
                                       const VerificationOptions& options, const ConcreteHorizonRequest& request)
{
    ConcreteState state(*request.state);
    const double h = request.horizon;
    // This test also catches NaN, which the comparison with 0 below would let through.
    if (!std::isfinite(h))
        throw std::logic_error("Invalid horizon: Cannot be infinite or NaN");
    // Time does not run backwards on the ruler.
    if (h < 0)
        throw std::logic_error("Invalid horizon: Cannot be negative");
    TraceGenerator generator(system, options);
    generator.setStrategy(strategy);
    ConcreteHorizon horizon(system, state.getClockCount(), options.discretization);
    horizon.recordVariables(state);
    horizon.recordClocks(state);
    if (generator.needsStepping(state)) {
        // The target is a global time: a horizon of 5 from time 12 ends at 17.
        const double target = h + state.getClockValue(1);
        while (state.getClockValue(1) < target) {
            const double before = state.getClockValue(1);
            // A step may cover less than the time left, so the remainder is worked out anew from
            // the clock on each round.
            generator.advanceOneStep(state, target - before);
            horizon.recordClocks(state);
            // A step too small to move the time (at the end of a long
            // horizon) would never end the loop.
            if (!(state.getClockValue(1) > before))
                break;
        }
    } else {
        // Without stepping, one delay covers the whole horizon and the clocks need just their end
        // points.
        generator.delayBy(state, h);
        horizon.recordClocks(state);
    }
    horizon.recordVariables(state);
    horizon.buildPlots();
    return horizon;
}
