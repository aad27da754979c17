// MurnModelChecker: the engine's model checker with the game roads.
//
// The server makes one for every loaded model in place of a plain
// ModelChecker (engine/model_checker.h). Every query passes through its
// overrides: the property builder types control queries, strategy
// declarations and subjections (VRIX::MurnPropertyBuilder); prepareJob
// fills the property entries of the game kinds; setup and check register
// the game stages the options call for and run the road of the kind. Every
// other kind goes to the base checker unchanged.
//
// Property entries of a game job: entry 0 the losing condition, entry 1 the
// winning one; for the time-optimal kinds entries 2 and 3 the two
// control_t* parameters (268435455 for an absent first one, 0 for an absent
// second one). In the table F is the job's formula and F.i its operand i:
//
//   14, 18, 20         constant 0, F.0
//   15, 17, 19, 21, 23 not F.0, F.1
//   16, 22             not F.0, constant 0
//   24                 constant 0, F.2.0, F.0, F.1
//   25                 not F.2.0, F.2.1, F.0, F.1
//   26                 constant 0, F.1.0, constant 268435455, F.0
//   27                 not F.1.0, F.1.1, constant 268435455, F.0
//   28                 constant 0, F.0, constant 268435455, constant 0
//   29                 not F.0, F.1, constant 268435455, constant 0
//   30-33              each observation of F.0, then the entries of the
//                      inner formula F.1 as for 14, 15, 16, 17
//   34, 35             the game entries of F.2 (as 15, 14), the bound
//   36, 37             constant 0, F.2, the bound, F.3, F.4 (numbers), F.5,
//                      F.6 (raw), each element of F.5 and F.6 (numbers)
//   38                 F.0 (number), F.1, F.2 (raw), each element of F.1
//                      and of F.2 (numbers)
//   39                 F.0 (number)
//   45                 none: the job's enforcement holds the compiled F.0
//                      and the axes of F.1
//
// A control_t* parameter must not constrain clocks (TypeException
// "$No_clock_constraints_allowed_in_control_t*_expressions").
//
// Roads (check): kinds 14-17 the reachability and safety games, 18 and 19
// the Büchi games, 20-23 the cooperative games, 24-29 the time-optimal
// games, each one run of a game filter (games/murn_filter.h and its
// variants) over the checker's game state set; 38 and 39 the strategy
// files (games/strategy_files.cpp); 30-33 the games under partial
// observation (below); 34-37 the learning queries, a strategy learned by
// simulation (learning/murn_smc.h); 45 the grid shield synthesis
// (strategy/shield/grid_synthesis.h), which answers "$strategy_done\n" and
// keeps the shield as the current strategy.
//
// Partial observation. The solver lives above this folder and is reached
// through the registry's "murn-po-road" (games/po_road.h); without it the
// kinds 30-33 are not supported. A query with more than 32 property entries
// (observations, losing and goal condition: one mask bit each) raises
// LogicError "At most 30 observations are supported". With
// "generate-strategy" other than -1 the run makes a murn::POStrategy
// (getPOStrategy) over the decided observation sets, kept until the next
// check or clear; it is no StrategyInterface and is never filed. The run is
// published like a game run: a stop request ends it with
// InterruptedException.
//
// A game run. The filter's output is a MurnStopSink: the filter puts a null
// item when the game is decided (the time found, by the time-optimal
// filter), and the sink stops the filter. The filter is the running
// component for the length of the run, so a stop request reaches it
// (setStopFlag); a stopped run raises InterruptedException and keeps no
// verdict, strategy or state set. Whatever way the run ends, the running
// component is unset, the filter destroyed and the initial state given back
// to the System's pool.
//
// Strategies. With "generate-strategy" other than -1 a game run builds a
// zone strategy (strategy/zone_strategy.h) and keeps it when the game is
// won; the strategy of a load query is the file's. getStrategy gives only
// what the current check built or loaded, so the engine files a declared
// name only with what this query made; getJobStrategy is the strategy the
// query runs under (the first "under" name; Bug "Strategy '<name>' does not
// exist" for a name no check stored). The run fills the strategy itself;
// afterwards, unless "generate-strategy" is 0, the records of one discrete
// state in the kept set share their federations (prepareForStrategy), so
// that a concrete state's record (findConcrete) answers for the whole
// discrete state.
//
// The game state set survives from one game query of kinds 14-23 to the
// next when "reuse-statespace" is on; a time-optimal query, any other kind
// and clear drop it.
//
// Single-threaded, like the engine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/model_checker.h"
#include "engine/pipeline/compound_filter.h"
#include "engine/pipeline/connectable.h"

class AbstractJob;
class StrategyInterface;
class SymbolicState;

namespace murn {
class MurnStateSet;
class POStrategy;
class Strategy;
} // namespace murn

class MurnModelChecker : public ModelChecker {
public:
    using ModelChecker::ModelChecker;
    ~MurnModelChecker() override;

    /// The base's set-up (with "reuse-statespace" on for its length), the
    /// hidden clock never extrapolated for the time-optimal kinds, then the
    /// back-propagation filters by "statespace-consumption" and the state
    /// set by "state-representation".
    void setup(ExtrapolationInfo bounds, bool allowLU) override;
    /// Drops the state set, the time found, then the base's clear. The
    /// strategy stays.
    void clear() override;
    /// The road of the job's kind (see above); the result of a road handled
    /// here has no trace (-1, -1). Bug for a "priority-order" above 4.
    CheckResult check() override;
    /// A VRIX::MurnPropertyBuilder over the document.
    std::shared_ptr<VRIX::PropertyBuilder> makePropertyBuilder() override;
    /// The entries of the game kinds (see above); the base's for the others.
    void prepareJob(const std::shared_ptr<AbstractJob>& job) override;
    /// What the current check built or loaded; empty when it made nothing.
    std::shared_ptr<StrategyInterface> getStrategy() override;
    /// The strategy of the job's first "under" name, or empty without one.
    std::shared_ptr<StrategyInterface> getJobStrategy(const std::shared_ptr<AbstractJob>& job) override;

    /// The stored strategy of that name; Bug "Strategy '<name>' does not
    /// exist" when no check stored one.
    std::shared_ptr<StrategyInterface> findStrategy(const std::string& name) const;

    /// The time the time-optimal game filter found, -1 for none.
    int32_t getOptimalTime() const noexcept { return optimalTime; }
    /// Set by the stop sink of a game run.
    void setOptimalTime(int32_t time) noexcept { optimalTime = time; }
    /// The strategy of the last partial-observability check, null when it
    /// made none.
    const std::shared_ptr<murn::POStrategy>& getPOStrategy() const noexcept { return poStrategy; }
    /// The game state set, null when there is none.
    const std::shared_ptr<murn::MurnStateSet>& getStateSet() const noexcept { return stateSet; }

    /// Loads the strategy file the job names ("type" "state->regressor";
    /// "grid" and "state->actionset" are not supported yet); on success it
    /// becomes the current strategy. Whether it is non-empty.
    bool loadStrategy(const std::shared_ptr<AbstractJob>& job);
    /// Writes strategy's text to file, replacing it whole. Bug "No strategy
    /// to write to \"<file>\"" without a strategy, std::system_error
    /// "Failed to write to file \"<file>\"" when the file cannot be
    /// written; either way the file is as it was. True.
    bool saveStrategy(const std::string& file, const std::shared_ptr<StrategyInterface>& strategy);

private:
    using GameFilter = pipeline::CompoundFilter<SymbolicState, int>;

    /// One game run of filter (taken over): see above. keep: the state set
    /// may serve the next query; exploreAllowed: "generate-strategy" 2 may
    /// explore every state; buchi: the strategy has no goal test.
    CheckResult runGame(GameFilter* filter, bool keep, bool exploreAllowed, bool buchi);
    /// One run of the partial-observability filter of the job (kinds 30-33).
    CheckResult runPartialObservation();
    /// What a game run holds, given back whichever way the run ends: the
    /// filter (cleared if the run stopped inside it), the initial state, and
    /// after a stop or an error also what the run was building.
    template <class Built>
    struct RunGuard;
    /// A learning query (kinds 34-37): a MurnSMC learns into the strategy
    /// (games/learning_runs.cpp); its statistics are the result text.
    CheckResult runLearning();
    /// The state set, made when there is none (or the one there is was
    /// made for an earlier compilation).
    void makeStateSet();
    /// The shield of a kind 45 job, which becomes the current strategy;
    /// InterruptedException (nothing kept) after a stop request.
    bool synthesizeShield();

    bool testing = false;
    bool safety = false;
    std::shared_ptr<murn::MurnStateSet> stateSet;
    /// The System the state set was made for.
    std::weak_ptr<System> stateSetSystem;
    std::shared_ptr<StrategyInterface> strategy;
    std::shared_ptr<murn::POStrategy> poStrategy;
    /// The current check built or loaded strategy.
    bool strategyIsNew = false;
    int32_t optimalTime = -1;
    int32_t defaultSearch = 0;
    // Handed to the game filter by address for the length of a run.
    bool exploreAllFlag = false;
    bool silentFlag = false;
    bool propagateAllFlag = false;
    bool reuseFlag = false;
    bool pruneFlag = false;
};

/// The sink at the output of a game filter during a game run: an item
/// (the time found, or null when the game is decided) stops the filter; a
/// time is the checker's optimal time.
class MurnStopSink : public pipeline::Sink<int> {
public:
    MurnStopSink(MurnModelChecker* checker, pipeline::Connectable* pipeline) noexcept :
        checker(checker), pipeline(pipeline)
    {
    }
    bool put(int* time) override;

private:
    MurnModelChecker* checker;
    pipeline::Connectable* pipeline;
};
