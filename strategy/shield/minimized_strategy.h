// quenz::MinimizedStrategy: the decision-tree shield, a shield stored as a
// binary decision tree over the axes of a state mapping.
//
// Each leaf holds the 64-bit set of actions (bit k: action k of the model's
// action table, strategy/shield/action_table.h) that are safe where the
// tree leads to it; a fork sends a point to its low child when its bound is
// greater than the point's value on its axis, else (equal, or NaN) to its
// high child. The tree is read from a strategy file of type
// "state->actionset" (strategy/shield/strategy_file.h for the envelope):
//   "tree": a node; a leaf {"action": set}, a fork
//           {"var": axis, "bound": number, "low": node, "high": node}.
// There is no writer of this file type: print is refused.
//
// Concrete simulation consults it at every step, and answers allocate
// nothing (the point and the candidates live in the strategy):
//  - get_delay_window: waiting is never allowed; an edge that is not an
//    action (or any edge, when the table is empty) always is; an action
//    where its leaf holds it. The window is always [0, +inf).
//  - choose_action: where some process has at least two controllable edges
//    leaving its current location, one of the leaf's actions that leave a
//    current location, drawn uniformly with the strategy's own Mersenne
//    twister (seed 5489); no choice where there is none.
//  - constrain_delay, strat_allows, is_zone_stable, print and
//    get_next_allowed raise Bug "Unsupported operation for minimized
//    acontrol strategy: <operation>".
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "strategy/shield/action_table.h"
#include "strategy/shield/grid_game.h"
#include "strategy/shield/shield.h"
#include "strategy/shield/strategy_file.h"

class System;

namespace quenz {

class MinimizedStrategy : public Shield {
public:
    struct INode {
        explicit INode(bool leaf) noexcept : isLeaf(leaf) {}
        virtual ~INode() = default;
        /// The action set of the leaf the point x leads to.
        virtual uint64_t get(const std::vector<double>& x) const noexcept = 0;
        /// Lets a walk down the tree go without a virtual call per level.
        const bool isLeaf;
    };
    struct ForkNode final : INode {
        ForkNode() noexcept : INode(false) {}
        uint64_t get(const std::vector<double>& x) const noexcept override;
        uint64_t var = 0;
        double bound = 0;
        std::unique_ptr<INode> low;
        std::unique_ptr<INode> high;
    };
    struct LeafNode final : INode {
        LeafNode() noexcept : INode(true) {}
        uint64_t get(const std::vector<double>&) const noexcept override { return actions; }
        uint64_t actions = 0;
    };

    /// Forks nest at most this deep below the root.
    static constexpr int maxDepth = 1000;

    /// The shield of a file's document for the model of system, over the
    /// file's mapping. The document must be an object (else the JSON
    /// library's type error 305). std::logic_error "This JSON is not a tree
    /// node." for a node (also a missing "tree", "low" or "high") that is
    /// neither a leaf nor a fork; the library's type errors for members of
    /// the wrong JSON type; "$missing_key\n" naming the member for a "var"
    /// beyond the mapping's axes, a leaf holding an action the model does
    /// not have, a negative number, or nodes nested deeper than maxDepth.
    MinimizedStrategy(const nlohmann::json& document, std::shared_ptr<System> system, StateMapping&& mapping);
    ~MinimizedStrategy() override;

    bool get_delay_window(const ConcreteState& state, const Edge* edge, double& low, double& high) override;
    StrategyChoice choose_action(const ConcreteState& state, double horizon) override;
    void print(std::ostream& os) override;
    StrategyWindow get_next_allowed(const ConcreteState& state, const Edge* const* candidate) override;

    const ActionTable& getActions() const noexcept { return actions; }
    const StateMapping& getMapping() const noexcept { return mapping; }
    /// The action set the tree gives the state.
    uint64_t actionsAt(const ConcreteState& state);

private:
    std::string refusal(const char* operation) const override;
    std::unique_ptr<INode> node(const nlohmann::json& value, int depth) const;

    std::unique_ptr<INode> root;
    std::mt19937 rng{5489};
    StateMapping mapping;
    ActionTable actions;
    std::shared_ptr<System> system;
};

/// The decision-tree shield of a "state->actionset" file for the model of
/// system: the envelope's steps and errors (strategy/shield/strategy_file.h;
/// the state mapping's library errors pass through), then the tree (the
/// constructor's errors), then "$edge_mismatch\n" when "actions" do not
/// describe the model's action table. "type" is not read.
std::shared_ptr<MinimizedStrategy> loadMinimizedStrategy(const std::filesystem::path& path,
                                                         std::shared_ptr<System> system);

} // namespace quenz
