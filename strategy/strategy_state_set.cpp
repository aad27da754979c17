/*
 * Hashes the discrete part of a state; the location bytes are pointers, so a value only means
 * something within the running process and must not be kept beyond it.
 */
#include "strategy/strategy_state_set.h"

#include <xxhash.h>

#include "system/discrete_state.h"

namespace murn {

namespace {

uint32_t fold(XXH64_hash_t h) noexcept { return static_cast<uint32_t>(h) ^ static_cast<uint32_t>(h >> 32); }

} // namespace

uint32_t strategyKeyHash(const DiscreteState& state) noexcept
{
    const uint32_t locations =
        fold(XXH3_64bits_withSeed(state.locations.data(), state.locations.size() * sizeof(state.locations[0]), 0));
    return fold(
        XXH3_64bits_withSeed(state.integers.data(), state.integers.size() * sizeof(state.integers[0]), locations));
}

} // namespace murn
