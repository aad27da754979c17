// The environment switches the statistical checkers read at every query
// (KAVREL_DUMP_STATE). They go through this accessor so that tests can set
// them without changing the process environment.
#pragma once

namespace smc {

/// The value of the environment variable name, or null when it is not set.
/// Reads the process environment unless a test replaced the reader.
const char* environmentValue(const char* name);

/// Whether the environment variable name is set (to any value).
inline bool environmentHas(const char* name) { return environmentValue(name) != nullptr; }

using EnvironmentReader = const char* (*)(const char* name);
/// Replaces the reader (null: the process environment again).
void setEnvironmentReader(EnvironmentReader reader) noexcept;

} // namespace smc
