// One rewriting step of MITL formulas: the rules case by case, and a
// property test of the whole rewriting of a run against a direct evaluation
// of the formula over the run's observation points.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "model/document/expression.h"
#include "model/document/symbols.h"
#include "smc/mitl_alterator.h"
#include "system/concrete_state.h"
#include "system/evaluation_context.h"
#include "system/system.h"

namespace {

using smc::Alterator;
using VRIX::expression_t;

constexpr double infinity = std::numeric_limits<double>::infinity();

// Integer k of the concrete state; counts its evaluations.
class Reads : public TrivialExpression {
public:
    explicit Reads(size_t k) : k(k) {}
    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(EvaluationContext& context) override
    {
        // Counting here lets a test tell an operand that was skipped from one that was evaluated
        // to the same result.
        ++evaluations;
        return context.getConcreteState()->integers[k];
    }
    std::ostream& print(std::ostream& os) const override { return os << "pqr"[k]; }

    size_t k;
    int evaluations = 0;
};

// Atoms p, q, r over integers 0, 1, 2 of a state without model.
struct Atoms {
    System system;
    // The state is built from the system, so system must stay declared before it.
    ConcreteState state{system};
    std::shared_ptr<Reads> reads[3];
    MitlPtr atom[3];
    // The names refer to the array elements, so a test using m.p and the generator using atom[0]
    // share one node, and pointer comparisons hold.
    const MitlPtr& p = atom[0];
    const MitlPtr& q = atom[1];
    const MitlPtr& r = atom[2];
    Alterator alterator;

    Atoms()
    {
        // Reads indexes this vector directly, so it needs its three entries before any formula is
        // rewritten.
        state.integers.assign(3, 0);
        VRIX::frame_t frame = VRIX::frame_t::create();
        for (size_t k = 0; k < 3; ++k) {
            reads[k] = std::make_shared<Reads>(k);
            const VRIX::symbol_t name = frame.add_symbol(
                std::string(1, "pqr"[k]), VRIX::type_t::create_primitive(VRIX::INT), VRIX::position_t::unknown());
            // The reader supplies the value and the identifier is what gets printed, so residuals
            // can be compared as text such as (pU[0;3]q).
            atom[k] = std::make_shared<MitlAtom>(reads[k], expression_t::create_identifier(name));
        }
    }
    void set(int pv, int qv, int rv) { state.integers = {pv, qv, rv}; }
    int evaluations() const { return reads[0]->evaluations + reads[1]->evaluations + reads[2]->evaluations; }
    // Does one rewriting step at the state last given to set and returns the residual as text.
    std::string alter(const MitlPtr& formula, double delay)
    {
        std::ostringstream os;
        alterator.alter(formula, state, delay)->print(os);
        return os.str();
    }
};

// The window [a, b] is closed at both ends and measured from the current observation.
MitlPtr until(MitlPtr l, MitlPtr r, double a, double b) { return std::make_shared<MitlUntil>(l, r, a, b); }
MitlPtr release(MitlPtr l, MitlPtr r, double a, double b) { return std::make_shared<MitlRelease>(l, r, a, b); }
MitlPtr next(MitlPtr p) { return std::make_shared<MitlNext>(p); }
MitlPtr conj(MitlPtr l, MitlPtr r) { return std::make_shared<MitlConj>(l, r); }
MitlPtr disj(MitlPtr l, MitlPtr r) { return std::make_shared<MitlDisj>(l, r); }

TEST(MitlRewriting, TheRulesCaseByCase)
{
    Atoms m;
    const double nan = std::nan("");
    struct Case {
        const char* name;
        MitlPtr formula;
        int p, q, r;
        double delay;
        const char* result;
    };
    // An open until or release has the delay taken off both bounds, with the lower one held at 0:
    // [2,5] after a delay of 3 becomes [0;2]. A window skipped by the delay makes until false even
    // if q holds now, whereas release then asks for q now. The nested until keeps [0;2], since its
    // own window starts only at the observation where it is first rewritten. A NaN delay decides
    // until false and release true.
    const Case cases[] = {
        {"until, q holds now", until(m.p, m.q, 0, 5), 0, 1, 0, 2, "(true)"},
        {"until, q holds now, infinite delay", until(m.p, m.q, 0, 5), 0, 1, 0, infinity, "(true)"},
        {"until, window open, p holds", until(m.p, m.q, 0, 5), 1, 0, 0, 2, "(pU[0;3]q)"},
        {"until, window open, p fails", until(m.p, m.q, 0, 5), 0, 0, 0, 2, "(false)"},
        {"until, window closes exactly at the next observation", until(m.p, m.q, 0, 5), 1, 0, 0, 5, "(pU[0;0]q)"},
        {"until, window closes before it, q fails", until(m.p, m.q, 0, 5), 1, 0, 0, 7, "(false)"},
        {"until, window closes before it, q holds", until(m.p, m.q, 0, 5), 0, 1, 0, 7, "(true)"},
        {"until, window opens later, p holds", until(m.p, m.q, 2, 5), 1, 0, 0, 3, "(pU[0;2]q)"},
        {"until, lower bound kept above 0", until(m.p, m.q, 2, 5), 1, 0, 0, 1.5, "(pU[0.5;3.5]q)"},
        {"until, window wholly inside the delay", until(m.p, m.q, 2, 5), 1, 1, 0, 6, "(false)"},
        {"until, NaN delay", until(m.p, m.q, 0, 5), 1, 1, 0, nan, "(false)"},
        {"release, window later", release(m.p, m.q, 2, 5), 0, 0, 0, 1, "(pR[1;4]q)"},
        {"release, window inside the delay, q holds", release(m.p, m.q, 2, 5), 0, 1, 0, 6, "(true)"},
        {"release, window inside the delay, q fails", release(m.p, m.q, 2, 5), 1, 0, 0, 6, "(false)"},
        {"release, window open, q and p hold", release(m.p, m.q, 0, 5), 1, 1, 0, 2, "(true)"},
        {"release, window open, only q holds", release(m.p, m.q, 0, 5), 0, 1, 0, 2, "(pR[0;3]q)"},
        {"release, window open, q fails", release(m.p, m.q, 0, 5), 1, 0, 0, 2, "(false)"},
        {"release, window closes before the next observation", release(m.p, m.q, 0, 5), 0, 1, 0, 9, "(true)"},
        {"release, NaN delay", release(m.p, m.q, 0, 5), 0, 1, 0, nan, "(true)"},
        {"next", next(m.p), 1, 1, 1, 1, "p"},
        {"next under a conjunction", conj(m.q, next(m.p)), 0, 1, 0, 1, "p"},
        {"conjunction, both open", conj(next(m.p), next(m.q)), 0, 0, 0, 1, "(p/\\q)"},
        {"disjunction, both open", disj(next(m.p), next(m.q)), 0, 0, 0, 1, "(p\\/q)"},
        {"disjunction, one false", disj(m.r, next(m.q)), 0, 0, 0, 1, "q"},
        {"disjunction, one true", disj(next(m.q), m.r), 0, 0, 1, 1, "(true)"},
        {"nested until keeps its own residual", until(m.p, until(m.q, m.r, 0, 2), 1, 4), 1, 1, 0, 1,
         "(pU[0;3](qU[0;2]r))"},
        {"constants", disj(mitlFalse(), conj(mitlTrue(), mitlTrue())), 0, 0, 0, 1, "(true)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m.set(c.p, c.q, c.r);
        EXPECT_EQ(m.alter(c.formula, c.delay), c.result);
    }
}

TEST(MitlRewriting, SomeStepsEvaluateNothing)
{
    Atoms m;
    // All atoms hold, yet the steps below must not look at them; only the counters can show that.
    m.set(1, 1, 1);
    // Before its window opens a release imposes nothing; X p defers p.
    const MitlPtr r = release(m.p, m.q, 2, 5);
    // The delay of 1 ends before the window opens at 2, so the step only shifts the window to
    // [1,4].
    const MitlPtr residual = m.alterator.alter(r, m.state, 1);
    EXPECT_EQ(m.evaluations(), 0);
    const auto& rel = dynamic_cast<const MitlRelease&>(*residual);
    EXPECT_EQ(rel.left, m.p) << "operands are shared, not copied";
    EXPECT_EQ(rel.right, m.q);
    // Pointer equality: the step hands back the operand itself, not a copy of it.
    EXPECT_EQ(m.alterator.alter(next(m.p), m.state, 1), m.p);
    EXPECT_EQ(m.evaluations(), 0);
    // A decided result is one of the shared constants.
    EXPECT_EQ(m.alterator.alter(m.p, m.state, 1), mitlTrue());
    EXPECT_EQ(m.alterator.result, mitlTrue()) << "the result stays until the next step";
    // Both operands of a conjunction are rewritten, also after a false one.
    m.set(0, 1, 1);
    // The atom rewritten above has already been counted, so the check below works on the
    // difference.
    const int before = m.evaluations();
    EXPECT_EQ(m.alterator.alter(conj(m.p, m.q), m.state, 1), mitlFalse());
    EXPECT_EQ(m.evaluations(), before + 2);
}

TEST(MitlRewriting, AResidualsLowerBoundNeverGoesBelowZero)
{
    Atoms m;
    // p holds, which keeps the until open, and q fails, which must not matter to the release
    // before its window opens.
    m.set(1, 0, 0);
    for (const double delay : {0.0, 0.5, 1.0, 2.0, 2.5, 3.0}) {
        for (const bool isUntil : {true, false}) {
            const MitlPtr formula = isUntil ? until(m.p, m.q, 2, 3) : release(m.p, m.q, 2, 3);
            const MitlPtr out = m.alterator.alter(formula, m.state, delay);
            // A formula decided too early would be a constant and give null here, and the
            // assertion stops the test before the casts below.
            const auto* binary = dynamic_cast<const MitlBinary*>(out.get());
            ASSERT_NE(binary, nullptr) << delay;
            const double lower =
                isUntil ? dynamic_cast<const MitlUntil&>(*out).lower : dynamic_cast<const MitlRelease&>(*out).lower;
            const double upper =
                isUntil ? dynamic_cast<const MitlUntil&>(*out).upper : dynamic_cast<const MitlRelease&>(*out).upper;
            // A delay of 2.5 gives max(-0.5, 0) = 0 and an upper bound of 0.5. At a delay of 3 the
            // window is [0,0] and still open. Halves are exact in a double, so plain equality
            // works.
            EXPECT_EQ(lower, std::max(2 - delay, 0.0)) << delay;
            EXPECT_EQ(upper, 3 - delay) << delay;
        }
    }
}

TEST(MitlRewriting, RemoveBranchesErasesHighestFirst)
{
    Atoms m;
    std::vector<MitlPtr> branches = {m.p, m.q, m.r, m.p, m.q};
    std::vector<int32_t> instances = {3, 4, 5, 6, 7};
    // The indices come in ascending order and refer to the vectors before any erasure. Erasing 0
    // first would move the later entries down; from the top, entries 1 and 3 survive, which are q
    // with 4 and p with 6.
    smc::removeBranches({0, 2, 4}, branches, instances);
    EXPECT_EQ(branches, (std::vector<MitlPtr>{m.q, m.p}));
    EXPECT_EQ(instances, (std::vector<int32_t>{4, 6}));
    smc::removeBranches({}, branches, instances);
    EXPECT_EQ(instances.size(), 2u);
}

// ---- The property test ------------------------------------------------------

// A formula as the oracle sees it, next to the node tree.
struct Formula {
    // The generator casts a number from 0 to 5 to this type and uses 0 at depth 0, so atom must
    // stay first and the range must follow any added kind.
    enum Kind { atom, until, release, next, conj, disj } kind;
    int atomIndex = 0;
    double a = 0, b = 0;
    // An atom has neither operand, and next has only l.
    std::shared_ptr<Formula> l, r;
};
using FormulaPtr = std::shared_ptr<Formula>;

struct Observation {
    bool value[3];
    double delay; // to the next observation; infinite for the last
};

// The formula at observation i of the run, by the semantics over the
// observation points.
bool holds(const Formula& f, const std::vector<Observation>& run, size_t i)
{
    const size_t n = run.size();
    // Observation times are running sums of the delays: delays 2, 0.5 and infinity give times 0, 2
    // and 2.5. The last delay is never added, so all times stay finite and their differences are
    // never NaN.
    std::vector<double> t(n, 0);
    for (size_t k = 1; k < n; ++k)
        t[k] = t[k - 1] + run[k - 1].delay;
    // Times are taken relative to observation i, so a nested formula measures its window from
    // where it is evaluated itself.
    const auto inWindow = [&](size_t j) { return t[j] - t[i] >= f.a && t[j] - t[i] <= f.b; };
    switch (f.kind) {
    case Formula::atom: return run[i].value[f.atomIndex];
    // There is no next observation after the last one, so next is false there whatever its
    // operand.
    case Formula::next: return i + 1 < n && holds(*f.l, run, i + 1);
    case Formula::conj: return holds(*f.l, run, i) && holds(*f.r, run, i);
    case Formula::disj: return holds(*f.l, run, i) || holds(*f.r, run, i);
    case Formula::until:
        // Some observation in the window where r holds, l holding at every
        // observation from i up to it.
        for (size_t j = i; j < n; ++j) {
            // r is tested before l, so l need not hold at the observation where r does.
            if (inWindow(j) && holds(*f.r, run, j))
                return true;
            // This also applies before the window opens: l has to hold while waiting for it.
            if (!holds(*f.l, run, j))
                return false;
        }
        return false;
    case Formula::release: {
        // r at every observation in the window up to and including the
        // first where l holds; without an observation in the window, r at
        // the observation whose delay spans it.
        bool any = false;
        // Matters only for a > 0, since with a = 0 observation i itself lies in the window.
        size_t before = i;
        for (size_t j = i; j < n; ++j) {
            // Ends as the last observation ahead of the window. With window [2,3] and observations
            // at 0 and 5, none falls inside, and r is asked at time 0.
            if (t[j] - t[i] < f.a)
                before = j;
            if (!inWindow(j))
                continue;
            any = true;
            // r is tested before l because the observation that releases must satisfy r as well.
            if (!holds(*f.r, run, j))
                return false;
            if (holds(*f.l, run, j))
                return true;
        }
        // Reaching this point with an observation in the window means r held at every one of them.
        return any || holds(*f.r, run, before);
    }
    }
    return false;
}

struct Generator {
    // The fixed seed makes a reported mismatch reproducible. The struct must remain an aggregate
    // for the designated initializer in the test.
    std::mt19937 random{20261215};
    const Atoms& atoms;

    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); }

    // Builds the oracle's tree and the node tree from the same draws, so both describe one
    // formula.
    std::pair<FormulaPtr, MitlPtr> formula(int depth)
    {
        auto f = std::make_shared<Formula>();
        // Depth 0 forces an atom, which ends the recursion; deeper levels may also draw one early.
        const int kind = depth == 0 ? 0 : uniform(0, 5);
        f->kind = static_cast<Formula::Kind>(kind);
        if (kind == Formula::atom) {
            f->atomIndex = uniform(0, 2);
            return {f, atoms.atom[f->atomIndex]};
        }
        // The left operand is drawn in its own statement before the right one. As arguments of a
        // single call their order would be unspecified, and the seed would no longer fix the
        // formulas.
        auto [l, left] = formula(depth - 1);
        f->l = l;
        if (kind == Formula::next)
            return {f, std::make_shared<MitlNext>(left)};
        auto [r, right] = formula(depth - 1);
        f->r = r;
        switch (kind) {
        case Formula::conj: return {f, std::make_shared<MitlConj>(left, right)};
        case Formula::disj: return {f, std::make_shared<MitlDisj>(left, right)};
        default: break;
        }
        f->a = uniform(0, 5);
        // Drawing b from a upwards keeps the window from being empty; a single point such as [3,3]
        // is possible.
        f->b = uniform(static_cast<int>(f->a), 5);
        if (kind == Formula::until)
            return {f, std::make_shared<MitlUntil>(left, right, f->a, f->b)};
        return {f, std::make_shared<MitlRelease>(left, right, f->a, f->b)};
    }

    std::vector<Observation> run()
    {
        // Delays that meet window ends exactly, and zero delays (a state
        // observed after its transition and again before its delay).
        static const double delays[] = {0, 0, 0.5, 1, 1.5, 2, 2.5, 3, 4, 6};
        std::vector<Observation> obs(static_cast<size_t>(uniform(1, 7)));
        for (Observation& o : obs) {
            for (bool& v : o.value)
                v = uniform(0, 1) == 1;
            o.delay = delays[uniform(0, 9)];
        }
        // Overwrites the drawn delay, so the last state lasts forever and windows still pending
        // there close within its delay.
        obs.back().delay = infinity;
        return obs;
    }
};

TEST(MitlRewriting, DecidesWhatTheObservationPointsGive)
{
    Atoms m;
    Generator g{.atoms = m};
    int decidedTrue = 0, decidedFalse = 0, open = 0;
    for (int k = 0; k < 30000; ++k) {
        // Depths 1 to 4 are requested.
        auto [oracle, formula] = g.formula(g.uniform(1, 4));
        const std::vector<Observation> run = g.run();
        // Rewrite observation after observation, as a run monitor does; a
        // formula still open when the run ends is not satisfied.
        MitlPtr current = formula;
        for (const Observation& o : run) {
            m.set(o.value[0], o.value[1], o.value[2]);
            // Each residual is the input of the next step, with the delay that leads to the next
            // observation.
            current = m.alterator.alter(current, m.state, o.delay);
            // Once the formula is a constant, later observations cannot change the verdict.
            if (current->isTrue() || current->isFalse())
                break;
        }
        const bool rewritten = current->isTrue();
        (current->isTrue() ? decidedTrue : current->isFalse() ? decidedFalse : open)++;
        const bool expected = holds(*oracle, run, 0);
        if (rewritten != expected) {
            std::ostringstream os;
            // Prints the formula as generated, since current has been rewritten by now.
            formula->print(os) << " over";
            for (const Observation& o : run)
                os << " (" << o.value[0] << o.value[1] << o.value[2] << ", " << o.delay << ")";
            ADD_FAILURE() << os.str() << ": rewriting " << rewritten << ", observations " << expected;
            // Stops at the first mismatch, so the outcome counts below may then fail too for lack
            // of cases.
            break;
        }
    }
    // The cases reach every outcome.
    EXPECT_GT(decidedTrue, 1000);
    EXPECT_GT(decidedFalse, 1000);
    // A formula such as X(X p) over a single observation ends as X p: still open, counted as not
    // satisfied, and false for the oracle too.
    EXPECT_GT(open, 100);
}

} // namespace
