// SimpleMLearning and MLearning: model-based learners, one per discrete
// state, that learn per action an empirical model (mean cost, and how
// often each successor state followed) and value it by Bellman backups
// with --discount.
//
// The learners of one strategy live in one vector and know their successor
// states by index into it; index 0 stands for the end of a run (value 0).
// A sample updates the model of its action in the learner of its state and
// then backs that learner's values up once from the current values of its
// successors: Q(a) = mean cost(a) + discount × Σ_j p(j | a) × V(j), V(j)
// the best Q of learner j (0 when j is 0, has no value, or lies outside the
// vector), a non-finite discount counting as 0. The trainer feeds a run's
// samples last first, so one pass carries a run's costs back to its start;
// the values are bounded by the backups the samples make.
//
// SimpleMLearning's values do not depend on the point. MLearning adds a
// refinement tree over the point (learning/kobrisk/refinement_tree.h),
// updated with the sampled target cost + discount × V(successor), which
// answers its lookups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <utility>
#include <vector>

#include "learning/kobrisk/refinement_tree.h"
#include "learning/kobrisk/values.h"

namespace kobrisk {

class SimpleMLearning {
public:
    SimpleMLearning() = default;
    SimpleMLearning(const SimpleMLearning&) = default;
    SimpleMLearning& operator=(const SimpleMLearning&) = default;
    virtual ~SimpleMLearning() = default;

    /// Records the sample (label taken at from, successor index to, cost)
    /// and backs this learner's values up from learners.
    void addSample(size_t n, const double* fromPoint, const double* toPoint, const label_t* nextLabels,
                   size_t nextCount, label_t label, size_t to, double cost, std::vector<SimpleMLearning>& learners,
                   bool minimize, double indifference, const propts_t& options);
    /// label's value: mean Q, the samples behind it, the cost variance; NaN
    /// mean when unknown. The point is not read.
    qvar_t lookup(label_t label, const double* point, size_t n) const noexcept;
    /// The best Q (lowest when minimizing); NaN when no action has one.
    double value(bool minimize) const noexcept;
    /// The values as a SimpleRegressor text: "{", "\n" depth tabs "\"n\" : Q"
    /// per numbered action, "\n", depth tabs, "}".
    void print(std::ostream& os, int depth, const ActionNumbers& numbers,
               const std::vector<SimpleMLearning>& learners) const;

    /// Records the sample in the model only.
    void record(label_t label, size_t to, double cost);
    /// Recomputes every action's Q from valueOf(j) for the successors j.
    template <class ValueOf>
    void backup(double discount, ValueOf valueOf);

private:
    struct Action {
        label_t label;
        qvar_t cost;
        /// (successor index, count), by index.
        std::vector<std::pair<size_t, uint64_t>> successors;
        uint64_t samples = 0;
        double q = 0;
    };
    std::vector<Action> actions;
};

class MLearning {
public:
    void addSample(size_t n, const double* fromPoint, const double* toPoint, const label_t* nextLabels,
                   size_t nextCount, label_t label, size_t to, double cost, std::vector<MLearning>& learners,
                   bool minimize, double indifference, const propts_t& options);
    /// The tree's value of label at the point; NaN mean when unknown.
    qvar_t lookup(label_t label, const double* point, size_t n) const noexcept;
    /// The tree's text (RefinementTree::print).
    void print(std::ostream& os, int depth, const ActionNumbers& numbers, const std::vector<MLearning>& learners) const;

    const SimpleMLearning& model() const noexcept { return discrete; }
    const RefinementTree& tree() const noexcept { return values; }

private:
    SimpleMLearning discrete;
    RefinementTree values;
};

} // namespace kobrisk
