// The contexts that evaluate model expressions against a SymbolicState.
//
//  - SymbolicEvalContext: the ordinary context of symbolic exploration.
//    Guards and invariants constrain the state's zone, updates write its
//    variables and reset its clocks. Integer and meta accesses reach the
//    state's arrays, integer clock constraints, tests, resets and copies its
//    zone. It refuses everything that would need a double: reading or
//    writing a double variable, a double bound in a clock constraint,
//    setting a clock that is not hybrid to a double, reading a clock's
//    value. Each refusal raises SymbolicEvaluationError at the position the
//    caller passed (unknown for null), process -1, and changes nothing. A
//    double assigned to a hybrid clock is dropped: hybrid clocks are not in
//    the zone. The double satisfaction test is left to the state, which
//    admits only the integer infinity.
//  - StepBackContext: computes the predecessor zone of a transition
//    (SymbolicState::stepBack). It evaluates on a private copy of the
//    discrete part and, instead of changing the zone, records the clock
//    constraints and the clock assignments, which applyBackwards replays
//    backwards on a target federation. The satisfaction tests still ask the
//    state's own zone.
//  - ConstraintRecorderContext: collects the clock constraints an
//    expression would apply into the caller's vector and changes nothing;
//    its satisfaction tests answer false and clock assignments are ignored.
//
// All three are stack objects made for one evaluation; the state (and the
// recorder's vector) must outlive them. SymbolicEvalContext allocates
// nothing; the other two grow their vectors by appending.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "dbm/fed.h"
#include "system/edge_vector.h"
#include "system/evaluation_context.h"
#include "system/symbolic_state.h"

class SymbolicEvalContext : public EvaluationContext
{
public:
    /// The state's discrete part and the state itself as clock part.
    explicit SymbolicEvalContext(SymbolicState& state) noexcept: EvaluationContext(state, state), state(&state) {}

    SymbolicState* getSymbolicState() override;
    /// "When using symbolic methods you cannot use doubles in clock-guards
    /// or clock-invariants. \nSymbolicState: x - y <= 2.5" (" <2.5" when
    /// strict); no detail.
    bool tightenDouble(uint32_t i, uint32_t j, double bound, bool strict, const SourcePosition* pos) override;
    /// Nothing for a hybrid clock; otherwise "When using symbolic methods
    /// double variables cannot be assigned to non-hybrid clocks:\nclock x
    /// cannot store double value.", detail the clock's name.
    void setClockValue(uint32_t i, double value, const SourcePosition* pos) override;
    /// "When using symbolic methods clock cannot be read as double
    /// value:\nclock x cannot be read as double", detail the clock's name.
    double getClockValue(uint32_t i, const SourcePosition* pos) override;
    /// "When using symbolic methods you cannot get state-doubles.
    /// \nSymbolicState: variable: d", detail the variable's name.
    double getDouble(size_t i, const SourcePosition* pos) override;
    /// As getDouble with "set".
    double setDouble(size_t i, double value, const SourcePosition* pos) override;

protected:
    SymbolicState* state;
};

/// What a StepBackContext records into: the constraints, the clock
/// assignments (value v >= 0 sets the clock to v, -j copies clock j into
/// it, a copy from the reference clock recorded as 0) and the private copy
/// of the discrete part. A caller that steps back often keeps one and
/// passes it to every step (stepBack below): the buffers keep
/// their capacity, so once they have grown a step back allocates nothing.
/// readsZone says whether the evaluation asked the state's zone (a
/// satisfaction test, a clock comparison, the symbolic state itself): only
/// then may the record differ between states of one discrete part.
struct StepBackScratch {
    std::vector<dbm::clock_constraint_t> constraints;
    std::vector<std::pair<uint32_t, int32_t>> assignments;
    DiscreteState copy;
    bool readsZone = false;
};

class StepBackContext : public SymbolicEvalContext
{
public:
    /// A clock assignment: value v >= 0 sets the clock to v, -j copies clock
    /// j into it (a copy from the reference clock is recorded as 0).
    using Assignment = std::pair<uint32_t, int32_t>;

    /// Copies the state's discrete part (its System, locations, integers,
    /// metas and doubles); evaluation reads and writes the copy.
    explicit StepBackContext(SymbolicState& state);
    /// The same, recording into the caller's scratch, which is emptied
    /// first and must outlive the context.
    StepBackContext(SymbolicState& state, StepBackScratch& scratch);
    StepBackContext(const StepBackContext&) = delete;
    StepBackContext& operator=(const StepBackContext&) = delete;

    /// Records the constraints; true.
    bool tighten(const dbm::clock_constraint_t* constraints, size_t count) override;
    /// Records {i, value}.
    void resetClock(uint32_t i, int32_t value) override;
    /// Records {i, -j}.
    void copyClock(uint32_t i, uint32_t j) override;
    /// These read the state's zone: each notes so in the record first.
    bool satisfies(uint32_t i, uint32_t j, dbm::packed_bound_t bound) override;
    bool satisfiesDouble(uint32_t i, uint32_t j, double bound, bool strict) override;
    bool compareClocks(uint32_t i, uint32_t j, double bound, bool strict, const SourcePosition* pos) override;
    bool tightenLinear(double value, double slope, double bound, bool strict) override;
    SymbolicState* getSymbolicState() override;

    /// Replays the record on target, a federation of the System's clock
    /// dimension: every assignment from the last to the first, skipping
    /// clocks not below dimension, is undone (target constrained to clock =
    /// value, or to clock = clock j, then the clock freed), then every
    /// recorded constraint is applied in recording order.
    void applyBackwards(dbm::fed_t& target, uint32_t dimension) const;

    const std::vector<dbm::clock_constraint_t>& getConstraints() const noexcept { return record->constraints; }
    const std::vector<Assignment>& getAssignments() const noexcept { return record->assignments; }
    const DiscreteState& getCopy() const noexcept { return record->copy; }

private:
    StepBackScratch own;
    StepBackScratch* record;
};

/// SymbolicState::stepBack recording into the caller's scratch, which keeps
/// its capacity from one call to the next.
void stepBack(SymbolicState& state, EdgeVector transition, dbm::fed_t& target,
              const std::shared_ptr<Expression>& extra, StepBackScratch& scratch);

/// The first half of stepBack: evaluates the transition (the source
/// invariants, extra, the guards and the updates) against the state and
/// records its constraints and clock assignments into the scratch, changing
/// no federation. The record depends on the state alone, so one record
/// serves every target stepped back from the same state through the same
/// transition.
void recordStepBack(SymbolicState& state, EdgeVector transition, const std::shared_ptr<Expression>& extra,
                    StepBackScratch& scratch);
/// The first part of replaying a record on target (a federation of the
/// System's clock dimension): every assignment from the last to the first,
/// skipping clocks not below dimension, undone (a clock copied onto itself
/// is left as it is). Applying the recorded
/// constraints afterwards completes the step back.
void undoAssignments(const StepBackScratch& scratch, dbm::fed_t& target, uint32_t dimension);

class ConstraintRecorderContext : public SymbolicEvalContext
{
public:
    ConstraintRecorderContext(SymbolicState& state, std::vector<dbm::clock_constraint_t>& target) noexcept:
        SymbolicEvalContext(state), target(&target)
    {}

    /// Appends the constraints to the target vector; true.
    bool tighten(const dbm::clock_constraint_t* constraints, size_t count) override;
    /// False.
    bool satisfies(uint32_t i, uint32_t j, dbm::packed_bound_t bound) override;
    /// False.
    bool satisfiesDouble(uint32_t i, uint32_t j, double bound, bool strict) override;
    /// Nothing.
    void resetClock(uint32_t i, int32_t value) override;
    /// Nothing.
    void copyClock(uint32_t i, uint32_t j) override;

    /// Appends to target the clock constraints of the invariants of the
    /// source locations of the edges of the transition that do not receive
    /// (an edge whose synchronisation evaluates negative is skipped; one
    /// without a synchronisation counts as internal), in edge order. Errors
    /// pass through; target then holds what was recorded so far.
    static void recordSourceInvariants(SymbolicState& state, std::vector<dbm::clock_constraint_t>& target,
                                       EdgeVector transition);

private:
    std::vector<dbm::clock_constraint_t>* target;
};
