#pragma once
// RandSimulator: a reachability query (E<> p, or A[] q with the negation of
// q as goal) answered by random walks instead of a symbolic search.
//
// Inside put the checker repeats walks of the randomized explorer from the
// initial state until one reaches the goal, the time budget ("rtimeout",
// whole seconds of wall-clock time, checked after every walk, so a budget
// of 0 still walks once) runs out or a stop request arrives; a walk that
// ends on a broken invariant ends only itself. The depth bound starts at 1
// (16 when the maximum depth is 16 or more) and doubles, up to the maximum,
// whenever the number of walks reaches a multiple of 11. The feedback is
// the explorer's report of its witness walk, or "Timeout reached before any
// results were produced".
//
// Keys (pipeline/keys.h): SYSTEM (System*), SILENT (bool*), JOB
// (AbstractJob*), EXPRESSION (Expression*: the goal), FEEDBACK
// (std::string*), OPTIONTRACE (uint8_t*: 0 no trace, 1 the first witness, 2
// the last witness before the budget ran out), OPTIMALITY (uint8_t*: 1 the
// fastest trace), RANDOPTIONS (const VerificationOptions*), LIVENESS
// (bool*), STOP (anything).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/job.h"
#include "engine/options.h"
#include "engine/pipeline/compound_filter.h"
#include "smc/randomized_explorer.h"
#include "system/concrete_state.h"

namespace smc {

class RandSimulator : public pipeline::CompoundFilter<ConcreteState, bool> {
public:
    /// Seconds on some fixed origin.
    using Clock = std::function<double()>;

    RandSimulator();
    ~RandSimulator() override;

    void set(const char* key, void* value) override;
    bool put(ConcreteState* initial) override;
    int32_t value(int) const noexcept { return 0; }

    /// Replaces the wall clock the time budget is measured on.
    void setClock(Clock c) { clock = std::move(c); }
    /// Walks made by the last put.
    uint64_t getRuns() const noexcept { return runs; }

    /// The first depth bound of a search with the maximum depth given.
    static uint32_t initialDepth(uint32_t maxDepth) noexcept { return maxDepth < 16 ? 1 : 16; }
    /// The depth bound after a failed walk, runs walks made so far.
    static uint32_t nextDepth(uint32_t depth, uint32_t maxDepth, uint64_t runs, bool traceKept,
                              uint8_t optimality) noexcept;

private:
    System* system = nullptr;
    bool silent = true;
    bool stopped = false;
    std::shared_ptr<AbstractJob> job;
    std::shared_ptr<Expression> goal;
    std::string* feedback = nullptr;
    uint8_t traceOption = 0;
    uint8_t optimality = 0;
    bool liveness = false;
    const VerificationOptions* options = nullptr;
    bool hasFilter = false;
    std::shared_ptr<Expression> filter;
    std::unique_ptr<RandomizedExplorer> explorer;
    uint64_t runs = 0;
    Clock clock;
};

} // namespace smc
