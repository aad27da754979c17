/*
 * Turns a run's events into steps and chooses between finished runs. Delays add up and a
 * transition is held until the state after it arrives, when both leave the buffer as one step with
 * its own copy of that state. The order is therefore addDelay, addTransition, commitStep,
 * repeated, then endRun once. The selector compares candidates by step count or last state and
 * owns the one it keeps.
 */
#include "concrete/concrete_trace.h"

ConcreteTrace::ConcreteTrace(const ConcreteState& start) : pendingEdges(EdgeVector::empty()), start(start) {}

void ConcreteTrace::close(const ConcreteState& state)
{
    steps.push_back(Step{pendingDelay, pendingEdges, ConcreteState(state)});
    pendingDelay = 0;
    pendingEdges = EdgeVector::empty();
    pendingStep = false;
}

void ConcreteTrace::commitStep(const ConcreteState& state)
{
    // Without a transition the delay stays pending: delays of 1.5 and 2 before one transition make
    // one step of 3.5.
    if (pendingStep)
        close(state);
}

void ConcreteTrace::addDelay(double delay, const ConcreteState&) { pendingDelay += delay; }

void ConcreteTrace::addTransition(const Edge* const* edges, const ConcreteState&)
{
    pendingEdges = EdgeVector::intern(edges);
    pendingStep = true;
}

void ConcreteTrace::endRun(const ConcreteState& state)
{
    // pendingEdges is still empty here unless a transition awaits its commit.
    if (pendingDelay > 0)
        pendingStep = true;
    if (pendingStep)
        close(state);
}

OwnedConcreteTrace ownTrace(std::unique_ptr<ConcreteTrace> trace) noexcept
{
    return OwnedConcreteTrace(trace.release(), ConcreteTraceDeleter{[](ConcreteTrace* t) { delete t; }});
}

bool TraceSelector::wantsTrace() const noexcept
{
    switch (kind) {
    case 1: return kept == nullptr;
    case 2: return true;
    default: return false;
    }
}

bool TraceSelector::isShorter(const ConcreteTrace& candidate) const noexcept
{
    return kept == nullptr || candidate.length() < kept->length();
}

bool TraceSelector::isFaster(uint32_t clock, const ConcreteTrace& candidate) const noexcept
{
    if (kept == nullptr)
        return true;
    return candidate.lastState().getClocks()[clock] < kept->lastState().getClocks()[clock];
}

void TraceSelector::offer(std::unique_ptr<ConcreteTrace> candidate, bool better)
{
    if (kind == 1) {
        if (kept == nullptr)
            kept = std::move(candidate);
    } else if (kind == 2) {
        if (kept == nullptr || better)
            kept = std::move(candidate);
    }
}
