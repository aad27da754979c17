// Choosing and executing transitions: the strategy's choice, the enabled edge
// groups of the moving process, the weighted choice among them, the
// receivers of a send, and the executions of the race and of the client.

#include <cmath>
#include <limits>
#include <stdexcept>

#include "concrete/simulation_errors.h"
#include "concrete/trace_generator.h"
#include "system/concrete_eval_context.h"
#include "system/edge.h"
#include "system/location.h"
#include "system/process.h"
#include "system/system.h"

namespace {

std::string labelText(const Edge& e)
{
    const VRIX::expression_t& sync = e.getSyncText();
    if (sync.empty())
        return "tau";
    return sync.str();
}

} // namespace

// Evaluation has two result channels: an int32 return value and ctx.doubleResult. An edge without
// a weight expression counts as 1.0.
double TraceGenerator::branchWeight(const Edge& e, EvaluationContext& ctx)
{
    if (!e.getWeight())
        return 1.0;
    // NaN marks the double channel as unset, so a value left by an earlier evaluation cannot be
    // taken for this one. If it is still NaN afterwards, the integer return value is the weight.
    ctx.doubleResult = std::numeric_limits<double>::quiet_NaN();
    const int32_t value = e.getWeight()->evaluate(ctx);
    return std::isnan(ctx.doubleResult) ? value : ctx.doubleResult;
}

// The strategy names one edge. If that edge belongs to a branchpoint (group other than 0), the
// branch is drawn again by weight among the controllable edges of the same group that leave the
// process's current location, and the strategy's delay is kept.
StrategyChoice TraceGenerator::chooseStrategyTransition(ConcreteState& s, double horizon)
{
    if (!strategy)
        return {};
    const StrategyChoice choice = strategy->choose_action(s, horizon);
    if (choice.edge == nullptr)
        return {};
    const int32_t branch = choice.edge->getBranchGroup();
    if (branch == 0)
        return choice;
    const auto process = static_cast<size_t>(choice.edge->getProcess()->getIndex());
    const Location& L = *s.getLocation(process);
    ConcreteEvalContext ctx(s);
    weights.clear();
    branchEdges.clear();
    double sum = 0;
    for (const auto& e : outgoing(L)) {
        if (!e->isControllable() || e->getBranchGroup() != branch)
            continue;
        const double w = branchWeight(*e, ctx);
        // Zero, negative and NaN weights fail this test, so such a branch can never be drawn. Both
        // lists grow together, which keeps weights[k] the weight of branchEdges[k].
        if (w > 0) {
            weights.push_back(w);
            branchEdges.push_back(e.get());
            sum += w;
        }
    }
    if (!(sum > 0))
        throw NonPositiveSumOfWeights(L.getPosition());
    const double u = random.uniformRealBelow(sum);
    double cumulative = 0;
    // Walks the running total up to the draw. With weights 1 and 3 and u = 2.5, the total 1 falls
    // short and 4 reaches it, so the second branch is returned.
    for (size_t k = 0; k < weights.size(); ++k) {
        cumulative += weights[k];
        if (cumulative >= u)
            return {choice.delay, branchEdges[k]};
    }
    return choice;
}

// Needs chosen to be a real process slot, because -1 would become a huge index in the cast. The
// groups hold pointers to edges that the process owns.
const EdgeGroups& TraceGenerator::collectEnabledEdges(EvaluationContext& ctx)
{
    groups.clear();
    const Location& L = *ctx.getLocation(static_cast<size_t>(chosen));
    int32_t remembered = 0;
    for (const auto& edge : outgoing(L)) {
        const Edge& e = *edge;
        // Controllable edges belong to the strategy when there is one, and pure receivers move
        // only through collectSyncPartners. The integer guard is tested here for every edge, later
        // branches included, while the clock guard is tested only for an edge that opens a group.
        if ((strategy && e.isControllable()) || onlyReceives(e) || !e.satisfiesIntegerGuard(ctx))
            continue;
        const int32_t k = e.getBranchGroup();
        if (k != 0 && k == remembered) {
            // A branchpoint stands or falls with the guards of its first edge.
            if (!groups.empty() && groups.lastEdge()->getBranchGroup() == k)
                groups.appendToLast(&e);
            continue;
        }
        groups.openGroup(&e);
        // The number is remembered even if the clock guard then drops the group. Later branches of
        // k find that the last group is not theirs and are skipped, instead of opening a group of
        // their own. This relies on the branches of one branchpoint following each other in the
        // outgoing order.
        if (k != 0)
            remembered = k;
        if (!e.satisfiesClockGuard(ctx))
            groups.dropLast();
    }
    return groups;
}

const Edge* TraceGenerator::chooseTransition(ConcreteState& s, EvaluationContext& ctx, EdgeGroups& g)
{
    // The race has already given the step to the strategy. Its edge may be absent from g, since
    // collectEnabledEdges leaves out controllable edges.
    if (strategyChoiceTaken)
        return strategyEdge;
    if (g.empty()) {
        if (strategyEdge != nullptr && strategyDelay == 0)
            return strategyEdge;
        throw TimeLockError(*system, s, static_cast<int32_t>(chosen));
    }
    for (;;) {
        // The draw is over groups, not edges: beside one plain edge, a branchpoint with three
        // branches still gets half of the probability.
        const size_t k = random.uniformUnsigned(0, static_cast<uint32_t>(g.size() - 1));
        if (g.groupSize(k) == 1)
            return *g.groupBegin(k);
        weights.clear();
        double sum = 0;
        for (const Edge* const* e = g.groupBegin(k); e != g.groupEnd(k); ++e) {
            // With 0.0 as the first argument, std::max turns a NaN weight into 0 as well. Zero
            // weights stay in the list so that index b matches the edge's place in the group.
            const double w = std::max(0.0, branchWeight(**e, ctx));
            weights.push_back(w);
            sum += w;
        }
        if (!(sum > 0)) {
            const Process& p = *(*g.groupBegin(k))->getProcess();
            throw NonPositiveSumOfWeights(s.getLocation(static_cast<size_t>(p.getIndex()))->getPosition());
        }
        // The upper bound is the next double above sum, so sum itself lies within the range.
        const double u = random.uniformReal(0, std::nextafter(sum, std::numeric_limits<double>::infinity()));
        double cumulative = 0;
        for (size_t b = 0; b < weights.size(); ++b) {
            cumulative += weights[b];
            // The test for zero matters at u = 0: with weights 0 and 2, the first total already
            // satisfies 0 >= 0, yet the second branch must be taken.
            if (weights[b] != 0 && cumulative >= u)
                return g.groupBegin(k)[b];
        }
        // No branch covered the draw, so the whole group goes and another is drawn. Each such pass
        // shrinks g, so the loop ends in a return or in the error.
        g.remove(k);
        if (g.empty())
            throw TimeLockError(*system, s, static_cast<int32_t>(chosen));
    }
}

// A sync value above 0 is a send, below 0 a receive, and 0 stands for no synchronisation. A send
// of 4 looks for receivers whose sync evaluates to -4. All guards are read from s before any
// process moves.
const Edge* const* TraceGenerator::collectSyncPartners(ConcreteState& s, const Edge* edge)
{
    ConcreteEvalContext ctx(s);
    const int32_t v = edge->getSync() ? edge->getSync()->evaluate(ctx) : 0;
    transition.clear();
    transition.push_back(edge);
    if (v > 0) {
        const auto self = static_cast<size_t>(edge->getProcess()->getIndex());
        const size_t n = s.locations.size();
        for (size_t j = 0; j < n; ++j) {
            const Location* L = s.getLocation(j);
            // The location's set of possible sync values rules out whole processes before any of
            // their edges is looked at.
            if (j == self || L == nullptr || !L->getSyncValues().contains(-v))
                continue;
            for (const auto& f : outgoing(*L)) {
                if (!f->getSync() || !f->getSyncValues().contains(-v) || f->getSync()->evaluate(ctx) != -v)
                    continue;
                if (!f->satisfiesIntegerGuard(ctx) || !f->satisfiesClockGuard(ctx))
                    continue;
                // Comparing with the last entry is enough: processes are visited one after another
                // and the sender's own is skipped, so two receivers of one process would be
                // neighbours.
                if (transition.back()->getProcess() == f->getProcess())
                    throw NonDeterministicInputs(f->getSync()->getPosition(), labelText(*f));
                transition.push_back(f.get());
            }
        }
    }
    transition.push_back(nullptr);
    return transition.data();
}

void TraceGenerator::executeTransition(ConcreteState& s, EvaluationContext& ctx, const Edge* const* t)
{
    const size_t n = s.locations.size();
    resizeRecords(n);
    bool shared = false;
    // All targets are entered before the updates run, so the updates and the invariant checks see
    // the new locations. A moved process loses its drawn time, which makes nextStep draw a new
    // one.
    for (const Edge* const* e = t; e != nullptr && *e != nullptr; ++e) {
        shared = shared || (*e)->isWritesNonLocal();
        const auto p = static_cast<size_t>((*e)->getProcess()->getIndex());
        records[p].timeValid = false;
        s.setLocation(p, (*e)->getTarget());
        records[p].committed = (*e)->getTarget()->isCommitted();
    }
    system->applyTransitionUpdates(ctx, t);
    ConcreteEvalContext check(s);
    for (size_t i = 0; i < n; ++i) {
        ProcessRecord& rec = records[i];
        const Location* L = s.getLocation(i);
        if (L == nullptr) {
            if (shared)
                rec.timeValid = false;
            continue;
        }
        Expression* invariant = L->getInvariant().get();
        // A process in a local location whose time is still valid has not moved, and its invariant
        // is not evaluated again. The shared constant invariant is recognised by its address.
        if (!(L->isLocal() && rec.timeValid) && invariant != trueInvariant && invariant->evaluate(check) == 0)
            throw ViolatedInvariantError(L->getInvariant()->getPosition(), std::string(), -1);
        // A non-local update may change what other processes' guards and invariants read, so their
        // drawn times no longer count. Times in local locations survive.
        if (shared && !L->isLocal())
            rec.timeValid = false;
    }
}

// The source location is checked before the guards of each edge. When both guards fail, the clock
// guard is the one reported.
void TraceGenerator::checkChosenTransition(ConcreteState& s, const Edge* const* t)
{
    ConcreteEvalContext ctx(s);
    for (const Edge* const* e = t; e != nullptr && *e != nullptr; ++e) {
        const Edge& edge = **e;
        const Process& p = *edge.getProcess();
        const Location* current = s.getLocation(static_cast<size_t>(p.getIndex()));
        if (current != edge.getSource())
            throw std::logic_error("Tried to move from location not in state for process " + p.getName() +
                                   ". Current location: " + (current != nullptr ? current->getName() : "") +
                                   ", Edge origin location: " + edge.getSource()->getName());
        if (!edge.satisfiesClockGuard(ctx))
            throw CannotEvaluateExpression("Clock guard not satisfied", edge.getClockGuard()->getPosition(),
                                           std::string(), -1);
        if (!edge.satisfiesIntegerGuard(ctx))
            throw CannotEvaluateExpression("Integer guard not satisfied", edge.getIntegerGuard()->getPosition(),
                                           std::string(), -1);
    }
}

// Every edge is checked before anything moves, so a refused guard leaves s as it was. A failed
// invariant is found only after the moves and updates, and s then keeps them.
void TraceGenerator::takeChosenTransition(ConcreteState& s, const Edge* const* t)
{
    if (t == nullptr || *t == nullptr)
        return;
    checkChosenTransition(s, t);
    for (const Edge* const* e = t; *e != nullptr; ++e)
        s.setLocation(static_cast<size_t>((*e)->getProcess()->getIndex()), (*e)->getTarget());
    ConcreteEvalContext ctx(s);
    system->applyTransitionUpdates(ctx, t);
    int32_t failed = -1;
    if (!system->checkInvariants(ctx, &failed)) {
        const Location* L = failed >= 0 ? s.getLocation(static_cast<size_t>(failed)) : nullptr;
        throw CannotEvaluateExpression("Invariant not satisfied",
                                       L != nullptr ? L->getInvariant()->getPosition() : SourcePosition{},
                                       std::string(), -1);
    }
}
