#include "smc/exploration_candidates.h"

#include <algorithm>
#include <cmath>

namespace smc {

ExplorationCandidate& CandidateList::add()
{
    if (count == items.size())
        items.emplace_back();
    ExplorationCandidate& c = items[count++];
    c.edges.clear();
    c.lower = c.upper = 0;
    return c;
}

void CandidateList::erase(size_t i)
{
    // Rotate the dropped slot to the end so that its storage stays.
    std::rotate(items.begin() + static_cast<std::ptrdiff_t>(i), items.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                items.begin() + static_cast<std::ptrdiff_t>(count));
    --count;
}

void sortWindowEvents(std::vector<WindowEvent>& events)
{
    std::stable_sort(events.begin(), events.end(), [](const WindowEvent& x, const WindowEvent& y) {
        if (x.time != y.time)
            return x.time < y.time;
        if (x.start != y.start)
            return x.start;
        return x.initiator && !y.initiator;
    });
}

namespace {

void emit(const std::vector<const Edge*>& active, double lower, double upper, CandidateList& out)
{
    ExplorationCandidate& c = out.add();
    c.edges.assign(active.begin(), active.end());
    c.edges.push_back(nullptr);
    c.lower = lower;
    c.upper = upper;
}

} // namespace

void sweepWindows(std::span<const WindowEvent> events, std::vector<const Edge*>& active, CandidateList& out)
{
    active.clear();
    if (events.empty())
        return;
    active.push_back(events[0].edge);
    double b = events[0].time;
    for (size_t i = 1; i < events.size(); ++i) {
        const WindowEvent& v = events[i];
        const WindowEvent& p = events[i - 1];
        if (v.start) {
            if (p.start && p.time == v.time) {
                active.push_back(v.edge);
                continue;
            }
            if (!active.empty() && v.time != b)
                emit(active, b, v.time - kWindowGap, out);
            active.push_back(v.edge);
            b = v.time;
        } else {
            if (!(!p.start && p.time == v.time))
                emit(active, b, v.time, out);
            auto it = std::find(active.begin(), active.end(), v.edge);
            if (it != active.end())
                active.erase(it);
            b = v.time + kWindowGap;
        }
    }
}

bool partnerWindow(double h, double m, double a, double b, double& lower, double& upper) noexcept
{
    if (a > b || a > m || h > b)
        return false;
    lower = std::max(h, a);
    upper = std::min(b, m);
    return true;
}

void delayClocks(std::span<double> clocks, std::span<const double> rates, double d,
                 std::span<ProcessDelayCache> cache) noexcept
{
    for (size_t i = 1; i < clocks.size(); ++i) {
        double& x = clocks[i];
        x += (i < rates.size() ? rates[i] : 1.0) * d;
        const double n = std::nearbyint(x);
        if (std::fabs(x - n) < kClockSnap)
            x = n;
    }
    for (ProcessDelayCache& e : cache)
        e.remaining -= d;
}

} // namespace smc
