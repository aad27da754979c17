// FormulaAdder: compiles the parts of a query into a job's property entries.
//
// ModelChecker::prepareJob (engine/job_preparation.cpp) makes one for each
// call. Each property kind adds its entries in a fixed order, which the
// checkers and drivers rely on when they read entry i:
//
//   0, 3   A[] p, A<> p          not p
//   1, 2   E<> p, E[] p          p
//   4      p --> q               p, not q
//   5, 7   Pr[...]([] p)         not p (7: also not of the second formula),
//                                then the bound expression, if any
//   6, 8   Pr[...](<> p)         p (8: also not of the second formula),
//                                then the bound expression
//   9      Pr(..) >= Pr(..)      both paths as numbers, the first bound
//                                expression, the second bound expression
//   10     E[..](max: e)         e as a double, then the bound expression
//   11, 12 simulate              the bound expression
//   40-42  sup, inf, bounds      the condition, then one entry per item
//   44     observer scenario     p, not q
//
// The formula is compiled against the checker's current System, so a job is
// prepared again after each recompilation; its old entries go first.
//
// The deadlock predicate is the registry's "deadlock-expression", made once
// per preparation over the current System. A registry without it (a
// checker whose owner installed no checkers components) cannot compile
// `deadlock`: such a formula raises Bug "No deadlock predicate in the
// component registry".
#pragma once

#include <memory>

#include "model/document/expression.h"

class AbstractJob;
class Compiler;
class Expression;

class FormulaAdder {
public:
    /// deadlock stands for the deadlock predicate in compiled formulas; null
    /// when the registry has none.
    FormulaAdder(Compiler& compiler, std::shared_ptr<AbstractJob> job, std::shared_ptr<Expression> deadlock);

    /// Adds the entry (f, f compiled as a formula).
    void add(const VRIX::expression_t& f);
    /// Adds the entry (f, the negation of f compiled as a formula).
    void addNegated(const VRIX::expression_t& f);
    /// f compiled as a formula.
    std::shared_ptr<Expression> compile(const VRIX::expression_t& f);

private:
    Compiler* compiler;
    std::shared_ptr<AbstractJob> job;
    std::shared_ptr<Expression> deadlock;
};
