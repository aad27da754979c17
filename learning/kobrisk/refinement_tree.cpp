/*
 * Grows a binary tree over points whose leaves hold per-action estimates. An update descends to
 * one node, folds the target in and, at a leaf, stores the observation in a ring buffer and
 * periodically tests whether a split is justified. A split appends two children to the node vector
 * and turns the leaf into an inner node, so node indices stay valid while references into the
 * vector may not. Lookups, best-value queries and updates share the same descent, and printing
 * walks the structure recursively.
 */
#include "learning/kobrisk/refinement_tree.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <set>
#include <utility>

#include "base/shortest_number.h"

namespace kobrisk {

namespace {

constexpr size_t capacity = 64;
constexpr size_t leastSide = 4;
constexpr uint32_t deepest = 24;

// Count, mean and sum of squared deviations of one action's targets on one side.
struct Moments {
    double n = 0, mean = 0, m2 = 0;
    // Running update that stores no targets: 2 then 4 gives mean 3 and m2 2, so the variance is 2
    // / (2 - 1) = 2. Fewer than two targets report 0.
    void add(double x) noexcept
    {
        n += 1;
        const double d = x - mean;
        mean += d / n;
        m2 += d * (x - mean);
    }
    double variance() const noexcept { return n > 1 ? m2 / (n - 1) : 0; }
};

} // namespace

RefinementTree::RefinementTree() : nodes(1) {}

size_t RefinementTree::leafOf(const double* point, size_t n) const noexcept
{
    size_t k = 0;
    // The feature test comes before the read, so a short point is not indexed past its end; the
    // walk then stops at that inner node.
    while (!nodes[k].leaf() && nodes[k].feature < n)
        k = static_cast<size_t>(point[nodes[k].feature] < nodes[k].bound ? nodes[k].low : nodes[k].high);
    return k;
}

size_t RefinementTree::leafCount() const noexcept
{
    return static_cast<size_t>(std::count_if(nodes.begin(), nodes.end(), [](const Node& n) { return n.leaf(); }));
}

qvar_t RefinementTree::lookup(label_t label, const double* point, size_t n) const noexcept
{
    // The count is the number of updates, which the exploration bonus reads.
    const SimpleRegressor::Entry* e = nodes[leafOf(point, n)].values.find(label);
    if (e == nullptr)
        return qvar_t::unknown();
    return {e->value.mean, static_cast<double>(e->visits), e->value.variance};
}

double RefinementTree::getBestQ(const double* point, size_t n, bool minimize, const label_t* labels,
                                size_t count) const noexcept
{
    return nodes[leafOf(point, n)].values.bestAmong(labels, count, minimize);
}

void RefinementTree::update(label_t label, const double* point, size_t n, double target, double,
                            const propts_t& options)
{
    const size_t k = leafOf(point, n);
    // This reference must not be used after trySplit, which may reallocate nodes.
    Node& leaf = nodes[k];
    leaf.values.update(label, target, options.qlearningAlpha);
    if (!leaf.leaf())
        return; // a point too short for this node's feature
    if (leaf.dimension != n) {
        // Observations of another dimension cannot be compared: start anew.
        leaf.recent.clear();
        leaf.points.clear();
        leaf.next = 0;
        leaf.dimension = n;
    }
    // While the buffer fills, next stays 0, so once it is full slot 0 is the oldest, and each
    // overwrite moves next on to the new oldest.
    if (leaf.recent.size() < capacity) {
        leaf.recent.push_back({label, target});
        leaf.points.insert(leaf.points.end(), point, point + n);
    } else {
        leaf.recent[leaf.next] = {label, target};
        std::copy(point, point + n, leaf.points.begin() + static_cast<ptrdiff_t>(leaf.next * n));
        leaf.next = (leaf.next + 1) % capacity;
    }
    if (++leaf.updates % 8 == 0)
        trySplit(k, options);
}

void RefinementTree::trySplit(size_t k, const propts_t& options)
{
    const Node& leaf = nodes[k];
    const size_t m = leaf.recent.size(), dim = leaf.dimension;
    if (m < capacity / 2 || dim == 0 || leaf.depth >= deepest)
        return;
    std::vector<label_t> labels;
    for (const Observation& o : leaf.recent)
        labels.push_back(o.label);
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());

    // NaN is replaced first because clamp would pass it through, and converting it to an index is
    // undefined.
    const double ks = std::clamp(std::isnan(options.splitKs) ? 0.25 : options.splitKs, 0.0, 1.0);
    double bestScore = options.splitUpperT;
    bool found = false;
    uint32_t bestFeature = 0;
    double bestBound = 0;
    std::vector<double> sorted(m);
    std::vector<Moments> low(labels.size()), high(labels.size()), all(labels.size());
    for (size_t f = 0; f < dim; ++f) {
        for (size_t i = 0; i < m; ++i)
            sorted[i] = leaf.points[i * dim + f];
        std::sort(sorted.begin(), sorted.end());
        for (const double q : {ks, 0.5, 1.0 - ks}) {
            // With m = 32 and ks = 0.25 the indices are 8, 16 and 24. The clamp keeps ks of 0 or 1
            // inside the array and avoids slot 0, the minimum, which would leave nothing strictly
            // below the bound.
            const size_t at = std::clamp(static_cast<size_t>(q * static_cast<double>(m)), size_t{1}, m - 1);
            const double bound = sorted[at];
            if (!std::isfinite(bound))
                continue;
            std::fill(low.begin(), low.end(), Moments{});
            std::fill(high.begin(), high.end(), Moments{});
            std::fill(all.begin(), all.end(), Moments{});
            size_t lowCount = 0;
            for (size_t i = 0; i < m; ++i) {
                const size_t a = static_cast<size_t>(
                    std::lower_bound(labels.begin(), labels.end(), leaf.recent[i].label) - labels.begin());
                const bool goesLow = leaf.points[i * dim + f] < bound;
                lowCount += goesLow;
                (goesLow ? low : high)[a].add(leaf.recent[i].target);
                all[a].add(leaf.recent[i].target);
            }
            // Many equal values can leave the low side short even at a middle quantile, as the
            // comparison is strict.
            if (lowCount < leastSide || m - lowCount < leastSide)
                continue;
            // Two actions whose order flips across the bound, significantly
            // on both sides: the score is the smaller side's t.
            for (size_t a = 0; a < labels.size(); ++a)
                for (size_t b = a + 1; b < labels.size(); ++b) {
                    if (low[a].n < 2 || high[a].n < 2 || low[b].n < 2 || high[b].n < 2)
                        continue;
                    const double dl = low[a].mean - low[b].mean, dh = high[a].mean - high[b].mean;
                    // Low means 2 and 5 with high means 6 and 4 give dl = -3 and dh = 2, a flip;
                    // at spread 4 and splitLowerT 0.1 the smaller gap, 2, exceeds 0.4 and passes
                    // the next test.
                    if (!((dl < 0 && dh > 0) || (dl > 0 && dh < 0)))
                        continue;
                    const double spread = std::sqrt(all[a].variance() + all[b].variance());
                    if (!(std::min(std::abs(dl), std::abs(dh)) > options.splitLowerT * spread))
                        continue;
                    const auto t = [](double d, const Moments& x, const Moments& y) {
                        const double error = std::sqrt(x.variance() / x.n + y.variance() / y.n);
                        // Zero error means both actions had constant targets on this side while
                        // their means differ, so the evidence counts as unlimited.
                        return error > 0 ? std::abs(d) / error : std::numeric_limits<double>::infinity();
                    };
                    const double score = std::min(t(dl, low[a], low[b]), t(dh, high[a], high[b]));
                    // Ties keep the earlier candidate. The second condition lets an infinite score
                    // qualify when splitUpperT is itself infinite.
                    if (score > bestScore || (!found && score == bestScore && std::isinf(score))) {
                        bestScore = score;
                        bestFeature = static_cast<uint32_t>(f);
                        bestBound = bound;
                        found = true;
                    }
                }
        }
    }
    if (!found)
        return;

    // The children, from the parent's estimates with the actions observed
    // on their side learned anew from those observations, oldest first.
    Node lowNode, highNode;
    for (Node* child : {&lowNode, &highNode}) {
        child->values = leaf.values;
        child->dimension = dim;
        child->depth = leaf.depth + 1;
    }
    for (size_t j = 0; j < m; ++j) {
        // A full buffer is read from its oldest slot: with next = 10 the order is 10 to 63, then 0
        // to 9. Each side gets at least 4 of at most 64 observations, so a child holds at most 60
        // and its next can stay 0.
        const size_t i = m < capacity ? j : (leaf.next + j) % capacity;
        Node& child = leaf.points[i * dim + bestFeature] < bestBound ? lowNode : highNode;
        child.recent.push_back(leaf.recent[i]);
        child.points.insert(child.points.end(), leaf.points.begin() + static_cast<ptrdiff_t>(i * dim),
                            leaf.points.begin() + static_cast<ptrdiff_t>((i + 1) * dim));
    }
    for (Node* child : {&lowNode, &highNode}) {
        // All observed labels are erased before any is learned; erasing within the second loop
        // would discard targets just folded in.
        for (const Observation& o : child->recent)
            child->values.erase(o.label);
        for (const Observation& o : child->recent)
            child->values.update(o.label, o.target, options.qlearningAlpha);
    }
    Node& parent = nodes[k];
    parent.feature = bestFeature;
    parent.bound = bestBound;
    // The indices are taken before the appends, low first, to match the push order below. The
    // appends may move the vector and leave leaf and parent dangling, so they come last.
    parent.low = static_cast<int32_t>(nodes.size());
    parent.high = static_cast<int32_t>(nodes.size() + 1);
    parent.recent = {};
    parent.points = {};
    nodes.push_back(std::move(lowNode));
    nodes.push_back(std::move(highNode));
}

// The depth limit in trySplit bounds this recursion.
void RefinementTree::printValue(std::ostream& os, size_t k, label_t label) const
{
    const Node& node = nodes[k];
    if (!node.leaf()) {
        os << "{\"var\":" << node.feature << ",\"bound\":";
        base::writeJsonNumber(os, node.bound);
        os << ",\"low\":";
        printValue(os, static_cast<size_t>(node.low), label);
        os << ",\"high\":";
        printValue(os, static_cast<size_t>(node.high), label);
        os << '}';
        return;
    }
    base::writeValue(os, node.values.lookup(label).mean);
}

void RefinementTree::print(std::ostream& os, int depth, const ActionNumbers& numbers) const
{
    std::set<label_t> labels;
    for (const Node& node : nodes)
        if (node.leaf())
            for (const SimpleRegressor::Entry& e : node.values.entries())
                labels.insert(e.label);
    std::vector<std::pair<uint64_t, label_t>> byNumber;
    // Labels without a number are left out, and sorting by number makes the order independent of
    // the label values.
    for (const label_t label : labels)
        if (const auto at = numbers.find(edgeOf(label)); at != numbers.end())
            byNumber.emplace_back(at->second, label);
    std::sort(byNumber.begin(), byNumber.end());
    tabs(os, depth);
    os << '{';
    for (size_t k = 0; k < byNumber.size(); ++k) {
        os << (k == 0 ? "\n" : ",\n");
        tabs(os, depth);
        os << '"' << byNumber[k].first << "\" : ";
        printValue(os, 0, byNumber[k].second);
    }
    os << '\n';
    tabs(os, depth);
    os << '}';
}

} // namespace kobrisk
