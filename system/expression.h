// Expression: the engine's form of guards, invariants, query formulas and
// observed values.
//
// Small trees of objects evaluated against one state through an
// EvaluationContext (system/evaluation_context.h). The compiler builds them;
// the rest of the engine evaluates, negates, prints and visits them. Every
// expression is made with std::make_shared and held through shared
// pointers; composite expressions share their parts freely, and negations
// and conjunctions build new objects around existing parts rather than
// changing them. Once built and stamped with its position an expression does
// not change (the cached evaluator of a clock conjunction and the value of an
// iterator aside).
//
// Three flags, set by each class's constructor:
//  - trivial: no clock constraint inside; the value is a plain integer (or
//    double) that does not depend on a zone;
//  - convex: the clock valuations that satisfy it form a convex set (the
//    compiler refuses non-convex clock guards);
//  - clocks: it involves clocks (hasClocks, unless a class overrides it).
// The position is unknown until the compiler stamps the range of the model
// expression it was compiled from.
//
// Doubles: `evaluate` returns an int32. An expression whose value is a
// double writes it into the context's double register and returns an
// integer alongside (see the register in system/evaluation_context.h);
// composite expressions pass the register through untouched.
//
// Visiting is post-order: a composite expression first has its parts accept
// the visitor, in their order, then calls the visitor's operation for itself
// (system/expression_visitor.h). Clock constraints and clock bounds call
// only their own operation; the visitor reads their parts from the object.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "system/source_position.h"

class ClockExpr;
class Constant;
class EvaluationContext;
class ExpressionVisitor;
class Variable;
namespace dbm {
struct clock_constraint_t;
}

class Expression : public std::enable_shared_from_this<Expression> {
public:
    Expression(const Expression&) = delete;
    Expression& operator=(const Expression&) = delete;
    virtual ~Expression() = default;

    virtual void accept(ExpressionVisitor& visitor) = 0;
    /// A new expression for the logical negation (or, where a class says so,
    /// an existing part); this expression is not changed.
    virtual std::shared_ptr<Expression> negate() = 0;
    /// The integer value in the context (0 is false); see doubles above.
    virtual int32_t evaluate(EvaluationContext& context) = 0;
    /// The value is fixed at compile time.
    virtual bool isConstant() const;
    /// Asked of invariants and clock guards by the concrete simulator.
    virtual bool open() const;
    virtual bool hasClocks() const;
    /// When evaluating is exactly tightening by a list of constraints fixed
    /// once and for all, that list (count set, count >= 1); otherwise null
    /// (the base). Asked by the invariant check, which cuts a zone by the
    /// lists of several locations at once.
    virtual const dbm::clock_constraint_t* fixedConstraints(size_t& count) const;
    /// When evaluating is exactly storing constants into variables, one
    /// after the other through Variable::setValue (the code's refusal of a
    /// value the variable refuses aside), store k of them: its variable and
    /// value; false past the last store, and for every other expression (the
    /// base). Asked when an edge is prepared (Edge's direct update).
    virtual bool constantStore(size_t k, const Variable*& variable, int32_t& value) const;
    /// This expression as a Constant or a ClockExpr when it is one (or
    /// derives from one), else null: what a dynamic_cast answers, without
    /// its cost on the paths that prepare every edge and location of a model.
    virtual const Constant* asConstant() const noexcept { return nullptr; }
    virtual const ClockExpr* asClockExpr() const noexcept { return nullptr; }

    // The iteration protocol of quantifier expressions; the defaults raise
    // Bug "Should not be called on normal expressions" (isIterator answers false).
    virtual bool isIterator() const;
    virtual void setVal(int32_t value);
    virtual Variable* getIteratorVariable();
    virtual int32_t getIteratorIndex();

    virtual std::ostream& print(std::ostream& os) const = 0;

    /// What print writes.
    std::string toString() const;

    bool isTrivial() const noexcept { return trivial; }
    bool isConvex() const noexcept { return convex; }
    const SourcePosition& getPosition() const noexcept { return position; }
    void setPosition(SourcePosition p) noexcept { position = p; }
    /// For the compiler and the job preparation, which mark some
    /// expressions as involving clocks after construction.
    void setClocks(bool value) noexcept { clocks = value; }

protected:
    Expression(bool trivial, bool convex, bool clocks) noexcept : trivial(trivial), convex(convex), clocks(clocks) {}

    bool trivial;
    bool convex;
    bool clocks;
    SourcePosition position;
};

using ExpressionPtr = std::shared_ptr<Expression>;

inline std::ostream& operator<<(std::ostream& os, const Expression& e) { return e.print(os); }

/// An expression without clock constraints (trivial, convex, no clocks),
/// negated by wrapping it in a NotExpression.
class TrivialExpression : public Expression {
public:
    /// A new NotExpression over this expression, which must be owned by a
    /// shared pointer (std::bad_weak_ptr otherwise).
    std::shared_ptr<Expression> negate() override;

protected:
    TrivialExpression() noexcept : Expression(true, true, false) {}
};
