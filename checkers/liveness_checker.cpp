/*
 * Searches depth first for a run that keeps the expression true for ever, using a stack for the
 * current path and a waiting list for transitions still to try. LivenessChecker::put takes one
 * waiting pair at a time, pops the path back to the pair's state and sends a clone down the
 * pipeline, where DFSStack::put either pushes it or finds a cycle. Waiting pairs point to states
 * owned by the path, so the two structures must be emptied together. Popped states count as
 * finished and enter the passed list, while a stopped search discards them instead.
 */
#include "checkers/liveness_checker.h"

#include <xxhash.h>

#include <cassert>

#include "base/exceptions.h"
#include "checkers/deadlock_detector.h"
#include "checkers/delay_filters.h"
#include "engine/component_registry.h"
#include "engine/job.h"
#include "engine/job_progress_filter.h"
#include "engine/pipeline/keys.h"
#include "engine/query_filter.h"
#include "storage/passed_list.h"
#include "storage/waiting_stack.h"
#include "system/expression.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace keys = pipeline::keys;

namespace {

// Mixes the upper half into the lower one, so that all 64 bits of the hash influence the 32-bit
// key.
uint32_t fold(uint64_t h) noexcept { return static_cast<uint32_t>(h) ^ static_cast<uint32_t>(h >> 32); }

// Rounds of the cycle test between two steps of the job.
constexpr uint32_t roundsPerStep = 16;

} // namespace

// ---- DFSStack -------------------------------------------------------------------

DFSStack::DFSStack(PassedList* passed) : passed(passed) {}

DFSStack::~DFSStack()
{
    discardAll();
    for (Node* n : freeNodes)
        delete n;
}

void DFSStack::set(const char* key, void* value)
{
    if (key == keys::STOP) {
        stop = true;
    } else if (key == keys::JOB) {
        auto* j = static_cast<AbstractJob*>(value);
        // Shares ownership, so the job outlives any cycle test that steps it.
        job = j == nullptr ? nullptr : j->shared_from_this();
    }
}

uint32_t DFSStack::keyOf(const SymbolicState& state) noexcept
{
    // The hash of the locations seeds the hash of the integers, so one key covers both. Equal
    // discrete parts get equal keys; the reverse does not hold, which is why put also calls
    // discreteEquals.
    const uint32_t h1 =
        fold(XXH3_64bits_withSeed(state.locations.data(), state.locations.size() * sizeof(state.locations[0]), 0));
    return fold(XXH3_64bits_withSeed(state.integers.data(), state.integers.size() * sizeof(state.integers[0]),
                                     static_cast<uint64_t>(h1)));
}

SymbolicState* DFSStack::topState() const noexcept { return top == nullptr ? nullptr : top->state; }

bool DFSStack::put(Successor* item)
{
    assert(item != nullptr && item->state != nullptr);
    SymbolicState* x = item->state;
    const uint32_t key = keyOf(*x);
    for (IntrusiveHashNode* e = table.buckets[table.bucketOf(key)]; e != nullptr; e = e->next) {
        if (e->hash != key)
            continue;
        // The table stores only links. The cast back to the node relies on link being the first
        // member of Node, so it must stay there.
        const Node& n = *reinterpret_cast<const Node*>(e);
        if (!n.state->discreteEquals(*x) || !n.state->zone.intersectsFed(x->zone))
            continue;
        // A failed test does not end the scan: a node deeper in the path with the same discrete
        // part may still close a cycle. If none does, the state is pushed.
        if (closesCycle(n, *item)) {
            trace_t witness{n.state->storeSlot, x->storeSlot};
            // The state stays alive for the stages after the stack; the
            // search ends at this witness and discards it with the path.
            asides.push_back(x);
            if (next != nullptr)
                next->put(&witness);
            return true;
        }
    }
    Node* n;
    if (!freeNodes.empty()) {
        n = freeNodes.back();
        freeNodes.pop_back();
    } else {
        n = new Node();
    }
    n->link.next = nullptr;
    n->link.hash = key;
    n->state = x;
    n->transition = item->transition;
    n->guard = item->guard;
    n->below = top;
    top = n;
    table.insert(&n->link);
    ++pushes;
    return true;
}

// The node is unlinked and back on the free list before the passed list is called, so the stack
// stays consistent if add throws. The state is recycled on either path, and the exception passes
// on.
void DFSStack::removeTop(bool record)
{
    Node* n = top;
    top = n->below;
    table.remove(&n->link);
    SymbolicState* state = n->state;
    n->state = nullptr;
    n->guard.reset();
    freeNodes.push_back(n);
    if (record && passed != nullptr) {
        try {
            passed->add(state);
        } catch (...) {
            state->recycle();
            throw;
        }
    }
    state->recycle();
}

void DFSStack::pop()
{
    assert(top != nullptr);
    removeTop(true);
}

void DFSStack::discardAll()
{
    while (top != nullptr)
        removeTop(false);
    for (SymbolicState* s : asides)
        s->recycle();
    asides.clear();
}

void DFSStack::pastIn(SymbolicState& state, dbm::fed_t& z)
{
    System& system = *state.system;
    if (system.stopwatchesUsed) {
        stoppedBits.assign(2 * system.stoppedClockWords(), 0);
        SymbolicEvalContext context(state);
        if (system.getStoppedClocks(context, stoppedBits.data())) {
            z.pastWithStoppedClocks(stoppedBits.data());
            return;
        }
    }
    z.past();
}

// Stepping the job may raise the stop flag through set, so the flag is read after the step.
bool DFSStack::stepped()
{
    if (job)
        job->step();
    return stop;
}

bool DFSStack::closesCycle(const Node& node, const Successor& item)
{
    ++cycleTests;
    SymbolicState* x = item.state;
    // The new zone covers the node's whole zone, so the fixpoint below is not needed.
    if (node.state->zone.isIncludedIn(x->zone))
        return true;
    dbm::fed_t z = x->zone;
    z.intersectWith(node.state->zone);
    if (z.isEmpty())
        return false;

    entries.clear();
    // Entry 0 stands for both ends of the cycle: it has the item's state and incoming transition,
    // but its zone is cut to what the node's zone shares with it.
    entries.push_back({x, item.transition, &item.guard, z});
    uint32_t rounds = 0;
    // Walks down the path, giving each state the valuations that can still reach entry 0. For a
    // path node, A, B and an item x, the entries become x, B, A; the node itself gets none, since
    // entry 0 plays its part. When the node is the top, entry 0 stays alone.
    for (const Node* d = top; d != &node; d = d->below) {
        assert(d != nullptr);
        const Entry& p = entries.back();
        dbm::fed_t back = p.zone;
        if (checkers::timeMayPass(*p.state))
            pastIn(*p.state, back);
        d->state->stepBack(p.transition, back, *p.guard);
        back.intersectWith(d->state->zone);
        entries.push_back({d->state, d->transition, &d->guard, std::move(back)});
        if (++rounds % roundsPerStep == 0 && stepped())
            return false;
    }

    // Around the list: the entry after c (cyclically) is the source of c's
    // transition; the first entry has node's discrete part.
    size_t c = entries.size() - 1;
    // With entries x, B, A, the first round steps back from A (c = 2) to entry 0 over A's
    // transition, the next from x to B, then from B to A, and so on round the list.
    size_t e = 0;
    for (;;) {
        Entry& target = entries[c];
        Entry& source = entries[e];
        dbm::fed_t back = target.zone;
        if (checkers::timeMayPass(*target.state))
            pastIn(*target.state, back);
        source.state->stepBack(target.transition, back, *target.guard);
        // The source loses nothing, and the entry after it was computed from this same zone, so
        // further rounds would change nothing: the valuations left can go round for ever. An empty
        // zone instead means that none can.
        if (source.zone.isIncludedIn(back))
            return true;
        source.zone.intersectWith(back);
        if (source.zone.isEmpty())
            return false;
        c = e;
        e = e + 1 == entries.size() ? 0 : e + 1;
        if (++rounds % roundsPerStep == 0 && stepped())
            return false;
    }
}

// ---- LivenessChecker ------------------------------------------------------------

namespace {

// Gives null when the registry makes nothing under the name, leaving the caller to decide whether
// the stage is optional. A stage of the wrong type is deleted before the throw, as nobody owns it
// yet.
template <class T>
T* made(ComponentRegistry* registry, const char* name)
{
    pipeline::Connectable* c = registry->create(name);
    if (c == nullptr)
        return nullptr;
    auto* t = dynamic_cast<T*>(c);
    if (t == nullptr) {
        delete c;
        throw Bug(std::string("The liveness search cannot use the ") + name);
    }
    return t;
}

} // namespace

LivenessChecker::LivenessChecker(ComponentRegistry* registry)
{
    passed = made<PassedList>(registry, "passed-list");
    add(passed);
    if (passed == nullptr)
        throw Bug("The liveness search needs a passed-list");
    transitions = made<pipeline::Filter<SymbolicState, Successor>>(registry, "transition-filter-liveness");
    add(transitions);
    if (transitions == nullptr)
        throw Bug("The liveness search needs a transition-filter-liveness");
    waiting = new WaitingStack();
    add(waiting);
    stack = new DFSStack(passed);
    add(stack);
    toState = new SuccessorToSymbolicStateFilter();
    add(toState);
    successors = made<pipeline::Filter<Successor, Successor>>(registry, "successor-filter-liveness");
    add(successors);
    recorder = made<pipeline::Filter<Successor, Successor>>(registry, "tracestore-filter");
    add(recorder);
    extrapolation = made<pipeline::Filter<Successor, Successor>>(registry, "extrapolation-filter");
    add(extrapolation);
    progress = new JobProgressFilter<Successor>();
    add(progress);
    // Each successor taken from the waiting list is a copy handed over to it.
    progress->set(keys::HANDOVER, nullptr);
    deadlocks = new DeadlockDetector(registry);
    add(deadlocks);
    unbounded = new UnboundednessDetector();
    add(unbounded);
    fanout = new pipeline::While<Successor>();
    add(fanout);
    restricted = new RestrictedDelayFilter();
    add(restricted);
    convex = new ConvexDelayFilter();
    add(convex);
}

LivenessChecker::~LivenessChecker() = default;

void LivenessChecker::set(const char* key, void* value)
{
    pipeline::forwardSet(members, key, value);
    if (key == keys::STOP) {
        stop = true;
    } else if (key == keys::EXPRESSION) {
        auto* e = static_cast<Expression*>(value);
        delay = e == nullptr ? nullptr : e->isConvex() ? convex : restricted;
    } else if (key == keys::TRACESTORE) {
        tracing = value != nullptr;
    } else if (key == keys::SILENT) {
        silent = value != nullptr && *static_cast<const bool*>(value);
    }
}

void LivenessChecker::prepare()
{
    if (delay == nullptr)
        throw Bug("The liveness search needs its expression before prepare");
    if (successors == nullptr)
        throw Bug("The liveness search needs a successor-filter-liveness");
    entry = silent ? static_cast<pipeline::Sink<Successor>*>(successors) : progress;

    // A fresh fan-out: its sinks are appended by connect.
    members.remove(fanout);
    delete fanout;
    // Cleared first so that no deleted stage stays reachable if the allocation throws. The old
    // fan-out has already left members, which later forwards walk through.
    fanout = nullptr;
    fanout = new pipeline::While<Successor>();
    add(fanout);

    progress->connect(successors);
    pipeline::Generator<Successor>* last = successors;
    if (tracing && recorder != nullptr) {
        last->connect(recorder);
        last = recorder;
    }
    last->connect(delay);
    last = delay;
    if (extrapolation != nullptr) {
        last->connect(extrapolation);
        last = extrapolation;
    }
    last->connect(fanout);
    // The delay filter not in use keeps a connection too, harmlessly.

    fanout->connect(passed);
    // The order of the sinks matters. The passed list and the stack behind it come first, so a
    // state is on the path before toState, the last sink, leads its transitions to the waiting
    // list; put later looks for that state on the path.
    fanout->connect(deadlocks);
    fanout->connect(unbounded);
    fanout->connect(toState);
    passed->connect(stack);
    stack->connect(next);
    deadlocks->connect(next);
    unbounded->connect(next);
    toState->connect(transitions);
    transitions->connect(waiting);

    pipeline::forwardPrepare(members);
}

bool LivenessChecker::put(Successor* item)
{
    assert(item != nullptr && item->state != nullptr && delay != nullptr && entry != nullptr);
    stop = false;
    stack->clearStop();
    // The start state enters at the delay stage, past the successor filter and the recorder,
    // because no transition led to it.
    delay->put(item);
    while (!stop) {
        Successor pair;
        if (!waiting->get(&pair)) {
            // Nothing is left to try, so every state still on the path is finished and pop records
            // it.
            while (!stack->empty())
                stack->pop();
            return true;
        }
        // With a path s0, s1, s2 and a pair of s0, both s2 and s1 are popped and recorded as
        // finished. An emptied path gives a null top state, which ends in the Bug instead of
        // popping an empty stack.
        while (stack->topState() != pair.state) {
            if (stack->empty())
                throw Bug("A waiting transition of the liveness search has left the path");
            stack->pop();
        }
        // The stages work on a clone because the original must stay unchanged on the path, where
        // cycle tests and its remaining pairs still use it.
        Successor taken{pair.state->clone(), pair.transition, nullptr};
        entry->put(&taken);
    }
    // Reached only after a stop. The subtrees of these states were not fully searched, so
    // recording them would make later searches skip unexplored runs.
    stack->discardAll();
    waiting->clearEntries();
    return true;
}

void LivenessChecker::clear()
{
    stack->discardAll();
    waiting->clearEntries();
    passed->reset();
    pipeline::forwardClear(members);
}

LivenessChecker* newLivenessChecker(ComponentRegistry* registry) { return new LivenessChecker(registry); }
