#include "concrete/concrete_simulator.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "base/random_generator.h"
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
    case 1: throw std::logic_error("Random semantics 1 is not available yet");
    default: throw std::logic_error("Unknown random semantics selected");
    }
}
