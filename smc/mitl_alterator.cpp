/*
 * Rewrites a formula recursively, with the member result as the return register: a visit leaves
 * its answer there and rewrite moves it out before the next visit overwrites it. alter sets the
 * state and delay that the nested visits rely on. Constants are folded on the way up, so decided
 * parts vanish instead of piling up from step to step. Quantifiers keep their progress between
 * steps: the first visit builds a node with a branch per undecided instance, and later visits
 * update that node.
 */
#include "smc/mitl_alterator.h"

#include <cmath>
#include <memory>

#include "base/exceptions.h"
#include "system/concrete_eval_context.h"
#include "system/process.h"
#include "system/system.h"
#include "system/variable.h"

namespace smc {

namespace {

// Rules 4 and 5 over rewritten operands.
MitlPtr conjunction(MitlPtr left, MitlPtr right)
{
    if (left->isFalse() || right->isFalse())
        return mitlFalse();
    // With one side true the other is the whole obligation, so no node is built and the formula
    // does not grow.
    if (left->isTrue())
        return right->isTrue() ? mitlTrue() : right;
    if (right->isTrue())
        return left;
    return std::make_shared<MitlConj>(std::move(left), std::move(right));
}

MitlPtr disjunction(MitlPtr left, MitlPtr right)
{
    if (left->isTrue() || right->isTrue())
        return mitlTrue();
    if (left->isFalse())
        return right->isFalse() ? mitlFalse() : right;
    if (right->isFalse())
        return left;
    return std::make_shared<MitlDisj>(std::move(left), std::move(right));
}

double residualLower(double lower, double delay) noexcept
{
    // Lower bound 3 with delay 1.5 leaves 1.5; lower bound 1 with delay 2 gives 0, a window
    // already open at the next observation.
    const double a = lower - delay;
    return a > 0 ? a : 0;
}

// Writes the slot number into the quantifier's variable through context. visitAtom evaluates in a
// context of its own over the same state, so this must run before the body or branch is rewritten.
void bindInstance(Variable& variable, EvaluationContext& context, size_t slot)
{
    if (!variable.setValue(context, static_cast<int32_t>(slot), nullptr))
        throw Bug("MITL quantifier variable out of range");
}

} // namespace

MitlPtr Alterator::alter(const MitlPtr& formula, ConcreteState& at, double d)
{
    state = &at;
    delay = d;
    formula->accept(*this);
    return result;
}

MitlPtr Alterator::rewrite(MitlExpr& formula)
{
    formula.accept(*this);
    return std::move(result);
}

void Alterator::visitConj(MitlConj& node)
{
    // Both operands are rewritten even when the left one is already false, so an error raised by
    // the right one still surfaces.
    MitlPtr left = rewrite(*node.left);
    MitlPtr right = rewrite(*node.right);
    result = conjunction(std::move(left), std::move(right));
}

void Alterator::visitDisj(MitlDisj& node)
{
    MitlPtr left = rewrite(*node.left);
    MitlPtr right = rewrite(*node.right);
    result = disjunction(std::move(left), std::move(right));
}

void Alterator::visitUntil(MitlUntil& node)
{
    const double a = node.lower;
    // The upper bound left at the next observation; negative means the window will have closed by
    // then. For [0, 5], delay 2 leaves 3 and delay 6 leaves -1.
    const double rest = node.upper - delay;
    // The residual is built only where it survives the simplification.
    auto residual = [&] { return std::make_shared<MitlUntil>(node.left, node.right, residualLower(a, delay), rest); };
    // The window is open now but not at the next observation, so r must hold here and l no longer
    // matters.
    if (a <= 0 && rest < 0) {
        result = rewrite(*node.right);
    } else if (a <= 0 && rest >= 0) {
        // r now, or l now and the until from the next observation.
        MitlPtr right = rewrite(*node.right);
        MitlPtr left = rewrite(*node.left);
        // If r holds the until is met; if l fails it cannot be carried on, so r alone remains.
        // Neither case needs the residual.
        if (right->isTrue() || left->isFalse())
            result = right->isTrue() ? mitlTrue() : std::move(right);
        else
            result = disjunction(std::move(right), conjunction(std::move(left), residual()));
    } else if (a > 0 && rest >= 0) {
        // The window has not opened, so r is not evaluated, but l must already hold. With [3, 5]
        // and delay 4 the residual window is [0, 1].
        MitlPtr left = rewrite(*node.left);
        result = left->isFalse() ? mitlFalse() : conjunction(std::move(left), residual());
    } else {
        result = mitlFalse();
    }
}

void Alterator::visitRelease(MitlRelease& node)
{
    const double a = node.lower;
    const double b = node.upper;
    // Takes the operands from node as they stand, not their rewritten forms, because they must be
    // evaluated afresh at each later observation.
    auto residual = [&] {
        return std::make_shared<MitlRelease>(node.left, node.right, residualLower(a, delay), b - delay);
    };
    if (a <= 0 && b >= delay) {
        // r now, and l now or the release from the next observation.
        MitlPtr right = rewrite(*node.right);
        MitlPtr left = rewrite(*node.left);
        // A false r breaks the release. A true l ends the obligation after this observation,
        // leaving just R.
        if (right->isFalse() || left->isTrue())
            result = right->isFalse() ? mitlFalse() : std::move(right);
        else
            result = conjunction(std::move(right), disjunction(std::move(left), residual()));
    } else if (a > 0 && b >= delay) {
        // With [2, 6] and delay 3 this becomes [0, 3]; neither operand is evaluated before the
        // window opens.
        result = residual();
    } else {
        result = rewrite(*node.right);
    }
}

void Alterator::visitAtom(MitlAtom& node)
{
    ConcreteEvalContext context(*state);
    result = node.predicate->evaluate(context) != 0 ? mitlTrue() : mitlFalse();
}

// The operand is handed on untouched, and the next call of alter evaluates it at the following
// observation.
void Alterator::visitNext(MitlNext& node) { result = node.operand; }

void Alterator::visitTrue(MitlTrue&) { result = mitlTrue(); }

void Alterator::visitFalse(MitlFalse&) { result = mitlFalse(); }

void Alterator::visitExists(MitlExists& node) { visitQuantifier<true>(node); }

void Alterator::visitForall(MitlForall& node) { visitQuantifier<false>(node); }

template <bool exists>
void Alterator::visitQuantifier(MitlQuantifier& node)
{
    using Node = std::conditional_t<exists, MitlExists, MitlForall>;
    // exists: a true branch decides, a false one drops out; forall dually.
    const auto decides = [](const MitlExpr& f) { return exists ? f.isTrue() : f.isFalse(); };
    const auto dropsOut = [](const MitlExpr& f) { return exists ? f.isFalse() : f.isTrue(); };
    auto* variable = dynamic_cast<Variable*>(node.variable.get());
    if (variable == nullptr)
        throw Bug("MITL quantifier without a bound variable");
    ConcreteEvalContext context(*state);

    if (!node.expanded) {
        const System& system = *state->system;
        std::shared_ptr<Node> expanded;
        bool instance = false;
        // Slots below the size of getProcesses() are skipped. An instance counts if its slot has a
        // location and its process comes from the quantifier's template.
        for (size_t slot = system.getProcesses().size(); slot < state->locations.size(); ++slot) {
            const Process* process = system.getProcess(static_cast<int64_t>(slot));
            if (state->locations[slot] == nullptr || process == nullptr ||
                process->getDynamicTemplate() != node.templateId)
                continue;
            // Set before the body is examined, so that instances whose bodies all drop out are
            // told apart from having no instance at all.
            instance = true;
            bindInstance(*variable, context, slot);
            MitlPtr body = rewrite(*node.body);
            if (decides(*body)) {
                result = std::move(body);
                return;
            }
            if (dropsOut(*body))
                continue;
            // Created at the first undecided body, so a quantifier decided on the way allocates no
            // node. The compiler's node stays unexpanded for the next run.
            if (!expanded)
                expanded = std::make_shared<Node>(node.variable, node.body, node.templateId);
            expanded->addBranch(static_cast<int32_t>(slot), std::move(body));
        }
        if (!instance) {
            result = exists ? mitlFalse() : mitlTrue();
            return;
        }
        if (!expanded) {
            // Every body dropped out: no branch, which reads as decided.
            expanded = std::make_shared<Node>(node.variable, node.body, node.templateId);
            expanded->expanded = true;
        }
        result = std::move(expanded);
        return;
    }

    // Later steps go through the recorded instances without scanning the slots again, so an
    // instance started after the expansion gets no branch. Positions to drop are collected first,
    // which keeps k valid for both lists during the loop.
    std::vector<size_t> decided;
    for (size_t k = 0; k < node.branches.size(); ++k) {
        // Branches still refer to the variable, so it is bound again to the slot recorded for this
        // branch.
        bindInstance(*variable, context, static_cast<size_t>(node.instances[k]));
        MitlPtr branch = rewrite(*node.branches[k]);
        if (decides(*branch)) {
            result = std::move(branch);
            return;
        }
        if (dropsOut(*branch))
            decided.push_back(k);
        else
            node.branches[k] = std::move(branch);
    }
    removeBranches(decided, node.branches, node.instances);
    result = std::static_pointer_cast<MitlExpr>(node.shared_from_this());
}

void removeBranches(const std::vector<size_t>& positions, std::vector<MitlPtr>& branches,
                    std::vector<int32_t>& instances)
{
    // Going backwards keeps the remaining positions valid. For positions 1 and 3, erasing 1 first
    // would move the element at 3 to 2, and the second erase would hit the wrong one.
    for (auto k = positions.rbegin(); k != positions.rend(); ++k) {
        branches.erase(branches.begin() + static_cast<std::ptrdiff_t>(*k));
        instances.erase(instances.begin() + static_cast<std::ptrdiff_t>(*k));
    }
}

} // namespace smc
