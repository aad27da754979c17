// The synthesis of a grid shield for an enforced safety property.
//
// synthesizeGridStrategy builds the grid game of the property's axes
// (strategy/shield/grid_game.h), marks the cells whose sample points all
// satisfy the property, samples how every action moves the model between
// cells (strategy/shield/grid_sampling.h), and removes actions until every
// remaining one keeps the model inside safe cells:
//
//   1. bounds and cell widths from the axes; the model's initial concrete
//      state as the base of the state mapping; the game (refused when its
//      cells cannot be numbered: "$grid_too_large\n"), its repeat count;
//   2. the shield, and room for the transition table (refused as too large
//      before anything is sampled);
//   3. the marking (Strategy::initialize), the table and the refinement
//      with at most 1000000 sweeps (Strategy::synthesize), which also checks
//      that the initial state's cell stayed safe.
//
// Every failure is an exception and abandons the shield. The work runs on
// the caller's thread; betweenCells, when given, is called before every
// cell of the marking and of the table, and raises to end the work (the
// game checker polls its stop flag there).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "strategy/shield/grid_strategy.h"

class System;
struct VerificationOptions;

namespace quenz {

class EnforceExpressionContainer;

/// The sampling options of the synthesis.
struct SamplingOptions {
    /// "--samples-per-axis": samples along each continuous axis of a box.
    int32_t samplesPerAxis = 3;
    /// "--repeat-samples": simulations per sample point.
    int32_t repeatSamples = 1;
    /// "--out-of-bounds": 0 auto, 1 leaving is safe, 2 unsafe, 3 an error.
    int32_t outOfBounds = 3;
};

/// The synthesized shield (see above). simulation: the options the sampling
/// runs are made with; seed: the shield's random choices (the random device
/// when absent).
std::shared_ptr<Strategy> synthesizeGridStrategy(const EnforceExpressionContainer& container,
                                                 const std::shared_ptr<System>& system,
                                                 const VerificationOptions& simulation, const SamplingOptions& sampling,
                                                 const Strategy::BetweenCells& betweenCells = {},
                                                 std::optional<uint32_t> seed = std::nullopt);

} // namespace quenz
