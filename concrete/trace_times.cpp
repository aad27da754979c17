// The next transition time of one process: the union of the windows in which
// its edges are enabled, and a draw from it.

#include <cmath>
#include <limits>

#include "concrete/simulation_errors.h"
#include "concrete/trace_generator.h"
#include "system/edge.h"
#include "system/location.h"
#include "system/process.h"
#include "system/system.h"

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr DelayInterval never{1, 0};

} // namespace

bool TraceGenerator::syncsOnSomeUrgentChannel(const Edge& e) const noexcept
{
    const auto channels = static_cast<int64_t>(system->getChannelCount());
    for (const IntervalSet::Interval& r : e.getSyncValues()) {
        for (int64_t v = r.low; v <= r.high; ++v) {
            const int64_t c = v < 0 ? -v : v;
            if (c >= 1 && c <= channels && system->getChannel(static_cast<int32_t>(c)).urgent)
                return true;
        }
    }
    return false;
}

bool TraceGenerator::nextTransitionTime(ConcreteState& s, size_t i, bool urgent, DelayEvalContext& ctx)
{
    const Location& L = *s.getLocation(i);
    // As a fresh context: the whole window, NaN in the double register.
    ctx.reset();
    ctx.doubleResult = std::numeric_limits<double>::quiet_NaN();
    double h;
    bool bounded;
    if (L.isCommitted() || L.isUrgent()) {
        h = 0;
        bounded = true;
    } else if (L.getInvariant().get() == trueInvariant) {
        // What the fresh window says after it: unbounded.
        h = infinity;
        bounded = false;
    } else {
        Expression& invariant = *L.getInvariant();
        if (invariant.evaluate(ctx) == 0)
            throw ViolatedInvariantError(invariant.getPosition(), std::string(), -1);
        h = ctx.getMaxDelay();
        bounded = !(ctx.isUnbounded() && !ctx.isViolated());
    }
    minDeadline = std::min(minDeadline, h);
    records[i].canFire = false;
    double urgentTime = infinity;
    intervals.clear();

    int32_t lastBranch = 0;
    for (const auto& edge : outgoing(L)) {
        const Edge& e = *edge;
        if (strategy && e.isControllable())
            continue;
        // Only the first edge of a branchpoint stands for it.
        if (e.getBranchGroup() != 0 && e.getBranchGroup() == lastBranch)
            continue;
        lastBranch = e.getBranchGroup();
        if (onlyReceives(e))
            continue;
        const DelayInterval w = edgeWindow(e, ctx, h);
        if (w.empty())
            continue;
        intervals.unionInsert(w.start, w.finish);
        if (syncsOnUrgentChannel(e)) {
            if (w.start == 0) {
                records[i].time = 0;
                return true;
            }
            urgentTime = std::min(urgentTime, std::min(h, w.start));
        }
    }

    ProcessRecord& rec = records[i];
    if (intervals.empty()) {
        rec.time = h;
        return urgent;
    }
    const double g = intervals.front().start;
    if (!(g < std::numeric_limits<double>::max()) || g > minDeadline) {
        rec.time = h;
        return urgent;
    }
    if (bounded) {
        rec.time = g == h ? g : drawTime(g, h, urgentTime, 0);
        return urgent;
    }
    if (g >= urgentTime) {
        rec.time = urgentTime;
        return true;
    }
    const std::shared_ptr<Expression>& rateExpression = L.getExponentialRate();
    const auto processName = [&] { return system->getProcess(static_cast<int64_t>(i))->getName(); };
    if (!rateExpression)
        throw MissingInvariantAndRate(L.getPosition(), processName() + "." + L.getName());
    ctx.doubleResult = std::numeric_limits<double>::quiet_NaN();
    const int32_t value = rateExpression->evaluate(ctx);
    const double lambda = std::isnan(ctx.doubleResult) ? value : ctx.doubleResult;
    if (lambda < 0)
        throw NegativeExponentialRate(rateExpression->getPosition(),
                                      formatRateDetail(lambda, processName(), L.getName()));
    rec.time = lambda == 0 ? urgentTime : drawTime(g, h, urgentTime, lambda);
    return urgent;
}

// Uniform in [g, h] with rate 0, else g plus an exponential draw of that
// rate. A draw that falls into a gap between enabling intervals is drawn
// again from the start of the next interval.
double TraceGenerator::drawTime(double g, double h, double urgentTime, double rate)
{
    // The uniform draw includes h; the exponential one never needs it.
    const double above = rate == 0 ? std::nextafter(h, infinity) : h;
    for (;;) {
        const double d = rate == 0 ? random.uniformReal(g, above) : g + random.exponential(rate);
        if (d >= urgentTime)
            return urgentTime;
        // Inside the only interval: what the clip below would find.
        if (intervals.size() == 1 && d <= intervals.front().finish && d <= h)
            return d;
        intervals.clip(d, h);
        if (intervals.empty())
            return h;
        g = intervals.front().start;
        if (g == d)
            return d;
    }
}

DelayInterval TraceGenerator::edgeWindow(const Edge& e, DelayEvalContext& ctx, double h)
{
    ProcessRecord& rec = records[static_cast<size_t>(e.getProcess()->getIndex())];
    ctx.reset();
    if (!e.satisfiesIntegerGuard(ctx))
        return never;
    const Expression* guard = e.getClockGuard().get();
    const auto window = [&ctx] { return DelayInterval{ctx.getMinDelay(), ctx.getMaxDelay()}; };
    if (guard == nullptr ||
        (guard->open() && (rateDependentClocks.empty() || !rateDependentClocks.intersects(e.getClockGuardReads())))) {
        const bool holds = e.satisfiesClockGuard(ctx);
        if (holds && ctx.getMinDelay() <= 0) {
            rec.canFire = true;
            if (syncsOnUrgentChannel(e)) {
                rec.time = 0;
                return {0, 0};
            }
            return window();
        }
        if (ctx.getMinDelay() <= 0 || ctx.isViolated())
            return never;
        rec.canFire = true;
        return window();
    }
    // A general hybrid guard: only its value now is known.
    stepping = true;
    if (!e.satisfiesClockGuard(ctx))
        return never;
    rec.canFire = true;
    if (h > 0 && !syncsOnUrgentChannel(e)) {
        rec.time = h;
        throw CannotEvaluateExpression("A general hybrid guard is enabled without urgent synchronisation",
                                       guard->getPosition(), std::string(), -1);
    }
    if (ctx.getMinDelay() == 0) {
        rec.time = 0;
        return {0, 0};
    }
    return window();
}
