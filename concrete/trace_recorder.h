// AbstractTraceRecorder: what a run monitor tells a recorder of the run it
// follows.
//
// A run monitor (smc/run_monitor.h) with a recorder attached reports every
// event of its run: commitStep when a new delay is about to be chosen (the
// step under way is closed with the state reached), addDelay after time
// passed, addTransition just before a transition is executed (with the state
// before it), endRun when the run has ended. ConcreteTrace
// (concrete/concrete_trace.h) stores them; the learning trainers use the
// same interface.
#pragma once

class ConcreteState;
class Edge;

class AbstractTraceRecorder {
public:
    virtual ~AbstractTraceRecorder() = default;
    /// A new delay is about to be chosen in state.
    virtual void commitStep(const ConcreteState& state) = 0;
    /// Time passed by delay; state is the state after it.
    virtual void addDelay(double delay, const ConcreteState& state) = 0;
    /// The transition (null-terminated) is about to be executed in state.
    virtual void addTransition(const Edge* const* edges, const ConcreteState& state) = 0;
    /// The run ended in state.
    virtual void endRun(const ConcreteState& state) = 0;
};
