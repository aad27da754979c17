// synthesizeGridStrategy and the synthesis operations of quenz::Strategy.
#include "strategy/shield/grid_synthesis.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "strategy/shield/expression_containers.h"
#include "strategy/shield/grid_sampling.h"
#include "system/concrete_eval_context.h"
#include "system/evaluation_errors.h"
#include "system/expression.h"

namespace quenz {

namespace {

// The action sets are 64-bit.
constexpr size_t maxActions = 64;

[[noreturn]] void modelError(const char* key) { throw CannotEvaluateExpression(key, SourcePosition(), ""); }

} // namespace

// Builds the game from the container's bounds, granularity and state mapping, then marks the safe
// cells and refines them. Errors of any stage pass to the caller, and no strategy is returned
// then.
std::shared_ptr<Strategy> synthesizeGridStrategy(const EnforceExpressionContainer& container,
                                                 const std::shared_ptr<System>& system,
                                                 const VerificationOptions& simulation, const SamplingOptions& sampling,
                                                 const Strategy::BetweenCells& betweenCells,
                                                 std::optional<uint32_t> seed)
{
    // The granularity is derived from the bounds, so both are computed before the bounds are moved
    // into the game.
    HyperRectangle bounds = boundsFromContainer(container, *system);
    std::vector<double> granularity = granularityFromContainer(container, bounds);
    const std::unique_ptr<ConcreteState> initial = makeInitialConcreteState(*system);
    StateMapping mapping(stateValuesFromContainer(container, *system), *initial);
    auto game = std::make_shared<Game>(std::move(bounds), std::move(granularity), system, std::move(mapping),
                                       simulation, sampling.samplesPerAxis, 1);
    game->repeat_samples = sampling.repeatSamples;
    auto strategy =
        std::make_shared<Strategy>(game, container.compiled, static_cast<uint8_t>(sampling.outOfBounds), seed);
    // Reserving first makes a grid that is too large fail before the long marking loop starts.
    TransitionTable table = TransitionTable::reserved(game->cellCount(), game->n_actions);
    // Marking must precede synthesis, because refinement only removes actions from sets that
    // marking filled.
    strategy->initialize(betweenCells);
    strategy->synthesize(1000000, std::move(table), betweenCells);
    return strategy;
}

void Strategy::initialize(const BetweenCells& betweenCells)
{
    // One scratch state is overwritten for each sample of every box, which spares a copy per
    // point.
    ConcreteState scratch(game->mapping.getBase());
    markSafeCells(
        [&](const HyperRectangle& box) {
            CellSampler sampler(game->samples_per_axis, box);
            do {
                game->mapping.stateAt(sampler.point(), scratch);
                ConcreteEvalContext ctx(scratch);
                // A single sample where the predicate is zero makes the whole box unsafe and ends
                // its sampling.
                if (predicate->evaluate(ctx) == 0)
                    return false;
            } while (!sampler.next());
            return true;
        },
        betweenCells);
}

void Strategy::markSafeCells(const CellPredicate& safe, const BetweenCells& betweenCells)
{
    // Settled before the cells are marked, since the check for a shield with nothing to enforce
    // needs it. Modes 2 and 3 both treat leaving as unsafe; they differ in synthesize, where 3
    // raises an error.
    switch (out_of_bounds_mode) {
    case 0: out_of_bounds_is_safe = outsideIsSafe(safe); break;
    case 1: out_of_bounds_is_safe = true; break;
    case 2:
    case 3: out_of_bounds_is_safe = false; break;
    default: break;
    }
    // The real count: n_actions is only its low 8 bits.
    const size_t n = game->actions.size();
    if (n > maxActions) {
        char text[96];
        std::snprintf(text, sizeof text, "%s: __position (which is %zu) >= _Nb (which is %zu)", "bitset::set",
                      maxActions, maxActions);
        throw std::out_of_range(text);
    }
    // Three actions give binary 111. A count of 64 is handled apart because shifting a 64-bit
    // value by 64 is undefined.
    const uint64_t all = n == maxActions ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
    cells.clear();
    cells.reserve(game->cellCount());
    bool anySafe = false;
    bool anyUnsafe = false;
    for (uint64_t c = 0; c < game->cellCount(); ++c) {
        if (betweenCells)
            betweenCells();
        const bool ok = safe(game->cellBox(static_cast<uint32_t>(c)));
        cells.push_back(ok ? all : 0);
        (ok ? anySafe : anyUnsafe) = true;
    }
    if (!anySafe)
        modelError("$not_satisifed_anywhere\n");
    // When every cell is safe but leaving is not, there is still something to enforce, so the work
    // goes on.
    if (!anyUnsafe && out_of_bounds_is_safe)
        modelError("$satisfied_everywhere\n");
    checkInitialState();
}

void Strategy::checkInitialState() const
{
    const std::unique_ptr<ConcreteState> s = makeInitialConcreteState(*game->system);
    const std::vector<double> p = game->mapping.pointOf(*s);
    // The bounds are tested first because cellIndex is meant for points inside the grid.
    if (!game->bounds.contains(p))
        modelError("$initial_state_oob\n");
    if (cells[game->cellIndex(p)] == 0)
        modelError("$initial_state_unsafe\n");
}

bool Strategy::outsideIsSafe(const CellPredicate& safe) const
{
    HyperRectangle box(game->bounds.lower, game->bounds.upper);
    for (size_t i = 0; i < box.dimensions(); ++i) {
        if (game->mapping.valueAt(i).type == ValueType::Location)
            continue;
        const double lo = box.lower[i];
        const double hi = box.upper[i];
        const double w = hi - lo;
        // For an axis from 0 to 10 the boxes tried are 10 to 20 and -10 to 0, with the other axes
        // at their full range. The axis is restored afterwards so that the next one starts from
        // the grid's own box.
        box.lower[i] = hi;
        box.upper[i] = hi + w;
        if (!safe(box))
            return false;
        box.lower[i] = lo - w;
        box.upper[i] = lo;
        if (!safe(box))
            return false;
        box.lower[i] = lo;
        box.upper[i] = hi;
    }
    return true;
}

void Strategy::synthesize(int64_t maxIterations, TransitionTable table, const BetweenCells& betweenCells)
{
    // The table is complete before refinement starts, so the sweeps simulate nothing.
    game->transitionTable(out_of_bounds_mode == 3, table, betweenCells);
    refine(table, maxIterations);
    // A shield whose initial cell went unsafe would guard nothing from the
    // start.
    checkInitialState();
}

void Strategy::synthesize(int64_t maxIterations)
{
    synthesize(maxIterations, TransitionTable::reserved(game->cellCount(), game->n_actions));
}

// Unsafety spreads backwards through the table. If cell 0 leads only to cell 1 and cell 1 only to
// unsafe cell 2, the first sweep empties cell 1, the second empties cell 0, and the third finds no
// change and sets converged.
void Strategy::refine(const TransitionTable& table, int64_t maxIterations)
{
    if (maxIterations <= 0)
        return;
    const size_t actions = std::min<size_t>({game->n_actions, table.actions(), maxActions});
    const size_t count = std::min(cells.size(), table.cellCount());
    std::vector<std::pair<uint32_t, uint64_t>> changes;
    for (int64_t sweep = 1;; ++sweep) {
        changes.clear();
        for (size_t c = 0; c < count; ++c) {
            const uint64_t before = cells[c];
            // An empty set can lose nothing more, and no sweep ever adds an action, so the loop
            // must end even without a limit.
            if (before == 0)
                continue;
            uint64_t after = 0;
            for (size_t k = 0; k < actions; ++k) {
                if ((before >> k & 1) == 0)
                    continue;
                bool keep = true;
                // One bad successor is enough to drop the action, whereas an action with an empty
                // successor set is kept.
                for (const uint32_t v : table.successors(static_cast<uint32_t>(c), k)) {
                    if (v == notEnabled || (v == outOfBounds && !out_of_bounds_is_safe) ||
                        (v < cells.size() && cells[v] == 0)) {
                        keep = false;
                        break;
                    }
                }
                if (keep)
                    after |= uint64_t{1} << k;
            }
            // Changes are only collected here; writing them at once would let later cells of the
            // same sweep see them and make the result of a limited run depend on cell order.
            if (after != before)
                changes.emplace_back(static_cast<uint32_t>(c), after);
        }
        if (changes.empty()) {
            converged = true;
            return;
        }
        applyCellUpdates(changes);
        // Stopping at the limit leaves converged as it was, even if the sets happen to be final:
        // in the example above, a limit of 2 ends before the sweep that would confirm it.
        if (sweep == maxIterations)
            return;
    }
}

} // namespace quenz
