#pragma once
// The engine test models compiled from their texts: the same handle as the
// networks of engine_models.h, built by the model library and the compiler.

#include <string>

#include "engine_models.h"

namespace engine_test {

/// The model text tests/models/<folder>/<file> read and checked by the model
/// library, compiled and constructed: edges[p] is the edge list of process
/// p of the constructed system, ints and clocks hold the integer and clock
/// variables by name (process locals as "P1.x"). Model errors and compile
/// errors fail the calling test; the result then has no processes.
Network compiledNetwork(const std::string& file, const std::string& folder = "engine");

} // namespace engine_test
