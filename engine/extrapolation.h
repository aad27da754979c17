// Extrapolation: the stages that make zones finite.
//
// After time has passed, a symbolic search extrapolates the zone of every
// new state, so that the passed/waiting list sees finitely many zones. An
// extrapolation forgets what lies beyond the largest constant each clock is
// compared with; the constants come from an ExtrapolationInfo
// (system/extrapolation_info.h): the one handed under
// "verifier:EXPRESSION_INFO" (the bounds of the query and those set-up adds)
// together with the model's own.
//
//  - ExtrapolationFilter: one constant per clock for the whole model, the
//    zones split along the model's and the query's clock-difference
//    constraints so that no difference constraint changes its truth value;
//  - LocalExtrapolationFilter: one constant per clock for each location; a
//    state uses, per clock, the largest constant of its current locations;
//  - LULocalExtrapolationFilter: separate lower and upper constants per
//    clock for each location. With "verifier:EXTRAPOLATE_LU" false the two
//    are made equal for every clock but the time clock.
//
// The local filters cannot keep difference constraints; prepared for a model
// or query that has one they raise RuntimeException
// "$Local_extrapolation_is_used_with_diagonal_constraints".
//
// Cost. Constants are computed once per prepare. Per state the global filter
// does only the zone operation; the local filters make their per-state
// arrays on the stack (on the heap beyond 128 clocks) in one pass over the
// current locations. Zones change in place; no state is copied. The LU
// filter also offers the delay stage one pass over the zone for delay,
// invariants and extrapolation; where every clock with constants is one
// process's own, that step keeps the constants of the last state and
// changes those of the processes that moved only.
//
// Constants are plain int32 values: noBound (-1073741823) frees a clock,
// neverExtrapolate (1073741823) keeps it exact. The arrays handed to the
// zone operations have one entry per clock of the zone, entry 0 the
// reference clock.
#pragma once

#include <cstdint>
#include <vector>

#include "dbm/bound.h"
#include "dbm/fed.h"
#include "dbm/transform.h"
#include "engine/pipeline/filter.h"
#include "system/edge_vector.h"
#include "system/extrapolation_info.h"
#include "system/model_visitor.h"

class Location;
class System;
class SymbolicState;

/// Extrapolates a federation for a state.
class Extrapolator {
public:
    virtual ~Extrapolator() = default;
    /// Extrapolates federation in place (its dimension is the system's clock
    /// count), reading the current locations of state where the constants
    /// depend on them. Valid once the stage is prepared.
    virtual void extrapolate(const SymbolicState& state, dbm::fed_t& federation) = 0;
};

/// The common stage of the three filters: the keys and put.
class ExtrapolationStage : public Extrapolator, public pipeline::AbstractFilter<Successor, Successor> {
public:
    /// "verifier:SYSTEM" (System*) and "verifier:EXPRESSION_INFO"
    /// (ExtrapolationInfo*, whose tables are copied); others are ignored.
    void set(const char* key, void* value) override;
    /// Extrapolates the zone of the item's state and passes the item on
    /// unchanged; the downstream answer.
    bool put(Successor* item) override;

    const ExtrapolationInfo& getInfo() const noexcept { return info; }

protected:
    /// Number of clocks of the system, 1 when it has none.
    uint32_t systemClockCount() const;

    System* system = nullptr;
    ExtrapolationInfo info;
};

class ExtrapolationFilter : public ExtrapolationStage {
public:
    /// Collects the model's bounds on top of the handed info: every
    /// location's invariant, every edge's clock guard and update. Needs
    /// "verifier:SYSTEM".
    void prepare() override;
    /// dbm::fed_t::splitAndExtrapolate with the difference constraints and
    /// the maximal constants; state is not used.
    void extrapolate(const SymbolicState& state, dbm::fed_t& federation) override;

    const std::vector<int32_t>& getMaxBounds() const noexcept { return maxBounds; }
    const std::vector<dbm::clock_constraint_t>& getDifferences() const noexcept { return differences; }

private:
    std::vector<dbm::clock_constraint_t> differences;
    std::vector<int32_t> maxBounds;
    uint32_t clockCount = 1;
};

/// Per-location constants of the two local filters.
class LocalExtrapolationBase : public ExtrapolationStage, public ModelVisitor {
public:
    struct Entry {
        uint32_t clock;
        int32_t lower;
        int32_t upper;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    /// One table per location of the system, rebuilt from scratch. Needs
    /// "verifier:SYSTEM"; the processes' locations must carry their own
    /// bounds (Process::computeClockBounds). Raises RuntimeException
    /// "$Local_extrapolation_is_used_with_diagonal_constraints" when the
    /// handed info or a location has a difference constraint; the locations
    /// visited before keep their tables.
    void prepare() override;
    /// The location's bounds merged with the handed info: an entry for the
    /// reference clock when its larger constant is positive, and one for
    /// every other clock with a constant.
    void visitLocation(Location* location) override;
    void visitSystem(System*) override {}
    void visitProcess(Process*) override {}
    void visitEdge(Edge*) override {}

    /// The entries of the location with that number (Location::getId).
    const std::vector<Entry>& getLocationBounds(size_t location) const { return locationBounds[location]; }

protected:
    std::vector<std::vector<Entry>> locationBounds;
    uint32_t clockCount = 1;
};

class LocalExtrapolationFilter : public LocalExtrapolationBase {
public:
    /// Per clock the largest constant (lower or upper) of the state's
    /// current locations, then dbm::fed_t::extrapolateMaxBoundsDiagonal.
    void extrapolate(const SymbolicState& state, dbm::fed_t& federation) override;
};

class LULocalExtrapolationFilter : public LocalExtrapolationBase {
public:
    /// As the base, then "verifier:EXTRAPOLATE_LU" (bool*) sets useLU.
    void set(const char* key, void* value) override;
    /// The base tables; without useLU every entry's lower and upper become
    /// the larger of the two, except the time clock's.
    void prepare() override;
    /// Per clock the largest lower and the largest upper constant of the
    /// state's current locations, then
    /// dbm::fed_t::extrapolateLUBoundsDiagonal.
    void extrapolate(const SymbolicState& state, dbm::fed_t& federation) override;

    bool getUseLU() const noexcept { return useLU; }

    /// What delayCutAndExtrapolate did.
    enum class OneStep { notTaken, empty, done };
    /// Time passing (when delay is true), the invariants of the current
    /// locations and this extrapolation in one pass over the zone
    /// (dbm::matrix_delay_close_extrapolate_lu), which comes out exactly as
    /// from SymbolicState::delay, System::cutByInvariants and extrapolate one
    /// after the other. Taken for a one-zone federation of at most 128
    /// clocks, without stop-watches when delaying, when every invariant is a
    /// fixed list of upper bounds; otherwise the state is left as it is and
    /// the answer is notTaken. An emptied zone is left empty. Valid once the
    /// stage is prepared.
    OneStep delayCutAndExtrapolate(SymbolicState& state, bool delay);
    /// Passes an item whose zone is extrapolated already on downstream.
    bool putExtrapolated(Successor* item) { return next->put(item); }

    /// Whether the one step keeps the constants of the last state's
    /// locations from state to state, changing them only where a process
    /// moved: so prepared when every clock with constants takes them from
    /// the locations of one process only (a constant of the reference clock,
    /// of a clock that processes share or of every location, as the query's
    /// are, rules it out), for at most 64 processes and 128 clocks.
    bool keepsConstants() const noexcept { return byProcess; }
    /// The constants the one step takes for state when it keeps them (one
    /// entry per clock, lower and upper; valid until the next state), the
    /// kept ones brought up to the state's locations; false when it does not
    /// keep them, or state has locations of other processes than the
    /// prepared ones.
    bool keptConstants(const SymbolicState& state, const int32_t*& lower, const int32_t*& upper);

    /// As the base, and notes the location's process.
    void visitLocation(Location* location) override;

private:
    // Raises lower and upper (one entry per clock) to the location's constants.
    void addConstants(const Location& location, int32_t* lower, int32_t* upper) const;

    bool useLU = true;
    // The tables of all locations one after the other: those of location l
    // from steps[l].firstEntry to steps[l].lastEntry.
    std::vector<Entry> flatEntries;

    // What the one step takes from a location, by its number l: its entries
    // in flatEntries, and its invariant, learnt when first met: true, or a
    // fixed list of at most keptBounds upper bounds (fixed lists never
    // change) kept in the record, or else asked for every state. One record
    // a location, so that a state reads one record for each of its locations.
    static constexpr uint32_t keptBounds = 4;
    enum class Invariant : uint8_t { unknown, none, upperBounds };
    struct alignas(64) LocationStep {
        uint32_t firstEntry = 0;
        uint32_t lastEntry = 0;
        Invariant invariant = Invariant::unknown;
        uint8_t boundCount = 0;
        // Where the constants are kept and the process has one clock with
        // constants: that clock, and its constants in ownedLower and
        // ownedUpper (else ownedOne is 0).
        uint8_t ownedOne = 0;
        uint8_t ownedClock = 0;
        // The first boundCount are the invariant's clocks and bounds; the
        // others are 0, copied along with them.
        uint32_t boundClocks[keptBounds] = {};
        dbm::packed_bound_t bounds[keptBounds] = {};
        // Where the constants are kept (see keepsConstants): the process,
        // and the location's constants for every clock of the process,
        // ownedEntries[firstOwned] to ownedEntries[lastOwned].
        int32_t process = -1;
        uint32_t firstOwned = 0;
        uint32_t lastOwned = 0;
        int32_t ownedLower = 0;
        int32_t ownedUpper = 0;
    };
    static_assert(sizeof(LocationStep) == 64);
    // Learns what it can of the invariant of the location with number l.
    void learnInvariant(const Location& location, size_t l);
    // Appends the invariant of location (number l) to the lists of the one
    // step, which have count entries and room for keptBounds more beyond
    // oneStepBounds; the new count, above oneStepBounds when the step cannot
    // take the invariant.
    size_t addInvariant(const Location& location, size_t l, uint32_t* clocks, dbm::packed_bound_t* bounds,
                        size_t count);
    // The zone operation of the one step.
    OneStep finishStep(dbm::fed_t& zone, bool delay, const uint32_t* clocks, const dbm::packed_bound_t* bounds,
                       size_t count, const int32_t* lower, const int32_t* upper);
    std::vector<LocationStep> steps;
    // The zone operation of the one step chosen for zones of clockCount clocks.
    dbm::delay_close_extrapolate_lu_fn stepKernel = &dbm::matrix_delay_close_extrapolate_lu;

    // The constants kept from state to state (see keepsConstants): by
    // location number its process; by process p its clocks with constants,
    // ownedClocks[ownedFirst[p]] to ownedClocks[ownedFirst[p + 1]], and what
    // each location sets them to in ownedEntries (noBound where it has none);
    // the locations of the last state (null: none) with their constants and
    // the processes whose location has an invariant that is not true.
    void prepareKeptConstants();
    // Brings the kept constants up to the state's locations; false when the
    // state has a location of another process than its slot's.
    bool updateKeptConstants(const SymbolicState& state);
    // delayCutAndExtrapolate with the kept constants, brought up to state.
    OneStep keptStep(SymbolicState& state, bool delay);
    // delayCutAndExtrapolate with the constants of the state's locations.
    __attribute__((noinline)) OneStep locationsStep(SymbolicState& state, bool delay);
    bool byProcess = false;
    bool keptValid = false;
    std::vector<int32_t> locationProcess;
    std::vector<uint32_t> ownedFirst;
    std::vector<uint32_t> ownedClocks;
    std::vector<Entry> ownedEntries;
    std::vector<const Location*> keptLocations;
    std::vector<const LocationStep*> keptSteps; // the records of keptLocations

    uint64_t keptInvariants = 0;
    uint64_t keptSlots = 0; // a bit for each process
    std::vector<int32_t> keptLower;
    std::vector<int32_t> keptUpper;
};

/// A new ExtrapolationFilter ("extrapolation-filter",
/// "difference-extrapolation-filter").
pipeline::AbstractFilter<Successor, Successor>* extrapolationFilterNew();
/// A new LocalExtrapolationFilter ("local-extrapolation-filter").
pipeline::AbstractFilter<Successor, Successor>* localExtrapolationFilterNew();
/// A new LULocalExtrapolationFilter ("lu-local-extrapolation-filter").
pipeline::AbstractFilter<Successor, Successor>* luLocalExtrapolationFilterNew();
