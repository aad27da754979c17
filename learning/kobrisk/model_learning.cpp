/*
 * Learns a small transition model per action and turns it into values. Each sample first enters
 * the counts and the cost of its action, then every action of that learner is revalued from the
 * successors' current best values. The point-aware learner does the same on an inner model and
 * passes a one-step target to its tree, so bootstrapping goes through the point-free model while
 * lookups go through the tree.
 */
#include "learning/kobrisk/model_learning.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "learning/kobrisk/simple_regressor.h"

namespace kobrisk {

namespace {

double discountOf(const propts_t& options) noexcept
{
    return std::isfinite(options.discount) ? options.discount : 0.0;
}

// V(j): the successor's best value, 0 for the end of a run and for one
// without value.
template <class L, class Value>
double successorValue(const std::vector<L>& learners, size_t j, Value value)
{
    if (j == 0 || j >= learners.size())
        return 0;
    const double v = value(learners[j]);
    return std::isfinite(v) ? v : 0;
}

} // namespace

void SimpleMLearning::record(label_t label, size_t to, double cost)
{
    // Both vectors stay sorted, by label and by successor index, and hold each key once; the
    // searches here and in lookup depend on it.
    auto at = std::lower_bound(actions.begin(), actions.end(), label,
                               [](const Action& a, label_t l) { return a.label < l; });
    if (at == actions.end() || at->label != label)
        at = actions.insert(at, Action{label, {}, {}, 0, 0});
    at->cost += cost;
    ++at->samples;
    auto s = std::lower_bound(at->successors.begin(), at->successors.end(), to,
                              [](const std::pair<size_t, uint64_t>& p, size_t j) { return p.first < j; });
    if (s == at->successors.end() || s->first != to)
        s = at->successors.insert(s, {to, 0});
    ++s->second;
}

template <class ValueOf>
void SimpleMLearning::backup(double discount, ValueOf valueOf)
{
    for (Action& a : actions) {
        // Weights each successor by its count: with mean cost 2, discount 0.5 and 4 samples, of
        // which 1 ended the run and 3 reached a state worth 8, expected is 24 and q is 2 + 0.5 *
        // 24 / 4 = 5. The divisor is at least 1 because record counts a sample for every action it
        // inserts.
        double expected = 0;
        for (const auto& [j, count] : a.successors)
            expected += static_cast<double>(count) * valueOf(j);
        a.q = a.cost.mean + discount * expected / static_cast<double>(a.samples);
    }
}

void SimpleMLearning::addSample(size_t, const double*, const double*, const label_t*, size_t, label_t label,
                                size_t to, double cost, std::vector<SimpleMLearning>& learners, bool minimize,
                                double, const propts_t& options)
{
    record(label, to, cost);
    backup(discountOf(options), [&](size_t j) {
        return successorValue(learners, j, [&](const SimpleMLearning& l) { return l.value(minimize); });
    });
}

qvar_t SimpleMLearning::lookup(label_t label, const double*, size_t) const noexcept
{
    const auto at = std::lower_bound(actions.begin(), actions.end(), label,
                                     [](const Action& a, label_t l) { return a.label < l; });
    if (at == actions.end() || at->label != label)
        return qvar_t::unknown();
    return {at->q, static_cast<double>(at->samples), at->cost.variance};
}

double SimpleMLearning::value(bool minimize) const noexcept
{
    double best = std::numeric_limits<double>::quiet_NaN();
    // NaN marks that nothing is chosen yet, so the first finite q is taken without a comparison.
    for (const Action& a : actions)
        if (std::isfinite(a.q) && (std::isnan(best) || better(a.q, best, minimize)))
            best = a.q;
    return best;
}

void SimpleMLearning::print(std::ostream& os, int depth, const ActionNumbers& numbers,
                            const std::vector<SimpleMLearning>&) const
{
    SimpleRegressor values;
    for (const Action& a : actions)
        values.update(a.label, a.q, 0);
    values.print(os, depth, numbers);
}

void MLearning::addSample(size_t n, const double* fromPoint, const double*, const label_t*, size_t, label_t label,
                          size_t to, double cost, std::vector<MLearning>& learners, bool minimize,
                          double indifference, const propts_t& options)
{
    const double discount = discountOf(options);
    const auto valueOf = [&](size_t j) {
        return successorValue(learners, j, [&](const MLearning& l) { return l.discrete.value(minimize); });
    };
    // The model is updated before the target is formed, so a step that returns to this same state
    // is valued with the refreshed Q.
    discrete.record(label, to, cost);
    discrete.backup(discount, valueOf);
    values.update(label, fromPoint, n, cost + discount * valueOf(to), indifference, options);
}

qvar_t MLearning::lookup(label_t label, const double* point, size_t n) const noexcept
{
    return values.lookup(label, point, n);
}

void MLearning::print(std::ostream& os, int depth, const ActionNumbers& numbers, const std::vector<MLearning>&) const
{
    values.print(os, depth, numbers);
}

} // namespace kobrisk
