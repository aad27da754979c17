// The observer's cut automaton and its skip, reset and error edges.
//
// A cut is the set of chart steps observed so far; every cut reachable from
// the empty one is one location of the observer and every cut with one of
// its enabled steps one edge.  The other edges let unrelated traffic on the
// chart's channels pass, reset the observer when a cold condition fails
// and lead to the committed location Err when the chart is violated.

#include <algorithm>
#include <stdexcept>

#include "checkers/observer/composer.h"

namespace observer {

using VRIX::chart_step_t;
using VRIX::cut_t;
using VRIX::expression_t;
using VRIX::frame_t;
using VRIX::symbol_t;

namespace {

// Given as the action of every edge begun in this file, so printEdge shows these edges with
// "action SKIP;".
constexpr const char* skipAction = "SKIP";

bool hasStep(const std::vector<chart_step_t>& steps, int32_t nr)
{
    return std::any_of(steps.begin(), steps.end(), [&](const chart_step_t& s) { return s.nr == nr; });
}

// Sorting makes the key independent of the order in which the steps were observed: 1 then 2 and 2
// then 1 both give [1, 2], so both paths meet in one location.
std::vector<int32_t> stepKey(const std::vector<chart_step_t>& steps)
{
    std::vector<int32_t> key;
    key.reserve(steps.size());
    for (const auto& s : steps)
        key.push_back(s.nr);
    std::sort(key.begin(), key.end());
    return key;
}

cut_t makeCut(int32_t nr, const std::vector<chart_step_t>& steps)
{
    cut_t cut;
    cut.nr = nr;
    cut.steps = steps;
    return cut;
}

bool isCommittedLocation(const VRIX::location_t& location) { return location.uid.get_type().is(VRIX::COMMITTED); }

} // namespace

// The cut locations have to exist first, because the later calls walk the filled cuts or name
// these locations as edge ends. Err is declared last, after the skip loops have been laid over the
// template's locations.
void Composer::emitObserverBody()
{
    emitChartLocations();
    addSkipLoops();
    addColdConditionEdges();
    if (chartTemplate().has_prechart) {
        addPrechartAbortEdges();
        if (chartTemplate().is_invariant())
            addInvariantPrechartLoops();
    }
    addErrorEdges();
}

// ---------------------------------------------------------------------------
// Cuts

std::vector<chart_step_t> Composer::nextSteps(const cut_t& cut) const
{
    // Only steps outside the cut are offered to the instance lines, so for the complete cut no
    // line has any left and the result is empty.
    std::vector<chart_step_t> remaining;
    for (const auto& step : chartSteps)
        if (!hasStep(cut.steps, step.nr))
            remaining.push_back(step);

    std::vector<std::vector<chart_step_t>> lines;
    for (const auto& line : chartTemplate().instance_lines) {
        std::vector<chart_step_t> steps = line.get_chart_steps(remaining);
        if (!steps.empty())
            lines.push_back(std::move(steps));
    }
    // A step that heads several lines, such as a message shared by its sender and its receiver,
    // becomes a candidate once.
    std::vector<chart_step_t> candidates;
    for (const auto& steps : lines)
        if (!hasStep(candidates, steps.front().nr))
            candidates.push_back(steps.front());
    // A step waits while it is behind another step on one of its lines.
    std::erase_if(candidates, [&](const chart_step_t& c) {
        // The scan starts at 1 because heading a line is no reason to wait. With lines [1, 2] and
        // [2, 3] the candidates are 1 and 2, but 2 stands behind 1 on the first line, so only 1 is
        // enabled. Once 1 is in the cut, 2 heads both lines and is enabled.
        for (const auto& steps : lines)
            for (size_t i = 1; i < steps.size(); ++i)
                if (steps[i].nr == c.nr)
                    return true;
        return false;
    });
    // After this filter the candidates lie either all in the prechart or all outside it, which
    // lets the callers judge the whole set by its first step.
    if (std::any_of(candidates.begin(), candidates.end(), [](const chart_step_t& c) { return c.in_prechart(); }))
        std::erase_if(candidates, [](const chart_step_t& c) { return !c.in_prechart(); });
    // A condition or update standing alone is thus passed before a message is awaited, and the
    // result does not mix steps with and without a message.
    if (std::any_of(candidates.begin(), candidates.end(), [](const chart_step_t& c) { return c.message == nullptr; }))
        std::erase_if(candidates, [](const chart_step_t& c) { return c.message != nullptr; });
    return candidates;
}

int32_t Composer::findCut(const std::vector<chart_step_t>& steps) const
{
    const auto it = cutIndex.find(stepKey(steps));
    return it == cutIndex.end() ? -1 : it->second;
}

void Composer::emitChartLocations()
{
    lminLocation = 0;
    lmaxLocation = 0;
    const std::string initial = initialLocationName();
    proc_location(initial.c_str(), false, false);
    proc_location_init(initial.c_str());
    cuts.clear();
    cutIndex.clear();
    // The empty cut is entered by hand with location 0, because exploreCuts throws for a cut it
    // cannot find.
    cuts[0] = Cut{{}, 0};
    cutIndex[{}] = 0;
    cut_t empty;
    exploreCuts(empty);
    // exploreCuts emits nothing from the complete cut, so the way from lmax back to the start is
    // added here, after the exploration has declared its target locations.
    proc_edge_begin("lmax", initial.c_str(), false, skipAction);
    proc_edge_end("lmax", initial.c_str());
    proc_location_commit("lmax");
}

// One cut object serves the whole walk: it grows by a step before each descent and shrinks after
// it. With two steps 1 and 2 enabled together, the first branch enters {1} and {1, 2}; the second
// enters {2} and finds {1, 2} known, so it only adds the edge. That makes four locations and four
// edges.
void Composer::exploreCuts(cut_t& cut)
{
    if (cut.steps.size() == chartSteps.size())
        return;
    // Taken once before the loop, like the source's number and name, because the loop changes the
    // cut's steps.
    const std::vector<chart_step_t> next = nextSteps(cut);
    const int32_t sourceCut = findCut(cut.steps);
    if (sourceCut < 0)
        throw std::logic_error("Source not found");
    const int32_t sourceLocation = cuts.at(sourceCut).location;
    const std::string source = locationName(sourceLocation);
    for (const auto& p : next) {
        cut.steps.push_back(p);
        std::string target;
        const int32_t known = findCut(cut.steps);
        if (known >= 0) {
            target = locationName(cuts.at(known).location);
        } else {
            commitStepLocation(p, sourceLocation, next);
            const bool complete = cut.steps.size() == chartSteps.size();
            // The prechart is done when the cut lies in it but the steps enabled next do not. A
            // complete cut has no next step and leaves the flag false.
            bool prechartDone = false;
            if (!complete) {
                const std::vector<chart_step_t> after = nextSteps(cut);
                if (!after.empty() && !after.front().in_prechart())
                    prechartDone = cut.in_prechart();
            }
            int32_t number = 0;
            target = nameNewLocation(prechartDone, complete, number);
            proc_location(target.c_str(), false, false);
            // The empty cut already holds 0, so the first new cut becomes 1. Nothing is erased
            // from cuts during the walk, so its size is an unused number. It is separate from
            // number, which belongs to the location.
            cut.nr = static_cast<int32_t>(cuts.size());
            // Both tables need the cut before the descent, which looks it up as its own source.
            cuts[cut.nr] = Cut{cut.steps, number};
            cutIndex[stepKey(cut.steps)] = cut.nr;
            exploreCuts(cut);
        }
        // The edge begins only after the descent has returned: its target is declared by then, and
        // no edge is left open while the deeper ones are emitted.
        proc_edge_begin(source.c_str(), target.c_str(), false, skipAction);
        addStepLabels(p);
        proc_edge_end(source.c_str(), target.c_str());
        // Restores the steps, so that the next enabled step starts from the same cut.
        cut.erase_step(p);
    }
}

void Composer::addStepLabels(const chart_step_t& step)
{
    // A step without a message gets just its condition as guard and its update. A message adds the
    // endpoint test and the endpoint reset: the condition x > 3 on a message from process 1 to
    // process 2 becomes x > 3 && src == 1 && dst == 2.
    if (current_edge == nullptr)
        return;
    if (step.condition != nullptr)
        current_edge->guard = step.condition->label;
    if (step.update != nullptr)
        current_edge->assign = step.update->label;
    if (step.message != nullptr) {
        const frame_t scope = current_template != nullptr ? current_template->frame : frame_t();
        current_edge->guard =
            conjoin(current_edge->guard, endpointGuard(*step.message)).rebind_symbols(scope, frame_t());
        current_edge->sync = step.message->label.rebind_symbols(scope, frame_t());
        current_edge->assign = appendUpdate(current_edge->assign, resetEndpoints()).rebind_symbols(scope, frame_t());
    }
}

expression_t Composer::endpointGuard(const VRIX::message_t& message)
{
    // The numbers are looked up by the name of the instance line, so the processes must be
    // numbered before a guard is built. A message end without a line counts as 0.
    const auto number = [&](const VRIX::instance_line_t* line) {
        return line != nullptr ? processNumbers[line->uid.get_name()] : 0;
    };
    expression_t guard = make_constant(1);
    guard = addEquality(guard, sourceName, number(message.source_line));
    return addEquality(guard, targetName, number(message.destination_line));
}

// ---------------------------------------------------------------------------
// Skip, reset and error edges

void Composer::addSkipLoops()
{
    if (current_template == nullptr)
        return;
    for (const expression_t& sync : collectSynchronisations()) {
        const expression_t& channel = sync.sub(0);
        if (!isChartChannel(channel))
            continue;
        // Every chart message on this channel is excluded: with two messages
        // on one channel, a loop that let the second pass could swallow it
        // when it is the one the chart expects.
        const std::string text = channel.str();
        std::vector<const VRIX::message_t*> matching;
        // The label's parameters are replaced by the chart instance's values first: the collected
        // channels have theirs replaced as well, and the two are compared as text.
        for (const auto& message : chartTemplate().messages)
            if (!message.label.empty() && instantiateExpression(message.label.sub(0), *chartInstance).str() == text)
                matching.push_back(&message);
        for (const auto& location : current_template->locations) {
            // lmax is already committed at this point and so gets no loop.
            if (isCommittedLocation(location))
                continue;
            const std::string name = location.uid.get_name();
            proc_edge_begin(name.c_str(), name.c_str(), false, skipAction);
            if (current_edge != nullptr) {
                // The loop receives, whichever direction the collected synchronisation had.
                current_edge->sync = expression_t::create_sync(channel, VRIX::SYNC_QUE);
                // Nothing matches when the chart uses another element of the same array: with its
                // message on a[1], traffic on a[2] passes without an endpoint test. For messages
                // from 1 to 2 and from 2 to 3 on one channel the guard excludes both src == 1 &&
                // dst == 2 and src == 2 && dst == 3.
                if (!matching.empty()) {
                    expression_t guard = make_constant(1);
                    for (const auto* message : matching)
                        guard = conjoin(guard, expression_t::create_unary(VRIX::NOT, endpointGuard(*message)));
                    current_edge->guard = guard;
                    current_edge->assign = resetEndpoints();
                }
            }
            proc_edge_end(name.c_str(), name.c_str());
        }
    }
}

void Composer::addColdConditionEdges()
{
    const frame_t scope = current_template != nullptr ? current_template->frame : frame_t();
    const std::string target = initialLocationName();
    for (const auto& [nr, entry] : cuts) {
        const std::vector<chart_step_t> next = nextSteps(makeCut(nr, entry.steps));
        for (const auto& p : next) {
            if (p.condition == nullptr || p.condition->hot)
                continue;
            const std::string source = locationName(entry.location);
            // negateGuard appends to this member, so it is emptied for each condition. For x < 5
            // && y > 2 it collects x >= 5 and y <= 2, and each gets an edge of its own, so either
            // failure alone resets the observer.
            negatedAlternatives.clear();
            negateGuard(p.condition->label, true);
            const std::vector<expression_t> alternatives = negatedAlternatives;
            for (const auto& c : alternatives) {
                proc_edge_begin(source.c_str(), target.c_str(), false, skipAction);
                if (current_edge != nullptr) {
                    expression_t guard = c;
                    // A condition attached to a message is judged when that message occurs, so the
                    // edge also takes its endpoint test and synchronisation. A lone condition
                    // gives an edge without synchronisation.
                    if (p.message != nullptr) {
                        guard = conjoin(c, endpointGuard(*p.message));
                        current_edge->assign = resetEndpoints();
                    }
                    current_edge->guard = guard.rebind_symbols(scope, frame_t());
                    if (p.message != nullptr)
                        current_edge->sync = p.message->label;
                }
                proc_edge_end(source.c_str(), target.c_str());
            }
        }
    }
}

void Composer::addPrechartAbortEdges()
{
    for (const auto& [nr, entry] : cuts) {
        const cut_t cut = makeCut(nr, entry.steps);
        const std::vector<chart_step_t> next = nextSteps(cut);
        // The empty cut has no started prechart to abort, and cuts whose next step lies in the
        // main chart are handled by addErrorEdges.
        if (next.empty() || cut.steps.empty() || !cut.in_prechart_with(next.front()))
            continue;
        const std::string source = locationName(entry.location);
        for (const auto& m : chartTemplate().messages) {
            // Messages are compared by address, so of two with the same label only the one that is
            // enabled is exempt.
            if (std::any_of(next.begin(), next.end(), [&](const chart_step_t& s) { return s.message == &m; }))
                continue;
            proc_edge_begin(source.c_str(), "lpmin", false, skipAction);
            setMessageLabels(m, true, true);
            proc_edge_end(source.c_str(), "lpmin");
        }
    }
}

void Composer::addInvariantPrechartLoops()
{
    for (const auto& step : chartSteps) {
        if (step.message == nullptr || hasEdge("lpmin", "lpmin", step.message->label))
            continue;
        proc_edge_begin("lpmin", "lpmin", false, skipAction);
        setMessageLabels(*step.message, false, false);
        proc_edge_end("lpmin", "lpmin");
        removeEdges("lpmin", "lpmin", instantiateExpression(step.message->label, *chartInstance));
    }
}

void Composer::addErrorEdges()
{
    proc_location("Err", false, false);
    // Err is taken to be the last location, which holds only directly after its declaration.
    // Without an open template the number is -1.
    errLocation = current_template != nullptr ? static_cast<int32_t>(current_template->locations.size()) - 1 : -1;
    proc_location_commit("Err");
    const frame_t scope = current_template != nullptr ? current_template->frame : frame_t();
    for (const auto& [nr, entry] : cuts) {
        // At lmax the chart is complete, so no message can be out of turn there.
        if (entry.location == lmaxLocation)
            continue;
        const cut_t cut = makeCut(nr, entry.steps);
        const std::vector<chart_step_t> next = nextSteps(cut);
        if (!next.empty() && cut.in_prechart_with(next.front()))
            continue;
        const std::string source = locationName(entry.location);
        for (const auto& q : chartSteps) {
            // Steps already observed count as out of turn too: with steps 1, 2 and 3, the cut {1}
            // and 2 enabled, the messages of 1 and 3 both lead to Err.
            if (q.message == nullptr || hasStep(next, q.nr))
                continue;
            proc_edge_begin(source.c_str(), "Err", false, skipAction);
            setMessageLabels(*q.message, true, false);
            proc_edge_end(source.c_str(), "Err");
        }
        for (const auto& f : next) {
            if (f.condition == nullptr || !f.condition->hot)
                continue;
            // The condition is split as for cold conditions, but here each failing part leads to
            // Err instead of the start.
            negatedAlternatives.clear();
            negateGuard(f.condition->label, true);
            const std::vector<expression_t> alternatives = negatedAlternatives;
            for (const auto& c : alternatives) {
                proc_edge_begin(source.c_str(), "Err", false, skipAction);
                if (current_edge != nullptr) {
                    if (f.message != nullptr) {
                        current_edge->guard = conjoin(c, endpointGuard(*f.message)).rebind_symbols(scope, frame_t());
                        current_edge->sync = f.message->label;
                    } else {
                        current_edge->guard = c.rebind_symbols(scope, frame_t());
                    }
                }
                proc_edge_end(source.c_str(), "Err");
            }
        }
    }
}

void Composer::setMessageLabels(const VRIX::message_t& message, bool guard, bool reset)
{
    if (current_edge == nullptr)
        return;
    // The reset takes effect only together with the guard; without the guard, the synchronisation
    // is all that is set.
    if (guard) {
        current_edge->guard = endpointGuard(message);
        if (reset)
            current_edge->assign = resetEndpoints();
    }
    current_edge->sync = message.label;
}

void Composer::removeEdges(const std::string& source, const std::string& target, const expression_t& sync)
{
    // Both names are resolved before the template is checked, so an unknown name throws even when
    // there is nothing to remove from.
    const symbol_t from = resolveOrThrow(source);
    const symbol_t to = resolveOrThrow(target);
    if (current_template == nullptr)
        return;
    // Erasing moves the edges after the removed ones: the current edge, which
    // has ended, is let go.
    current_edge = nullptr;
    std::erase_if(current_template->edges, [&](const VRIX::edge_t& edge) { return matchesEdge(edge, from, to, sync); });
}

} // namespace observer
