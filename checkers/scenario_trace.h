// Scenario traces read back onto the loaded model.
//
// A scenario property is checked on a model of its own: the loaded model
// composed with the observer of its chart (checkers/observer/composer.h).
// The diagnostic trace of that check is a trace of the composed model, with
// the observer process, its locations and variables, the variables the
// composition adds, the committed locations that split every chart send in
// two, and the names that the expansion of process sets gives (P1_2 for
// P(1,2)). The client knows only the loaded model, so the trace is read back
// onto it before it is written:
//  - processes, clocks and integer variables are matched by name, a process
//    of an expanded set by its expanded name; the observer and whatever
//    else the loaded model lacks is left out;
//  - the send half of a split send stands for the model's send edge, the
//    hand-over half for nothing;
//  - a state where a model process waits in a split send's committed
//    location is no state of the model: the step into it is joined with
//    the steps that follow up to the first state where no process waits
//    so, into one step whose transition holds the model's edges of the
//    joined steps and whose state is the last one;
//  - a step left without an edge of the model (the observer moving alone)
//    is dropped;
//  - the cycle of a lasso counts the projected steps that end inside it.
//
// The projection only reads the composed trace; the states of the new one
// come from the loaded System's pool and belong to the returned records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "checkers/observer/composer.h"

class Location;
class Path;
class Process;
class SymbolicState;
class System;
class Variable;

namespace checkers {

class ScenarioTraceProjection {
public:
    /// composed is the System of the composed model, loaded the System of
    /// the loaded one; observer names the observer process, splits are the
    /// composition's split sends. std::logic_error "The scenario trace does
    /// not fit the loaded model" when a process, clock or integer variable
    /// of the loaded model has no counterpart in the composed one.
    ScenarioTraceProjection(const System& composed, System& loaded, const std::string& observer,
                            const std::vector<observer::Composer::SplitSend>& splits);

    /// The trace whose last record is last (states of the composed System)
    /// as a trace of the loaded System; null for null. cycleLength, the
    /// number of records of the lasso's cycle at the end of the trace (0 or
    /// -1 for none), becomes that of the new trace. std::logic_error (as
    /// above) when a state or an edge has no counterpart.
    std::shared_ptr<Path> project(const std::shared_ptr<Path>& last, int32_t& cycleLength) const;

private:
    struct ProcessMap {
        /// Index of the loaded process; -1 for the observer and other
        /// processes of the composition alone.
        int32_t loaded = -1;
        /// The loaded process's number of locations: higher numbers are
        /// the composition's own.
        size_t locations = 0;
        /// Edge numbers of the composed template: the model's edge a split
        /// send's send half stands for, -1 for a hand-over half.
        std::vector<std::pair<int32_t, int32_t>> renumbered;
    };

    /// The loaded location standing for the composed process's location:
    /// the same number, or for a split send's committed location the
    /// target of the hand-over.
    const Location* loadedLocation(size_t composedProcess, const Location* at) const;
    /// A new state of the loaded System (from its pool) with the locations,
    /// integers and zone of state.
    SymbolicState* loadedState(const SymbolicState& state) const;
    /// Whether a model process of state waits in a split send's location.
    bool waitsInSplitSend(const SymbolicState& state) const;

    const System* composed;
    System* loaded;
    std::vector<ProcessMap> processes;
    /// Zone index in the composed System of every loaded clock.
    std::vector<uint32_t> clockTable;
    /// Each loaded integer variable with its composed counterpart.
    std::vector<std::pair<Variable*, Variable*>> integers;
};

} // namespace checkers
