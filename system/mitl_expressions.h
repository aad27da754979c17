// MITL formulas: the trees of metric interval temporal logic that a
// probability query over a formula carries.
//
// The compiler builds a tree from the query's model expression (Compiler::
// compileMitlFormula): atoms over compiled state formulas, conjunction,
// disjunction, next, time-bounded until and release, and the quantifiers
// over the live instances of a dynamic template. Statistical model checking
// monitors a formula over simulated runs; the tree travels there as an
// ordinary Expression, but a formula is never evaluated on one state:
// `evaluate` raises Bug "MITL formulas are evaluated by statistical model
// checking".
//
// Nodes are made with std::make_shared and hold their operands through
// shared pointers, sharing sub-formulas freely. A node built by the
// compiler never changes; only a quantifier node that monitoring expands
// (expanded set, one branch per instance) gains branches.
//
// Every node: trivial and clock flags false (an atom takes its predicate's
// flags), position unknown until the compiler stamps it, accept does
// nothing, negate returns the node itself (std::bad_weak_ptr for a node not
// owned by a shared pointer), not constant, not open. Printing writes no
// blank around the operators; bounds use the stream's floating-point format:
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

/// The base of every MITL node; no fields of its own.
class MitlExpr : public Expression {
public:
    void accept(ExpressionVisitor& visitor) override;
    /// The node itself.
    std::shared_ptr<Expression> negate() override;
    /// Bug "MITL formulas are evaluated by statistical model checking".
    int32_t evaluate(EvaluationContext& context) override;
    bool isConstant() const override;
    bool open() const override;

protected:
    MitlExpr() noexcept : Expression(false, true, false) {}
    MitlExpr(bool trivial, bool convex, bool clocks) noexcept : Expression(trivial, convex, clocks) {}
};

using MitlPtr = std::shared_ptr<MitlExpr>;

/// left /\ right.
class MitlConj : public MitlExpr {
public:
    MitlConj(MitlPtr left, MitlPtr right) : left(std::move(left)), right(std::move(right)) {}

    std::ostream& print(std::ostream& os) const override;

    const MitlPtr left;
    const MitlPtr right;
};

/// left \/ right.
class MitlDisj : public MitlExpr {
public:
    MitlDisj(MitlPtr left, MitlPtr right) : left(std::move(left)), right(std::move(right)) {}

    std::ostream& print(std::ostream& os) const override;

    const MitlPtr left;
    const MitlPtr right;
};

/// left U[lower;upper] right: right holds within the window, counted in
/// model time from the present moment, and left holds until then.
class MitlUntil : public MitlExpr {
public:
    MitlUntil(MitlPtr left, MitlPtr right, double lower, double upper) :
        left(std::move(left)), right(std::move(right)), lower(lower), upper(upper)
    {
    }

    std::ostream& print(std::ostream& os) const override;

    const MitlPtr left;
    const MitlPtr right;
    const double lower;
    const double upper;
};

/// left R[lower;upper] right, the dual of until.
class MitlRelease : public MitlExpr {
public:
    MitlRelease(MitlPtr left, MitlPtr right, double lower, double upper) :
        left(std::move(left)), right(std::move(right)), lower(lower), upper(upper)
    {
    }

    std::ostream& print(std::ostream& os) const override;

    const MitlPtr left;
    const MitlPtr right;
    const double lower;
    const double upper;
};

/// A state formula at a leaf: the compiled predicate and, for printing
/// only, the model expression it came from.
class MitlAtom : public MitlExpr {
public:
    /// Takes over the predicate's trivial, convex and clock flags.
    MitlAtom(std::shared_ptr<Expression> predicate, VRIX::expression_t source);

    std::ostream& print(std::ostream& os) const override;

    const std::shared_ptr<Expression> predicate;
    const VRIX::expression_t source;
};

/// X operand: the operand holds in the next state of the run.
class MitlNext : public MitlExpr {
public:
    explicit MitlNext(MitlPtr operand) : operand(std::move(operand)) {}

    std::ostream& print(std::ostream& os) const override;

    const MitlPtr operand;
};

/// The fields shared by the two quantifiers over the instances of a
/// dynamic template.
class MitlQuantifier : public MitlExpr {
public:
    /// Appends one pending formula for the instance in process slot
    /// `instance` and marks the node expanded.
    void addBranch(int32_t instance, MitlPtr formula);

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

    std::ostream& print(std::ostream& os) const override;
};

/// Every instance of the template satisfies the body.
class MitlForall : public MitlQuantifier {
public:
    MitlForall(std::shared_ptr<Expression> variable, MitlPtr body, int32_t templateId) :
        MitlQuantifier(std::move(variable), std::move(body), templateId)
    {
    }

    std::ostream& print(std::ostream& os) const override;
};
