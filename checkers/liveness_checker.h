// The liveness checker: is there a maximal run that keeps phi for ever?
//
// LivenessChecker answers, for a start state and a state property phi (the
// expression set under "verifier:EXPRESSION"), whether some maximal run from
// the state keeps phi true in every state it passes: a run around a cycle of
// symbolic states for ever, a run that stays in one state while time passes
// without bound, or a finite run that ends in a deadlock. When it finds one
// it emits a trace_t naming the witness to its output, whose sink stops the
// search ("verifier:STOP"). E[] phi asks this directly; A<> p is handed the
// negation of p; the leads-to checker runs it from every premise state.
//
// The search is a depth-first search restricted to phi, built from pipeline
// stages made through the registry:
//
//   entry: progress -> successor-filter-liveness -> [tracestore-filter]
//     -> delay (convex or restricted, by phi) -> [extrapolation-filter]
//     -> fan-out: passed-list -> DFSStack -> output
//                 DeadlockDetector -> output
//                 UnboundednessDetector -> output
//                 to-state -> transition-filter-liveness -> WaitingStack
//
// The fan-out stops at the first sink that refuses: the passed list strips
// the zones whose depth-first subtree is finished and refuses a successor
// with nothing left; otherwise the stack pushes the state or reports a cycle,
// the detectors test it, and its enabled transitions go on the waiting stack
// as {state, transition} pairs (no target is computed until the pair is
// taken). Taking a pair pops the stack down to its state, copies the state
// and sends the copy with the transition through the entry stage.
//
// DFSStack is the search path. Its nodes are found by a hash over the
// discrete part (locations and integers), never by a scan; a new state whose
// discrete part and zone meet a node on the path runs the cycle test
// (closesCycle), a fixpoint of backward steps around the path that succeeds
// when some valuation can go round for ever. A popped node's state is
// recorded in the passed list as finished; discardAll drops the path without
// recording (a stopped search finishes nothing).
//
// The passed list keeps its states across calls of put until clear, so the
// premise states of one leads-to check share what earlier ones finished.
// Between calls both stacks are empty. A stop ("verifier:STOP", from the
// witness sink or an interrupting job) ends put after the current successor;
// the cycle test also looks at it between its rounds, and steps the job
// ("verifier:JOB") now and then so that an interrupt can arrive during a
// long fixpoint.
//
// Use: create (newLivenessChecker), set the common keys, "verifier:STRATEGY",
// connect the output, "verifier:JOB", "verifier:EXPRESSION", prepare, put
// the start state (its trace index set), read the sink, clear (also after an
// exception), delete. The output's sink must stop the search on a witness.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/intrusive_hash_table.h"
#include "dbm/fed.h"
#include "engine/pipeline/branches.h"
#include "engine/pipeline/compound_filter.h"
#include "engine/trace_item.h"
#include "system/edge_vector.h"

class AbstractJob;
class ComponentRegistry;
class ConvexDelayFilter;
class DeadlockDetector;
class PassedList;
class RestrictedDelayFilter;
class SuccessorToSymbolicStateFilter;
class SymbolicState;
class UnboundednessDetector;
class WaitingStack;

class DFSStack : public pipeline::AbstractFilter<Successor, trace_t> {
public:
    /// passed receives the finished states (not owned; may be null in tests).
    explicit DFSStack(PassedList* passed);
    /// Discards every node.
    ~DFSStack() override;

    /// "verifier:STOP" raises the stop flag; "verifier:JOB" (AbstractJob*,
    /// shared) is stepped during long cycle tests.
    void set(const char* key, void* value) override;
    /// Pushes the successor's state (the node then owns it) unless a node of
    /// the same discrete part with an intersecting zone closes a cycle with
    /// it: then {node's trace index, state's trace index} goes to the output
    /// and the state is kept aside (recycled by discardAll). Always true.
    bool put(Successor* item) override;
    /// Removes the top node and records its state as finished; the stack is
    /// not empty.
    void pop();
    /// Removes every node (and every state kept aside) without recording.
    void discardAll();
    struct Node {
        IntrusiveHashNode link;
        SymbolicState* state;
        EdgeVector transition;
        std::shared_ptr<Expression> guard;
        Node* below;
    };
    /// Whether some valuation can go round the path node -> ... -> top -> the
    /// item's state for ever. node is on the stack and has the item state's
    /// discrete part. False as soon as the stop flag is raised.
    bool closesCycle(const Node& node, const Successor& item);

    SymbolicState* topState() const noexcept;
    bool empty() const noexcept { return top == nullptr; }
    size_t size() const noexcept { return table.count; }
    void clearStop() noexcept { stop = false; }

    /// Counters for tests and the benchmark.
    uint64_t pushes = 0;
    uint64_t cycleTests = 0;

private:
    struct Entry {
        SymbolicState* state;
        EdgeVector transition;
        const std::shared_ptr<Expression>* guard;
        dbm::fed_t zone;
    };

    static uint32_t keyOf(const SymbolicState& state) noexcept;
    void removeTop(bool record);
    /// z := the time predecessors of z in state (with its stopped clocks).
    void pastIn(SymbolicState& state, dbm::fed_t& z);
    bool stepped();

    IntrusiveHashTable table;
    Node* top = nullptr;
    PassedList* passed;
    std::vector<Node*> freeNodes;
    std::vector<SymbolicState*> asides;
    std::vector<Entry> entries;
    std::vector<uint32_t> stoppedBits;
    std::shared_ptr<AbstractJob> job;
    bool stop = false;
};

class LivenessChecker : public pipeline::CompoundFilter<Successor, trace_t> {
public:
    /// Makes its stages through registry ("passed-list" and
    /// "transition-filter-liveness" must exist: Bug otherwise).
    explicit LivenessChecker(ComponentRegistry* registry);
    ~LivenessChecker() override;

    /// Every key goes to every member first; then "verifier:STOP" raises the
    /// stop flag, "verifier:EXPRESSION" picks the delay filter by the
    /// expression's convexity, "verifier:TRACESTORE" turns recording on when
    /// not null and "verifier:SILENT" (bool*) skips the progress stage.
    void set(const char* key, void* value) override;
    /// Wires the stages, then prepares every member. Needs the expression.
    void prepare() override;
    /// Searches from the item's state (consumed); true.
    bool put(Successor* item) override;
    /// Empties both stacks without recording and forgets the passed list,
    /// then clears the members.
    void clear() override;

    const DFSStack& path() const noexcept { return *stack; }
    PassedList* passedList() const noexcept { return passed; }

private:
    bool silent = false;
    bool stop = false;
    bool tracing = false;
    WaitingStack* waiting = nullptr;
    DFSStack* stack = nullptr;
    PassedList* passed = nullptr;
    pipeline::Filter<SymbolicState, Successor>* transitions = nullptr;
    SuccessorToSymbolicStateFilter* toState = nullptr;
    pipeline::Filter<Successor, Successor>* successors = nullptr;
    pipeline::Filter<Successor, Successor>* recorder = nullptr;
    pipeline::Filter<Successor, Successor>* extrapolation = nullptr;
    pipeline::Sink<Successor>* entry = nullptr;
    pipeline::Filter<Successor, Successor>* progress = nullptr;
    DeadlockDetector* deadlocks = nullptr;
    UnboundednessDetector* unbounded = nullptr;
    pipeline::While<Successor>* fanout = nullptr;
    ConvexDelayFilter* delay = nullptr;
    RestrictedDelayFilter* restricted = nullptr;
    ConvexDelayFilter* convex = nullptr;
};

/// A new liveness checker over the registry's stages; the caller owns it.
LivenessChecker* newLivenessChecker(ComponentRegistry* registry);
