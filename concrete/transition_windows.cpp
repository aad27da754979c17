// Transition windows for the interactive simulator: the delays after which
// each outgoing edge of the current locations can be taken, and the part of
// them an attached strategy allows.

#include <algorithm>
#include <cmath>
#include <limits>

#include "concrete/rate_reset_context.h"
#include "concrete/simulation_errors.h"
#include "concrete/trace_generator.h"
#include "system/edge.h"
#include "system/location.h"
#include "system/process.h"
#include "system/system.h"

namespace {

// Samples of a strategy's windows before giving up: a strategy that keeps
// answering tiny steps would otherwise never end the sampling.
constexpr int maxStrategySamples = 100000;

// Some current location can send on a channel e receives on.
bool hasSender(const Edge& e, const IntervalSet& senders)
{
    // Receive values are negative and send values positive, so the scan stops before 0: an edge
    // receiving on -3 needs 3 among the senders.
    for (const IntervalSet::Interval& r : e.getSyncValues())
        for (int64_t v = r.low; v <= r.high && v < 0; ++v)
            if (senders.contains(static_cast<int32_t>(-v)))
                return true;
    return false;
}

} // namespace

// Works on a copy w, covered in a single pass or advanced step by step; ranges are delays from the
// given state, not from w. Each is cut by the current locations' invariants and by the target
// invariant after the edge's update.
std::vector<EdgeWindow> TraceGenerator::collectEdgeWindows(const ConcreteState& state, double horizon)
{
    lastStep = nextStepSize = options->discretization;
    ConcreteState w(state);
    pushRates(w);
    stepping = needsStepping(w);
    const double bound = invariantDelayBound(w);
    if (records.size() < w.locations.size())
        resizeRecords(w.locations.size());

    std::vector<EdgeWindow> windows;
    std::vector<bool> considered;
    IntervalSet senders;
    const size_t staticCount = std::min(system->getProcesses().size(), w.locations.size());
    for (size_t i = 0; i < staticCount; ++i) {
        const Location* L = w.getLocation(i);
        if (L == nullptr)
            continue;
        for (const IntervalSet::Interval& r : L->getSyncValues())
            if (r.high > 0)
                senders.insert(std::max(r.low, 1), r.high);
        for (const auto& e : outgoing(*L))
            windows.push_back(EdgeWindow{e.get(), {}, L->isCommitted()});
    }
    // Needs senders complete, since a receiver in the first process may match a sender in the
    // last. The flags share the indexes of windows, so nothing may be erased until the stepping
    // loop ends.
    for (const EdgeWindow& ew : windows)
        considered.push_back(!isReceivingEdge(*ew.edge) || hasSender(*ew.edge, senders));

    // The horizon limits stepping only: with horizon 10 and bound 25, stepping covers 10 and the
    // single pass 25.
    double remaining = stepping && horizon < bound ? horizon : bound;
    const double t0 = w.getClocks()[1];
    std::vector<double> resetRates;
    for (;;) {
        const double offset = w.getClocks()[1] - t0;
        pushRates(w);
        std::tie(lastStep, nextStepSize) = integrationStep(w, nextStepSize, nextStepSize);
        // The extra 1e-9 makes the spans of consecutive steps overlap despite rounding, as w
        // itself advances by lastStep alone.
        double t = stepping ? std::min(lastStep + 1e-9, remaining) : remaining;
        for (size_t i = 0; i < staticCount; ++i) {
            const Location* L = w.getLocation(i);
            if (L == nullptr)
                continue;
            DelayEvalContext ctx(w, rates);
            if (L->getInvariant()->evaluate(ctx) == 0)
                return {};
            t = std::min(t, ctx.getMaxDelay());
        }
        for (size_t k = 0; k < windows.size(); ++k) {
            if (!considered[k])
                continue;
            const Edge& e = *windows[k].edge;
            DelayEvalContext ctx(w, rates);
            const DelayInterval g = edgeWindow(e, ctx, t);
            if (g.empty())
                continue;
            // A fresh copy per edge keeps its update out of w and of the next edge's test.
            ConcreteState w2(w);
            resetRates = rates;
            RateResetContext reset(w2, resetRates, resetRates);
            if (e.getUpdate())
                e.getUpdate()->evaluate(reset);
            reset.reset();
            const bool holds = e.getTarget()->getInvariant()->evaluate(reset) != 0;
            // A target invariant that is false on arrival rules the edge out only when its minimum
            // delay is 0; with a minimum of 2 the edge stays, starting no earlier than 2.
            if (!holds && reset.getMinDelay() == 0)
                continue;
            // With g = [1, 4], reset delays [2, 9], t = 3 and offset 0.5, the range is [2, 3],
            // stored as [2.5, 3.5]. Equal ends are kept as a single point.
            const double low = std::max(reset.getMinDelay(), g.start);
            const double high = std::min({t, reset.getMaxDelay(), g.finish});
            if (low <= high)
                windows[k].ranges.unionInsert(low + offset, high + offset);
        }
        if (!stepping)
            break;
        // A step that breaks an invariant ends the walk but keeps the ranges already found.
        try {
            delay(w, lastStep);
        } catch (const ViolatedInvariantError&) {
            break;
        }
        checkIntegration(w);
        remaining -= lastStep;
        if (remaining <= 0)
            break;
    }
    std::erase_if(windows, [](const EdgeWindow& ew) { return ew.ranges.empty(); });
    return windows;
}

DelayIntervalList TraceGenerator::strategyWindows(const ConcreteState& state, const TransitionCandidate& candidate,
                                                  double bound)
{
    DelayIntervalList allowed;
    double sum = 0;
    for (int samples = 0; sum <= bound && samples < maxStrategySamples; ++samples) {
        // Each sample delays the original state by the whole sum, so integration errors do not
        // carry over from one sample to the next.
        ConcreteState w(state);
        if (sum != 0) {
            if (needsIntegration(w)) {
                computeRates(w);
                integrateDelay(w, sum);
            } else {
                closedFormDelay(w, sum);
            }
        }
        const StrategyWindow next = strategy->get_next_allowed(w, candidate.edges.data());
        if (!next.found)
            break;
        if (sum + next.low <= sum + next.high)
            allowed.unionInsert(sum + next.low, sum + next.high);
        // An infinite bound is sampled once, from the state itself.
        const double after = sum + next.continueAfter + 2e-6;
        // The 2e-6 moves the next sample just past continueAfter: sum 4 and continueAfter 3 give
        // 7.000002. The last test also ends the loop once sum is so large that adding 2e-6 leaves
        // it unchanged.
        if (!std::isfinite(bound) || !std::isfinite(after) || !(after > sum))
            break;
        sum = after;
    }
    return allowed;
}

void TraceGenerator::restrictToStrategy(const ConcreteState& state, std::vector<TransitionCandidate>& candidates,
                                        double horizon)
{
    if (!strategy)
        return;
    for (TransitionCandidate& c : candidates) {
        if (c.ranges.empty())
            continue;
        // Takes the last range as the latest, so ranges must be in increasing order: horizon 20
        // and a last finish of 7.5 sample up to 7.5.
        const double a = std::min(horizon, c.ranges[c.ranges.size() - 1].finish);
        c.ranges = DelayIntervalList::intersection(c.ranges, strategyWindows(state, c, a));
    }
    std::erase_if(candidates, [](const TransitionCandidate& c) { return c.ranges.empty(); });
}
