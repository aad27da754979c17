// MITL formulas: the trees of metric interval temporal logic that a
// probability query over a formula carries.
//
// The compiler builds a tree from the query's model expression (Compiler::
// compileMitlFormula): atoms over compiled state formulas, conjunction,
// disjunction, next, time-bounded until and release, and the quantifiers
// over the live instances of a dynamic template. Statistical model checking
// monitors a formula over simulated runs by rewriting it at every
// observation point into what the rest of the run must meet (smc/
// mitl_alterator.h); the constants true and false appear only there. The
// tree travels as an ordinary Expression, but a formula is neither evaluated
// on one state (`evaluate` raises Bug "MITL formulas are evaluated by
// statistical model checking") nor negated (`negate` raises Bug "MITL
// formulas cannot be negated": a temporal formula has no negation node).
//
// Nodes are made with std::make_shared and hold their operands through
// shared pointers, sharing sub-formulas freely. A node built by the
// compiler never changes; only a quantifier node that rewriting expands
// (expanded set, one branch per undecided instance) is updated in place.
//
// Every node: trivial and clock flags false (an atom takes its predicate's
// flags; true and false are trivial), position unknown until the compiler
// stamps it, the expression visitor's accept does nothing, not constant, not
// open. Inspection:
//   collectAtoms  the atoms' predicates, left before right, through next,
//                 not into quantifier bodies or branches
//   isTrue        MitlTrue; an expanded forall without branches
//   isFalse       MitlFalse; an expanded exists without branches
//   hasNext       some next operator outside quantifier bodies
//   accept        the MitlVisitor operation of the node's class
// Printing writes no blank around the operators; bounds use the stream's
// floating-point format:
//   true, false         "(true)", "(false)"
//   atom p              the model text of p
//   p /\ q              "(" p "/\" q ")"
//   p \/ q              "(" p "\/" q ")"
//   X p                 "(X" p ")"
//   p U[l;u] q          "(" p "U[" l ";" u "]" q ")"
//   p R[l;u] q          "(" p "R[" l ";" u "]" q ")"
//   exists              "(" then each branch followed by "||", then "="
//   forall              as exists with "&&"; expanded without branches
//                       "(true)" and a line end
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "model/document/expression.h"
#include "system/expression.h"

class MitlVisitor;

/// The base of every MITL node; no fields of its own.
class MitlExpr : public Expression {
public:
    /// Does nothing: engine visitors do not walk formulas.
    void accept(ExpressionVisitor& visitor) override;
    /// Bug "MITL formulas cannot be negated".
    std::shared_ptr<Expression> negate() override;
    /// Bug "MITL formulas are evaluated by statistical model checking".
    int32_t evaluate(EvaluationContext& context) override;
    bool isConstant() const override;
    bool open() const override;

    /// Appends the predicate of every atom, left operand first.
    virtual void collectAtoms(std::vector<std::shared_ptr<Expression>>& atoms) const = 0;
    virtual bool isTrue() const = 0;
    virtual bool isFalse() const = 0;
    /// Calls the visitor's operation for the node's class with this node.
    virtual void accept(MitlVisitor& visitor) = 0;
    virtual bool hasNext() const = 0;

protected:
    MitlExpr() noexcept : Expression(false, true, false) {}
    MitlExpr(bool trivial, bool convex, bool clocks) noexcept : Expression(trivial, convex, clocks) {}
};

using MitlPtr = std::shared_ptr<MitlExpr>;

/// The operations of a formula node other than quantifiers and atoms: not
/// decided, no atoms of their own.
class MitlOperator : public MitlExpr {
public:
    using MitlExpr::accept;
    bool isTrue() const override { return false; }
    bool isFalse() const override { return false; }
};

/// The fields and inspection of the binary operators.
class MitlBinary : public MitlOperator {
public:
    void collectAtoms(std::vector<std::shared_ptr<Expression>>& atoms) const override;
    bool hasNext() const override;

    const MitlPtr left;
    const MitlPtr right;

protected:
    MitlBinary(MitlPtr left, MitlPtr right) : left(std::move(left)), right(std::move(right)) {}
};

/// left /\ right.
class MitlConj : public MitlBinary {
public:
    MitlConj(MitlPtr left, MitlPtr right) : MitlBinary(std::move(left), std::move(right)) {}

    using MitlExpr::accept;
    void accept(MitlVisitor& visitor) override;
    std::ostream& print(std::ostream& os) const override;
};

/// left \/ right.
class MitlDisj : public MitlBinary {
public:
    MitlDisj(MitlPtr left, MitlPtr right) : MitlBinary(std::move(left), std::move(right)) {}

    using MitlExpr::accept;
    void accept(MitlVisitor& visitor) override;
    std::ostream& print(std::ostream& os) const override;
};

/// left U[lower;upper] right: right holds within the window, counted in
/// model time from the present moment, and left holds until then.
class MitlUntil : public MitlBinary {
public:
    MitlUntil(MitlPtr left, MitlPtr right, double lower, double upper) :
        MitlBinary(std::move(left), std::move(right)), lower(lower), upper(upper)
    {
    }

    using MitlExpr::accept;
    void accept(MitlVisitor& visitor) override;
    std::ostream& print(std::ostream& os) const override;

    const double lower;
    const double upper;
};

/// left R[lower;upper] right, the dual of until.
class MitlRelease : public MitlBinary {
public:
    MitlRelease(MitlPtr left, MitlPtr right, double lower, double upper) :
        MitlBinary(std::move(left), std::move(right)), lower(lower), upper(upper)
    {
    }

    using MitlExpr::accept;
    void accept(MitlVisitor& visitor) override;
    std::ostream& print(std::ostream& os) const override;

    const double lower;
    const double upper;
};

/// A state formula at a leaf: the compiled predicate and, for printing
/// only, the model expression it came from.
class MitlAtom : public MitlExpr {
public:
    /// Takes over the predicate's trivial, convex and clock flags.
    MitlAtom(std::shared_ptr<Expression> predicate, VRIX::expression_t source);

    using MitlExpr::accept;
    void collectAtoms(std::vector<std::shared_ptr<Expression>>& atoms) const override;
    bool isTrue() const override { return false; }
    bool isFalse() const override { return false; }
    void accept(MitlVisitor& visitor) override;
    bool hasNext() const override { return false; }
    std::ostream& print(std::ostream& os) const override;

    const std::shared_ptr<Expression> predicate;
    const VRIX::expression_t source;
};

/// X operand: the operand holds at the next observation of the run.
class MitlNext : public MitlOperator {
public:
    explicit MitlNext(MitlPtr operand) : operand(std::move(operand)) {}

    using MitlExpr::accept;
    void collectAtoms(std::vector<std::shared_ptr<Expression>>& atoms) const override;
    void accept(MitlVisitor& visitor) override;
    bool hasNext() const override { return true; }
    std::ostream& print(std::ostream& os) const override;

    const MitlPtr operand;
};

/// The decided formulas, built by rewriting only. Immutable, so one shared
/// node of each serves every formula (mitlTrue, mitlFalse).
class MitlConstant : public MitlExpr {
public:
    using MitlExpr::accept;
    void collectAtoms(std::vector<std::shared_ptr<Expression>>&) const override {}
    bool hasNext() const override { return false; }

protected:
    MitlConstant() noexcept : MitlExpr(true, true, false) {}
};

class MitlTrue : public MitlConstant {
public:
    using MitlExpr::accept;
    bool isTrue() const override { return true; }
    bool isFalse() const override { return false; }
    void accept(MitlVisitor& visitor) override;
    std::ostream& print(std::ostream& os) const override;
};

class MitlFalse : public MitlConstant {
public:
    using MitlExpr::accept;
    bool isTrue() const override { return false; }
    bool isFalse() const override { return true; }
    void accept(MitlVisitor& visitor) override;
    std::ostream& print(std::ostream& os) const override;
};

/// The shared true and false nodes.
const MitlPtr& mitlTrue();
const MitlPtr& mitlFalse();

/// The fields shared by the two quantifiers over the instances of a
/// dynamic template. Neither answers true or false until rewriting has
/// expanded it; no atoms or next operators are looked for in the body.
class MitlQuantifier : public MitlExpr {
public:
    using MitlExpr::accept;
    /// Appends one pending formula for the instance in process slot
    /// `instance` and marks the node expanded.
    void addBranch(int32_t instance, MitlPtr formula);

    void collectAtoms(std::vector<std::shared_ptr<Expression>>&) const override {}
    bool hasNext() const override { return false; }

    /// False for a node the compiler built.
    bool expanded = false;
    /// The bound variable: a silent system meta variable of the System,
    /// held here so that it outlives any reset of the System's tables.
    const std::shared_ptr<Expression> variable;
    const MitlPtr body;
    /// The dynamic template's number.
    const int32_t templateId;
    /// One pending formula per undecided instance, and the instances'
    /// process slots, in step.
    std::vector<MitlPtr> branches;
    std::vector<int32_t> instances;

protected:
    MitlQuantifier(std::shared_ptr<Expression> variable, MitlPtr body, int32_t templateId) :
        variable(std::move(variable)), body(std::move(body)), templateId(templateId)
    {
    }
    std::ostream& printBranches(std::ostream& os, const char* separator) const;
};

/// Some instance of the template satisfies the body.
class MitlExists : public MitlQuantifier {
public:
    MitlExists(std::shared_ptr<Expression> variable, MitlPtr body, int32_t templateId) :
        MitlQuantifier(std::move(variable), std::move(body), templateId)
    {
    }

    using MitlExpr::accept;
    bool isTrue() const override { return false; }
    /// Expanded, and every instance's branch has been decided false.
    bool isFalse() const override { return expanded && branches.empty(); }
    void accept(MitlVisitor& visitor) override;
    std::ostream& print(std::ostream& os) const override;
};

/// Every instance of the template satisfies the body.
class MitlForall : public MitlQuantifier {
public:
    MitlForall(std::shared_ptr<Expression> variable, MitlPtr body, int32_t templateId) :
        MitlQuantifier(std::move(variable), std::move(body), templateId)
    {
    }

    using MitlExpr::accept;
    /// Expanded, and every instance's branch has been decided true.
    bool isTrue() const override { return expanded && branches.empty(); }
    bool isFalse() const override { return false; }
    void accept(MitlVisitor& visitor) override;
    std::ostream& print(std::ostream& os) const override;
};

/// The operations over formula nodes, one per class; results are left in
/// the visitor's own fields.
class MitlVisitor {
public:
    virtual ~MitlVisitor() = default;

    virtual void visitConj(MitlConj& node) = 0;
    virtual void visitDisj(MitlDisj& node) = 0;
    virtual void visitUntil(MitlUntil& node) = 0;
    virtual void visitRelease(MitlRelease& node) = 0;
    virtual void visitAtom(MitlAtom& node) = 0;
    virtual void visitNext(MitlNext& node) = 0;
    virtual void visitTrue(MitlTrue& node) = 0;
    virtual void visitFalse(MitlFalse& node) = 0;
    virtual void visitExists(MitlExists& node) = 0;
    virtual void visitForall(MitlForall& node) = 0;
};
