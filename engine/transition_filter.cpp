/*
 * Computes the transitions a symbolic state can take: edges whose integer guards hold, alone or
 * joined through a channel. set supplies the system, prepare sizes the tables from its static
 * processes, and then put may run once per state. put scans the current locations, emits edges
 * that need no partner at once, files the others by channel in regions of one shared edge pool,
 * and afterwards combines each channel's edges. A null first edge ends the list. Tables and the
 * transition buffer are reused between states, so a filter works on one state at a time.
 */
#include "engine/transition_filter.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cassert>
#include <sstream>
#include <string>
#include <typeinfo>

#include "base/exceptions.h"
#include "compiler/vm/bytecode_expression.h"
#include "compiler/vm/instruction_set.h"
#include "engine/copy_filters.h"
#include "engine/pipeline/keys.h"
#include "engine/successor_filter.h"
#include "system/edge.h"
#include "system/location.h"
#include "system/location_table.h"
#include "system/process.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "system/system.h"
#include "system/trivial_expressions.h"
#include "system/program_expression.h"
#include "system/variable.h"

namespace {

// The most receiver choices that may be expanded at once, 2^32 - 1; combinations raises an error
// above it.
constexpr uint64_t maxCombinations = 4294967295u;

// 0 stands for no synchronisation; v > 0 sends on channel v and v < 0 receives on channel -v.
int32_t syncValue(const Edge& e, EvaluationContext& context)
{
    const auto& sync = e.getSync();
    return sync ? sync->evaluate(context) : 0;
}

/// s(p,l,c) for one location: the multiplicity of each +c (sending[c - 1])
/// and -c (receiving[c - 1]) among the values the outgoing edges can take.
void countValues(const std::vector<std::shared_ptr<Edge>>& edges, uint32_t channels, std::vector<uint64_t>& sending,
                 std::vector<uint64_t>& receiving)
{
    std::fill(sending.begin(), sending.end(), 0);
    std::fill(receiving.begin(), receiving.end(), 0);
    // With two channels, a range from -1 to 2 adds one to receiving[0], sending[0] and sending[1].
    // The 64-bit v lets the loop step past a high of INT32_MAX and negate INT32_MIN without
    // overflow.
    for (const auto& e : edges)
        for (const auto& range : e->getSyncValues())
            for (int64_t v = range.low; v <= range.high; ++v) {
                const uint64_t c = static_cast<uint64_t>(v < 0 ? -v : v);
                if (v == 0 || c > channels)
                    continue; // checked when written
                (v > 0 ? sending : receiving)[c - 1]++;
            }
}

} // namespace

bool fixedSync(const Edge& e, const System& system, int32_t& value)
{
    // Code that reads only constant variables (the channels it may name,
    // constant parameters) and for which the compiler found a single value
    // has that value in every state, and evaluating it raises nothing.
    const auto* code = dynamic_cast<const ProgramExpression*>(e.getSync().get());
    const IntervalSet& values = e.getSyncValues();
    // An edge without a synchronisation also ends here, since the cast of a null pointer is null.
    // value is written on success alone, so callers must test the result first.
    if (code == nullptr || values.size() != 1 || values[0].low != values[0].high)
        return false;
    for (const auto& range : code->getReads())
        for (int64_t id = range.low; id <= range.high; ++id) {
            const auto& v = system.getVariable(static_cast<int32_t>(id));
            if (v == nullptr || !v->isConstant())
                return false;
        }
    value = values[0].low;
    return true;
}

namespace {

bool committedAt(const Edge* e, const SymbolicState& state)
{
    const Location* l = state.getLocation(static_cast<size_t>(e->getProcess()->getIndex()));
    return l != nullptr && l->isCommitted();
}

const std::vector<std::shared_ptr<Edge>>* outgoingOf(const System& system, size_t i, const Location* location)
{
    // The static processes come first (System::getProcess, without the call).
    const auto& statics = system.getProcesses();
    const Process* p = i < statics.size() ? statics[i].get() : system.getProcess(static_cast<int64_t>(i));
    if (p == nullptr)
        return nullptr;
    const auto& outgoing = p->getOutgoing();
    // Outgoing lists are indexed by the location's number within its process, not by its id in the
    // location table. A number beyond the lists yields null, which callers treat as no edges.
    const auto k = static_cast<size_t>(location->getNumber());
    return k < outgoing.size() ? &outgoing[k] : nullptr;
}

std::string edgeName(const Edge* e) { return e->toString(); }

/// ends := begins; prepare gave both one size, so nothing is allocated.
void resetEnds(std::vector<size_t>& ends, const std::vector<size_t>& begins)
{
    assert(ends.size() == begins.size());
    if (!begins.empty())
        std::copy(begins.begin(), begins.end(), ends.begin());
}

} // namespace

void TransitionFilter::set(const char* key, void* value)
{
    if (key == pipeline::keys::SYSTEM)
        system = static_cast<System*>(value);
    else if (key == pipeline::keys::HANDOVER)
        handedOver = true;
}

bool TransitionFilter::acceptsSync(int32_t) { return true; }

void TransitionFilter::resetTables()
{
    if (system == nullptr)
        throw Bug("Transition filter prepared without a system");
    edgePool.clear();
    receiversBegin.clear();
    receiversEnd.clear();
    sendersBegin.clear();
    sendersEnd.clear();
    receiversLimit.clear();
    sendersLimit.clear();
    receiverTable.clear();
    processCount = system->getProcesses().size();
    channelCount = static_cast<uint32_t>(system->getChannelCount());
    maxReceivers = 0;
    // A broadcast takes at most one edge from each static process, plus the closing null: 5
    // processes need 6 slots. The minimum of 3 keeps room for a sender, a receiver and the null.
    transition.assign(std::max<uint64_t>(processCount + 1, 3), nullptr);
    receiverCounts.assign(processCount, 0);
    groupBase.assign(processCount, nullptr);
    // Filled and then cleared to gain capacity for one entry per process, so that addToGroup can
    // push without allocating during a search.
    takingPart.assign(processCount, 0);
    takingPart.clear();
    // One bit per channel, rounded up to whole words: 64 channels take one word, 65 take two.
    senderChannels.assign((size_t{channelCount} + 63) / 64, 0);
    // Only a derived class can override acceptsSync, so for this exact type put can skip the
    // virtual call on each edge.
    acceptsEverySync = typeid(*this) == typeid(TransitionFilter);
    // Has to follow the assignment of processCount, which decides which locations get an edge
    // list.
    listEdgesByLocation();
}

// Reduces an edge to a test the scan can run without evaluating its guard, where the guard's form
// allows it. The early returns leave test at its initial value. bound grows to cover the integers
// compared directly, and held receives the synchronisation expressions whose values were stored.
TransitionFilter::FlatEdge TransitionFilter::flatEdge(const Edge* e, const System& system, size_t& bound,
                                                      std::vector<std::shared_ptr<Expression>>& held)
{
    using Test = FlatEdge::Test;
    FlatEdge flat{e};
    // A Constant's value is fixed at construction, and its exact type says
    // that evaluating it is reading that value.
    const std::shared_ptr<Expression>& sync = e->getSync();
    int32_t fixed = 0;
    if (!sync) {
        flat.syncFixed = true;
    } else if (typeid(*sync) == typeid(Constant)) {
        flat.sync = sync.get();
        flat.syncValue = static_cast<const Constant&>(*sync).getValue();
        flat.syncFixed = true;
        // Holding the expression keeps its address from being reused. The scan compares addresses
        // to see whether the edge still has this synchronisation, and a new expression at the old
        // address would pass for it.
        held.push_back(sync);
    } else if (fixedSync(*e, system, fixed)) {
        flat.sync = sync.get();
        flat.syncValue = fixed;
        flat.syncFixed = true;
        held.push_back(sync);
    }
    const Expression* guard = e->getIntegerGuard().get();
    if (guard == nullptr) {
        flat.test = Test::holds;
        return flat;
    }
    if (const auto* c = dynamic_cast<const Constant*>(guard)) {
        flat.test = c->getValue() != 0 ? Test::holds : Test::fails;
        return flat;
    }
    const Variable* variable = nullptr;
    int32_t op = 0, constant = 0;
    bool alone = true;
    bool clockAfter = false;
    if (const auto* v = dynamic_cast<const VariableComparison*>(guard)) {
        // The scan reads the integer straight from the state's array, so a variable of any other
        // type, even a derived one, is not reduced to a comparison.
        if (typeid(v->getVariable()) != typeid(StateVariable))
            return flat;
        variable = &v->getVariable();
        op = v->getOperation();
        constant = v->getConstant();
    } else if (const auto* b = dynamic_cast<const BytecodeExpression*>(guard)) {
        if (b->clockTest(flat.index, flat.j, flat.constant)) {
            flat.test = Test::clock;
            return flat;
        }
        if (!b->leadingComparison(variable, op, constant, alone))
            return flat;
        clockAfter = b->trailingClockTest(flat.clockI, flat.j, flat.clockBound);
    } else {
        return flat;
    }
    // Three operators have a direct form. For others the test stays as it was, even if the clock
    // fields have been filled by now.
    switch (static_cast<Opcode>(op)) {
    case Opcode::eq: flat.op = 0; break;
    case Opcode::lt: flat.op = 1; break;
    case Opcode::le: flat.op = 2; break;
    default: return flat;
    }
    if (variable->getIndex() >= UINT32_MAX)
        return flat;
    // alone means the comparison is the whole guard, and it is asked first, so clockAfter counts
    // only when more follows. compareClock then covers the rest with one clock test, while
    // compareFirst falls back on evaluating the guard.
    flat.test = alone ? Test::compare : clockAfter ? Test::compareClock : Test::compareFirst;
    flat.index = static_cast<uint32_t>(variable->getIndex());
    flat.constant = constant;
    // One more than the highest index compared: comparisons of integers 3 and 7 give 8, and a
    // state with fewer than 8 integers must not use them.
    bound = std::max<size_t>(bound, size_t{flat.index} + 1);
    return flat;
}

void TransitionFilter::listEdgesByLocation()
{
    // The locations of the static processes (the block of the location
    // table), each with its process's outgoing list as it is now.
    const LocationTable& table = system->getLocations();
    const size_t ids = table.blockSize();
    locationEdges.assign(ids, {});
    flatEdges.clear();
    syncs.clear();
    comparedIntegers = 0;
    for (size_t id = 0; id < ids; ++id) {
        const Location* l = table.get(id);
        const auto process = static_cast<size_t>(l->getProcessIndex());
        // Each location owns the half-open range from first to end in the one flatEdges array.
        // Locations with 2, 0 and 3 edges get the ranges 0 to 2, 2 to 2 and 2 to 5.
        locationEdges[id].first = flatEdges.size();
        locationEdges[id].process = process;
        const auto* edges = process < processCount ? outgoingOf(*system, process, l) : nullptr;
        if (edges != nullptr)
            for (const auto& e : *edges)
                flatEdges.push_back(flatEdge(e.get(), *system, comparedIntegers, syncs));
        locationEdges[id].end = flatEdges.size();
    }
}

void TransitionFilter::prepare()
{
    resetTables();
    std::vector<uint64_t> s(channelCount), r(channelCount), S(channelCount, 0), R(channelCount, 0);
    std::vector<uint64_t> Sp(channelCount), Rp(channelCount);
    for (const auto& p : system->getProcesses()) {
        std::fill(Sp.begin(), Sp.end(), 0);
        std::fill(Rp.begin(), Rp.end(), 0);
        for (const auto& edges : p->getOutgoing()) {
            countValues(edges, channelCount, s, r);
            for (uint32_t c = 0; c < channelCount; ++c) {
                // A process is in one location at a time, so its share of a channel's region is
                // the largest count found in one of its locations, not the sum over them. The
                // shares are then added up over the processes.
                Sp[c] = std::max(Sp[c], s[c]);
                Rp[c] = std::max(Rp[c], r[c]);
                // The widest group of receiving edges one process can offer on one channel; it
                // becomes the row length of receiverTable, where the row of process p starts at p
                // * maxReceivers.
                maxReceivers = std::max(maxReceivers, r[c]);
            }
        }
        for (uint32_t c = 0; c < channelCount; ++c) {
            S[c] += Sp[c];
            R[c] += Rp[c];
        }
    }
    // Sender regions come first and receiver regions follow in the same pool. With S = {2, 0} and
    // R = {1, 3} the senders begin at 0 and 2, the receivers at 2 and 3, and the pool holds 6
    // edges.
    size_t at = 0;
    for (uint32_t c = 0; c < channelCount; ++c) {
        sendersBegin.push_back(at);
        at += S[c];
        sendersLimit.push_back(at);
    }
    for (uint32_t c = 0; c < channelCount; ++c) {
        receiversBegin.push_back(at);
        at += R[c];
        receiversLimit.push_back(at);
    }
    edgePool.assign(at, nullptr);
    sendersEnd = sendersBegin;
    receiversEnd = receiversBegin;
    // Allocated here once rather than per broadcast channel and state.
    receiverTable.assign(processCount * maxReceivers, nullptr);
}

bool TransitionFilter::emit(SymbolicState* state)
{
    if (fusing) {
        if (transition[0] != nullptr)
            hold(state);
        else
            release(state);
        return true; // what the copy filter answers
    }
    item.state = state;
    item.transition = EdgeVector::borrow(transition.data());
    item.guard.reset();
    return next->put(&item);
}

bool TransitionFilter::fusedNow() const noexcept
{
    // Asked again at each put, so a change in the connections between two states is noticed. Both
    // links must match, or a stage between them would be bypassed.
    return fusedCopy != nullptr && next == fusedCopy && fusedCopy->downstream() == fusedSuccessor;
}

// Delivery runs one transition behind. A held transition goes out with a clone as soon as another
// follows it, and release gives the last one the original state, so three transitions cost two
// clones.
void TransitionFilter::hold(SymbolicState* state)
{
    // As LazyCopyFilter::put with a transition; the items carry no guard.
    if (!pending.isNull() && pending[0] != nullptr) {
        fusedItem.state = state->clone();
        fusedItem.transition = pending;
        fusedSuccessor->SuccessorFilter::put(&fusedItem);
    }
    // The buffer is overwritten by the next transition, so what is held back is its interned form.
    pending = EdgeVector::intern(transition.data());
}

void TransitionFilter::release(SymbolicState* state)
{
    // As LazyCopyFilter::put with the end of the list; the null item it
    // then passes on answers true and does nothing in a SuccessorFilter.
    if (!pending.isNull() && pending[0] != nullptr) {
        fusedItem.state = state;
        fusedItem.transition = pending;
        pending = EdgeVector::empty();
        fusedSuccessor->SuccessorFilter::put(&fusedItem);
    } else {
        // No transition was held, so the state goes to no later stage and is given back here.
        state->recycle();
    }
}

void TransitionFilter::regionFull(const Edge* e)
{
    throw Bug("Transition table region full at edge " + edgeName(e));
}

void TransitionFilter::noChannel(const Edge* e, int32_t v)
{
    throw Bug("Synchronisation value " + std::to_string(v) + " names no channel at edge " + edgeName(e));
}

void TransitionFilter::resetSenderWord(size_t w) noexcept
{
    // Clearing the lowest set bit at each step visits just the channels marked in this word: bit 3
    // of word 1 is channel index 67. This relies on put setting the bit whenever it moves a
    // channel's sendersEnd.
    for (uint64_t bits = senderChannels[w]; bits != 0; bits &= bits - 1) {
        const size_t c = 64 * w + static_cast<size_t>(std::countr_zero(bits));
        sendersEnd[c] = sendersBegin[c];
    }
    senderChannels[w] = 0;
}

void TransitionFilter::overflow(SymbolicState* state, const System& system, uint32_t c)
{
    std::ostringstream text;
    state->printForTrace(text);
    throw SuccessorException(text.str().c_str(), system.getChannel(static_cast<int32_t>(c)).name.c_str(),
                             "$Combinatorial_explosion_caused_overflow");
}

template <class Visit>
void TransitionFilter::scan(const SymbolicState& state, SymbolicEvalContext& context, Visit&& visit)
{
    // Compared: the state has every integer a comparison reads.
    if (state.integers.size() >= comparedIntegers)
        scanAs<true>(state, context, visit);
    else
        scanAs<false>(state, context, visit);
}

template <bool Compared, class Visit>
void TransitionFilter::scanAs(const SymbolicState& state, SymbolicEvalContext& context, Visit& visit)
{
    const size_t n = system->processCount();
    const size_t listed = locationEdges.size();
    // The context reads the state's own integers (SymbolicEvalContext).
    const int32_t* integers = state.integers.data();
    // Visits processes by increasing index, dynamic ones included. The grouping code depends on
    // this order: it makes each process's edges on a channel one unbroken run.
    for (size_t i = 0; i < n; ++i) {
        const Location* location = state.getLocation(i);
        if (location == nullptr)
            continue;
        const auto id = static_cast<size_t>(location->getId());
        // The location with that number is this very one (numbers are
        // unique and fixed), whose process the table has.
        if (id < listed && locationEdges[id].process == i) {
            for (size_t k = locationEdges[id].first, end = locationEdges[id].end; k < end; ++k) {
                const FlatEdge& f = flatEdges[k];
                const Edge* e = f.edge;
                bool enabled;
                // The order of the Test values matters. When the state may lack an integer, tests
                // from compare onwards are replaced by evaluating the guard, so a test that reads
                // integers must not be declared before compare.
                switch (Compared || f.test < FlatEdge::Test::compare ? f.test : FlatEdge::Test::evaluate) {
                case FlatEdge::Test::holds: enabled = true; break;
                case FlatEdge::Test::fails: enabled = false; break;
                case FlatEdge::Test::compare: enabled = f.compares(integers); break;
                // The comparison is a cheap first filter; the guard is evaluated only when it
                // holds.
                case FlatEdge::Test::compareFirst:
                    enabled = f.compares(integers) && e->satisfiesIntegerGuard(context);
                    break;
                // What the test's code asks the context: the state's zone
                // (SymbolicState::satisfies, which nothing overrides).
                case FlatEdge::Test::clock: enabled = state.zone.canSatisfy(f.index, f.j, f.constant); break;
                case FlatEdge::Test::compareClock:
                    enabled = f.compares(integers) && state.zone.canSatisfy(f.clockI, f.j, f.clockBound);
                    break;
                default: enabled = e->satisfiesIntegerGuard(context); break;
                }
                // The stored value counts only while the edge still has the expression it was
                // taken from; otherwise the synchronisation is evaluated in this state.
                if (enabled)
                    visit(e, f.syncFixed && e->getSync().get() == f.sync ? f.syncValue : syncValue(*e, context),
                          location);
            }
            continue;
        }
        // Reached for locations outside the table or listed under another process, such as those
        // of dynamic processes. Guards and synchronisations are evaluated directly here.
        const auto* edges = outgoingOf(*system, i, location);
        if (edges == nullptr)
            continue;
        for (const auto& shared : *edges) {
            const Edge* e = shared.get();
            if (e->satisfiesIntegerGuard(context))
                visit(e, syncValue(*e, context), location);
        }
    }
}

void TransitionFilter::addToGroup(const Edge* e, size_t capacity)
{
    const auto p = static_cast<uint32_t>(e->getProcess()->getIndex());
    if (p >= processCount)
        throw Bug("Edge outside the transition tables: " + edgeName(e));
    uint32_t& count = receiverCounts[p];
    // Checked before the count is raised, so that callers never write past a process's row.
    if (count >= capacity)
        throw Bug("Broadcast receiver table full at edge " + edgeName(e));
    if (count++ == 0)
        takingPart.push_back(p); // scan order: increasing index
}

// Multiplies the group sizes, leaving out process skip: groups of 2 and 3 give 6. With no group
// left the product is 1, so a broadcast that nobody receives is still emitted once. takesCommitted
// is only ever raised, which lets the caller start it with the sender's answer.
uint64_t TransitionFilter::combinations(SymbolicState* state, uint32_t c, uint32_t skip, bool& takesCommitted)
{
    uint64_t product = 1;
    for (uint32_t p : takingPart) {
        if (p == skip)
            continue;
        // One edge is enough to ask, since a process's whole group leaves its current location.
        takesCommitted = takesCommitted || committedAt(groupBase[p][0], *state);
        // Both factors are at most 2^32 - 1 here, so the product fits 64 bits and the test below
        // sees its true value.
        product *= receiverCounts[p];
        if (product > maxCombinations) {
            // overflow throws, so the counts have to be cleared first or they would spill into the
            // next state's groups.
            endGroups();
            overflow(state, *system, c);
        }
    }
    return product;
}

// Reads choice as a number with one digit per process, the first process varying fastest. With
// groups of 2 and 3, choice 4 gives digits 0 and 2: the first edge of one and the third of the
// other. Slots before first are left as the caller set them.
void TransitionFilter::emitCombinations(SymbolicState* state, size_t first, uint64_t count, uint32_t skip)
{
    for (uint64_t choice = 0; choice < count; ++choice) {
        uint64_t rest = choice;
        size_t w = first;
        for (uint32_t p : takingPart) {
            if (p == skip)
                continue;
            const uint32_t np = receiverCounts[p];
            transition[w++] = groupBase[p][rest % np];
            rest /= np;
        }
        transition[w] = nullptr;
        emit(state);
    }
}

void TransitionFilter::endGroups()
{
    for (uint32_t p : takingPart)
        receiverCounts[p] = 0;
    takingPart.clear();
}

void TransitionFilter::pairChannel(SymbolicState* state, uint32_t c, bool committed)
{
    const size_t sb = sendersBegin[c - 1], se = sendersEnd[c - 1];
    const size_t rb = receiversBegin[c - 1], re = receiversEnd[c - 1];
    if (!system->getChannel(static_cast<int32_t>(c)).broadcast) {
        for (size_t k = sb; k < se; ++k) {
            const Edge* s = edgePool[k];
            const bool sc = committed && committedAt(s, *state);
            for (size_t m = rb; m < re; ++m) {
                const Edge* r = edgePool[m];
                // A process cannot synchronise with itself.
                if (r->getProcess() == s->getProcess())
                    continue;
                // When some process is in a committed location, one of the two edges must leave
                // such a location; either side will do.
                if (committed && !sc && !committedAt(r, *state))
                    continue;
                transition[0] = s;
                transition[1] = r;
                transition[2] = nullptr;
                emit(state);
            }
        }
        return;
    }
    // Broadcast: the channel's receivers by process, shared by its senders.
    for (size_t m = rb; m < re; ++m) {
        const Edge* r = edgePool[m];
        addToGroup(r, maxReceivers);
        const auto p = static_cast<size_t>(r->getProcess()->getIndex());
        // addToGroup has already raised the count, hence the - 1. With rows of 3, the first edge
        // of process 2 lands in slot 6.
        receiverTable[p * maxReceivers + receiverCounts[p] - 1] = r;
        groupBase[p] = &receiverTable[p * maxReceivers];
    }
    for (size_t k = sb; k < se; ++k) {
        const Edge* s = edgePool[k];
        // The sender's process is skipped below, so its own receiving edges take no part. The
        // groups themselves stay intact for the next sender.
        const auto sp = static_cast<uint32_t>(s->getProcess()->getIndex());
        bool takesCommitted = committedAt(s, *state);
        const uint64_t count = combinations(state, c, sp, takesCommitted);
        if (committed && !takesCommitted)
            continue;
        transition[0] = s;
        emitCombinations(state, 1, count, sp);
    }
    endGroups();
}

bool TransitionFilter::put(SymbolicState* state)
{
    assert(state != nullptr && next != nullptr);
    // Handed over: ours until the end-of-list item.
    HeldState held(handedOver ? state : nullptr);
    fusing = fusedNow();
    pending = EdgeVector::empty();
    // Only what an earlier put left behind when an error cut it short.
    resetSenders();
    resetEnds(receiversEnd, receiversBegin);
    const bool committed = state->hasCommitted();
    uint64_t* const senders = senderChannels.data();

    SymbolicEvalContext context(*state);
    scan(*state, context, [&](const Edge* e, int32_t v, const Location* location) __attribute__((always_inline)) {
        if (!acceptsEverySync && !acceptsSync(v))
            return;
        // Synchronising edges are filed without regard to committed locations, because a partner
        // not yet seen may supply one; pairChannel decides that. The channel is checked first, as
        // it becomes a table index.
        if (v > 0) {
            checkChannel(e, v);
            const auto c = static_cast<size_t>(v - 1);
            append(sendersEnd[c], sendersLimit[c], e);
            senders[c / 64] |= uint64_t{1} << (c % 64);
        } else if (v < 0) {
            checkChannel(e, v);
            // Widened before negation, so even INT32_MIN could be negated; -3 gives index 2.
            const auto c = static_cast<size_t>(-int64_t{v} - 1);
            append(receiversEnd[c], receiversLimit[c], e);
        } else if (!committed || location->isCommitted()) {
            transition[0] = e;
            transition[1] = nullptr;
            emit(state);
        }
    });

    // The channels with a sender, in increasing order; each one's region is
    // emptied (and its bit cleared) once it is paired.
    for (size_t w = 0; w < senderChannels.size(); ++w)
        while (senders[w] != 0) {
            const size_t c = 64 * w + static_cast<size_t>(std::countr_zero(senders[w]));
            pairChannel(state, static_cast<uint32_t>(c + 1), committed);
            sendersEnd[c] = sendersBegin[c];
            senders[w] &= senders[w] - 1;
        }

    transition[0] = nullptr;
    // Ownership ends before the last emit, which passes the state on together with the end of the
    // list. Its answer is the one returned; those of the earlier emits are ignored.
    held.release();
    return emit(state);
}

void CSPTransitionFilter::prepare()
{
    resetTables();
    std::vector<uint64_t> s(channelCount), r(channelCount), S(channelCount, 0), Sp(channelCount);
    for (const auto& p : system->getProcesses()) {
        std::fill(Sp.begin(), Sp.end(), 0);
        for (const auto& edges : p->getOutgoing()) {
            countValues(edges, channelCount, s, r);
            for (uint32_t c = 0; c < channelCount; ++c) {
                // Only positive values are stored under a channel here, so there are sender
                // regions and no receiver regions.
                Sp[c] = std::max(Sp[c], s[c]);
                maxReceivers = std::max(maxReceivers, s[c]);
            }
        }
        for (uint32_t c = 0; c < channelCount; ++c)
            S[c] += Sp[c];
    }
    size_t at = 0;
    for (uint32_t c = 0; c < channelCount; ++c) {
        sendersBegin.push_back(at);
        at += S[c];
        sendersLimit.push_back(at);
    }
    edgePool.assign(at, nullptr);
    sendersEnd = sendersBegin;

    // A channel is shared when two processes have it in their sets: any
    // word of the pairwise AND, OR-ed over all pairs, is the same as "seen
    // once before" AND "seen again".
    const size_t words = (channelCount + 32) / 32;
    sharedChannels.assign(words, 0);
    std::vector<uint32_t> seen(words, 0);
    for (const auto& p : system->getProcesses()) {
        const auto& set = p->getCspChannels();
        for (size_t w = 0; w < words && w < set.size(); ++w) {
            // Must come before this process's bits join seen, or a channel in a single set would
            // count as shared.
            sharedChannels[w] |= seen[w] & set[w];
            seen[w] |= set[w];
        }
    }
}

bool CSPTransitionFilter::put(SymbolicState* state)
{
    assert(state != nullptr && next != nullptr);
    // Handed over: ours until the end-of-list item.
    HeldState held(handedOver ? state : nullptr);
    fusing = fusedNow();
    pending = EdgeVector::empty();
    resetEnds(sendersEnd, sendersBegin);
    const bool committed = state->hasCommitted();
    bool anyShared = false;

    SymbolicEvalContext context(*state);
    scan(*state, context, [&](const Edge* e, int32_t v, const Location* location) {
        if (v >= 1)
            checkChannel(e, v);
        // An edge on a shared channel waits for its partners. The rest, including edges with a
        // channel no other process has in its set, can go alone, subject to the committed rule.
        if (v >= 1 && isShared(static_cast<uint32_t>(v))) {
            append(sendersEnd[v - 1], sendersLimit[v - 1], e);
            anyShared = true;
        } else if (!committed || location->isCommitted()) {
            transition[0] = e;
            transition[1] = nullptr;
            emit(state);
        }
    });

    // No process in a group has this index, so no group is skipped: there is no separate sender.
    const uint32_t none = UINT32_MAX;
    for (uint32_t c = 1; anyShared && c <= channelCount; ++c) {
        const size_t b = sendersBegin[c - 1], end = sendersEnd[c - 1];
        if (b == end)
            continue;
        // The region holds each process's edges as one run (scan order).
        for (size_t m = b; m < end; ++m) {
            // No capacity limit is needed, because the groups point into the pool instead of being
            // copied to a table.
            addToGroup(edgePool[m], SIZE_MAX);
            const auto p = static_cast<size_t>(edgePool[m]->getProcess()->getIndex());
            if (receiverCounts[p] == 1)
                groupBase[p] = &edgePool[m];
        }
        bool blocked = false, takesCommitted = false;
        const uint32_t word = c / 32, bit = 1u << (c % 32);
        // The processes that have the channel in their sets must all take part. One of them
        // without an enabled edge on it blocks the channel in this state.
        for (const auto& p : system->getProcesses()) {
            const auto& set = p->getCspChannels();
            blocked = blocked || (receiverCounts[static_cast<size_t>(p->getIndex())] == 0 && word < set.size() &&
                                  (set[word] & bit) != 0);
        }
        if (!blocked) {
            const uint64_t count = combinations(state, c, none, takesCommitted);
            if (!committed || takesCommitted)
                emitCombinations(state, 0, count, none);
        }
        endGroups();
    }

    transition[0] = nullptr;
    held.release();
    return emit(state);
}

// The new filter still needs a system through set and then prepare before its first put.
pipeline::Connectable* transitionFilterNew(ComponentRegistry*) { return new TransitionFilter(); }

pipeline::Connectable* cspTransitionFilterNew(ComponentRegistry*) { return new CSPTransitionFilter(); }
