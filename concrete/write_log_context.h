// ConcreteDWLogCtx: a ConcreteEvalContext that logs what a transition writes.
//
// The simulation loop executes a transition's updates in this context for a
// monitor that records values along the run (extrema, trajectories). It
// behaves exactly like a ConcreteEvalContext and in addition records the
// cells the updates write: integer and double cells (indexes of the state's
// arrays) whose value changed, clocks reset, set or copied into (recorded
// even when the value stays the same), and system-meta variables (integer or
// double, by id) whose write they notify. The monitor then intersects these
// sets with the cells its expressions read and re-evaluates only what may
// have changed.
//
// One context is made per executed transition, shared between the loop and
// the monitor until the next one replaces it. Recording inserts into
// IntervalSets, which grow by appending: a transition's first writes may
// allocate.
#pragma once

#include <cstddef>
#include <cstdint>

#include "system/concrete_eval_context.h"
#include "system/interval_set.h"

class ConcreteDWLogCtx : public ConcreteEvalContext {
public:
    /// Over the state of the run; all four sets empty.
    explicit ConcreteDWLogCtx(ConcreteState& state) : ConcreteEvalContext(state) {}

    /// Record clock i, then write it.
    void resetClock(uint32_t i, int32_t value) override;
    void copyClock(uint32_t i, uint32_t j) override;
    void setClockValue(uint32_t i, double value, const SourcePosition* pos) override;
    /// Nothing recorded when value equals the cell's current value;
    /// otherwise the write, then cell i recorded.
    int32_t setInteger(size_t i, int32_t value, const SourcePosition* pos) override;
    /// The same under ==: a NaN always counts as a change.
    double setDouble(size_t i, double value, const SourcePosition* pos) override;
    /// Record the system-meta variable's id.
    void onSystemMetaSet(int32_t id, int32_t value) override;
    void onSystemMetaDoubleSet(int32_t id, double value) override;

    IntervalSet writtenIntegers;
    IntervalSet writtenDoubles;
    IntervalSet writtenClocks;
    IntervalSet writtenSystemMeta;
};
