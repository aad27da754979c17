// quenz::Strategy: the grid shield, the actions safe to take in each cell
// of a grid game.
//
// For every cell of a Game (strategy/shield/grid_game.h) the shield keeps a
// 64-bit set of allowed actions (bit k: action k of the game's action
// table); an empty set marks an unsafe cell. It is made empty, filled once
// by the synthesis (strategy/shield/grid_synthesis.h) or by a strategy-file
// reader, and read only afterwards. Concrete simulation and statistical
// checking consult it at every step:
//
//  - get_delay_window allows an action only where its cell allows it;
//    waiting is never allowed; edges that are not actions, points outside
//    the grid and unsafe cells restrict nothing. The window is always
//    [0, +inf).
//  - choose_action picks, where some process has at least two controllable
//    edges leaving its current location, an action at random: among the
//    cell's allowed actions that leave a current location, or where the
//    cell is unsafe, outside the grid or allows none of those, among every
//    action leaving a current location whose guards hold; the delay is
//    always 0.
//  - the symbolic operations are refused with Bug "Enforcement strategy
//    does not support this operation. (<operation>)".
//
// The random choice draws from the strategy's own 32-bit Mersenne twister,
// seeded once when it is made: from the platform's random device, so the
// choices differ from run to run, unless the maker gives a seed (tests).
// Single-threaded; one simulation at a time.
//
// The synthesis operations (initialize, markSafeCells, outsideIsSafe,
// synthesize, refine) are in grid_synthesis.cpp; the file operations
// (print, printActionSets, save) and the reader in grid_file.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "strategy/shield/grid_game.h"
#include "strategy/shield/shield.h"

class Expression;

namespace quenz {

class TransitionTable;

class Strategy : public Shield {
public:
    /// A box's safety: true when the predicate holds at every sample point.
    using CellPredicate = std::function<bool(const HyperRectangle&)>;
    /// Called between cells of the long loops; may raise to end the work.
    using BetweenCells = std::function<void()>;

    /// An empty shield over the game (no cells, not converged, leaving
    /// unsafe). predicate: non-zero in a safe state. seed: the engine's seed,
    /// drawn from std::random_device when absent.
    Strategy(std::shared_ptr<Game> game, std::shared_ptr<Expression> predicate, uint8_t outOfBoundsMode,
             std::optional<uint32_t> seed = std::nullopt);
    ~Strategy() override;

    // ---- StrategyInterface ------------------------------------------------

    bool get_delay_window(const ConcreteState& state, const Edge* edge, double& low, double& high) override;
    StrategyChoice choose_action(const ConcreteState& state, double horizon) override;
    /// Writes the grid strategy file (strategy/shield/grid_file.h), ending
    /// with a line break; the text is built whole before any of it reaches
    /// os. std::overflow_error for a grid of more than 32 actions,
    /// std::out_of_range for more than 64.
    void print(std::ostream& os) override;
    StrategyWindow get_next_allowed(const ConcreteState&, const Edge* const*) override { return {}; }

    /// The random choice of choose_action at a decision point (see above);
    /// no edge when no action leaves a current location.
    StrategyChoice pickAction(const ConcreteState& state);

    /// The "id_to_actionset" object of the grid file (grid_file.cpp).
    void printActionSets(std::ostream& os) const;
    /// Writes the grid file to path by replacing the file's contents whole
    /// (base/file_replace.h): the errors of print, or std::system_error
    /// "Failed to write to file \"path\"", leave an existing file as it was.
    void save(const std::filesystem::path& path);

    // ---- Cells ------------------------------------------------------------

    /// Replaces the cells by the 32-bit patterns of the integers.
    void setCells(const std::vector<int32_t>& sets);
    uint64_t cellActions(uint32_t cell) const noexcept { return cells[cell]; }
    void setCellActions(uint32_t cell, uint64_t set) noexcept { cells[cell] = set; }
    void applyCellUpdates(const std::vector<std::pair<uint32_t, uint64_t>>& updates) noexcept;

    // ---- Synthesis (grid_synthesis.cpp) ----------------------------------

    /// markSafeCells with the sampled safety predicate.
    void initialize(const BetweenCells& betweenCells = {});
    /// Decides whether leaving the grid is safe (by the mode), marks every
    /// cell all-actions (safe) or empty, and checks the initial state.
    /// std::out_of_range for more than 64 actions; CannotEvaluateExpression
    /// "$not_satisifed_anywhere\n", "$satisfied_everywhere\n" (nothing to
    /// enforce), "$initial_state_oob\n", "$initial_state_unsafe\n".
    void markSafeCells(const CellPredicate& safe, const BetweenCells& betweenCells = {});
    /// Whether the boxes of the grid's width just above and just below every
    /// axis that is not a location are safe.
    bool outsideIsSafe(const CellPredicate& safe) const;
    /// Samples the transition table into table (as TransitionTable::reserved
    /// made it), refines the cells with it (at most maxIterations sweeps) and
    /// checks the initial state's cell again: "$initial_state_unsafe\n" when
    /// the refinement emptied it.
    void synthesize(int64_t maxIterations, TransitionTable table, const BetweenCells& betweenCells = {});
    /// synthesize with a table reserved here.
    void synthesize(int64_t maxIterations);
    /// Removes, sweep by sweep (each reading the sets as the sweep began),
    /// every action whose successor set holds notEnabled, outOfBounds while
    /// leaving is unsafe, or an unsafe cell, until a sweep changes nothing
    /// (converged) or maxIterations sweeps have been made.
    void refine(const TransitionTable& table, int64_t maxIterations);

    // ---- Fields -----------------------------------------------------------

    bool converged = false;
    bool out_of_bounds_is_safe = false;
    /// "--out-of-bounds": 0 auto, 1 leave safe, 2 leave unsafe, 3 an error.
    uint8_t out_of_bounds_mode;
    std::shared_ptr<Expression> predicate;
    std::vector<uint64_t> cells;
    std::shared_ptr<Game> game;

private:
    std::string refusal(const char* operation) const override;
    // The initial state's cell is safe; the two errors otherwise.
    void checkInitialState() const;
    std::mt19937 engine;
};

} // namespace quenz
