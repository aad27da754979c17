// Integration of state-dependent clock rates (Runge-Kutta-Fehlberg 4(5) with
// step-size control) and the delay operations of the interactive simulator.

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <tuple>

#include "concrete/simulation_errors.h"
#include "concrete/trace_generator.h"
#include "system/edge.h"
#include "system/location.h"
#include "system/process.h"
#include "system/system.h"

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// Fehlberg's coefficients: a[s][j] for stage s + 2 (s = 0..4), j < s + 1.
constexpr double a[5][5] = {
    {1.0 / 4},
    {3.0 / 32, 9.0 / 32},
    {1932.0 / 2197, -7200.0 / 2197, 7296.0 / 2197},
    {439.0 / 216, -8.0, 3680.0 / 513, -845.0 / 4104},
    {-8.0 / 27, 2.0, -3544.0 / 2565, 1859.0 / 4104, -11.0 / 40},
};
// Both weight sets combine the same six stage rates. The fifth-order sum gives the new clock
// values, and its distance from the fourth-order sum serves as the error estimate.
constexpr double fifth[6] = {16.0 / 135, 0, 6656.0 / 12825, 28561.0 / 56430, -9.0 / 50, 2.0 / 55};
constexpr double fourth[6] = {25.0 / 216, 0, 1408.0 / 2565, 2197.0 / 4104, -1.0 / 5, 0};

// How much a step may grow at once. Without a cap an exact step (error 0)
// would propose an infinite one.
constexpr double maxGrowth = 5.0;

const char* const discretizationHint = "Try decreasing the discretization step in Options->Statistical Parameters:\n";

} // namespace

// Returns true when some clock's rate depends on the state or some invariant is not open(). It
// also refills rateDependentClocks, which needsStepping and edgeWindow read afterwards, so it has
// to run before them in each new state.
bool TraceGenerator::needsIntegration(ConcreteState& s)
{
    rateDependentClocks.clear();
    bool unsolvable = false;
    for (size_t i = 0; i < s.locations.size(); ++i) {
        const Location* L = s.getLocation(i);
        if (L == nullptr)
            continue;
        for (const IntervalSet::Interval& r : L->getRateDependentClocks())
            rateDependentClocks.insert(r.low, r.high);
        if (!L->getInvariant()->open())
            unsolvable = true;
    }
    return unsolvable || !rateDependentClocks.empty();
}

// Guards matter here only once needsIntegration has said no. An edge without a clock guard does
// not force stepping through the open() test.
bool TraceGenerator::needsStepping(ConcreteState& s)
{
    if (needsIntegration(s))
        return true;
    for (size_t i = 0; i < s.locations.size(); ++i) {
        const Location* L = s.getLocation(i);
        if (L == nullptr)
            continue;
        for (const auto& e : outgoing(*L)) {
            const auto& guard = e->getClockGuard();
            if ((guard && !guard->open()) || rateDependentClocks.intersects(e->getClockGuardReads()))
                return true;
        }
    }
    return false;
}

// Leaves the rates at the current state in stages[0], where integrationStep expects its first
// stage, so this call must come before it.
void TraceGenerator::pushRates(ConcreteState& s)
{
    computeRates(s, rates);
    stages[0] = rates;
}

// Returns the step taken and the proposal for the next one, with the matching slopes in rates. The
// clocks of s are back at their old values on return; the caller does the actual delay.
std::pair<double, double> TraceGenerator::integrationStep(ConcreteState& s, double b, double h, double limit)
{
    const double Z = options->discretization;
    const double S = options->truncationError;
    const double R = options->truncationTimeError;
    std::span<double> y = s.getClocks();
    const size_t n = y.size();
    savedClocks.assign(y.begin(), y.end());
    for (size_t st = 1; st < stages.size(); ++st)
        if (stages[st].size() < n)
            stages[st].resize(n, 1.0);
    if (stages[0].size() < n)
        stages[0].resize(n, 1.0);

    const auto k = [this](size_t stage, size_t i) { return stages[stage][i]; };
    for (;;) {
        // k2 .. k6 in stages 1 .. 5.
        for (size_t st = 0; st < 5; ++st) {
            for (size_t i = 1; i < n; ++i) {
                double sum = 0;
                for (size_t j = 0; j <= st; ++j)
                    sum += a[st][j] * k(j, i);
                // y views the clocks of s itself, so this write puts the state at the trial point
                // where computeRates reads it. For st = 0 that point is y0 + h/4 * k1.
                y[i] = savedClocks[i] + h * sum;
            }
            computeRates(s, stages[st + 1]);
        }
        double q = 0;
        for (size_t i = 1; i < n; ++i) {
            double s5 = 0, s4 = 0;
            for (size_t j = 0; j < 6; ++j) {
                s5 += fifth[j] * k(j, i);
                s4 += fourth[j] * k(j, i);
            }
            const double y5 = savedClocks[i] + h * s5;
            const double y4 = savedClocks[i] + h * s4;
            // std::max keeps the old q when the difference is NaN, so a diverging clock does not
            // steer the step size.
            q = std::max(q, std::fabs(y5 - y4));
            y[i] = y5;
        }
        // The rates that move every clock from y0 onto the fifth-order point
        // in one linear delay of h (clock 0 never moves).
        std::vector<double>& slopes = stages[7];
        slopes[0] = 0;
        for (size_t i = 1; i < n; ++i) {
            bool constant = true;
            for (size_t j = 1; j < 6 && constant; ++j)
                constant = k(j, i) == k(0, i);
            // A constant rate stays exact.
            slopes[i] = constant ? k(0, i) : (y[i] - savedClocks[i]) / h;
            // If no stage rate is infinite the slope stays NaN, and checkIntegration then reports
            // an arithmetic error instead of an overflow.
            if (std::isnan(slopes[i])) {
                // Stage rates that overflowed make inf - inf: the clock
                // diverges, it did not meet an undefined operation.
                for (size_t j = 0; j < 6; ++j)
                    if (std::isinf(k(j, i)))
                        slopes[i] = std::copysign(infinity, k(j, i));
            }
        }
        std::copy(savedClocks.begin(), savedClocks.end(), y.begin());

        // Shorter steps get a larger allowance, up to S. With R = 0.001 and S = 0.005, h = 0.1
        // gives min(0.01, 0.005) = 0.005, while h = 0.5 gives 0.002.
        const double tolerance = R <= 0 ? 0.0 : std::min(R / h, S);
        const double ratio = q == 0 ? infinity : tolerance / q;
        // An error of 32 times the tolerance at h = 0.1 gives 0.9 * 0.1 * 0.5 = 0.045; an error of
        // a sixteenth gives 0.18. When h already equals limit, the last term keeps u from
        // exceeding h.
        const double u =
            std::min({0.9 * h * std::pow(ratio, q >= tolerance ? 0.2 : 0.25), maxGrowth * h, std::max(limit, h)});
        const auto accept = [this](double taken, double next) {
            rates = stages[7];
            return std::pair<double, double>{taken, next};
        };
        if (q == 0)
            return accept(h, u);
        if (h <= b && h > u) {
            // A rejected step is retried smaller, but proposals under 1.5 * Z become Z: with Z =
            // 0.01, u = 0.012 retries at 0.01. A step of exactly Z is accepted here whatever its
            // error, which stops the shrinking.
            if (q >= tolerance && h != Z) {
                stages[9] = stages[7];
                b = h;
                h = u < 1.5 * Z ? Z : u;
                continue;
            }
            return accept(h, h);
        }
        // The step could be longer. A gain under about ten percent is not worth another six
        // stages: h = 0.1 with u = 0.105 is accepted, with u = 0.2 it is retried at 0.2.
        if (h >= b && h < u) {
            if (q <= tolerance && 1.1 * h > u)
                return accept(h, u);
            stages[9] = stages[7];
            b = h;
            h = u;
            continue;
        }
        // A longer retry missed the tolerance, so the result falls back to the previous size b and
        // the slopes saved for it in stages[9].
        if (q >= tolerance) {
            rates = stages[9];
            return {b, u};
        }
        return accept(h, u);
    }
}

// Moves s by at most x and returns the time really passed, which may be less, so the caller must
// continue from there.
double TraceGenerator::advanceOneStep(ConcreteState& s, double x)
{
    pushRates(s);
    // No step beyond x: a longer step cut to x would move along its chord,
    // off the integrated curve (as the last step of integrateDelay).
    const double h = std::min(nextStepSize, x);
    const double proposal = nextStepSize;
    std::tie(lastStep, nextStepSize) = integrationStep(s, h, h, x);
    // A step cut short by x says little about the size the dynamics allow. With a proposal of 0.5
    // and x = 0.01, the next size would drop to 0.01 without this.
    if (h < proposal)
        nextStepSize = std::max(nextStepSize, proposal);
    const double d = std::min(x, lastStep);
    delay(s, d);
    return d;
}

void TraceGenerator::integrateDelay(ConcreteState& s, double x)
{
    pushRates(s);
    // Progress is measured on clock 1, so the loop relies on that clock advancing with time. From
    // 2 with x = 0.5 it runs until clock 1 reaches 2.5.
    const double end = s.getClockValue(1) + x;
    while (s.getClockValue(1) < end) {
        const double remaining = end - s.getClockValue(1);
        // integrationStep has overwritten rates with the slopes of the last step, so the first
        // stage is computed afresh from the state reached.
        pushRates(s);
        // The last step ends on the end time: a linear move over part of a
        // longer step would leave the integrated curve.
        const double h = std::min(nextStepSize, remaining);
        const double proposal = nextStepSize;
        std::tie(lastStep, nextStepSize) = integrationStep(s, h, h, remaining);
        if (h < proposal)
            nextStepSize = std::max(nextStepSize, proposal);
        // A step that does not advance would never end the loop.
        delay(s, lastStep > 0 ? std::min(remaining, lastStep) : remaining);
        checkIntegration(s);
    }
}

void TraceGenerator::closedFormDelay(ConcreteState& s, double x)
{
    // Uses scratchRates so that the contents of rates survive this delay.
    computeRates(s, scratchRates);
    advanceClocks(s, scratchRates, x, false);
}

void TraceGenerator::delayBy(ConcreteState& s, double x)
{
    if (x == 0)
        return;
    if (needsIntegration(s)) {
        computeRates(s, rates);
        integrateDelay(s, x);
    } else {
        closedFormDelay(s, x);
    }
}

void TraceGenerator::applyStep(ConcreteState& s, double x, const Edge* const* t)
{
    // Each step starts again from the configured discretization, so step sizes adapted in an
    // earlier delay do not carry over.
    lastStep = nextStepSize = options->discretization;
    if (x != 0)
        delayBy(s, x);
    takeChosenTransition(s, t);
}

double TraceGenerator::invariantDelayBound(ConcreteState& s)
{
    if (rates.size() < s.getClockCount())
        rates.resize(s.getClockCount(), 1.0);
    double bound = infinity;
    const size_t staticCount = std::min(system->getProcesses().size(), s.locations.size());
    for (size_t i = 0; i < staticCount; ++i) {
        const Location* L = s.getLocation(i);
        if (L == nullptr)
            continue;
        // No time may pass here, so the result is 0 at once and the invariants of later processes
        // are not evaluated.
        if (L->isUrgent() || L->isCommitted())
            return 0;
        DelayEvalContext ctx(s, rates);
        Expression& invariant = *L->getInvariant();
        if (invariant.evaluate(ctx) == 0)
            throw ViolatedInvariantError(invariant.getPosition(), std::string(), -1);
        // While stepping, invariants are still checked for violation above but do not lower the
        // bound, which stays infinite. Otherwise the smallest limit wins: 4 and 2.5 give 2.5.
        if (!stepping)
            bound = ctx.isViolated() ? 0.0 : std::min(bound, ctx.getMaxDelay());
    }
    return bound;
}

// Called after each integrated delay, so a diverged clock stops the run before its value feeds the
// next step. Clock 0 is skipped because it does not move.
void TraceGenerator::checkIntegration(ConcreteState& s)
{
    const auto clocks = s.getClocks();
    for (size_t i = 1; i < clocks.size(); ++i) {
        if (std::isinf(clocks[i]))
            throw std::logic_error(std::string(discretizationHint) + "Overflow while integrating " +
                                   system->clockNameOf(static_cast<int64_t>(i)));
        if (std::isnan(clocks[i]))
            throw std::logic_error(std::string(discretizationHint) + "Arithmetic error while integrating " +
                                   system->clockNameOf(static_cast<int64_t>(i)));
    }
}
