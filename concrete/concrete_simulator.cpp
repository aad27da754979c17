#include "concrete/concrete_simulator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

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
const char* const inconsistentStepMessage = "$State_inconsistent_with_current_system";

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

// Whether the step (delay, then edges: none for a pure delay) is one of
// those the simulator offered in the state before it: a transition whose
// ranges hold the delay. A delay a little past the ends of a transition's
// ranges (a relative 1e-9, as clock constraints allow, for a value the
// client rounded) still takes it, unless another transition is offered at
// that very delay (the receivers of a broadcast change there, say).
bool isOfferedStep(const ConcreteChoices& offered, double delay, const EdgeVector& edges)
{
    const double tolerance = 1e-9 * std::max(1.0, std::fabs(delay));
    if (edges.isNull() || edges.size() == 0)
        return delay <= offered.maxDelay + tolerance;
    const auto within = [&](const TransitionCandidate& c, double slack) {
        for (const DelayInterval& r : c.ranges)
            if (r.start - slack <= delay && delay <= r.finish + slack)
                return true;
        return false;
    };
    std::vector<const Edge*> wanted(edges.data(), edges.data() + edges.size());
    std::sort(wanted.begin(), wanted.end());
    std::vector<const Edge*> edgesOf;
    const TransitionCandidate* same = nullptr;
    bool anyExactly = false;
    for (const TransitionCandidate& c : offered.transitions) {
        anyExactly = anyExactly || within(c, 0);
        if (same != nullptr || c.edges.size() != wanted.size())
            continue;
        edgesOf.assign(c.edges.data(), c.edges.data() + c.edges.size());
        std::sort(edgesOf.begin(), edgesOf.end());
        if (edgesOf == wanted)
            same = &c;
    }
    if (same == nullptr)
        return false;
    return within(*same, 0) || (!anyExactly && within(*same, tolerance));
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
    const bool moves = request.delay != 0 || (!request.edges.isNull() && request.edges.size() != 0);
    ConcreteChoices offered;
    ConcreteState before(state);
    if (moves)
        offered = computeConcreteChoices(system, *generator, before, std::max(request.delay, request.interval));
    // The step's own checks first (the edges leave their locations, the
    // guards hold, the state reached satisfies its invariants), with their
    // texts; then whether it is one the simulator offers: a sender alone
    // while a receiver is enabled, a move that a committed location forbids
    // or a delay past an urgent synchronisation lead to states no run
    // reaches.
    generator->applyStep(state, request.delay, request.edges.isNull() ? nullptr : request.edges.data());
    ConcreteChoices choices = computeConcreteChoices(system, *generator, state, request.interval);
    if (moves && !isOfferedStep(offered, request.delay, request.edges)) {
        state.assign(before);
        throw std::logic_error(inconsistentStepMessage);
    }
    return choices;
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
