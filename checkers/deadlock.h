// The deadlock predicate: where no transition can ever be taken.
//
// A symbolic state is deadlocked in the valuations of its zone from which no
// transition can be taken, neither at once nor after any delay.
//
// DeadlockHelper is the pipeline stage both evaluations (and the liveness
// checker's deadlock detection) rest on: given a state X it emits, one
// transition T at a time, the federation of valuations from which T can be
// taken after some delay. It lists the enabled transitions with the
// registry's "transition-filter" (into a reused list: transitions whose
// edges carry no clock guard first, in the reverse of the listed order, then
// the others in listed order, so that a transition enabled everywhere comes
// early), then runs them through "copy-filter" -> "successor-filter" -> its
// converter, which checks the target's invariants, steps the target zone
// back through T into X's valuations (SymbolicState::stepBack; the guard a
// priority copier attaches, possibly a disjunction, then cuts that
// federation by evaluation) and, unless
// time may not pass in X (an urgent or committed location, an enabled
// urgent synchronisation), takes the time predecessors (with X's stopped
// clocks in a stop-watch model). The copy filter works one transition
// behind and gives the last transition the state itself, so a batch of n
// transitions costs n copies of X (the last being the copy that closes the
// batch). When the output answers false the helper stops listing: at most
// the one transition already held back is computed afterwards, and it is
// not emitted.
//
// DeadlockExpr subtracts every emitted federation from X's zone and leaves
// X restricted to its deadlocked valuations; NotDeadlockExpr unites them and
// leaves X restricted to the valuations from which some transition can be
// taken (the union intersected with X's own zone: the union reaches beyond
// it, below its lower bounds and over the clocks a transition resets).
// Either answers whether X's zone is non-empty afterwards. Both need a
// symbolic state: another context raises QueryError "Deadlock check is
// supported only on symbolic states.". Errors of guards, invariants and
// updates pass through unchanged.
//
// The expressions are made through a checker's ComponentRegistry
// ("deadlock-expression", checkers/components.h) and keep a pointer to it
// for their negations; the registry and the System must outlive them.
// Single-threaded, like every pipeline.
#pragma once

#include <memory>
#include <vector>

#include "dbm/fed.h"
#include "engine/pipeline/compound_filter.h"
#include "system/edge_vector.h"
#include "system/expression.h"

class ComponentRegistry;
class System;

class DeadlockHelper : public pipeline::CompoundFilter<SymbolicState, dbm::fed_t> {
public:
    /// Takes "transition-filter", "successor-filter" (may be absent) and
    /// "copy-filter" from the registry and wires enumerator -> collector and
    /// copier -> successor filter -> converter. Bug when the transition or
    /// the copy filter is missing or of the wrong kind.
    explicit DeadlockHelper(ComponentRegistry* registry);

    /// Every key goes to the members; "verifier:SYSTEM" also sets the system.
    void set(const char* key, void* value) override;
    /// Emits the federation of each enabled transition of state (borrowed,
    /// left unchanged) as described in the header; false when the output
    /// stopped it. Nothing is emitted for a state without transitions.
    bool put(SymbolicState* state) override;
    /// Forgets the last state tested and its transitions, then clears the
    /// members.
    void clear() override;

    /// The transitions of the last state tested, in the order they were
    /// run.
    std::vector<EdgeVector> transitions() const;

private:
    bool collect(Successor* s);
    bool convert(Successor* s);

    System* system = nullptr;
    pipeline::Filter<SymbolicState, Successor>* enumerator = nullptr;
    pipeline::Filter<Successor, Successor>* copier = nullptr;
    pipeline::Filter<Successor, Successor>* successorFilter = nullptr;
    SymbolicState* current = nullptr;
    /// Clock-free transitions in listed order (run from the back), and the
    /// others in listed order.
    std::vector<EdgeVector> clockFree;
    std::vector<EdgeVector> clocked;
    std::vector<uint32_t> stoppedBits;
    Successor item;
    bool stop = false;
    /// For the state under test: time may pass, and some clock is stopped
    /// (stoppedBits).
    bool mayDelay = false;
    bool stoppedClocks = false;
};

/// What the two expressions share: a prepared helper over the registry's
/// stages, given the system, whose output adapter builds `remaining`.
class DeadlockPredicate : public Expression {
public:
    /// Clears and destroys the helper and its adapter.
    ~DeadlockPredicate() override;

    bool isConstant() const override { return false; }
    bool open() const override { return false; }
    bool hasClocks() const override { return false; }
    bool isIterator() const override { return false; }

    ComponentRegistry* getRegistry() const noexcept { return registry; }
    System* getSystem() const noexcept { return system; }

protected:
    /// subtract: the adapter subtracts every federation from remaining and
    /// answers whether some valuation is left; otherwise it unites them and
    /// always answers true. remaining starts empty with dimension.
    DeadlockPredicate(ComponentRegistry* registry, System* system, bool subtract, uint32_t dimension);
    /// The context's symbolic state; QueryError without one.
    static SymbolicState* stateOf(EvaluationContext& context);

    ComponentRegistry* registry;
    System* system;
    pipeline::MemberList members;
    DeadlockHelper* helper = nullptr;
    dbm::fed_t remaining;
};

class DeadlockExpr : public DeadlockPredicate {
public:
    DeadlockExpr(ComponentRegistry* registry, System* system);

    void accept(ExpressionVisitor& visitor) override;
    /// A new NotDeadlockExpr over the same registry and system.
    std::shared_ptr<Expression> negate() override;
    /// Restricts the context's symbolic state to its deadlocked valuations;
    /// whether any are left.
    int32_t evaluate(EvaluationContext& context) override;
    /// "deadlock".
    std::ostream& print(std::ostream& os) const override;
};

class NotDeadlockExpr : public DeadlockPredicate {
public:
    NotDeadlockExpr(ComponentRegistry* registry, System* system);

    void accept(ExpressionVisitor& visitor) override;
    /// A new DeadlockExpr over the same registry and system.
    std::shared_ptr<Expression> negate() override;
    /// Restricts the context's symbolic state to the valuations from which
    /// some transition can be taken; whether any are left.
    int32_t evaluate(EvaluationContext& context) override;
    /// "not deadlock".
    std::ostream& print(std::ostream& os) const override;
    /// Bug "NotDeadlockExpr::normalise() is not implemented".
    virtual void normalise();
};

/// The registry's "deadlock-expression" factory: a DeadlockExpr over system.
std::shared_ptr<Expression> deadlockExpressionNew(ComponentRegistry* registry, System* system);
