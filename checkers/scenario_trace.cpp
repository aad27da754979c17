/*
 * Rewrites a trace of the composed model as a trace of the loaded one. The constructor fills
 * lookup tables: one map per composed process, a clock index table and pairs of integer variables.
 * project walks the records from the first to the last, joins those that pass through a split
 * send, gathers the edge numbers per loaded process and has loadedState build the state at the end
 * of each group. The tables keep raw pointers into both Systems, so both must outlive the object.
 */
#include "checkers/scenario_trace.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "dbm/bound.h"
#include "engine/symbolic_trace.h"
#include "system/edge.h"
#include "system/edge_vector.h"
#include "system/location.h"
#include "system/process.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "system/system.h"
#include "system/variable.h"

namespace checkers {

namespace {

[[noreturn]] void doesNotFit() { throw std::logic_error("The scenario trace does not fit the loaded model"); }

// The name the composition gives the process of a set: P(1,2) becomes P1_2.
std::string expandedName(std::string name)
{
    std::replace(name.begin(), name.end(), ',', '_');
    // Erases the first opening and the first closing parenthesis; a name without them changes in
    // its commas alone.
    if (const auto open = name.find('('); open != std::string::npos)
        name.erase(open, 1);
    if (const auto close = name.find(')'); close != std::string::npos)
        name.erase(close, 1);
    return name;
}

// The edges of one loaded process that a projected step takes, as parts.
struct ProcessParts {
    int32_t process;
    std::vector<ClientEdgePart> parts;
};

// Groups the parts of a step by loaded process, in the order the processes first appear. When
// joined records contain several edges of one process, their parts end up in one list and are
// looked up as one edge.
void addPart(std::vector<ProcessParts>& step, int32_t process, int32_t eid, const std::vector<int32_t>& selVals)
{
    auto it = std::find_if(step.begin(), step.end(), [&](const ProcessParts& p) { return p.process == process; });
    if (it == step.end()) {
        step.push_back({process, {}});
        // push_back may have moved the storage, so the iterator is taken afresh from the end.
        it = step.end() - 1;
    }
    it->parts.push_back({process, eid, selVals});
}

} // namespace

ScenarioTraceProjection::ScenarioTraceProjection(const System& composed, System& loaded, const std::string& observer,
                                                 const std::vector<observer::Composer::SplitSend>& splits) :
    composed(&composed),
    loaded(&loaded)
{
    const auto& loadedProcesses = loaded.getProcesses();
    // The composed name of every loaded process, for the names of its
    // variables and clocks.
    std::vector<std::pair<std::string, std::string>> renamed;
    std::vector<bool> covered(loadedProcesses.size(), false);
    for (const auto& process : composed.getProcesses()) {
        // The entry is added before any continue, so processes[i] describes the composed process
        // at position i even when nothing matches it. The other methods index the vector with
        // composed process numbers and rely on this.
        ProcessMap& map = processes.emplace_back();
        const std::string& name = process->getName();
        if (name == observer)
            continue;
        // The exact name is tried first; the expanded form is a fallback, and such a match also
        // records the prefix its variables need.
        const Process* match = loaded.findProcess(name);
        if (match == nullptr) {
            for (const auto& candidate : loadedProcesses)
                if (expandedName(candidate->getName()) == name) {
                    match = candidate.get();
                    // The dot ends the prefix, so P(1,2).x becomes P1_2.x while a global name that
                    // merely begins like the process is left alone.
                    renamed.emplace_back(candidate->getName() + ".", name + ".");
                    break;
                }
        }
        if (match == nullptr)
            continue;
        map.loaded = match->getIndex();
        map.locations = match->getLocations().size();
        covered[static_cast<size_t>(map.loaded)] = true;
        for (const auto& split : splits) {
            // Edge numbers belong to the template, so each instance of it gets the same pairs.
            // With send 7 and original 3, an edge part numbered 7 is written as 3.
            if (split.templateName != process->getTemplateName())
                continue;
            map.renumbered.emplace_back(split.send, split.original);
            map.renumbered.emplace_back(split.handOver, -1);
        }
    }
    // The check runs one way: the composed model may have processes of its own, but a loaded
    // process without a match is an error.
    if (std::find(covered.begin(), covered.end(), false) != covered.end())
        doesNotFit();

    const auto composedName = [&renamed](const std::string& name) {
        for (const auto& [from, to] : renamed)
            if (name.compare(0, from.size(), from) == 0)
                return to + name.substr(from.size());
        return name;
    };
    const auto counterpart = [&](const Variable& v) {
        Variable* found = composed.findVariable(composedName(v.getName())).get();
        if (found == nullptr)
            doesNotFit();
        return found;
    };
    for (const auto* list : {&loaded.getClocks(), &loaded.getHybridClocks()}) {
        for (ClockVariable* clock : *list) {
            auto* other = dynamic_cast<ClockVariable*>(counterpart(*clock));
            if (other == nullptr)
                doesNotFit();
            const auto at = static_cast<size_t>(clock->getClockIndex());
            // Clocks may come in any index order, so the table grows to the highest index met. If
            // clock 3 comes first, the table gets four entries and 0 to 2 stay new_clock until
            // they are filled.
            if (clockTable.size() <= at)
                clockTable.resize(at + 1, dbm::new_clock);
            clockTable[at] = static_cast<uint32_t>(other->getClockIndex());
        }
    }
    if (clockTable.empty())
        clockTable.push_back(0);
    // Index 0 is the reference clock of a zone and must map to itself, whatever the loops stored;
    // the push above makes sure the entry exists.
    clockTable[0] = 0;
    for (Variable* v : loaded.getIntVariables())
        integers.emplace_back(v, counterpart(*v));
}

// The process must have a loaded match, since map.loaded is used as an index. The recursion goes
// one level at most: the target it passes on has a number below map.locations, so the second call
// returns from the first branch or throws.
const Location* ScenarioTraceProjection::loadedLocation(size_t composedProcess, const Location* at) const
{
    const ProcessMap& map = processes[composedProcess];
    const Process& from = *composed->getProcesses()[composedProcess];
    const Process& to = *loaded->getProcesses()[static_cast<size_t>(map.loaded)];
    if (at == nullptr)
        doesNotFit();
    const auto number = static_cast<size_t>(at->getNumber());
    if (number < map.locations) {
        const Location* l = to.getLocations()[number];
        // Equal numbers are not enough; the names must agree too, which catches a composition that
        // numbers its locations differently.
        if (l == nullptr || l->getName() != at->getName())
            doesNotFit();
        return l;
    }
    // A split send's committed location: the send is taken once the
    // hand-over has led on to the send's target.
    for (const auto& edge : from.getEdges())
        if (edge->getSource() == at && edge->getTarget() != nullptr &&
            static_cast<size_t>(edge->getTarget()->getNumber()) < map.locations)
            return loadedLocation(composedProcess, edge->getTarget());
    doesNotFit();
}

bool ScenarioTraceProjection::waitsInSplitSend(const SymbolicState& state) const
{
    for (size_t p = 0; p < processes.size(); ++p) {
        const Location* at = state.getLocation(p);
        // With five loaded locations, numbers 0 to 4 are the model's and 5 or more means waiting.
        // Unmatched processes and null locations do not count.
        if (processes[p].loaded >= 0 && at != nullptr && static_cast<size_t>(at->getNumber()) >= processes[p].locations)
            return true;
    }
    return false;
}

SymbolicState* ScenarioTraceProjection::loadedState(const SymbolicState& state) const
{
    // The initial state serves as a container from the pool; its locations, integers and zone are
    // replaced below.
    SymbolicState* made = loaded->getInitialState();
    try {
        SymbolicState& to = *made;
        for (size_t p = 0; p < processes.size(); ++p)
            if (processes[p].loaded >= 0)
                to.setLocation(static_cast<size_t>(processes[p].loaded), loadedLocation(p, state.getLocation(p)));

        // The evaluation context takes a mutable state, but the composed state is only read
        // through it here.
        SymbolicState& from = const_cast<SymbolicState&>(state);
        SymbolicEvalContext read(from);
        SymbolicEvalContext write(to);
        for (const auto& [mine, theirs] : integers)
            if (!mine->setValue(write, theirs->getValue(read, nullptr), nullptr))
                doesNotFit();

        // Works on a copy because the remapping needs one entry per dimension of the target zone,
        // and the shared table may be shorter. An entry gives the source index: if loaded clock 2
        // is composed clock 5, table[2] is 5.
        std::vector<uint32_t> table = clockTable;
        table.resize(to.zone.dim(), dbm::new_clock);
        dbm::fed_t zone = state.zone;
        zone.remapClocksByTable(table.data(), to.zone.dim());
        to.zone = std::move(zone);
    } catch (...) {
        // Nothing owns the raw state yet, so it must go back to the pool before the exception
        // leaves.
        made->recycle();
        throw;
    }
    return made;
}

std::shared_ptr<Path> ScenarioTraceProjection::project(const std::shared_ptr<Path>& last, int32_t& cycleLength) const
{
    if (!last)
        return nullptr;
    std::vector<const Path*> steps;
    // Records link only to their parents, so they are collected backwards and then reversed.
    for (const Path* step = last.get(); step != nullptr; step = step->parent.get())
        steps.push_back(step);
    std::reverse(steps.begin(), steps.end());
    // Index of the first record in the cycle: 10 records with a cycle of 3 give 7. A length beyond
    // the trace is cut to start at 0, and without a cycle the index lies past the end.
    const size_t cycleStart =
        cycleLength > 0 ? steps.size() - std::min(steps.size(), size_t(cycleLength)) : steps.size();

    std::shared_ptr<Path> projected;
    int32_t projectedCycle = 0;
    size_t k = 0;
    while (k < steps.size()) {
        // One step of the model: the steps up to the first state where no
        // process waits in a split send.
        std::vector<ProcessParts> parts;
        const size_t first = k;
        for (;;) {
            const EdgeVector taken = steps[k]->transition;
            for (const Edge* edge : taken.isNull() ? EdgeVector::empty() : taken) {
                const auto p = static_cast<size_t>(edge->getProcess()->getIndex());
                if (p >= processes.size() || processes[p].loaded < 0)
                    continue;
                const ProcessMap& map = processes[p];
                for (const EdgePart& part : edge->getParts()) {
                    int32_t eid = part.eid;
                    const auto renumbered = std::find_if(map.renumbered.begin(), map.renumbered.end(),
                                                         [&](const auto& r) { return r.first == eid; });
                    if (renumbered != map.renumbered.end())
                        eid = renumbered->second;
                    if (eid >= 0)
                        addPart(parts, map.loaded, eid, part.selVals);
                }
            }
            // The last record ends its group even if a process still waits; loadedLocation then
            // puts that process at the target of the hand-over.
            if (k + 1 == steps.size() || !waitsInSplitSend(*steps[k]->state))
                break;
            ++k;
        }
        const Path& end = *steps[k];
        ++k;
        // The first group is kept without edges because it carries the start of the trace. A later
        // group without edges is dropped together with its state.
        if (first > 0 && parts.empty())
            continue;

        std::vector<const Edge*> edges;
        for (const ProcessParts& p : parts) {
            const std::shared_ptr<Edge> edge = loaded->findEdge(p.parts);
            edges.push_back(edge.get());
        }
        // intern receives no length, so a null ends the array. A size of 1 therefore means that no
        // edge was collected.
        edges.push_back(nullptr);
        const EdgeVector transition =
            first == 0 && edges.size() == 1 ? EdgeVector::empty() : EdgeVector::intern(edges.data());
        projected = std::make_shared<Path>(projected, transition, loadedState(*end.state));
        // k has already moved on, so k - 1 is the last record joined. With cycleStart 7, a group
        // of records 6 and 7 counts once.
        if (k - 1 >= cycleStart)
            ++projectedCycle;
    }
    if (cycleLength > 0)
        cycleLength = projectedCycle;
    return projected;
}

} // namespace checkers
