#pragma once
// Depth-bounded random walks over concrete states in search of one run that
// reaches a goal (or, in invariance mode, that keeps a predicate until no
// transition remains). A walk repeatedly takes one of the candidate
// transitions of the current state after a delay drawn inside its window;
// the heuristic decides which candidate and where its start state comes
// from:
//   0 uniform among the candidates;
//   1 uniform among the least visited first edges, counts cleared per walk;
//   2 as 1, counts kept across walks;
//   3 as 0, each walk starting from a token (a state an earlier walk reached
//     that differs enough from every other token);
//   4 a delay uniform over the union of the windows, then a candidate
//     possible at it.
// A delay is a window's lower end with probability LB %, its upper end with
// UB %, else uniform inside; the pair moves through a fixed schedule after
// every walk that failed. A walk recorded from a token is recorded from the
// initial state: the token keeps the run that reached it. In a model with priorities a candidate is not
// taken at a delay at which one of higher priority can be taken: it is
// dropped for the step instead, so that every walk is a run of the model.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/random_generator.h"
#include "concrete/concrete_trace.h"
#include "smc/exploration_candidates.h"
#include "smc/run_monitor.h"
#include "system/concrete_state.h"

class System;

namespace smc {

/// The start state of walks under the tokenized heuristic.
struct ExplorationToken {
    std::unique_ptr<ConcreteState> state;
    /// The recorded run from the initial state to state, when the walk that
    /// reached it was recorded; a walk from the token is recorded on from
    /// it. Dropped when the token retires.
    std::unique_ptr<ConcreteTrace> trace;
    /// The walk depth at which the state was reached.
    uint32_t depth = 0;
    /// Walks started from it.
    uint32_t uses = 0;
};

class RandomizedExplorer {
public:
    static constexpr std::array<uint32_t, 11> lowerSchedule{40, 30, 20, 10, 0, 100, 90, 80, 70, 60, 40};
    static constexpr std::array<uint32_t, 11> upperSchedule{60, 70, 80, 90, 100, 0, 10, 20, 30, 40, 40};
    static constexpr size_t maxTokens = 100;
    static constexpr uint32_t tokenInterval = 100;
    static constexpr uint32_t retiringUses = 5;

    RandomizedExplorer(System& system, bool liveness, int32_t heuristic);

    /// A copy of state as a token of depth 0; the owner adds the initial
    /// state before the first walk.
    void addStartState(const ConcreteState& state);
    /// The largest total delay of a walk; 0 switches the bound off.
    void setTimeBound(double t) noexcept { timeBound = t; }
    /// One walk of at most maxDepth transitions (counted from the token's
    /// depth); false when a goal-mode walk ended on a model-sanity failure
    /// (an invariant that failed in a state or after a transition of this
    /// walk; the next walk starts without it).
    bool explore(UnboundedRunMonitor& monitor, uint32_t maxDepth);
    /// The outcome of the last walk.
    bool found() const noexcept { return foundGoal; }
    /// The next row of the schedule, cycling.
    void nextDistribution() noexcept;
    /// Reseeds the generator and the global seed counter.
    void seed(uint32_t value);

    /// lo, hi or a uniform value in between as the current row says; a
    /// window narrower than 1e-9 takes one of its ends.
    double chooseDelay(double lo, double hi);
    /// Heuristic 4: a delay uniform over the union of the windows and a
    /// candidate possible at it (RuntimeException "Precision issues!" when
    /// none is).
    std::pair<size_t, double> chooseSemanticDelay(const CandidateList& candidates);
    /// The differing locations, ordinary clocks, integers, doubles and metas.
    static uint32_t tokenDistance(const ConcreteState& token, const ConcreteState& state, size_t ordinaryClocks);

    uint32_t getLB() const noexcept { return lb; }
    uint32_t getUB() const noexcept { return ub; }
    const std::string& getResultText() const noexcept { return resultText; }
    /// Whether the last walk met a model-sanity failure.
    bool sanityViolated() const noexcept { return sanity; }
    const std::vector<ExplorationToken>& getActiveTokens() const noexcept { return active; }
    const std::vector<ExplorationToken>& getRetiredTokens() const noexcept { return retired; }
    int32_t getNoveltyThreshold() const noexcept { return noveltyThreshold; }

    /// Set by the owner on a stop request; read after every transition.
    bool stopRequested = false;

private:
    bool walk(ConcreteState& state, UnboundedRunMonitor& monitor, uint32_t depth0, uint32_t maxDepth);
    /// Moves the edges' processes and applies the updates; false (and the
    /// sanity flag) when an invariant of a current location then fails.
    bool takeTransition(ConcreteState& state, const ExplorationCandidate& candidate);
    /// state back to the step's start (stepStart, the cache as it was).
    void restoreStep(ConcreteState& state);
    /// Whether the candidate can be taken after delay x from the step's
    /// start; leaves the state at the step's start.
    bool probe(ConcreteState& state, const ExplorationCandidate& candidate, double x);
    /// A delay in [lo, m] after which the candidate's target invariants hold
    /// (rounded up to an integer where that still holds), or -1.
    double searchValidDelay(ConcreteState& state, const ExplorationCandidate& candidate, double lo, double m);
    /// The priorities and windows of the step's candidates, kept while
    /// candidates are dropped (a dropped candidate still outranks).
    void rankCandidates(ConcreteState& state, const CandidateList& candidates);
    /// Whether a candidate of the step of strictly higher priority than
    /// candidate can be taken after delay x too (a margin of the window gap
    /// around its window, so that nothing slips through a sweep's gap).
    bool outranked(const ExplorationCandidate& candidate, double x) const;
    /// After the transition edges, taken after delay, to state; recorder is
    /// the walk's (or null).
    void tokenRule(const ConcreteState& state, const CandidateList& candidates, uint64_t depth, double delay,
                   const Edge* const* edges, AbstractTraceRecorder* recorder);
    bool novel(const ConcreteState& state) const;

    System* system;
    bool sanity = false;
    bool hasRates = false;
    base::RandomGenerator random;
    uint32_t ub = 60;
    uint32_t lb = 40;
    std::unique_ptr<ConcreteState> current;
    std::unique_ptr<ConcreteState> stepStart;
    std::vector<ProcessDelayCache> cacheAtStart;
    bool foundGoal = false;
    bool liveness;
    uint32_t scheduleIndex = 0;
    int32_t heuristic;
    double timeBound = 0;
    uint32_t stepsSinceToken = 0;
    std::string resultText;
    int32_t noveltyThreshold = 0;
    bool thresholdComputed = false;
    std::vector<ExplorationToken> active;
    std::vector<ExplorationToken> retired;
    CandidateCollector collector;
    struct RankedCandidate {
        int32_t channel = 0;
        uint32_t level = 0;
        double lower = 0;
        double upper = 0;
        std::vector<const Edge*> edges;
    };
    std::vector<RankedCandidate> ranked;
    size_t rankedCount = 0;
    std::vector<std::pair<double, double>> windowUnion;
    std::vector<size_t> matching;
};

} // namespace smc
