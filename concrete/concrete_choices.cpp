// The transitions the interactive simulator offers in a concrete state.

#include "concrete/concrete_choices.h"

#include <algorithm>
#include <limits>
#include <string>

#include "concrete/trace_generator.h"
#include "system/channel_library.h"
#include "system/concrete_eval_context.h"
#include "system/concrete_state.h"
#include "system/edge.h"
#include "system/evaluation_errors.h"
#include "system/location.h"
#include "system/process.h"
#include "system/system.h"

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// The sign gives the role: a positive value sends on that channel, a negative one receives on it,
// and 0 stands for an edge without synchronisation.
int32_t syncValue(const Edge& e, ConcreteState& state)
{
    if (!e.getSync())
        return 0;
    ConcreteEvalContext ctx(state);
    return e.getSync()->evaluate(ctx);
}

// The receiver can take part in a send on channel: its ranges hold -channel
// and its synchronisation is -channel in the state (so that an edge of a
// channel array receiving on another index does not pair).
bool receivesOn(const EdgeWindow& r, int32_t channel, ConcreteState& state)
{
    // The range test comes first, so the synchronisation is evaluated just for edges that could
    // yield -channel.
    return r.edge->getSyncValues().contains(-channel) && syncValue(*r.edge, state) == -channel;
}

EdgeVector internEdges(std::vector<const Edge*>& edges)
{
    // The null pointer marks the end of the array, since intern is given no length. It stays in
    // the caller's vector, which is why callers assign edges afresh for each candidate.
    edges.push_back(nullptr);
    return EdgeVector::intern(edges.data());
}

bool leavesCommitted(const EdgeWindow& w) { return w.sourceCommitted; }

std::string labelText(const Edge& e)
{
    const VRIX::expression_t& sync = e.getSyncText();
    return sync.empty() ? std::string("tau") : sync.str();
}

} // namespace

bool isReceivingEdge(const Edge& e) noexcept
{
    // A set that reaches from -2 to 3 is not receiving; collectTransitionCandidates then files the
    // edge as a sender and drops it if its value in the state is not positive.
    const IntervalSet& v = e.getSyncValues();
    return !v.empty() && v[v.size() - 1].high < 0;
}

std::vector<GuardedValue> evaluateGuardedValues(const System& system, const ConcreteState& state)
{
    std::vector<GuardedValue> out;
    if (system.ganttCharts.empty())
        return out;
    // The context works on a copy because the caller's state is const. An entry without a guard
    // counts as holding, and one without a value shows 0.
    ConcreteState copy(state);
    ConcreteEvalContext ctx(copy);
    for (const System::GanttChart& row : system.ganttCharts)
        for (const auto& [guard, value] : row.entries)
            if (!guard || guard->evaluate(ctx) != 0)
                out.push_back(GuardedValue{row.row, value ? value->evaluate(ctx) : 0});
    return out;
}

std::vector<const EdgeWindow*> findReceivePartners(const std::vector<const EdgeWindow*>& receivers,
                                                   const EdgeWindow& sender, int32_t channel, ConcreteState& state)
{
    std::vector<const EdgeWindow*> out;
    // The process and overlap tests come before receivesOn, which may have to evaluate an
    // expression.
    for (const EdgeWindow* r : receivers)
        if (r->edge->getProcess() != sender.edge->getProcess() && r->ranges.overlaps(sender.ranges) &&
            receivesOn(*r, channel, state))
            out.push_back(r);
    return out;
}

void addBinarySyncCandidates(const EdgeWindow& sender, int32_t channel, const std::vector<const EdgeWindow*>& receivers,
                             ConcreteState& state, std::vector<TransitionCandidate>& out)
{
    const bool committed = state.isCommitted();
    std::vector<const Edge*> edges;
    for (const EdgeWindow* partner : findReceivePartners(receivers, sender, channel, state)) {
        // While a committed location is occupied, one of the two edges has to leave a committed
        // location; which of them does so makes no difference.
        if (committed && !leavesCommitted(sender) && !leavesCommitted(*partner))
            continue;
        edges = {sender.edge, partner->edge};
        out.push_back({internEdges(edges), DelayIntervalList::intersection(sender.ranges, partner->ranges)});
    }
}

// First splits the delay axis among the receivers, then cuts the sender's ranges by the result.
// With a sender on [0, 10] and receivers r on [2, 6] and s on [4, 8], the sets are {r} from 2 to
// 4, {r, s} from 4 to 6 and {s} from 6 to 8; the sender goes alone before 2 and after 8.
void addBroadcastCandidates(const EdgeWindow& sender, int32_t channel, const std::vector<const EdgeWindow*>& receivers,
                            ConcreteState& state, std::vector<TransitionCandidate>& out)
{
    struct Combination {
        std::vector<const EdgeWindow*> windows;
        DelayIntervalList set;
    };
    // Split the delay axis by which receivers are enabled: every
    // combination's windows are enabled exactly on its set.
    std::vector<Combination> queue;
    for (const EdgeWindow* r : receivers) {
        if (r->edge->getProcess() == sender.edge->getProcess() || !receivesOn(*r, channel, state))
            continue;
        DelayIntervalList rest = r->ranges;
        // The sets in queue stay disjoint, and rest is the part of this receiver's ranges not yet
        // matched to one of them. After a split k stays put, because the erase moves the next
        // entry to k. The pieces appended at the back no longer meet rest, so the loop passes over
        // them and ends.
        for (size_t k = 0; k < queue.size() && !rest.empty();) {
            DelayIntervalList x = DelayIntervalList::intersection(queue[k].set, rest);
            if (x.empty()) {
                ++k;
                continue;
            }
            Combination c = std::move(queue[k]);
            queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(k));
            rest.subtract(c.set);
            DelayIntervalList without = c.set;
            without.subtract(r->ranges);
            // The part without r must be queued before r is added to c.windows below, as it takes
            // a copy of the old list.
            if (!without.empty())
                queue.push_back({c.windows, std::move(without)});
            c.windows.push_back(r);
            queue.push_back({std::move(c.windows), std::move(x)});
        }
        if (!rest.empty())
            queue.push_back({{r}, std::move(rest)});
    }
    // Neighbours alone are compared, so two receivers of one process are found when the windows
    // come grouped by process; each combination keeps window order. The test runs before the
    // sender's ranges are applied, so it also covers delays at which the sender is not enabled.
    for (const Combination& c : queue)
        for (size_t k = 1; k < c.windows.size(); ++k)
            if (c.windows[k - 1]->edge->getProcess() == c.windows[k]->edge->getProcess()) {
                // getSync() is not null here: receivesOn required the value -channel, and an edge
                // without synchronisation yields 0.
                const Edge& first = *c.windows[k - 1]->edge;
                throw NonDeterministicInputs(first.getSync()->getPosition(), labelText(first));
            }

    const bool committed = state.isCommitted();
    DelayIntervalList rest = sender.ranges;
    std::vector<const Edge*> edges;
    for (const Combination& c : queue) {
        // Skipping leaves this set in rest, which does no harm: it happens when the sender leaves
        // no committed location, and then the lone-sender candidate below is refused too.
        if (committed && !leavesCommitted(sender) &&
            std::none_of(c.windows.begin(), c.windows.end(), [](const EdgeWindow* w) { return leavesCommitted(*w); }))
            continue;
        // The result may be empty where the sender's ranges miss the set. The candidate is added
        // all the same and goes when applyUrgentDeadline erases those without ranges.
        DelayIntervalList x = DelayIntervalList::intersection(rest, c.set);
        rest.subtract(x);
        edges = {sender.edge};
        for (const EdgeWindow* w : c.windows)
            edges.push_back(w->edge);
        out.push_back({internEdges(edges), std::move(x)});
    }
    // What remains are the delays at which no receiver is enabled; a broadcast does not wait for
    // one, so the sender goes alone.
    if (!rest.empty() && (!committed || leavesCommitted(sender))) {
        edges = {sender.edge};
        out.push_back({internEdges(edges), std::move(rest)});
    }
}

std::vector<TransitionCandidate> collectTransitionCandidates(const ChannelLibrary& channels,
                                                             const std::vector<EdgeWindow>& windows,
                                                             ConcreteState& state)
{
    std::vector<TransitionCandidate> out;
    std::vector<const EdgeWindow*> senders, receivers;
    std::vector<const Edge*> edges;
    const bool committed = state.isCommitted();
    for (const EdgeWindow& w : windows) {
        if (w.edge->getSyncValues().empty()) {
            if (!committed || w.sourceCommitted) {
                edges = {w.edge};
                out.push_back({internEdges(edges), w.ranges});
            }
        } else if (isReceivingEdge(*w.edge)) {
            receivers.push_back(&w);
        } else {
            senders.push_back(&w);
        }
    }
    // Pairing waits until all windows are sorted, since a receiver may come after its sender in
    // the list.
    for (const EdgeWindow* s : senders) {
        const int32_t c = syncValue(*s->edge, state);
        // Channels are numbered from 1 to getChannelCount(); a sender whose value lies outside
        // that range offers nothing.
        if (c <= 0 || static_cast<size_t>(c) > channels.getChannelCount())
            continue;
        if (channels.getChannel(c).broadcast)
            addBroadcastCandidates(*s, c, receivers, state, out);
        else
            addBinarySyncCandidates(*s, c, receivers, state, out);
    }
    return out;
}

double applyUrgentDeadline(const ChannelLibrary& channels, std::vector<TransitionCandidate>& candidates,
                           ConcreteState& state)
{
    double deadline = infinity;
    // The deadline needs a full pass before any clipping, because a later candidate can still
    // lower it. With an urgent candidate on [3, 8] and an internal one on [0, 5] it is 3, which
    // leaves [3, 3] and [0, 3].
    for (const TransitionCandidate& c : candidates) {
        // An empty list has no front() to read below.
        if (c.ranges.empty())
            continue;
        for (const Edge* e : c.edges) {
            const int32_t v = syncValue(*e, state);
            const int32_t channel = v < 0 ? -v : v;
            if (channel != 0 && static_cast<size_t>(channel) <= channels.getChannelCount() &&
                channels.getChannel(channel).urgent)
                deadline = std::min(deadline, c.ranges.front().start);
        }
    }
    for (TransitionCandidate& c : candidates)
        c.ranges.clip(0, deadline);
    std::erase_if(candidates, [](const TransitionCandidate& c) { return c.ranges.empty(); });
    return deadline;
}

ConcreteChoices computeConcreteChoices(const ChannelLibrary& channels, TraceGenerator& generator, ConcreteState& state,
                                       double horizon)
{
    const std::vector<EdgeWindow> windows = generator.collectEdgeWindows(state, horizon);
    std::vector<TransitionCandidate> candidates = collectTransitionCandidates(channels, windows, state);
    const double deadline = applyUrgentDeadline(channels, candidates, state);
    // The strategy runs after the deadline is fixed, so a candidate it removes still limits
    // maxDelay and the other candidates.
    generator.restrictToStrategy(state, candidates, horizon);
    ConcreteChoices out;
    out.state = &state;
    out.transitions = std::move(candidates);
    out.gantt = evaluateGuardedValues(generator.getSystem(), state);
    // The smaller bound wins: a deadline of 3 and an invariant bound of 5 give 3. The horizon
    // itself takes no part.
    out.maxDelay = std::min(deadline, generator.invariantDelayBound(state));
    return out;
}
