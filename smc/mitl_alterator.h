// Alterator: one rewriting step of an MITL formula over a simulated run.
//
// At every observation point of a run the formula is rewritten into the
// obligation the rest of the run must meet, given the concrete state at the
// point and the time d that will pass before the next observation. The
// formula is decided when the obligation is true or false. The rules, with
// l, r the operands, [a, b] a window, L, R the rewritten operands:
//   atom        its predicate's value at the state: true or false
//   X p         p itself, unrewritten: p is due at the next observation
//   l /\ r      both rewritten (l first); false if either is, else the
//               other when one is true, else L /\ R; \/ dually
//   l U[a,b] r  with U' = l U[max(a - d, 0), b - d] r:
//                 a <= 0, b - d < 0    R
//                 a <= 0, b - d >= 0   R \/ (L /\ U')
//                 a > 0,  b - d >= 0   L /\ U'
//                 otherwise (also NaN) false: no observation is in the window
//   l R[a,b] r  with R' = l R[max(a - d, 0), b - d] r:
//                 a <= 0, b >= d       R /\ (L \/ R')
//                 a > 0,  b >= d       R', nothing evaluated
//                 otherwise            R
//   quantifier  the compiler's node expands into a new node with one branch
//               per live instance of its template whose body is undecided
//               (exists: a true body decides true, forall: a false one
//               false; no instance: false for exists, true for forall);
//               an expanded node rewrites its branches in place and drops
//               the decided ones (removeBranches).
// Over the observation points t_0, t_1, ... this decides until as: some
// observation within the window where r holds, l holding at every
// observation from the present up to it; release as: r at every observation
// in the window up to and including the first where l holds, or, when no
// observation falls in the window, r at the observation whose delay spans
// it; next as the following observation.
//
// Nodes read are never changed, except expanded quantifiers; the step
// allocates only the nodes it builds (residual windows and the conjunctions
// and disjunctions around them) and shares every operand. True and false
// are the shared nodes mitlTrue() and mitlFalse(). Errors of a predicate or
// of the bound variable propagate out of alter unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "system/concrete_state.h"
#include "system/mitl_expressions.h"

namespace smc {

class Alterator : public MitlVisitor {
public:
    /// The formula rewritten at state, with delay until the next
    /// observation.
    MitlPtr alter(const MitlPtr& formula, ConcreteState& state, double delay);

    void visitConj(MitlConj& node) override;
    void visitDisj(MitlDisj& node) override;
    void visitUntil(MitlUntil& node) override;
    void visitRelease(MitlRelease& node) override;
    void visitAtom(MitlAtom& node) override;
    void visitNext(MitlNext& node) override;
    void visitTrue(MitlTrue& node) override;
    void visitFalse(MitlFalse& node) override;
    void visitExists(MitlExists& node) override;
    void visitForall(MitlForall& node) override;

    /// The state at the observation point, not owned.
    ConcreteState* state = nullptr;
    double delay = 0;
    /// The rewritten formula of the last visited node.
    MitlPtr result;

private:
    MitlPtr rewrite(MitlExpr& formula);
    template <bool exists>
    void visitQuantifier(MitlQuantifier& node);
};

/// Erases the listed positions (ascending) from both parallel lists,
/// highest first.
void removeBranches(const std::vector<size_t>& positions, std::vector<MitlPtr>& branches,
                    std::vector<int32_t>& instances);

} // namespace smc
