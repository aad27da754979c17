// Symbolic trace regeneration: the states of a stored trace, computed again.
//
// A trace store keeps, for a reached state, only the transitions that led to
// it (engine/trace_store.h). To show the trace, or to check that a state an
// over-approximating search reached is really reachable, the transitions are
// replayed from the initial state with the model checker's own stages, made
// through its registry: at each step every state of the step takes the
// step's transition, the successors (one record per zone) form the next
// step, and a state included in another of the same step is dropped. Each
// record links to the one it came from, so the records of the last step are
// the ends of chains back to the initial state.
//
// The successors are computed by "successor-filter" and let time pass by
// "delay-filter". When the system uses channel priorities or a broadcast
// receiver has a clock guard, whether a transition can be taken depends on
// the other transitions of the state: then every transition of the state is
// listed ("transition-filter", through "copy-filter" when the registry has
// one) and only the wanted one kept (FilterSuccessorByTransition).
//
// A transition that no state of its step can take ends the replay: without
// side lists that is an internal error, Bug "Cannot generate the trace".
// With side lists (the reachability search's trace check) the replay tries
// once more from the discrete parts of the last step's states with every
// clock valuation allowed; retracted then holds the records of the step that
// failed and, when the replay so reaches the trace's end, reopened holds the
// records of the last step. The caller takes those states out of, and puts
// them back into, its passed/waiting list.
#pragma once

#include <list>
#include <memory>

#include "system/edge_vector.h"

class ComponentRegistry;
class Expression;
class SymbolicState;
class Trace;

/// One step of a regenerated trace: the state of the step (one zone), the
/// transition that led to it and the record of the step before.
class Path : public std::enable_shared_from_this<Path> {
public:
    /// Takes ownership of state.
    Path(std::shared_ptr<Path> parent, EdgeVector transition, SymbolicState* state) noexcept;
    Path(const Path&) = delete;
    Path& operator=(const Path&) = delete;
    /// Gives the state back to its system's pool.
    ~Path();

    /// Null for a record of the first step.
    std::shared_ptr<Path> parent;
    /// The empty transition for a record of the first step.
    EdgeVector transition;
    /// Owned; one zone.
    SymbolicState* state;
};

/// The records of one step, in the order they were found. Null entries
/// appear only while a step is computed.
using PathList = std::list<std::shared_ptr<Path>>;

/// The sink that turns the successors of a step into records: for each zone
/// of the successor's state, in the federation's order, one record at the
/// back of the target list whose parent is the list's first entry at the
/// time of the call (null when the list is empty). The last zone keeps the
/// received state itself; the others get copies of its discrete part. A
/// successor with no zone left gives its state back. Always true.
class AppendPaths {
public:
    explicit AppendPaths(PathList& target) noexcept : target(&target) {}
    bool operator()(Successor* s) const;

private:
    PathList* target;
};

/// Replays trace from initial (which stays the caller's) and fills paths
/// with the records of the trace's last step; an empty trace gives the
/// delayed initial state, one record per zone. retracted and reopened are
/// both null or both given (see the header). The stages are made through
/// registry and deleted before the call returns, also when it raises:
/// Bug "Cannot generate the trace" for an impossible step without side
/// lists, Bug naming a stage the registry lacks, errors of the stages as
/// they come (paths then holds no null entry).
void expandTrace(ComponentRegistry& registry, const SymbolicState& initial, Trace& trace, PathList& paths,
                 PathList* retracted = nullptr, PathList* reopened = nullptr);

/// expandTrace into a list of its own, then the first record of the last
/// step whose state satisfies goal (evaluated symbolically on a copy of the
/// state, so the record's zone is untouched), or the first record when goal
/// is null; null when there is none. With side lists the result is null
/// whenever the replay had to try again.
std::shared_ptr<Path> generateSymbolicTrace(ComponentRegistry& registry, const SymbolicState& initial, Trace& trace,
                                            const std::shared_ptr<Expression>& goal, PathList* retracted = nullptr,
                                            PathList* reopened = nullptr);
