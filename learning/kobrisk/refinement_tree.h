// RefinementTree: per-action values over a continuous point, refined where
// the values disagree.
//
// The tree starts as one leaf. Every leaf keeps, per action, a value
// estimate updated like a SimpleRegressor entry (a 1/n step capped at
// --qlearning-alpha), and its most recent observations (up to 64: point,
// action, target). A leaf splits on a feature when its observations
// disagree on the order of two actions: it tries the ks, 1/2 and 1 - ks
// quantiles of every feature's recent values as bounds, and splits at the
// one where the order of some two actions flips from one side to the other
// with the most evidence, the smaller of the two sides' t statistics,
// provided that exceeds --split-upper-t, both differences exceed
// --split-lower-t times the actions' spread, and each side has at least
// four observations (two of each action). Leaves check every 8 updates
// once they hold 32 observations. A point goes low when its feature is
// strictly below the bound, high otherwise (equal or NaN). The new leaves
// start from the observations on their side; an action with none on a
// side keeps the parent's estimate there. Depth is bounded (24 levels).
//
// Nodes live in one vector and refer to their children by index, so a copy
// is a plain vector copy and a lookup walks without recursion. An inner
// node keeps the estimates it had when it split: a lookup whose point is
// too short for a split feature on its way answers from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <vector>

#include "learning/kobrisk/simple_regressor.h"
#include "learning/kobrisk/values.h"

namespace kobrisk {

class RefinementTree {
public:
    RefinementTree();

    /// label's value at the point (n values), with the number of its updates
    /// there as count; NaN mean when unknown there.
    qvar_t lookup(label_t label, const double* point, size_t n) const noexcept;
    /// The best finite mean (lowest when minimizing) at the point among the
    /// ascending labels (all when labels is null); NaN when there is none.
    double getBestQ(const double* point, size_t n, bool minimize, const label_t* labels, size_t count) const noexcept;
    /// Folds target into label's estimate at the point, and splits the leaf
    /// when its observations disagree.
    void update(label_t label, const double* point, size_t n, double target, double indifference,
                const propts_t& options);
    /// depth tabs, "{", per action with a number: "\n", depth tabs, "\"", the
    /// number, "\" : " and its value tree, "," between; "\n", depth tabs,
    /// "}" (the brace after depth tabs). A value tree is the leaf's mean (the
    /// string "inf" when the action has none there) or
    /// {"var":f,"bound":b,"low":tree,"high":tree}.
    void print(std::ostream& os, int depth, const ActionNumbers& numbers) const;

    size_t leafCount() const noexcept;
    size_t nodeCount() const noexcept { return nodes.size(); }

private:
    struct Observation {
        label_t label;
        double target;
    };
    struct Node {
        SimpleRegressor values;
        /// Recent observations; points holds n values per observation.
        std::vector<Observation> recent;
        std::vector<double> points;
        size_t next = 0; // where the next observation goes once full
        size_t dimension = 0;
        uint32_t feature = 0;
        double bound = 0;
        int32_t low = -1, high = -1;
        uint32_t depth = 0;
        uint64_t updates = 0;
        bool leaf() const noexcept { return low < 0; }
    };

    size_t leafOf(const double* point, size_t n) const noexcept;
    void trySplit(size_t node, const propts_t& options);
    void printValue(std::ostream& os, size_t node, label_t label) const;

    std::vector<Node> nodes;
};

} // namespace kobrisk
