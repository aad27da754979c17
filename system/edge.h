// Edge: one compiled edge of one process.
//
// The compiler makes one Edge for every combination of select values of a
// model edge (and for every pairing of an edge into a probabilistic branch
// point with an edge out of it), sets its parts with the setters below and
// hands it to its Process, whose prepare completes it (owning process,
// clocks the clock guard reads, whether the update writes outside the
// process). Edges are held by shared pointers, live as long as their
// System and never change afterwards, except the visit count of
// simulations. Transitions are arrays of Edge pointers
// (system/edge_vector.h).
//
// The guard comes in two parts: the integer guard, the whole guard as a
// clock-free test, and the clock guard, the conjunction of its clock
// constraints (the constant 1 when it has none), which constrains a zone.
// The synchronisation evaluates to +c for sending on channel c, -c for
// receiving on it and 0 for none; syncValues holds every value it can take
// (never 0), as the compiler found them.
//
// The parts say which model edges the Edge was compiled from, so that the
// server can name a transition to the client and find it again from the
// client's answer: one part {edge number, select values} for an ordinary
// edge, two for an edge through a branch point. The compiler adds parts at
// the head of the list.
#pragma once

#include <cstdint>
#include <forward_list>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "dbm/bound.h"
#include "model/document/expression.h"
#include "model/document/node_slabs.h"
#include "system/evaluation_errors.h"
#include "system/expression.h"
#include "system/interval_set.h"
#include "system/model_visitor.h"

class EvaluationContext;
class Location;
class Process;
class SymbolicState;

/// One model edge an Edge was compiled from: the compiler's edge number and
/// the values of that edge's select variables (empty without select).
struct EdgePart {
    int32_t eid;
    std::vector<int32_t> selVals;
};

/// One entry of an edge as a client names it: the process index, the edge
/// number and the select values of one part.
struct ClientEdgePart {
    int32_t process;
    int32_t eid;
    std::vector<int32_t> selVals;
};

class Edge : public ModelElement, public std::enable_shared_from_this<Edge> {
public:
    /// No locations, process, parts or expressions; action -2 (none),
    /// branch group 0, not controllable, 0 visits.
    Edge() = default;
    Edge(const Edge&) = delete;
    Edge& operator=(const Edge&) = delete;

    /// Calls visitEdge with this edge.
    void accept(ModelVisitor& visitor) override;

    void setSource(Location* location) noexcept { source = location; }
    void setTarget(Location* location) noexcept { target = location; }
    void setProcess(Process* owner) noexcept { process = owner; }
    void setControllable(bool value) noexcept { controllable = value; }
    void setAction(int32_t value) noexcept { action = value; }
    void setBranchGroup(int32_t value) noexcept { branchGroup = value; }
    /// Adds a part at the head of the list.
    void addPart(int32_t eid, std::vector<int32_t> selVals);
    /// Both compiled parts of the guard and the model's guard for printing.
    void setGuard(std::shared_ptr<Expression> integer, std::shared_ptr<Expression> clock, VRIX::expression_t text);
    /// The synchronisation, the values it can take and the model's text.
    void setSync(std::shared_ptr<Expression> expression, const IntervalSet& values, VRIX::expression_t text);
    void setUpdate(std::shared_ptr<Expression> expression, VRIX::expression_t text);
    void setWeight(std::shared_ptr<Expression> expression, VRIX::expression_t text);
    void setVisits(int64_t value) noexcept { visits = value; }

    const VRIX::expression_t& getGuardText() const noexcept { return guardText; }
    const VRIX::expression_t& getSyncText() const noexcept { return syncText; }
    const VRIX::expression_t& getAssignText() const noexcept { return assignText; }
    const VRIX::expression_t& getWeightText() const noexcept { return weightText; }
    Location* getSource() const noexcept { return source; }
    Location* getTarget() const noexcept { return target; }
    Process* getProcess() const noexcept { return process; }
    /// The nodes of the list are cut from the slabs of the other per-edge
    /// objects.
    using Parts = std::forward_list<EdgePart, VRIX::slab_allocator<EdgePart>>;

    const Parts& getParts() const noexcept { return parts; }
    bool isControllable() const noexcept { return controllable; }
    /// Index into the System's action names; -2 when the edge has none.
    int32_t getAction() const noexcept { return action; }
    const std::shared_ptr<Expression>& getClockGuard() const noexcept { return clockGuard; }
    const std::shared_ptr<Expression>& getIntegerGuard() const noexcept { return integerGuard; }
    const std::shared_ptr<Expression>& getSync() const noexcept { return sync; }
    const std::shared_ptr<Expression>& getUpdate() const noexcept { return update; }
    const std::shared_ptr<Expression>& getWeight() const noexcept { return weight; }
    /// 0 for an edge compiled on its own; edges compiled through one branch
    /// point share one positive value.
    int32_t getBranchGroup() const noexcept { return branchGroup; }
    /// Ids of the clocks the clock guard reads.
    const IntervalSet& getClockGuardReads() const noexcept { return clockGuardReads; }
    const IntervalSet& getSyncValues() const noexcept { return syncValues; }
    int64_t getVisits() const noexcept { return visits; }
    /// The update writes a variable or clock that is not its process's own.
    bool isWritesNonLocal() const noexcept { return writesNonLocal; }

    /// Whether the integer guard holds in the context (an absent guard
    /// holds). A CannotEvaluateExpression raised by the guard is raised
    /// again as a CannotEvaluateExpression (the base class, whatever was
    /// caught) carrying the guard's position.
    bool satisfiesIntegerGuard(EvaluationContext& context) const { return holds(integerGuard, context); }
    /// The same for the clock guard, which in a symbolic context constrains
    /// the zone and answers whether anything is left.
    bool satisfiesClockGuard(EvaluationContext& context) const { return holds(clockGuard, context); }

    // ---- Direct forms ---------------------------------------------------
    //
    // The successor computation applies most clock guards and updates to a
    // symbolic state without evaluating them. Process::prepare decides the
    // forms from the compiled expressions (decideDirectForms):
    //  - the clock guard is `none` when it is absent or a constant other
    //    than 0, `constraints` when it is a ClockExpr of at most
    //    maxDirectConstraints constraints whose every part is a Constant
    //    (evaluating it in a SymbolicEvalContext is tightening the state's
    //    zone by that list, which raises nothing), else `evaluate`;
    //  - the update is `none` when it is absent, `stores` when its code only
    //    stores at most maxDirectStores constants (Expression::constantStore)
    //    each into a StateVariable whose range holds it (the integer slot
    //    written) or into a clock with a value of at least 0 (the clock
    //    reset), which again raises nothing, else `evaluate`: a store the
    //    variable refuses, a meta, bit or system variable, a hybrid clock
    //    set negative, anything computed, keeps its code and its errors.

    enum class DirectGuard : uint8_t { evaluate, none, constraints };
    enum class DirectUpdate : uint8_t { evaluate, none, stores };
    /// One store of a direct update: clock `index` reset to value, or
    /// integer slot `index` set to value.
    struct DirectStore {
        uint32_t index;
        int32_t value;
        bool clock;
    };
    static constexpr size_t maxDirectConstraints = 2;
    static constexpr size_t maxDirectStores = 3;

    /// Decides the direct forms from the clock guard and update as they are
    /// now; setGuard and setUpdate decide theirs, Process::prepare both again.
    void decideDirectForms();
    DirectGuard getDirectGuard() const noexcept { return directGuard; }
    DirectUpdate getDirectUpdate() const noexcept { return directUpdate; }
    const dbm::clock_constraint_t* getDirectConstraints() const noexcept { return directConstraints; }
    size_t getDirectConstraintCount() const noexcept { return directConstraintCount; }
    const DirectStore* getDirectStores() const noexcept { return directStores; }
    size_t getDirectStoreCount() const noexcept { return directStoreCount; }

    /// satisfiesClockGuard in a SymbolicEvalContext over state: the same
    /// result, zone and errors, directly where the form allows
    /// (system/edge_forms.h has it inline).
    bool applyClockGuard(SymbolicState& state) const;
    /// The update evaluated in a SymbolicEvalContext over state (nothing
    /// when absent): the same state and errors, directly where the form
    /// allows (system/edge_forms.h has it inline).
    void applyUpdate(SymbolicState& state) const;
    /// The general forms: the clock guard and the update evaluated in a
    /// SymbolicEvalContext over state, whatever the direct form.
    bool evaluateClockGuard(SymbolicState& state) const;
    void evaluateUpdate(SymbolicState& state) const;

    /// indent tabs, process "." source "->" process "." target " { ",
    /// indent tabs again, then the model's guard, ", ", the synchronisation
    /// ("tau" when it is missing or the constant 0), ", ", the assignment
    /// and " }", in the old syntax (assignments as ":="); no line end.
    std::ostream& print(std::ostream& os, int indent = 0) const;
    std::string toString(int indent = 0) const;
    /// For each part from the head: the process index, a blank, the edge
    /// number as unsigned, a blank, each select value followed by a blank,
    /// then "; ".
    std::ostream& printParts(std::ostream& os) const;

private:
    friend class Process; // completes the edge in prepare

    // Inline: the simulators test guards in their innermost loops.
    static bool holds(const std::shared_ptr<Expression>& guard, EvaluationContext& context)
    {
        if (!guard)
            return true;
        try {
            return guard->evaluate(context) != 0;
        } catch (const CannotEvaluateExpression& error) {
            raiseAtGuard(error, *guard);
        }
    }
    void decideDirectGuard();
    void decideDirectUpdate();
    [[noreturn]] static void raiseAtGuard(const CannotEvaluateExpression& error, const Expression& guard);

    VRIX::expression_t guardText;
    VRIX::expression_t syncText;
    VRIX::expression_t assignText;
    VRIX::expression_t weightText;
    Location* source = nullptr;
    Location* target = nullptr;
    Process* process = nullptr;
    Parts parts;
    bool controllable = false;
    int32_t action = -2;
    std::shared_ptr<Expression> clockGuard;
    std::shared_ptr<Expression> integerGuard;
    std::shared_ptr<Expression> sync;
    std::shared_ptr<Expression> update;
    std::shared_ptr<Expression> weight;
    int32_t branchGroup = 0;
    IntervalSet clockGuardReads;
    IntervalSet syncValues;
    int64_t visits = 0;
    bool writesNonLocal = false;
    DirectGuard directGuard = DirectGuard::none;
    DirectUpdate directUpdate = DirectUpdate::none;
    uint8_t directConstraintCount = 0;
    uint8_t directStoreCount = 0;
    dbm::clock_constraint_t directConstraints[maxDirectConstraints] = {};
    DirectStore directStores[maxDirectStores] = {};
};
