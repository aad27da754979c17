// How the grid shield learns the moves of a model between cells.
//
// From the sample points of a cell (CellSampler) the sampling takes one
// action and lets the model run, with the generator's own random choices,
// until the controller must choose again (LastStateVisitor ends the run
// there); the cell of the state reached is one successor of the cell under
// that action. Decision points are states where time cannot pass (urgent or
// committed locations, an enabled urgent edge); a sample or a reached state
// where it can is an error of the model for the shield.
//
// A successor set holds cell numbers and two markers that sort after every
// cell: outOfBounds (a run left the grid) and notEnabled (the action was not
// enabled at some sample). The TransitionTable holds one set per cell and
// action, stored flat: each set a sorted run of distinct values in one
// array, found through one offset per (cell, action), so repeated samples
// that land in one cell cost nothing and the table costs 4 bytes per value
// plus 8 per set.
//
// The sampling of one synthesis shares one TraceGenerator and its scratch
// states (SamplingRun): a warmed-up step allocates nothing but the growth
// of a set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "concrete/trace_generator.h"
#include "strategy/shield/grid_game.h"
#include "system/concrete_state.h"

namespace quenz {

/// A run left the grid bounds.
constexpr uint32_t outOfBounds = 0xFFFFFFFFu;
/// The action was not enabled at a sample.
constexpr uint32_t notEnabled = 0xFFFFFFFEu;

/// The sample points of a box: along axis i the S_i positions lower + k step
/// (step = width / (S_i - 1)), the last one moved to the next double below
/// it; one sample at the lower bound when S_i = 1. Odometer order, axis 0
/// fastest. A box has at least one axis.
class CellSampler {
public:
    /// std::invalid_argument "Mismatch between dimensionality of hrec(D) and
    /// samples_per_axis (S)." for counts of another length.
    CellSampler(const std::vector<int32_t>& samplesPerAxis, const HyperRectangle& box);

    /// Back to the lower corner.
    void reset();
    /// The points of another box of the same dimension, from its lower
    /// corner; nothing is allocated.
    void reset(const HyperRectangle& other);
    /// The next point; whether the points are exhausted.
    bool next();
    bool done() const noexcept { return index.empty() || index.back() >= samples.back(); }
    size_t dimensions() const noexcept { return box.dimensions(); }
    const std::vector<double>& point() const noexcept { return current; }

private:
    void updatePoint();

    std::vector<double> current;
    HyperRectangle box;
    std::vector<int32_t> samples;
    std::vector<double> step;
    std::vector<int32_t> index;
};

/// The run monitor of a sampling step: the run ends where the moving
/// process offers at least two enabled edge groups with a controllable first
/// edge, and the last state is kept.
class LastStateVisitor {
public:
    bool reset() noexcept
    {
        kept = false;
        return true;
    }
    std::pair<double, bool> maxDelay(const ConcreteState&, const std::vector<double>&, double proposed) const noexcept
    {
        return {proposed, true};
    }
    bool onDelay(const ConcreteState&, double, uint64_t) const noexcept { return true; }
    /// False (stop) at a controller's choice; Bug "Nails are not supported
    /// currently." for a branching group met before the choice is seen.
    bool onEnabledEdges(const ConcreteState& state, const EdgeGroups& groups) const;
    bool onTransition(const ConcreteState&, const Edge* const*) const noexcept { return true; }
    /// Keeps a copy of the state (reusing the kept one's storage).
    void finish(const ConcreteState& state);
    /// std::logic_error "Tried to access last state before visitor has seen
    /// a trace." before a run has finished.
    const ConcreteState& lastState() const;
    ConcreteState& lastState();

private:
    std::unique_ptr<ConcreteState> last;
    bool kept = false;
};

/// The successor sets of every cell and action (see above).
class TransitionTable {
public:
    /// An empty table with room for the sets of cells × actions;
    /// CannotEvaluateExpression "$grid_too_large\n" when that cannot be
    /// reserved.
    static TransitionTable reserved(uint64_t cells, size_t actions);
    TransitionTable() = default;
    explicit TransitionTable(size_t actions) : perCell(actions) {}
    /// A table of the given sets, [cell][action] (for tests).
    explicit TransitionTable(const std::vector<std::vector<std::vector<uint32_t>>>& sets);

    /// Appends the next set (cell by cell, actions in order); set sorted
    /// and distinct.
    void append(std::span<const uint32_t> set);
    size_t actions() const noexcept { return perCell; }
    size_t cellCount() const noexcept { return perCell == 0 ? 0 : (offsets.size() - 1) / perCell; }
    std::span<const uint32_t> successors(uint32_t cell, size_t action) const noexcept
    {
        const size_t k = cell * perCell + action;
        return {values.data() + offsets[k], values.data() + offsets[k + 1]};
    }
    /// Bytes held by the sets and their offsets.
    size_t memory() const noexcept
    {
        return values.capacity() * sizeof(uint32_t) + offsets.capacity() * sizeof(size_t);
    }
    void clear() noexcept
    {
        values.clear();
        offsets.assign(1, 0);
    }

private:
    size_t perCell = 0;
    std::vector<uint32_t> values;
    std::vector<size_t> offsets{0};
};

/// The simulator and scratch states that the sampling steps of one Game
/// share.
struct SamplingRun {
    explicit SamplingRun(Game& game) : generator(*game.system, game.options), sample(game.mapping.getBase()) {}

    TraceGenerator generator;
    ConcreteState sample;
    LastStateVisitor visitor;
    std::vector<double> reached;
    HyperRectangle cell{0};
    std::unique_ptr<CellSampler> sampler;
};

} // namespace quenz
