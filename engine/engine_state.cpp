/*
 * Defines the globals of the current search; for the switches presence alone counts, so
 * KAVREL_DISABLE_SYMMETRY=0 also sets disableSymmetry.
 */
#include "engine/engine_state.h"

#include <cstdlib>

namespace engine {

VerificationOptions currentOptions;
System* currentSystem = nullptr;
Variable* depthVariable = nullptr;
Variable* distanceVariable = nullptr;

bool environmentSwitch(const char* name) noexcept { return std::getenv(name) != nullptr; }

const bool disableSweepLine = environmentSwitch("KAVREL_DISABLE_SWEEPLINE");
const bool disableSymmetry = environmentSwitch("KAVREL_DISABLE_SYMMETRY");

} // namespace engine
