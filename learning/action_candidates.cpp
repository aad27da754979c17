/*
 * Turns weighted candidates into a choice and answers the state questions a decision needs.
 * Weights are first made summable by normalize; the sum then steers chooseWeighted, while
 * chooseBest filters through bestCandidates into a caller's scratch list and draws among what is
 * left with the same chooseWeighted. The concrete-state helpers at the end work out clock rates
 * and whether time can pass; they fill a caller's rate vector, so its storage is reused between
 * decisions.
 */
#include "learning/action_candidates.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/random_generator.h"
#include "system/concrete_eval_context.h"
#include "system/concrete_state.h"
#include "system/delay_eval_context.h"
#include "system/edge.h"
#include "system/location.h"
#include "system/process.h"
#include "system/system.h"

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// n must be at least 1, because n - 1 wraps around for 0; both calls below rule that out first.
uint32_t uniformIndex(base::RandomGenerator& random, size_t n)
{
    return random.uniformUpTo(static_cast<uint32_t>(n - 1));
}

// The candidate at which the running total of positive weights, each
// multiplied by scale, first reaches r; the last one when none does.
const ActionCandidate& walk(const ActionCandidates& candidates, double r, double scale)
{
    double total = 0;
    for (const ActionCandidate& c : candidates) {
        if (c.weight > 0)
            total += c.weight * scale;
        if (total >= r)
            return c;
    }
    return candidates.back();
}

} // namespace

// Null finds the waiting candidate. The result points into the list, so it must not be kept across
// changes to it.
const ActionCandidate* ActionCandidates::find(const Edge* e) const noexcept
{
    for (const ActionCandidate& c : list)
        if (c.edge == e)
            return &c;
    return nullptr;
}

// Replaces each weight of -inf, so that the sum is usable: by 0 when exploiting, otherwise by the
// greatest other weight, at least 0. Weights {-inf, 2, 5} become {5, 2, 5} with sum 12, or {0, 2,
// 5} with sum 7 when exploiting. A NaN weight is kept and makes the sum NaN.
double ActionCandidates::normalize(bool exploit) noexcept
{
    double fill = 0;
    if (!exploit) {
        if (list.empty())
            return 0;
        for (const ActionCandidate& c : list)
            if (c.weight != -infinity && !std::isnan(c.weight) && c.weight > fill)
                fill = c.weight;
    }
    double sum = 0;
    for (ActionCandidate& c : list) {
        if (c.weight == -infinity)
            c.weight = fill;
        sum += c.weight;
    }
    return sum;
}

// out must be a different list from candidates, as it is cleared before they are read. NaN weights
// are skipped; if nothing remains, out is empty and its value is -inf.
void bestCandidates(const ActionCandidates& candidates, ActionCandidates& out)
{
    out.clear();
    double best = -infinity;
    uint64_t count = 0;
    for (const ActionCandidate& c : candidates) {
        if (std::isnan(c.weight) || c.weight < best)
            continue;
        if (c.weight > best || c.count > count) {
            out.clear();
            out.push_back(c);
        } else if (c.edge == nullptr) {
            // Waiting enters only an empty list and an edge of equal weight drives it out, so
            // waiting is never listed beside an edge; testing the last entry is therefore enough.
            if (!out.empty())
                continue;
            out.push_back(c);
        } else {
            if (!out.empty() && out.back().edge == nullptr)
                out.clear();
            out.push_back(c);
        }
        best = c.weight;
        count = c.count;
    }
    out.value = best;
}

ActionCandidate chooseWeighted(base::RandomGenerator& random, const ActionCandidates& candidates, double sum)
{
    const size_t n = candidates.size();
    if (n == 0)
        return {};
    if (n == 1)
        return candidates[0];
    // Written as a negation so that a NaN sum also lands here, along with zero and negative ones:
    // the draw is then uniform.
    if (!(sum > 0))
        return candidates[uniformIndex(random, n)];
    if (std::isinf(sum)) {
        size_t infinite = 0;
        for (const ActionCandidate& c : candidates)
            infinite += c.weight == infinity;
        if (infinite == 0) {
            // Finite weights whose sum overflowed: the same draw over the
            // weights scaled by 1/n, whose sum is finite.
            const double scale = 1.0 / static_cast<double>(n);
            double scaled = 0;
            for (const ActionCandidate& c : candidates)
                if (c.weight > 0)
                    scaled += c.weight * scale;
            return walk(candidates, random.uniformRealBelow(scaled), scale);
        }
        // Infinite weights outrank all finite ones and cannot be told apart, so one of them is
        // drawn uniformly.
        uint32_t k = uniformIndex(random, infinite);
        for (const ActionCandidate& c : candidates)
            if (c.weight == infinity && k-- == 0)
                return c;
    }
    // With weights {1, 3} the sum is 4: a draw of 0.5 gives the first candidate, 2.5 the second.
    return walk(candidates, random.uniformRealBelow(sum), 1.0);
}

ActionCandidate chooseBest(base::RandomGenerator& random, const ActionCandidates& candidates,
                           ActionCandidates& scratch)
{
    if (candidates.size() == 1)
        return candidates[0];
    bestCandidates(candidates, scratch);
    if (scratch.size() == 1)
        return scratch[0];
    // The best candidates share one weight, so size times value is their sum. An empty scratch
    // gives NaN here, but chooseWeighted returns a default candidate before looking at it.
    return chooseWeighted(random, scratch, static_cast<double>(scratch.size()) * scratch.value);
}

// Maps the edges of one branch group to the group's first edge in process order, so that they can
// be compared by address. Null and edges with group 0 stand for themselves.
const Edge* groupRepresentative(const Edge* e) noexcept
{
    if (e == nullptr || e->getBranchGroup() == 0 || e->getProcess() == nullptr)
        return e;
    for (const auto& other : e->getProcess()->getEdges())
        if (other->getBranchGroup() == e->getBranchGroup())
            return other.get();
    return e;
}

void clockRatesOf(ConcreteState& state, std::vector<double>& rates)
{
    // A clock without a rate assignment in the current locations runs at rate 1.
    rates.assign(state.getClockCount(), 1.0);
    ConcreteEvalContext context(state);
    const size_t n = std::min(state.system->getProcesses().size(), state.locations.size());
    for (size_t p = 0; p < n; ++p) {
        const Location* l = state.getLocation(p);
        if (l == nullptr)
            continue;
        for (const RateAssignment& r : l->getRates()) {
            const auto clock = static_cast<size_t>(r.clock->evaluate(context));
            // NaN marks that no double was produced. It must be set again after the clock
            // expression and before each rate, or a leftover double would replace an integer rate.
            context.doubleResult = std::numeric_limits<double>::quiet_NaN();
            const int32_t value = r.rate->evaluate(context);
            if (clock < rates.size())
                rates[clock] = std::isnan(context.doubleResult) ? value : context.doubleResult;
        }
    }
}

// The rates are filled only when the invariants have to be evaluated; after an early return they
// hold whatever they held before.
bool hasPositiveDelay(ConcreteState& state, std::vector<double>& rates)
{
    if (state.isUrgentOrCommitted())
        return false;
    if (state.hasTrivialInvariants())
        return true;
    clockRatesOf(state, rates);
    DelayEvalContext context(state, rates);
    // The returned values are ignored because the context gathers the outcome over all invariants.
    for (const Location* l : state.locations)
        if (l != nullptr && l->getInvariant())
            l->getInvariant()->evaluate(context);
    return !context.isViolated() && context.getMaxDelay() > 0;
}
