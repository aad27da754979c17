/*
 * Answers the simulator's questions from the finished action sets. A state is projected to a grid
 * point, the point to a cell, and the cell's bits select the edges that may be taken. The point
 * and candidate buffers are reused between calls, so one object cannot serve two simulations at
 * once. Cells must be filled before the first query, as lookups index them unchecked.
 */
#include "strategy/shield/grid_strategy.h"

#include <limits>
#include <string>

#include "system/concrete_eval_context.h"
#include "system/edge.h"
#include "system/location.h"
#include "system/process.h"
#include "system/system.h"

namespace quenz {

namespace {

uint32_t seedFromDevice()
{
    std::random_device device("default");
    return device();
}

} // namespace

Strategy::Strategy(std::shared_ptr<Game> g, std::shared_ptr<Expression> safe, uint8_t mode,
                   std::optional<uint32_t> seed) :
    out_of_bounds_mode(mode),
    predicate(std::move(safe)),
    game(std::move(g)),
    engine(seed ? *seed : seedFromDevice())
{
}

Strategy::~Strategy() = default;

std::string Strategy::refusal(const char* operation) const
{
    return std::string("Enforcement strategy does not support this operation. (") + operation + ")";
}

bool Strategy::get_delay_window(const ConcreteState& state, const Edge* edge, double& low, double& high)
{
    low = 0;
    high = std::numeric_limits<double>::infinity();
    if (edge == nullptr)
        return false; // the shield never waits
    if (!game->actions.contains(edge))
        return true;
    game->mapping.pointOf(state, point);
    if (!game->bounds.contains(point))
        return true;
    const uint64_t set = cells[game->cellIndex(point)];
    if (set == 0)
        return true; // an unsafe cell restricts nothing
    // The limit of 64 keeps the shift within the width of the set; a larger shift would be
    // undefined.
    for (size_t k = 0; k < 64 && k < game->actions.size(); ++k)
        if ((set >> k & 1) != 0 && game->actions.get(static_cast<uint8_t>(k)).get() == edge)
            return true;
    return false;
}

StrategyChoice Strategy::choose_action(const ConcreteState& state, double)
{
    return atDecisionPoint(state, *game->system) ? pickAction(state) : StrategyChoice{};
}

StrategyChoice Strategy::pickAction(const ConcreteState& state)
{
    const ActionTable& actions = game->actions;
    // The list still holds the previous call's edges, which would otherwise take part in this
    // draw.
    candidates.clear();
    game->mapping.pointOf(state, point);
    if (game->bounds.contains(point)) {
        const uint64_t set = cells[game->cellIndex(point)];
        for (size_t k = 0; k < 64 && k < actions.size(); ++k) {
            const Edge& e = *actions.get(static_cast<uint8_t>(k));
            if ((set >> k & 1) != 0 && leavesCurrentLocation(state, e))
                candidates.push_back(&e);
        }
    }
    // This covers three cases alike: a point outside the grid, an empty set, and a set whose
    // actions all start elsewhere.
    if (candidates.empty()) {
        // Nothing to enforce here: any action the model can take.
        ConcreteState& s = const_cast<ConcreteState&>(state);
        ConcreteEvalContext ctx(s);
        for (size_t k = 0; k < actions.size(); ++k) {
            const Edge& e = *actions.get(static_cast<uint8_t>(k));
            if (leavesCurrentLocation(state, e) && e.satisfiesIntegerGuard(ctx) && e.satisfiesClockGuard(ctx))
                candidates.push_back(&e);
        }
    }
    return drawCandidate(engine);
}

void Strategy::setCells(const std::vector<int32_t>& sets)
{
    cells.clear();
    cells.reserve(game->cellCount());
    // Going through uint32_t stops sign extension: -1 becomes 0xFFFFFFFF, with the upper 32 bits
    // clear.
    for (const int32_t s : sets)
        cells.push_back(static_cast<uint32_t>(s));
}

void Strategy::applyCellUpdates(const std::vector<std::pair<uint32_t, uint64_t>>& updates) noexcept
{
    for (const auto& [cell, set] : updates)
        cells[cell] = set;
}

} // namespace quenz
