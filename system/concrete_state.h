// ConcreteState: a discrete state with one exact value for every clock, the
// state of concrete simulation and statistical model checking.
//
// The discrete part (locations, integers, metas, doubles) is the DiscreteState
// base; the clock part is a plain array of doubles indexed by the System's
// clock numbering (System::getClockVariable: ordinary clocks, hybrid clocks,
// then the dynamic clocks). Clock 0 is the reference clock and always holds 0;
// clock 1 is "#time", read as elapsed model time. Clock values may be any
// double, negative ones included (hybrid clocks).
//
// As a ContinuousState it evaluates clock constraints on that one valuation,
// with a snapping rule that absorbs rounding: a non-strict x_i - x_j <= b
// that fails by less than a relative 1e-9 of x_i's value holds, and the
// valuation is moved exactly onto the bound (x_i := x_j + b, or x_j := x_i - b
// when i is the reference clock). Strict constraints and lower bounds on a
// single clock (i = 0, where the relative deviation is undefined) never snap.
// The tighten and satisfies forms share that rule, so a satisfaction test may
// snap a clock too.
//
// The state is a value: callers own it, copy it and mutate it in place while a
// run proceeds. Its size follows the System: after the model spawns dynamic
// processes or registers variables, resizeToSystem brings a state built
// earlier up to date (the clock array only grows). Location slots hold the
// static processes first, then one slot per dynamic instance; an empty (null)
// slot is an instance that is not active. Operations that walk the current
// locations skip empty slots.
//
// Process masks: the urgency tests take an optional mask of one byte per
// process slot (non-zero = selected). An empty span selects every process; a
// slot beyond a given mask is not selected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>

#include "dbm/bound.h"
#include "system/continuous_state.h"
#include "system/discrete_state.h"
#include "system/process.h"
#include "system/system.h"

class ConcreteState : public ContinuousState, public DiscreteState {
public:
    /// The discrete part sized by the System (every value 0, every location
    /// null), one clock entry per clock of its three lists (all 0).
    explicit ConcreteState(System& system);
    /// The discrete part of other; a clock array of the size the System's
    /// clock lists have now (never smaller than other's), other's values at
    /// its start and 0 after them.
    ConcreteState(const ConcreteState& other);
    /// assign.
    ConcreteState& operator=(const ConcreteState& other);
    ~ConcreteState() override = default;

    /// Copies the discrete part and every clock value of other. With the
    /// same clock count nothing is allocated beyond what the discrete vectors
    /// need; with another count this state takes other's count, reallocating.
    void assign(const ConcreteState& other);

    /// Equal discrete parts (DiscreteState::equals), the same clock count and
    /// every clock value equal under == (so -0.0 equals 0.0 and a NaN makes
    /// the states differ, even from a copy).
    bool equals(const ConcreteState& other) const noexcept;
    friend bool operator==(const ConcreteState& a, const ConcreteState& b) noexcept { return a.equals(b); }

    /// The whole valuation, writable.
    std::span<double> getClocks() noexcept { return {clockValues.get(), clockCount}; }
    std::span<const double> getClocks() const noexcept { return {clockValues.get(), clockCount}; }
    size_t getClockCount() const noexcept { return clockCount; }
    /// Entries of the System's third (dynamic) clock list, plus every entry
    /// resizeToSystem has added since construction.
    size_t getExtraClockCount() const noexcept { return extraClockCount; }
    /// Entries of the ordinary and hybrid clock lists together.
    size_t getBaseClockCount() const noexcept { return baseClockCount; }

    // ---- ContinuousState: the snapping rule above ----------------------------

    /// Each constraint in order; false at the first that fails (later ones
    /// are not looked at); true for none.
    bool tighten(const dbm::clock_constraint_t* constraints, size_t count) override;
    bool tightenDouble(uint32_t i, uint32_t j, double bound, bool strict) override;
    bool satisfies(uint32_t i, uint32_t j, dbm::packed_bound_t bound) override;
    bool satisfiesDouble(uint32_t i, uint32_t j, double bound, bool strict) override;
    void resetClock(uint32_t i, int32_t value) override { clockValues[i] = value; }
    void copyClock(uint32_t i, uint32_t j) override { clockValues[i] = clockValues[j]; }
    void setClockValue(uint32_t i, double value, const SourcePosition*) override { clockValues[i] = value; }
    /// Clock i; i must be below the clock count (not checked).
    double getClockValue(uint32_t i) override { return clockValues[i]; }
    double getClockValue(uint32_t i) const noexcept { return clockValues[i]; }

    /// The discrete part as DiscreteState prints it; then, when there are
    /// clocks, the stream's precision set to 17 (and left so) and a blank and
    /// name=value for every clock in index order; always a line end.
    std::ostream& print(std::ostream& os) override;

    // ---- Size and dynamic processes -------------------------------------------

    /// Brings locations (new slots empty), integers, metas and doubles (new
    /// entries 0) to the System's current counts, cutting longer vectors; the
    /// clock array grows (new entries 0) but never shrinks, and the growth is
    /// counted as extra clocks.
    void resizeToSystem();
    /// Empties every location slot after the static processes.
    void clearDynamicProcesses() noexcept;
    /// Empties the process's location slot (nothing beyond the slots).
    void deactivateProcess(size_t process) noexcept;
    /// The first instance of the dynamic template whose slot is empty or lies
    /// beyond the location slots; empty when every instance is active.
    std::shared_ptr<Process> findFreeProcessInstance(int32_t templateNumber) const;

    // ---- Visit statistics -------------------------------------------------------

    /// One more entry for every current location.
    void countLocationVisits() const noexcept;
    /// Adds (subtracts) d to the time spent in every current location.
    void addTimeInLocations(double d) const noexcept;
    void subtractTimeInLocations(double d) const noexcept;

    // ---- Urgency ------------------------------------------------------------------

    /// Some current location is committed.
    bool isCommitted() const noexcept { return hasCommitted(); }
    /// Some selected current location is urgent or committed.
    bool isUrgentOrCommitted(std::span<const uint8_t> mask = {}) const noexcept;
    /// The urgency test of DiscreteState::hasEnabledUrgentSync over the
    /// selected processes, with integer guards evaluated in a
    /// ConcreteEvalContext over this state (clock guards are not evaluated):
    /// an urgent broadcast sender of a selected process whose guard holds, or
    /// two selected processes (earlier, later) with matching urgent channel
    /// sets, an urgent edge of the earlier with value a and one of the later
    /// with -a, both guards holding. False at once without urgent channels.
    /// Uses the System's candidate scratch; not for concurrent callers.
    bool hasEnabledUrgentEdge(std::span<const uint8_t> mask = {});
    /// Neither isUrgentOrCommitted nor hasEnabledUrgentEdge for the mask.
    bool canDelay(std::span<const uint8_t> mask = {});

private:
    // x_i - x_j within bound with snapping.
    bool constrain(uint32_t i, uint32_t j, double bound, bool strict) noexcept;
    // A new zero-filled array of n entries holding the first `keep` values.
    void reallocate(size_t n, size_t keep);

    std::unique_ptr<double[]> clockValues;
    size_t clockCount = 0;
    size_t extraClockCount = 0;
    size_t baseClockCount = 0;
};

/// The first state of a concrete run: integer, meta and bit variables at
/// their initial values (through Variable::setValue, so ranges are checked),
/// doubles at theirs, ordinary then hybrid clocks set to their initial values
/// (dynamic clocks 0), every static process at its initial location, the
/// initial update applied, all in a ConcreteEvalContext; then resized to the
/// System with every dynamic slot empty. When the invariant of a current
/// location does not hold, raises InitialStateUndefinedException "Invalid
/// invariant for this state" with the invariant's position and its text in
/// the old syntax. Errors of the model's expressions pass through.
std::unique_ptr<ConcreteState> makeInitialConcreteState(System& system);
