#include "concrete/concrete_simulator.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "base/random_generator.h"
#include "concrete/simulation_run.h"
#include "concrete/trace_generator.h"
#include "system/evaluation_errors.h"
#include "system/system.h"

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

const char* const horizonMessage =
    "Could not find any transitions available within the given time horizon.\n"
    "Either there are no outgoing transitions, or they are beyond the horizon shown on the ruler.\n\n"
    "Try expanding the horizon to compute further time delay.";
const char* const deadlockMessage = "Deadlock: There are no outgoing transitions to choose from";

std::unique_ptr<TraceGenerator> makeGenerator(System& system, const std::shared_ptr<StrategyInterface>& strategy,
                                              const VerificationOptions& options)
{
    auto generator = std::make_unique<TraceGenerator>(system, options);
    generator->setStrategy(strategy);
    return generator;
}

ConcreteStep pickUniformTransition(System& system, const std::shared_ptr<StrategyInterface>& strategy,
                                   const VerificationOptions& options, const ConcreteRandomRequest& request)
{
    auto generator = makeGenerator(system, strategy, options);
    base::RandomGenerator random;
    ConcreteState state(*request.state);
    const bool stepping = generator->needsStepping(state);
    const double horizon = stepping ? request.horizon : infinity;
    const ConcreteChoices choices = computeConcreteChoices(system, *generator, state, horizon);
    if (choices.transitions.empty())
        throw NoTransitionAvailableException(stepping ? horizonMessage : deadlockMessage);
    const TransitionCandidate& c =
        choices.transitions[random.uniformUpTo(static_cast<uint32_t>(choices.transitions.size() - 1))];
    const double s = c.ranges.front().start;
    const double f = c.ranges[c.ranges.size() - 1].finish;
    const double u = random.uniform01();
    const double delay = std::isinf(f) ? s + 10 / (1 - u) : s + u * (f - s);
    return ConcreteStep{c.edges, delay};
}

// Ends the run at its first transition, or once the elapsed time (summed
// with compensation) exceeds the horizon.
class FirstTransitionMonitor {
public:
    explicit FirstTransitionMonitor(double horizon) noexcept : horizon(horizon) {}

    bool reset() noexcept { return true; }
    std::pair<double, bool> maxDelay(const ConcreteState&, const std::vector<double>&, double proposed) const noexcept
    {
        return {proposed, true};
    }
    bool onDelay(const ConcreteState&, double t, uint64_t) noexcept
    {
        const double y = t - compensation;
        const double sum = elapsed + y;
        compensation = (sum - elapsed) - y;
        elapsed = sum;
        return !(elapsed > horizon);
    }
    bool onTransition(const ConcreteState&, const Edge* const* edges)
    {
        taken = EdgeVector::intern(edges);
        return false;
    }
    void finish(const ConcreteState&) noexcept {}

    double horizon;
    double elapsed = 0;
    double compensation = 0;
    EdgeVector taken;
};

ConcreteStep simulateFirstTransition(System& system, const std::shared_ptr<StrategyInterface>& strategy,
                                     const VerificationOptions& options, const ConcreteRandomRequest& request)
{
    auto generator = makeGenerator(system, strategy, options);
    FirstTransitionMonitor monitor(request.horizon);
    generator->checkRun(*request.state, monitor);
    if (monitor.taken.isNull()) {
        ConcreteState copy(*request.state);
        throw NoTransitionAvailableException(generator->needsStepping(copy) ? horizonMessage : deadlockMessage);
    }
    return ConcreteStep{monitor.taken, monitor.elapsed};
}

} // namespace

ConcreteChoices computeConcreteSuccessor(System& system, const std::shared_ptr<StrategyInterface>& strategy,
                                         const VerificationOptions& options, ConcreteSuccessorRequest& request)
{
    // A delay that would run time backwards is refused rather than taken.
    if (std::isnan(request.delay) || request.delay < 0)
        throw std::logic_error("Invalid delay: Cannot be negative or NaN");
    auto generator = makeGenerator(system, strategy, options);
    ConcreteState& state = *request.state;
    generator->applyStep(state, request.delay, request.edges.isNull() ? nullptr : request.edges.data());
    return computeConcreteChoices(system, *generator, state, request.interval);
}

ConcreteStep computeRandomConcreteRun(System& system, const std::shared_ptr<StrategyInterface>& strategy,
                                      const VerificationOptions& options, const ConcreteRandomRequest& request)
{
    switch (request.semantics) {
    case 0: return pickUniformTransition(system, strategy, options, request);
    case 1: return simulateFirstTransition(system, strategy, options, request);
    default: throw std::logic_error("Unknown random semantics selected");
    }
}
