// quenz::Shield: what the two shields (the grid shield,
// strategy/shield/grid_strategy.h, and the decision-tree shield,
// strategy/shield/minimized_strategy.h) have in common as strategies.
//
// A shield only restricts which action concrete simulation takes next: it
// never chooses a delay, keeps nothing from run to run and has no goal. It
// has no zone form, so the symbolic operations are refused with Bug, each
// shield with its own message (refusal). The draw among the allowed actions uses buffers
// kept here, so that answering a step allocates nothing once they have grown.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "engine/strategy_interface.h"

namespace quenz {

class Shield : public StrategyInterface {
public:
    void constrain_delay(SymbolicState& state) final;
    bool strat_allows(SymbolicState& state, EdgeVector transition) final;
    bool is_zone_stable() const final;
    double choose_delay(const ConcreteState&) final { return 0; }
    void reset() final {}
    bool is_goal_reached(const ConcreteState&) final { return false; }

protected:
    /// The text of the error for an operation the shield does not support.
    virtual std::string refusal(const char* operation) const = 0;
    /// Raises Bug with the refusal of the operation.
    [[noreturn]] void refuse(const char* operation) const;

    /// One of the candidates, drawn uniformly with engine, taken with no
    /// delay; the empty choice when there is none.
    StrategyChoice drawCandidate(std::mt19937& engine) const;

    /// The state's point on the shield's axes, filled per question.
    std::vector<double> point;
    /// The actions a draw chooses from, filled per question.
    std::vector<const Edge*> candidates;
};

} // namespace quenz
