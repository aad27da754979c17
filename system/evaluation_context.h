// EvaluationContext: how bytecode and engine expressions reach a state.
//
// Every guard, invariant, update, query expression and model function is
// evaluated in a context: the object through which the evaluator reads and
// writes integer, meta and double variables, asks which location a process
// is at, and applies, tests, resets and reads clocks. The evaluator never
// knows whether it works on a zone, on exact clock values, on a delay
// computation or on a recorder of constraints: derived contexts replace only
// the operations whose behaviour differs.
//
// The base context reads and writes the arrays of a DiscreteState
// (system/discrete_state.h) and forwards every clock operation, unchanged,
// to a ContinuousState (system/continuous_state.h). It owns neither: both
// are borrowed and must outlive the context. Indexes are trusted (they are
// the ones the System gave its variables, clocks and processes) and are not
// checked. Every operation is one virtual call that indexes an array or
// forwards once, and nothing allocates: contexts are small values built on
// the stack for one evaluation.
//
// The double register. `evaluate` of an expression returns an int32; an
// expression whose value is a double stores it in `doubleResult` and returns
// 0 alongside. A caller that accepts doubles sets the register to NaN,
// evaluates, and takes the register when it is no longer NaN, otherwise the
// integer result. A fresh context holds NaN.
//
// Missing state is never dereferenced:
//  - EvaluationContext::empty, the process-wide context for evaluations that
//    read no state (compile-time constants, declared ranges, the model's
//    construct and destruct hooks), raises CannotEvaluateExpression
//    "$Must_be_computable_at_compile_time" for every state access;
//  - a context made over a DiscreteState alone (the urgency tests evaluate
//    integer guards there) raises "$Clock_guards_are_not_allowed_on_urgent_edges"
//    for every clock operation.
// Both are done by what the context points to (a state that raises), so the
// operations themselves test nothing.
//
// `pos` arguments carry the position of the expression being evaluated, so
// that a context that refuses an access can say where; null means unknown.
// The base context ignores them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "dbm/bound.h"
#include "system/continuous_state.h"
#include "system/discrete_state.h"
#include "system/location.h"
#include "system/source_position.h"
#include "system/symbolic_state.h"
#include "system/system.h"

class ConcreteState;  // a state with exact clock values, of concrete simulation

class EvaluationContext
{
public:
    /// A context over a state with a clock part.
    EvaluationContext(DiscreteState& discrete, ContinuousState& continuous) noexcept:
        discrete(&discrete), continuous(&continuous)
    {}
    /// A context over a state without clock part: its clock operations raise
    /// CannotEvaluateExpression "$Clock_guards_are_not_allowed_on_urgent_edges".
    explicit EvaluationContext(DiscreteState& discrete) noexcept;

    EvaluationContext(const EvaluationContext&) = default;
    EvaluationContext& operator=(const EvaluationContext&) = default;
    virtual ~EvaluationContext() = default;

    /// The process-wide context that reads no state (see above). Its
    /// getSymbolicState, getConcreteState and getSystem answer null.
    static EvaluationContext& empty;

    /// The symbolic state evaluated on, or null (the base answers null).
    virtual SymbolicState* getSymbolicState();
    /// The concrete state evaluated on, or null (the base answers null).
    virtual ConcreteState* getConcreteState();

    // Clock operations; the base forwards to the ContinuousState.
    virtual bool tighten(const dbm::clock_constraint_t* constraints, size_t count);
    virtual bool tightenDouble(uint32_t i, uint32_t j, double bound, bool strict, const SourcePosition* pos);
    virtual bool satisfies(uint32_t i, uint32_t j, dbm::packed_bound_t bound);
    virtual bool satisfiesDouble(uint32_t i, uint32_t j, double bound, bool strict);
    virtual void resetClock(uint32_t i, int32_t value);
    virtual void copyClock(uint32_t i, uint32_t j);
    virtual void setClockValue(uint32_t i, double value, const SourcePosition* pos);
    virtual double getClockValue(uint32_t i, const SourcePosition* pos);
    /// Whether x_i - x_j < bound (strict) or <= bound by the clock values:
    /// a clock comparison inside a model function, which compares values
    /// where a guard would apply a constraint. The base reads the values
    /// with getClockValue (the reference clock, index 0, is 0 and not
    /// read); the observing contexts also note when the answer changes.
    virtual bool compareClocks(uint32_t i, uint32_t j, double bound, bool strict, const SourcePosition* pos);
    /// A constraint over a sum of clocks, which no clock pair expresses:
    /// value + slope·t < bound (strict) or <= bound, value and slope being
    /// the sum's value and rate in the state evaluated on (getClockRate).
    /// The base tests it now, value against bound; the delay contexts read
    /// it as a window of delays t.
    virtual bool tightenLinear(double value, double slope, double bound, bool strict);
    /// The rate at which clock i runs in this evaluation: 0 for the
    /// reference clock, 1 for the others in the base; the delay contexts
    /// answer from their rate vector.
    virtual double getClockRate(uint32_t i);

    // Variable accessors by state index; the setters return the value written.
    virtual int32_t getInteger(size_t i, const SourcePosition* pos);
    virtual int32_t setInteger(size_t i, int32_t value, const SourcePosition* pos);
    virtual double getDouble(size_t i, const SourcePosition* pos);
    virtual double setDouble(size_t i, double value, const SourcePosition* pos);
    virtual int32_t getMeta(size_t i, const SourcePosition* pos);
    virtual int32_t setMeta(size_t i, int32_t value, const SourcePosition* pos);

    /// Called by the system meta variables with their id when their value
    /// changes (the set forms) or is read (the get forms); the base ignores them.
    virtual void onSystemMetaSet(int32_t id, int32_t value);
    virtual void onSystemMetaDoubleSet(int32_t id, double value);
    virtual void onSystemMetaGet(int32_t id);
    virtual void onSystemMetaDoubleGet(int32_t id);

    /// The current location of a process: whatever its slot holds (null for
    /// a process that is not active).
    virtual const Location* getLocation(size_t process);

    /// The System of the state evaluated on.
    System* getSystem() const noexcept { return discrete->system; }

    /// The double register (see above).
    double doubleResult = std::numeric_limits<double>::quiet_NaN();

protected:
    /// The discrete part another context reads, for contexts that wrap one.
    static DiscreteState* discreteOf(const EvaluationContext& context) noexcept { return context.discrete; }

    constexpr EvaluationContext(DiscreteState* discrete, ContinuousState* continuous) noexcept:
        discrete(discrete), continuous(continuous)
    {}

    DiscreteState* discrete;
    ContinuousState* continuous;
};
