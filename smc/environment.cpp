/*
 * Sends environment lookups through one replaceable function pointer, with std::getenv used while
 * it is null.
 */
#include "smc/environment.h"

#include <cstdlib>

namespace smc {

namespace {
EnvironmentReader reader = nullptr;
}

const char* environmentValue(const char* name) { return reader != nullptr ? reader(name) : std::getenv(name); }

void setEnvironmentReader(EnvironmentReader r) noexcept { reader = r; }

} // namespace smc
