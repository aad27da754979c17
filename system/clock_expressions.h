// Clock-constraint expressions: guards, invariants and the clock parts of
// query formulas.
//
// Evaluated in a symbolic context they cut the state's zone down to the part
// that satisfies them (a conjunction intersects, a disjunction unites);
// evaluated in a concrete context they test the clock values. The answer is
// 1 when something satisfies them, else 0.
//
//  - ClockConstraint: one x_i - x_j < or <= bound whose clock indexes and
//    bound are expressions, with what the compiler's analysis knows of them.
//  - ClockExpr: a conjunction of ClockConstraints handed to the context as
//    one list of dbm::clock_constraint_t, so a zone applies it in one step.
//    When every part of every constraint is a Constant, the list is built
//    once on the first evaluation and each later evaluation is a single
//    EvaluationContext::tighten; otherwise each evaluation builds the list
//    on the stack (heap only beyond 16 constraints).
//  - AndExpr, OrExpr and makeConjunction combine expressions; SumExpr adds
//    integer terms; SimpleConstraintExpr is one fixed constraint;
//    DoubleClockExpr compares a clock difference with a double.
//
// Packed bounds are those of dbm/bound.h: 2c + 1 for "<= c", 2c for "< c".
// Negation never changes its operand; the rules are given with each class.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dbm/bound.h"
#include "model/document/node_slabs.h"
#include "system/expression.h"
#include "system/interval_set.h"
#include "system/symbolic_state.h"

/// clock - otherClock < bound (strict) or <= bound.
struct ClockConstraint {
    struct Range {
        int32_t low;
        int32_t high;
    };

    /// The three id sets are moved in. boundRange lies within
    /// -1073741822..1073741822 (the compiler refuses wider bounds), so every
    /// packed bound fits in 32 bits.
    ClockConstraint(std::shared_ptr<Expression> clock, std::shared_ptr<Expression> otherClock,
                    std::shared_ptr<Expression> bound, bool strict, IntervalSet clockIndexes,
                    IntervalSet otherClockIndexes, Range boundRange, IntervalSet readIds);

    /// otherClock - clock within -bound with the other strictness: the clocks
    /// and their index sets exchanged, bound = Product(Constant(-1), bound),
    /// boundRange = (-high, -low), the same read ids. Raises Bug when the
    /// bound is not trivial (see Product).
    ClockConstraint negated() const;

    /// clock " - " otherClock " < " or " <= " bound.
    std::ostream& print(std::ostream& os) const;

    /// Evaluates to the index i of the left clock.
    std::shared_ptr<Expression> clock;
    /// Evaluates to the index j of the clock subtracted from it.
    std::shared_ptr<Expression> otherClock;
    /// Evaluates to the integer bound.
    std::shared_ptr<Expression> bound;
    bool strict;
    /// The clock indexes `clock` can denote.
    IntervalSet clockIndexes;
    /// The clock indexes `otherClock` can denote.
    IntervalSet otherClockIndexes;
    /// The values `bound` can take.
    Range boundRange;
    /// The ids of every variable the three expressions read.
    IntervalSet readIds;
};

/// A conjunction of at least one ClockConstraint. Not trivial, convex,
/// with clocks, open.
class ClockExpr : public Expression {
public:
    /// The conjunction of the one constraint (moved in, or copied).
    explicit ClockExpr(ClockConstraint&& constraint);
    explicit ClockExpr(const ClockConstraint& constraint) : ClockExpr(ClockConstraint(constraint)) {}
    /// A copy of other's constraints, flags and position whose first
    /// evaluation decides its evaluator anew.
    ClockExpr(const ClockExpr& other);
    ClockExpr& operator=(const ClockExpr&) = delete;

    /// Appends other's constraints after this one's and forgets the cached
    /// list: the next evaluation decides the evaluator anew.
    void append(const ClockExpr& other);

    /// Most guards and invariants are one constraint, whose list is then cut
    /// from the slabs of the other per-edge objects.
    using Constraints = std::vector<ClockConstraint, VRIX::slab_allocator<ClockConstraint>>;

    const Constraints& getConstraints() const noexcept { return constraints; }
    const ClockExpr* asClockExpr() const noexcept override { return this; }

    /// Visits itself only.
    void accept(ExpressionVisitor& visitor) override;
    /// The disjunction of the negated constraints in constraint order: one
    /// constraint gives a ClockExpr, more give a left-nested OrExpr chain.
    std::shared_ptr<Expression> negate() override;
    /// EvaluationContext::tighten with the whole list; 1 or 0.
    int32_t evaluate(EvaluationContext& context) override;
    /// The cached list once the first evaluation found every part constant.
    const dbm::clock_constraint_t* fixedConstraints(size_t& count) const override;
    /// When every part of every constraint is a Constant and there are at
    /// most capacity constraints: writes the list every evaluation tightens
    /// by into out and returns its length; otherwise 0. Evaluates nothing.
    size_t constantList(dbm::clock_constraint_t* out, size_t capacity) const;
    bool open() const override;
    /// "(c1) && (c2) && ...".
    std::ostream& print(std::ostream& os) const override;

    /// Constraints the general evaluator keeps on the stack.
    static constexpr size_t inlineConstraints = 16;

private:
    enum class Evaluator : uint8_t { first, cached, general };

    int32_t evaluateFirst(EvaluationContext& context);
    int32_t evaluateGeneral(EvaluationContext& context);

    Constraints constraints;
    std::vector<dbm::clock_constraint_t> rawConstraints;
    Evaluator evaluator = Evaluator::first;
};

/// first && second, short-circuit: second is not evaluated when first
/// gives 0; on a zone the two cut it one after the other. Trivial and
/// convex when both operands are; clocks always; open when both are.
class AndExpr : public Expression {
public:
    AndExpr(std::shared_ptr<Expression> first, std::shared_ptr<Expression> second);

    const std::shared_ptr<Expression>& getFirst() const noexcept { return first; }
    const std::shared_ptr<Expression>& getSecond() const noexcept { return second; }

    void accept(ExpressionVisitor& visitor) override;
    /// OrExpr(!first, !second), the second negated first.
    std::shared_ptr<Expression> negate() override;
    int32_t evaluate(EvaluationContext& context) override;
    /// The other operand's list when one operand is a constant other than 0.
    const dbm::clock_constraint_t* fixedConstraints(size_t& count) const override;
    bool open() const override;
    bool hasClocks() const override;
    /// "(first) && (second)".
    std::ostream& print(std::ostream& os) const override;

private:
    std::shared_ptr<Expression> first;
    std::shared_ptr<Expression> second;
    /// The operand beside a constant other than 0, or null.
    const Expression* besideTrue = nullptr;
};

/// first || second. A trivial operand is evaluated first and, when it
/// holds, the state is left untouched. On a symbolic state with two clock
/// operands the zone becomes the union of the parts of the zone it started
/// from that satisfy either operand; elsewhere it is the plain disjunction.
/// Trivial when both operands are; convex when one operand is trivial and
/// the other convex (either order); clocks always; not open.
class OrExpr : public Expression {
public:
    OrExpr(std::shared_ptr<Expression> first, std::shared_ptr<Expression> second);

    const std::shared_ptr<Expression>& getFirst() const noexcept { return first; }
    const std::shared_ptr<Expression>& getSecond() const noexcept { return second; }

    void accept(ExpressionVisitor& visitor) override;
    /// makeConjunction(!first, !second), the second negated first.
    std::shared_ptr<Expression> negate() override;
    int32_t evaluate(EvaluationContext& context) override;
    bool hasClocks() const override;
    /// "first || second", without parentheses.
    std::ostream& print(std::ostream& os) const override;

private:
    // The union over the zone of a symbolic state; system/zone_evaluation.cpp.
    int32_t evaluateOnZone(EvaluationContext& context, SymbolicState& state);

    std::shared_ptr<Expression> first;
    std::shared_ptr<Expression> second;
};

/// The conjunction of a and b. An empty operand gives the other; two
/// ClockExprs give one new ClockExpr with a's constraints and then b's;
/// anything else gives AndExpr(a, b). The operands are not changed.
std::shared_ptr<Expression> makeConjunction(const std::shared_ptr<Expression>& a, const std::shared_ptr<Expression>& b);

/// The sum of integer terms, wrapping like 32-bit two's complement.
/// addTerm puts the newest term first, and evaluation and printing go
/// newest first. Trivial while every term is; after each term, convex when
/// the sum was trivial before it and the term is convex; no clocks.
class SumExpr : public Expression {
public:
    SumExpr() noexcept : Expression(true, true, false) {}

    void addTerm(std::shared_ptr<Expression> term);

    void accept(ExpressionVisitor& visitor) override;
    /// Bug "SumExpr cannot be negated.".
    std::shared_ptr<Expression> negate() override;
    int32_t evaluate(EvaluationContext& context) override;
    /// "sum(" then each term followed by ", " then ")".
    std::ostream& print(std::ostream& os) const override;

    /// The number of terms; term(0) is the newest.
    size_t termCount() const noexcept { return terms.size(); }
    const std::shared_ptr<Expression>& term(size_t k) const noexcept { return terms[terms.size() - 1 - k]; }

private:
    // Oldest first, so adding a term is a push_back.
    std::vector<std::shared_ptr<Expression>> terms;
};

/// One fixed constraint x_i - x_j within a packed bound. Not trivial,
/// convex, with clocks.
class SimpleConstraintExpr : public Expression {
public:
    SimpleConstraintExpr(uint32_t i, uint32_t j, dbm::packed_bound_t bound) noexcept :
        Expression(false, true, true), constraint{i, j, bound}
    {
    }

    const dbm::clock_constraint_t& getConstraint() const noexcept { return constraint; }

    void accept(ExpressionVisitor& visitor) override;
    /// x_j - x_i within the complement 1 - bound.
    std::shared_ptr<Expression> negate() override;
    int32_t evaluate(EvaluationContext& context) override;
    /// "clock[i] - clock[j] <= c" (or " < "), c the bound's value.
    std::ostream& print(std::ostream& os) const override;

private:
    dbm::clock_constraint_t constraint;
};

/// clock - otherClock < or <= a double bound, the bound's value negated
/// when negatedBound is set. Not trivial, convex, with clocks; open when the
/// bound is.
class DoubleClockExpr : public Expression {
public:
    DoubleClockExpr(std::shared_ptr<Expression> clock, std::shared_ptr<Expression> otherClock,
                    std::shared_ptr<Expression> bound, bool strict, bool negatedBound);

    const std::shared_ptr<Expression>& getClock() const noexcept { return clock; }
    const std::shared_ptr<Expression>& getOtherClock() const noexcept { return otherClock; }
    const std::shared_ptr<Expression>& getBound() const noexcept { return bound; }
    bool isStrict() const noexcept { return strict; }
    bool isNegatedBound() const noexcept { return negatedBound; }

    void accept(ExpressionVisitor& visitor) override;
    /// The clocks exchanged, the same bound, strict and negatedBound inverted.
    std::shared_ptr<Expression> negate() override;
    /// EvaluationContext::tightenDouble with this expression's position. The
    /// bound is the value the bound expression leaves in the double register,
    /// or its integer result when it leaves none.
    int32_t evaluate(EvaluationContext& context) override;
    bool open() const override;
    /// clock " - " otherClock " < " or " <= " then "-" when negated, then the bound.
    std::ostream& print(std::ostream& os) const override;

private:
    std::shared_ptr<Expression> clock;
    std::shared_ptr<Expression> otherClock;
    std::shared_ptr<Expression> bound;
    bool strict;
    bool negatedBound;
};
