/*
 * Assembles one process of the compiled model and derives what later steps need to know about its
 * locations and edges. The setters only store, with edges waiting in pendingEdges until prepare
 * links them into the outgoing and incoming lists, works out locality, read and write sets and
 * urgency, and marks loop entries. computeClockBounds must run after prepare, as it uses those
 * lists and edgeClockWrites; it carries clock bounds backwards over the edges until they stop
 * growing. A location's number is its index in the per-location vectors, and slots without a
 * location are null.
 */
#include "system/process.h"

#include <algorithm>
#include <ostream>
#include <typeinfo>
#include <utility>

#include "base/exceptions.h"
#include "system/edge.h"
#include "system/evaluation_context.h"
#include "system/evaluation_errors.h"
#include "system/extrapolation_info.h"
#include "system/location.h"
#include "system/program_expression.h"
#include "system/read_write_visitor.h"
#include "system/system.h"
#include "system/trivial_expressions.h"

namespace {

// Whether every value of part lies in whole. The ranges of a set are
// sorted and never touch, so each range of part lies within one of whole.
bool subset(const IntervalSet& part, const IntervalSet& whole)
{
    // j never moves back, since both sets are sorted. With part {[2,3],[8,9]} and whole
    // {[1,5],[7,10]}, [2,3] is found in [1,5], then j advances to [7,10] for [8,9]. An empty part
    // is within any set.
    size_t j = 0;
    for (const IntervalSet::Interval& r : part) {
        while (j < whole.size() && whole[j].high < r.low)
            ++j;
        // A single range of whole must cover all of r: [4,8] fails against {[1,5],[7,10]},
        // although both of its ends are covered.
        if (j == whole.size() || whole[j].low > r.low || whole[j].high < r.high)
            return false;
    }
    return true;
}

void setChannelBit(std::vector<uint32_t>& bits, const ChannelLibrary& channels, int32_t c)
{
    // Allocated at the first channel, so a process without channels keeps an empty vector. The
    // size leaves room for bit numbers 0 up to the channel count: 31 channels need one word, 32
    // need two, because channel 32 is bit 0 of the second.
    if (bits.empty())
        bits.assign((channels.getChannelCount() + 32) / 32, 0);
    if (c < 0 || static_cast<size_t>(c) / 32 >= bits.size())
        throw Bug("Process channel names no channel");
    // Channel 37, for example, is bit 5 of word 1.
    bits[static_cast<size_t>(c) / 32] |= uint32_t{1} << (c % 32);
}

// What compiled code writes: the ids of the variables with values and of
// the clocks, as ReadWriteVisitor collects them, without what is read.
class Writes : public ExpressionVisitorDefault {
public:
    explicit Writes(const System& system) : valueIds(system.getStateVariableIds()), clockIds(system.getClockIds()) {}

    void clear()
    {
        variables.clear();
        clocks.clear();
    }
    // Adds to what earlier visits collected until clear is called, so the writes of several parts
    // of an edge can be joined in one object.
    void visitProgramExpression(ProgramExpression* expression) override
    {
        const IntervalSet& written = expression->getWrites();
        if (written.empty())
            return;
        joinCommon(variables, written, valueIds);
        joinCommon(clocks, written, clockIds);
    }

    IntervalSet variables;
    IntervalSet clocks;

private:
    // Held by reference, so the sets bound in the constructor must outlive this visitor.
    const IntervalSet& valueIds;
    const IntervalSet& clockIds;
};

} // namespace

IntervalSet uniteRanges(const IntervalSet& a, const IntervalSet& b) { return IntervalSet::unite(a, b); }

Process::Process(std::string name, size_t locationCount) :
    locations(locationCount, nullptr), outgoing(locationCount), incoming(locationCount), name(std::move(name))
{
}

void Process::accept(ModelVisitor& visitor)
{
    for (Location* location : locations)
        if (location != nullptr)
            location->accept(visitor);
    for (const auto& edge : edges)
        edge->accept(visitor);
    visitor.visitProcess(this);
}

// at raises std::out_of_range for a number without a slot; a negative one becomes a huge index and
// raises as well.
void Process::setLocation(int32_t number, Location* location) { locations.at(static_cast<size_t>(number)) = location; }

// Replaces edges still waiting. They appear in edges and in the location lists only once prepare
// has run.
void Process::setEdges(std::vector<std::shared_ptr<Edge>> list) { pendingEdges = std::move(list); }

void Process::addOutgoing(int32_t number, std::shared_ptr<Edge> edge)
{
    outgoing.at(static_cast<size_t>(number)).push_back(std::move(edge));
}

void Process::addIncoming(int32_t number, std::shared_ptr<Edge> edge)
{
    incoming.at(static_cast<size_t>(number)).push_back(std::move(edge));
}

void Process::addInputChannel(const ChannelLibrary& channels, int32_t c) { setChannelBit(inputChannels, channels, c); }

void Process::addOutputChannel(const ChannelLibrary& channels, int32_t c)
{
    setChannelBit(outputChannels, channels, c);
}

void Process::addCspChannel(const ChannelLibrary& channels, int32_t c) { setChannelBit(cspChannels, channels, c); }

// prepare builds the process's own values from ownVariables and ownDoubles; an id put in
// ownParameters alone does not count there.
void Process::addVariableSlot(int32_t id, bool parameter) { (parameter ? ownParameters : ownVariables).insert(id); }

// The order of the passes matters: the location pass may clear local, the edge pass clears it
// further and fills outgoing, and the loop search at the end follows outgoing.
void Process::prepare(const System& system, bool skipLoopEntries)
{
    ReadWriteVisitor visitor(system);
    const IntervalSet ownValues = uniteRanges(ownVariables, ownDoubles);
    // Judges whatever the visitor has collected at the time of the call: true when that touches
    // only this process's own variables and clocks.
    auto readsWithin = [&] {
        return subset(visitor.getVariablesRead(), ownValues) && subset(visitor.getClocksRead(), ownClocks);
    };

    // Done for all locations before the edge loop, which calls addUrgentChannel on them.
    for (Location* location : locations)
        if (location != nullptr)
            location->initChannelSet(system);

    for (Location* location : locations) {
        // Time cannot pass in committed or urgent locations, so their rates and invariants are not
        // examined here. The edge loop may still clear their local flag.
        if (location == nullptr || location->committed || location->urgent)
            continue;
        if (!location->rates.empty())
            location->local = false;
        visitor.clear();
        for (const auto* expression : {&location->exponentialRate, &location->costRate, &location->invariant})
            if (*expression)
                (*expression)->accept(visitor);
        // local survives only if the exponential rate, the cost rate and the invariant read
        // nothing outside the process; reading another process's clock is enough to clear it.
        if (!readsWithin())
            location->local = false;

        IntervalSet dependent;
        for (const RateAssignment& rate : location->rates) {
            if (!rate.clock || !rate.rate || !visitor.readsClock(*rate.rate))
                continue;
            // The clock is a constant index, compiled as a constant or as a
            // program that reads no state.
            int64_t index = -1;
            if (const auto* clock = dynamic_cast<const Constant*>(rate.clock.get())) {
                index = clock->getValue();
            } else {
                try {
                    index = rate.clock->evaluate(EvaluationContext::empty);
                } catch (const CannotEvaluateExpression&) {
                    // An index that cannot be evaluated without a state names no fixed clock, so
                    // this rate adds nothing to the dependent set.
                    continue;
                }
            }
            // The set holds variable ids, not clock indexes, hence the lookup; an index without a
            // clock variable is passed over.
            if (const ClockVariable* variable = system.clockWithIndex(index))
                dependent.insert(variable->getId());
        }
        if (!dependent.empty())
            location->rateDependentClocks = std::move(dependent);
        // A true invariant is a constant, which reads no clock.
        if (location->invariant && !location->trueInvariant) {
            IntervalSet reads = visitor.clocksReadBy(*location->invariant);
            if (!reads.empty())
                location->invariantReads = std::move(reads);
        }
    }

    Writes updateWrites(system);
    edges.reserve(edges.size() + pendingEdges.size());
    edgeClockWrites.reserve(edges.size() + pendingEdges.size());
    for (auto& edge : pendingEdges) {
        Location* source = edge->source;
        edge->setProcess(this);
        // Source and target must be set and carry valid numbers by now. The lists keep edge order.
        outgoing.at(static_cast<size_t>(source->number)).push_back(edge);
        incoming.at(static_cast<size_t>(edge->target->number)).push_back(edge);

        const IntervalSet& values = edge->syncValues;
        // The ranges are sorted, so the first low end is the smallest value. Negative values stand
        // for receiving and positive ones for sending: -3 receives on channel 3. An edge without
        // synchronisation is not receiving.
        const bool receiving = !values.empty() && values[0].low < 0;
        IntervalSet guardClocks;
        // Once one edge has cleared the source's local flag, later edges need no such check, and
        // receiving edges do not affect it. When the check does run, the guard's clock reads come
        // along in guardClocks and are reused further down.
        const bool guardRead = source->local && !receiving;
        if (guardRead) {
            visitor.collectEdge(*edge, false, guardClocks);
            if (!readsWithin())
                source->local = false;
        }
        updateWrites.clear();
        if (edge->update)
            edge->update->accept(updateWrites);
        // Tested before the guards and the synchronisation are visited, because their writes go
        // into the same sets and would otherwise count as writes of the update.
        if (!subset(updateWrites.variables, ownValues) || !subset(updateWrites.clocks, ownClocks))
            edge->writesNonLocal = true;
        // The clocks all four parts write (Writes::clocksOf), kept for
        // computeClockBounds while the edge's parts are at hand.
        for (const auto* part : {&edge->clockGuard, &edge->integerGuard, &edge->sync})
            if (*part)
                (*part)->accept(updateWrites);
        // Pushed once per edge, in step with edges, so that edgeClockWrites[i] belongs to
        // edges[i]; computeClockBounds relies on this.
        edgeClockWrites.push_back(system.filterClockIds(updateWrites.clocks));

        source->syncValues.join(values);
        bool broadcast = false;
        bool urgent = false;
        for (const IntervalSet::Interval& r : values) {
            // Channels count from 1 and the sign gives the direction, so 0 and anything beyond the
            // channel count raise Bug. The range -3 to -2 covers channels 3 and 2 as receiver,
            // which addUrgentChannel gets as 2 and 1.
            for (int64_t t = r.low; t <= r.high; ++t) {
                const int64_t c = t < 0 ? -t : t;
                if (c == 0 || static_cast<uint64_t>(c) > system.getChannelCount())
                    throw Bug("Synchronisation value names no channel");
                const Channel& channel = system.getChannel(static_cast<int32_t>(c));
                if (channel.urgent && !channel.broadcast)
                    source->addUrgentChannel(static_cast<uint32_t>(c - 1), t < 0);
                broadcast = broadcast || channel.broadcast;
                urgent = urgent || channel.urgent;
            }
        }
        // Both flags are gathered over all values, so with several channels they may come from
        // different ones. A broadcast sender needs no receiver to proceed, which is why only the
        // sending edge is registered. values[0] exists here, as broadcast can be set only by a
        // value.
        if (broadcast) {
            if (urgent && values[0].low > 0)
                source->addUrgentBroadcastEdge(edge);
        } else if (urgent) {
            source->addUrgentSyncEdge(edge);
        }

        if (edge->clockGuard) {
            IntervalSet reads = guardRead ? std::move(guardClocks) : visitor.clocksReadBy(*edge->clockGuard);
            if (!reads.empty())
                edge->clockGuardReads = std::move(reads);
        }
        edge->decideDirectForms();
        // Moving empties the entry in pendingEdges, so edge must not be used after this.
        edges.push_back(std::move(edge));
    }
    // Swapping with a temporary also frees the capacity, and keeps a further call from taking the
    // emptied entries again.
    std::vector<std::shared_ptr<Edge>>().swap(pendingEdges);

    if (!skipLoopEntries && initialLocation != nullptr) {
        std::vector<int32_t> marks(locations.size(), 0);
        markLoopEntries(initialLocation, marks);
    }
}

// Marks are 0 for unseen, 1 for on the current path and 2 for finished. An edge to a location
// marked 1 closes a cycle: in A to B, B to C, C to B, B becomes a loop entry and A does not. A
// self-loop marks its own location; locations that start cannot reach stay unmarked.
void Process::markLoopEntries(Location* start, std::vector<int32_t>& marks)
{
    // The recursive search, with the next edge to try of every location on
    // the current path kept on an explicit stack.
    struct Frame {
        Location* location;
        size_t next;
    };
    std::vector<Frame> stack;
    marks[static_cast<size_t>(start->number)] = 1;
    stack.push_back({start, 0});
    while (!stack.empty()) {
        Frame& top = stack.back();
        const auto& out = outgoing[static_cast<size_t>(top.location->number)];
        if (top.next == out.size()) {
            marks[static_cast<size_t>(top.location->number)] = 2;
            stack.pop_back();
            continue;
        }
        // next moves on before any push, since push_back may reallocate the stack and invalidate
        // top.
        Location* target = out[top.next++]->target;
        int32_t& mark = marks[static_cast<size_t>(target->number)];
        if (mark == 0) {
            mark = 1;
            stack.push_back({target, 0});
        } else if (mark == 1) {
            target->loopEntry = true;
        }
    }
}

void Process::computeClockBounds(const System& system, const ExtrapolationInfo& global)
{
    // A plain info collects in a copy of the global one, which is what a
    // fresh one that merged it holds; a derived collector's own kind decides.
    const bool plain = typeid(global) == typeid(ExtrapolationInfo);
    for (Location* location : locations) {
        if (location == nullptr)
            continue;
        const auto& out = outgoing[static_cast<size_t>(location->number)];
        if (plain) {
            ExtrapolationInfo& info = location->clockBounds;
            info = global;
            location->accept(info);
            // Only the location itself and its outgoing edges are collected here; bounds from
            // locations further on arrive in the propagation below.
            for (const auto& edge : out)
                edge->accept(info);
            continue;
        }
        std::unique_ptr<ExtrapolationInfo> info = global.makeFresh();
        info->merge(global);
        location->accept(*info);
        for (const auto& edge : out)
            edge->accept(*info);
        // Only the ExtrapolationInfo part is kept; whatever a derived collector holds beyond it
        // ends with info.
        location->clockBounds = std::move(static_cast<ExtrapolationInfo&>(*info));
    }
    if (edges.empty())
        return;

    // The clock indexes each edge writes, and reads where clocks are copied
    // (only a copy carries bounds from one clock to another).
    ReadWriteVisitor visitor(system);
    // Without copies the writes are those prepare kept.
    std::vector<IntervalSet> reads(system.hasClockCopies ? edges.size() : 0);
    std::vector<IntervalSet> copyWrites;
    if (system.hasClockCopies) {
        copyWrites.reserve(edges.size());
        for (size_t i = 0; i < edges.size(); ++i) {
            visitor.collectEdge(*edges[i], true);
            reads[i] = system.filterClockIds(visitor.getClocksRead());
            copyWrites.push_back(system.filterClockIds(visitor.getClocksWritten()));
        }
    }
    // Either source is indexed by edge position, so pass need not know which one is in use.
    const std::vector<IntervalSet>& writes = system.hasClockCopies ? copyWrites : edgeClockWrites;

    // The edges into each location, in edge order: those of location l are
    // into[start[l]] .. into[start[l + 1] - 1].
    std::vector<uint32_t> start(locations.size() + 1, 0);
    // Counts the edges per target one slot late, so that the running sum turns the counts into
    // start positions. With 3 locations and edges into 0, 2, 0 and 1, start becomes 0, 2, 3, 4 and
    // into becomes 0, 2, 3, 1.
    for (const auto& edge : edges)
        ++start[static_cast<size_t>(edge->target->number) + 1];
    for (size_t l = 0; l < locations.size(); ++l)
        start[l + 1] += start[l];
    std::vector<uint32_t> into(edges.size());
    {
        // A copy that advances as edges are placed; start itself must stay intact for the
        // propagation loop.
        std::vector<uint32_t> fill(start.begin(), start.end() - 1);
        for (size_t i = 0; i < edges.size(); ++i)
            into[fill[static_cast<size_t>(edges[i]->target->number)]++] = static_cast<uint32_t>(i);
    }

    // Each edge passes the bounds of its target to its source; a source whose
    // bounds grew passes them on over the edges into it, until nothing grows.
    // Merging only raises bounds, so the order of the merges does not change
    // the result.
    const auto pass = [&](size_t i) {
        Location* source = edges[i]->source;
        const Location* target = edges[i]->target;
        // A bound on a clock that the edge writes concerns its value after the write and says
        // nothing about the source. If the edge resets x and the target has bounds 10 for x and 5
        // for y, only the 5 for y is passed back.
        bool grew = source->clockBounds.mergeExcept(target->clockBounds, writes[i]);
        // The compound assignment does not short-circuit, so the copied bounds are merged even
        // when the first merge already grew.
        if (system.hasClockCopies && !reads[i].empty())
            grew |= source->clockBounds.merge(ExtrapolationInfo::transfer(target->clockBounds, writes[i], reads[i]));
        return grew;
    };
    std::vector<uint32_t> pending;
    std::vector<bool> queued(locations.size(), false);
    const auto grown = [&](const Location* location) {
        const auto l = static_cast<size_t>(location->number);
        // Keeps a location from waiting twice; one that grows again while waiting is handled once,
        // with its latest bounds.
        if (!queued[l]) {
            queued[l] = true;
            pending.push_back(static_cast<uint32_t>(l));
        }
    };
    // One round over all edges seeds the work list. For A to B and B to C in that order, a bound
    // of C reaches B in this round but A only afterwards, when B is taken from the list.
    for (size_t i = 0; i < edges.size(); ++i)
        if (pass(i))
            grown(edges[i]->source);
    while (!pending.empty()) {
        const uint32_t l = pending.back();
        pending.pop_back();
        // Cleared before the incoming edges are passed, so that a location with a self-loop can
        // queue itself again.
        queued[l] = false;
        for (uint32_t k = start[l]; k < start[l + 1]; ++k)
            if (pass(into[k]))
                grown(edges[into[k]]->source);
    }
}

std::ostream& Process::print(std::ostream& os) const
{
    os << "Process: " << name << std::endl;
    os << "  Process with " << locations.size() << " states." << std::endl;
    os << "States:" << std::endl;
    for (Location* location : locations) {
        if (location == nullptr)
            continue;
        // The plus signs show loop entries, which are known only after prepare has run without
        // skipLoopEntries.
        if (location->loopEntry)
            os << "  +" << location->name << "+ ";
        else
            os << "  " << location->name << ' ';
        location->print(os) << std::endl;
    }
    os << "Edges: " << std::endl;
    for (const auto& edge : edges)
        edge->print(os << "  ") << std::endl;
    return os << std::endl;
}
