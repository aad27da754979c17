// ActionCandidates: the actions a learned strategy chooses between in one
// state, and the choice among them.
//
// The actions are the controllable edges that may be taken now and,
// possibly, waiting (a candidate without edge). The strategy collects them
// (AbstractLearningStrategy::collectActions), its learner writes a weight
// into each (larger is better, whatever the query's direction), and one is
// chosen: a best one (chooseBest), or one drawn with probability
// proportional to its weight (chooseWeighted). Everything here is
// independent of the learner.
//
// Weights before a lookup are preset to +inf (minimizing strategies) or
// -inf; normalize turns the -inf of actions the learner did not know into
// the weight the choice uses. A +inf preset stays and makes the sum +inf:
// chooseWeighted then draws uniformly among the candidates of infinite
// weight (a draw in [0, +inf) would never end).
//
// Lists are reused from decision to decision: clear keeps the capacity, and
// the operations that make a list write into one the caller owns, so a
// decision allocates nothing once the lists have grown to the state's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class ConcreteState;
class Edge;

namespace base {
class RandomGenerator;
}

/// One choosable action. An all-zero candidate (edge null, delay 0) is also
/// the "no choice" of an empty list.
struct ActionCandidate {
    /// For an edge, the lower end of its allowed delay window (never
    /// positive in a collected candidate); 0 for waiting.
    double delay = 0;
    /// The edge to take; null is waiting.
    const Edge* edge = nullptr;
    /// 1.0 when collected; the learner's opinion afterwards.
    double weight = 0;
    /// Samples behind the weight (written by some learners); the tie-break
    /// of bestCandidates.
    uint64_t count = 0;
    /// The spread of the value behind the weight (written by some learners;
    /// no choice reads it).
    double variance = 0;
    /// Channel number the edge sends on (0 none, and for waiting).
    int32_t channel = 0;
};

class ActionCandidates {
public:
    /// After collection the largest allowed delay (the largest upper end of
    /// the collected edges' windows, at least 0); after bestCandidates the
    /// best weight.
    double value = 0;

    size_t size() const noexcept { return list.size(); }
    bool empty() const noexcept { return list.empty(); }
    ActionCandidate& operator[](size_t k) noexcept { return list[k]; }
    const ActionCandidate& operator[](size_t k) const noexcept { return list[k]; }
    auto begin() noexcept { return list.begin(); }
    auto end() noexcept { return list.end(); }
    auto begin() const noexcept { return list.begin(); }
    auto end() const noexcept { return list.end(); }
    const ActionCandidate& back() const noexcept { return list.back(); }
    void push_back(const ActionCandidate& c) { list.push_back(c); }
    /// No candidates and value 0; the capacity stays.
    void clear() noexcept
    {
        list.clear();
        value = 0;
    }
    /// The first candidate whose edge is e, or null.
    const ActionCandidate* find(const Edge* e) const noexcept;

    /// Fills in the weights no learner knew (still -inf) and returns the sum
    /// of all weights. exploit: -inf becomes 0. Otherwise -inf becomes m, the
    /// largest weight that is neither -inf nor NaN and at least 0 (an empty
    /// list gives 0). +inf is left as it is.
    double normalize(bool exploit) noexcept;

private:
    std::vector<ActionCandidate> list;
};

/// The best candidates into out (cleared first), out.value the best weight
/// (-inf for none). Scanning in order: NaN and lower weights are ignored; a
/// higher weight, or an equal one with a higher count, starts the set anew;
/// on an equal weight and count waiting joins only an empty set and an edge
/// replaces a set of waiting, else joins. So the set never mixes waiting
/// with edges, and an edge that ties with waiting wins.
void bestCandidates(const ActionCandidates& candidates, ActionCandidates& out);

/// One candidate drawn with probability proportional to its weight (sum is
/// the sum of the weights): none gives the all-zero candidate, one gives
/// that one; sum <= 0 or NaN draws a uniform index; an infinite sum draws
/// uniformly among the candidates of weight +inf (all of them when only the
/// sum overflowed); otherwise r is drawn in [0, sum) and the first candidate
/// at which the running total of positive weights reaches r is taken (the
/// last when none does).
ActionCandidate chooseWeighted(base::RandomGenerator& random, const ActionCandidates& candidates, double sum);

/// One candidate of one, or one drawn uniformly among bestCandidates (which
/// go into scratch).
ActionCandidate chooseBest(base::RandomGenerator& random, const ActionCandidates& candidates,
                           ActionCandidates& scratch);

/// The edge that stands for e's action: null stays null, an edge outside a
/// branch point is itself, a branch edge is the first edge of its process
/// in the same branch point (itself when none is found).
const Edge* groupRepresentative(const Edge* e) noexcept;

/// Whether time can pass in the state: false at an urgent or committed
/// location; true when every current invariant is the constant true;
/// otherwise whether the invariants, under the clock rates of the current
/// locations of the static processes (1 for the others), leave a positive
/// delay. rates is the caller's scratch vector.
bool hasPositiveDelay(ConcreteState& state, std::vector<double>& rates);

/// Every clock's rate in the current locations of the static processes:
/// 1.0 by default; a rate that evaluates to an integer sets that integer.
void clockRatesOf(ConcreteState& state, std::vector<double>& rates);
