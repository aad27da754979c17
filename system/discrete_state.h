// DiscreteState: the discrete part of every state.
//
// The current location of each process and the values of the integer, meta
// and double variables, each in a plain array indexed by the numbers the
// System gave them: slot p of `locations` is the location of process p (the
// static processes first, then the dynamic ones; null for a process that is
// not active), and a variable's state index is its slot in `integers`,
// `metas` or `doubles`. Evaluation contexts read and write these arrays
// directly, with no bounds check: the indexes come from the System.
//
// The state belongs to one System and keeps pointing to it; the Locations
// and the System are not owned. Symbolic and concrete states derive from
// it and add their clock part.
//
// Besides storage and copying it answers the questions the successor
// computation asks before it lets time pass: is a current location
// committed or urgent, is an urgent synchronisation enabled by the integer
// guards alone, does a given transition forbid delay. These evaluate guards
// and synchronisations in a plain EvaluationContext over this state with no
// clock part, so a guard that touches a clock raises CannotEvaluateExpression
// "$Clock_guards_are_not_allowed_on_urgent_edges"; an error raised inside a
// guard carries the guard's position (Edge::satisfiesIntegerGuard), one
// raised by a synchronisation passes unchanged.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <vector>

#include "system/edge_vector.h"
#include "system/location.h"
#include "system/system.h"

class EvaluationContext;

class DiscreteState {
public:
    /// No System and no slots (the empty context's state, test states).
    constexpr DiscreteState() noexcept = default;
    /// A state of the System: every location null, all values 0; `integers`
    /// has one slot per entry of the System's state variables plus one per
    /// dynamic integer (every integer index has a slot), `metas` metaCount
    /// slots, `doubles` one per static and dynamic double.
    explicit DiscreteState(System& system);
    /// Copies the System pointer and the four arrays; nothing noted.
    DiscreteState(const DiscreteState& other);
    /// copyFrom.
    DiscreteState& operator=(const DiscreteState& other);
    virtual ~DiscreteState() = default;

    /// Copies the four arrays (sizes follow other); `system` stays, nothing
    /// noted.
    void copyFrom(const DiscreteState& other);
    /// Takes over the four arrays of other, which is left with empty ones;
    /// `system` stays, nothing noted in either.
    void moveFrom(DiscreteState& other) noexcept;

    const Location* getLocation(size_t process) const noexcept { return locations[process]; }
    /// Sets the location and drops what noteUrgency noted.
    void setLocation(size_t process, const Location* location) noexcept
    {
        locations[process] = location;
        urgencyNote = 0;
    }

    /// The System's printState of this state: locations, a blank, variables.
    virtual std::ostream& print(std::ostream& os);
    std::ostream& printTo(std::ostream& os) { return print(os); }
    /// The System's printLocations of this state, every process.
    std::ostream& printLocations(std::ostream& os);
    /// The System's printVariables of this state.
    std::ostream& printVariables(std::ostream& os);

    /// Same locations (compared by number within the process; null only
    /// equals null), Systems with the same number of clocks, equal integers,
    /// equal doubles under floating-point equality (NaN equals nothing, 0.0
    /// equals -0.0) and equal metas, each array also of equal length.
    bool equals(const DiscreteState& other) const noexcept;
    /// Some current location is committed.
    bool hasCommitted() const noexcept;
    /// Some current location is committed or urgent.
    bool hasUrgentOrCommitted() const noexcept;
    /// Whether an urgent synchronisation is enabled by the integer guards
    /// alone: an urgent broadcast sender whose guard holds, or two processes
    /// whose current locations send and receive on one urgent binary channel
    /// with matching synchronisation values and both guards holding. Returns
    /// at once when the System has no urgent channel; otherwise uses only the
    /// lists Process::prepare made and the System's candidate scratch (sized
    /// once to the process count), so it allocates nothing after its first
    /// call. The System must not be shared with a concurrent caller.
    bool hasEnabledUrgentSync();
    /// The same test over the processes the mask selects (one byte per
    /// process slot, non-zero selected; an empty span selects all, a slot
    /// beyond a given mask is not selected), with the guards and
    /// synchronisations evaluated in context (a context over this state).
    bool hasEnabledUrgentSync(EvaluationContext& context, std::span<const uint8_t> mask);
    /// What the current locations tell about urgency, from one pass over
    /// them: urgencyKnown always, anyCommitted as hasCommitted,
    /// anyUrgentOrCommitted as hasUrgentOrCommitted, and mayOfferUrgentSync
    /// unless the locations alone rule out hasEnabledUrgentSync (no urgent
    /// broadcast sender, and no two locations that send and receive on one
    /// urgent binary channel).
    enum : uint8_t { urgencyKnown = 1, anyCommitted = 2, anyUrgentOrCommitted = 4, mayOfferUrgentSync = 8 };
    uint8_t urgencyOfLocations() const noexcept;
    /// urgencyOfLocations, kept with the state for one takeUrgency. The
    /// note is dropped by setLocation, by the copies and moves (on both
    /// sides) and by SymbolicState::recycle; whoever writes `locations`
    /// directly after noting must not take it.
    uint8_t noteUrgency() noexcept { return urgencyNote = urgencyOfLocations(); }
    /// The noted facts (the note dropped), or urgencyOfLocations when none
    /// is noted.
    uint8_t takeUrgency() noexcept
    {
        const uint8_t noted = urgencyNote;
        urgencyNote = 0;
        return noted != 0 ? noted : urgencyOfLocations();
    }
    /// !hasUrgentOrCommitted() && !hasEnabledUrgentSync() with the
    /// location facts given (urgencyOfLocations of the current locations).
    bool timeMayPass(uint8_t facts)
    {
        return (facts & anyUrgentOrCommitted) == 0 && ((facts & mayOfferUrgentSync) == 0 || !hasEnabledUrgentSync());
    }
    /// Whether the mask selects the process slot, as above.
    static bool selects(std::span<const uint8_t> mask, size_t process) noexcept
    {
        return mask.data() == nullptr || (process < mask.size() && mask[process] != 0);
    }
    /// Whether taking the transition forbids delay before it: an internal or
    /// sending first edge from an urgent or committed location; a send on an
    /// urgent broadcast channel whose sender guard holds; a send on an urgent
    /// binary channel with every edge's guard holding; a receive (first edge
    /// negative) on an urgent channel with every edge's guard holding. An
    /// empty or null transition is not urgent. Raises Bug "Synchronisation
    /// value names no channel" for a value beyond the channels.
    bool isUrgentTransition(EdgeVector transition);
    /// Every current location's invariant is a constant that evaluates to 1
    /// without a state (a location without invariant passes).
    bool hasTrivialInvariants() const;

    System* system = nullptr;
    std::vector<const Location*> locations;
    std::vector<int32_t> integers;
    std::vector<int32_t> metas;
    std::vector<double> doubles;

protected:
    /// What noteUrgency noted (0: nothing).
    uint8_t urgencyNote = 0;
};
