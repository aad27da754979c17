// Transition filters: the first stage of successor computation.
//
// From one symbolic state a transition filter lists every transition that
// the discrete part enables, by the integer guards and the synchronisation
// values alone (clock guards are the successor filter's). It sends one
// Successor item per transition to the next stage and then the end-of-list
// item, whose transition is empty. Every item of one call carries the same
// state pointer and the same edge array, which the filter rewrites between
// items and hands out without interning (EdgeVector::borrow): a stage that
// keeps a transition interns it, a stage that needs a state of its own
// copies the state.
//
// TransitionFilter lists, in this order: the internal edges as the scan
// meets them (processes by index, each current location's outgoing edges
// in list order); then, channel by channel from 1, the pairwise
// synchronisations (each sender with each receiver of another process, in
// scan order) or, on a broadcast channel, each sender with one enabled
// receiving edge of every other process that has one, enumerating the
// choices with the lowest process index varying fastest. In a state with a
// committed location only transitions with a committed party are listed.
//
// CSPTransitionFilter replaces the pairwise rule by multi-way
// synchronisation: a transition on a channel that at least two processes
// have in their channel sets takes one enabled edge on it from every
// process that offers one, and is blocked while a process with the channel
// in its set offers none; edges on other channels fire alone.
//
// Tables. prepare sizes one region of the edge pool per channel and
// direction from the synchronisation values the compiler found for each
// edge (the most one location of a process can offer, summed over the
// processes), and the broadcast receiver table (processes x most receivers
// of one location on one channel); put only resets fill positions and
// writes into them, so it allocates nothing. A write outside the tables (a
// value above the channels, a full region: the compiler's ranges were
// wrong) raises Bug naming the edge instead of writing past the pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/pipeline/filter.h"
#include "system/edge_vector.h"

class ComponentRegistry;
class Edge;
class LazyCopyFilter;
class SuccessorFilter;
class EvaluationContext;
class Expression;
class SymbolicEvalContext;
class SymbolicState;
class System;

class TransitionFilter : public pipeline::AbstractFilter<SymbolicState, Successor> {
public:
    TransitionFilter() = default;
    ~TransitionFilter() override = default;

    /// (Re)builds the tables for the system; "verifier:SYSTEM" must have
    /// arrived. Every process of the system must be prepared (System::construct).
    void prepare() override;
    /// "verifier:SYSTEM" (System*) stores the system; "verifier:HANDOVER"
    /// makes the states put here the filter's (see put); other keys are
    /// ignored.
    void set(const char* key, void* value) override;
    /// Sends one item per enabled transition of state (not null), then the
    /// end-of-list item, and returns the result of the end-of-list item's
    /// put; the results of the other puts are ignored. A broadcast sender
    /// (or CSP channel) with more than 4294967295 combinations raises
    /// SuccessorException "$Combinatorial_explosion_caused_overflow" with
    /// the state (SymbolicState::printForTrace) and the channel's name; the
    /// items already sent stay sent and no end-of-list item follows.
    /// Evaluation errors of guards and synchronisations pass through, and
    /// so do the errors of the stages the items go to. The end-of-list item
    /// hands the state on; an error before it leaves the state the caller's,
    /// or, after "verifier:HANDOVER", gives it back to its pool.
    bool put(SymbolicState* state) override;

    /// Asked for every candidate edge with its synchronisation value; an
    /// edge whose value it refuses is left out. Accepts everything.
    virtual bool acceptsSync(int32_t value);

    /// With copy (exactly a LazyCopyFilter) connected after this filter and
    /// successor (exactly a SuccessorFilter) after copy, put does the copy
    /// filter's work itself and hands each successor to successor: the same
    /// states, transitions (interned) and order, the same calls of
    /// successor, without the stage between. Checked at every put: while
    /// the chain is wired otherwise, items go to next as before. Null (the
    /// default): no fusion.
    void fuseCopy(LazyCopyFilter* copy, SuccessorFilter* successor) noexcept
    {
        fusedCopy = copy;
        fusedSuccessor = successor;
    }

    uint64_t getProcessCount() const noexcept { return processCount; }
    uint32_t getChannelCount() const noexcept { return channelCount; }
    uint64_t getMaxReceivers() const noexcept { return maxReceivers; }
    /// Number of slots of the edge pool.
    size_t poolSize() const noexcept { return edgePool.size(); }

protected:
    /// Resets the item and passes it on with the current transition.
    bool emit(SymbolicState* state);
    /// The copy filter's part for the current transition when fused: the
    /// transition held back before it goes to the successor filter with a
    /// copy of state; the current one is held back (interned).
    void hold(SymbolicState* state);
    /// The end of the list when fused: the transition held back goes to the
    /// successor filter with state itself; without one state is given back.
    void release(SymbolicState* state);
    /// Whether the chain is wired as fuseCopy says.
    bool fusedNow() const noexcept;
    /// Appends e to the region [fill, limit) of the pool; Bug when full.
    void append(size_t& fill, size_t limit, const Edge* e)
    {
        if (fill >= limit)
            regionFull(e);
        edgePool[fill++] = e;
    }
    [[noreturn]] static void regionFull(const Edge* e);
    /// Bug naming e when v names no channel.
    void checkChannel(const Edge* e, int32_t v) const
    {
        const int64_t c = v < 0 ? -int64_t(v) : int64_t(v);
        if (c > channelCount)
            noChannel(e, v);
    }
    [[noreturn]] static void noChannel(const Edge* e, int32_t v);
    /// Empties the sender regions the mask marks, and the mask.
    void resetSenders() noexcept
    {
        for (size_t w = 0; w < senderChannels.size(); ++w)
            if (senderChannels[w] != 0)
                resetSenderWord(w);
    }
    void resetSenderWord(size_t w) noexcept;
    /// Lists the pairings (or broadcasts) of channel c, whose sender region
    /// is not empty, as put does.
    void pairChannel(SymbolicState* state, uint32_t c, bool committed);
    /// Raises the combination overflow for state on channel c.
    [[noreturn]] static void overflow(SymbolicState* state, const System& system, uint32_t c);
    /// Frees the tables and takes the counts from the system.
    void resetTables();
    /// Fills locationEdges and flatEdges from the processes' outgoing lists.
    void listEdgesByLocation();
    /// Calls visit(edge, synchronisation value, location) for every edge of
    /// the current locations of state whose integer guard holds in context
    /// (a context over state), processes by index (both process lists),
    /// each location's edges in list order.
    template <class Visit>
    void scan(const SymbolicState& state, SymbolicEvalContext& context, Visit&& visit);
    /// scan, Compared telling whether the state has the integers the flat
    /// table's comparisons read (else they are evaluated).
    template <bool Compared, class Visit>
    void scanAs(const SymbolicState& state, SymbolicEvalContext& context, Visit& visit);
    /// Counts e for its process in the channel at hand (at most capacity
    /// per process, else Bug); the caller records where the group starts.
    void addToGroup(const Edge* e, size_t capacity);
    /// The product of the group sizes, process skip left out; ORs into
    /// takesCommitted whether a counted process is at a committed location.
    /// Raises the overflow beyond 4294967295.
    uint64_t combinations(SymbolicState* state, uint32_t c, uint32_t skip, bool& takesCommitted);
    /// Sends every choice of one edge per group (process skip left out) in
    /// transition[first..], the lowest process index varying fastest.
    void emitCombinations(SymbolicState* state, size_t first, uint64_t count, uint32_t skip);
    /// Empties the groups of the channel at hand.
    void endGroups();

    System* system = nullptr;
    uint64_t processCount = 0;
    uint32_t channelCount = 0;
    uint64_t maxReceivers = 0;
    std::vector<const Edge*> edgePool;
    std::vector<size_t> receiversBegin;
    std::vector<size_t> receiversEnd;
    std::vector<size_t> sendersBegin;
    std::vector<size_t> sendersEnd;
    /// Bit c - 1 for channel c while its sender region is not empty (put
    /// pairs only these, channel by channel from 1).
    std::vector<uint64_t> senderChannels;
    /// Capacity ends of the regions (not in the tables above: the checks on
    /// writes need them).
    std::vector<size_t> receiversLimit;
    std::vector<size_t> sendersLimit;
    /// max(processCount + 1, 3) slots; rewritten for every item.
    std::vector<const Edge*> transition;
    /// The broadcast receivers of one channel: row p holds process p's.
    std::vector<const Edge*> receiverTable;
    /// Group size per process (receivers, or edges with multi-way
    /// synchronisation), one channel at a time.
    std::vector<uint32_t> receiverCounts;
    /// Where each process's group starts (in receiverTable or edgePool).
    std::vector<const Edge* const*> groupBase;
    /// Processes with receivers (or edges) for the channel at hand, in
    /// increasing index order.
    std::vector<uint32_t> takingPart;
    Successor item;
    LazyCopyFilter* fusedCopy = nullptr;
    SuccessorFilter* fusedSuccessor = nullptr;
    /// The item handed to fusedSuccessor and the transition held back.
    Successor fusedItem;
    EdgeVector pending = EdgeVector::empty();
    /// fusedNow() at the start of the current put.
    bool fusing = false;
    /// "verifier:HANDOVER" arrived: put holds its state until the
    /// end-of-list item.
    bool handedOver = false;
    /// The outgoing edges of every location of a static process, by
    /// location number (Location::getId): those of location l are
    /// flatEdges[first .. end) of locationEdges[l], in list order, and
    /// process is its Location::getProcessIndex. Built by prepare, so that a
    /// scan reads one array and not the Location beyond its number; a
    /// location outside it (of a dynamic process) is looked up in its
    /// process.
    struct LocationEdges {
        size_t first = 0;
        size_t end = 0;
        size_t process = 0;
    };
    std::vector<LocationEdges> locationEdges;
    /// An edge of the flat table and how its integer guard is tested. A
    /// guard that is absent or a constant is decided here; one that is a
    /// comparison of a state integer with a constant (alone, or as the first
    /// test of a conjunction) is compared on the state's integers directly,
    /// the conjunction's other tests then evaluated with the whole guard
    /// (the comparison has no effect and raises nothing, so evaluating it
    /// again changes nothing); one that is a single clock test, or such a
    /// comparison and then a single clock test, asks the context as its code
    /// would. Anything else is evaluated.
    struct FlatEdge {
        // The comparisons last: they need the integers (see scan).
        enum class Test : uint8_t { evaluate, holds, fails, clock, compare, compareFirst, compareClock };
        const Edge* edge;
        /// The synchronisation the edge had when the table was built, when
        /// it is absent, a Constant or fixed (fixedSync; then syncValue is its value), else
        /// null with syncFixed false. The scan takes syncValue while the
        /// edge still holds this very expression (syncs keeps it alive, so
        /// no other expression can take its address).
        const Expression* sync = nullptr;
        int32_t syncValue = 0;
        bool syncFixed = false;
        Test test = Test::evaluate;
        uint8_t op = 0; // 0 ==, 1 <, 2 <=
        uint32_t index = 0; // the integer, or clock i of a clock test
        int32_t constant = 0; // or the bound of a clock test
        uint32_t j = 0;
        /// The clock test of compareClock: clocks clockI and j, the bound.
        uint32_t clockI = 0;
        int32_t clockBound = 0;

        /// The comparison on the state's integers.
        bool compares(const int32_t* integers) const noexcept
        {
            const int32_t v = integers[index];
            return op == 0 ? v == constant : op == 1 ? v < constant : v <= constant;
        }
    };
    /// The entry of e; bound grows past every integer index it compares;
    /// a constant synchronisation is added to held.
    static FlatEdge flatEdge(const Edge* e, const System& system, size_t& bound,
                             std::vector<std::shared_ptr<Expression>>& held);
    std::vector<FlatEdge> flatEdges;
    /// The constant synchronisations the flat table read (see FlatEdge::sync).
    std::vector<std::shared_ptr<Expression>> syncs;
    /// The filter is a TransitionFilter itself, whose acceptsSync accepts
    /// everything: put does not ask it.
    bool acceptsEverySync = false;
    /// One above the largest integer index a flat edge compares.
    size_t comparedIntegers = 0;
};

class CSPTransitionFilter : public TransitionFilter {
public:
    /// One region per channel, sized by the edges on it, and the set of
    /// channels that at least two processes have in their channel sets.
    void prepare() override;
    /// As TransitionFilter::put with the multi-way rule; acceptsSync is not
    /// consulted.
    bool put(SymbolicState* state) override;

    /// Whether channel c is in the channel sets of two processes or more.
    bool isShared(uint32_t c) const noexcept { return (sharedChannels[c / 32] >> (c % 32)) & 1u; }

protected:
    /// (channelCount + 32) / 32 words, bit c for channel c.
    std::vector<uint32_t> sharedChannels;
};

/// Registry factories; both ignore the registry.
/// Whether e's synchronisation has one value in every state of the system:
/// code that reads only constant variables (the channels it may name and
/// constant parameters) and can take a single value (Edge::getSyncValues);
/// then value is that value. A plain channel, one indexed by a template's
/// constant parameter and a select value are fixed; an index that reads the
/// state is not. The scan then takes the value without evaluating.
bool fixedSync(const Edge& e, const System& system, int32_t& value);

pipeline::Connectable* transitionFilterNew(ComponentRegistry* registry);
pipeline::Connectable* cspTransitionFilterNew(ComponentRegistry* registry);
