#pragma once
// The concrete simulation test models, read from tests/models/concrete/
// (or another folder of tests/models/),
// checked, compiled with the hybrid clocks numbered after the others (as
// the model checker compiles a model for simulation) and constructed.

#include <memory>
#include <string>

#include "system/concrete_state.h"
#include "system/system.h"

namespace concrete_test {

struct CompiledModel {
    /// The document and the compiler, alive as long as the system.
    std::shared_ptr<void> keepAlive;
    std::shared_ptr<System> system;

    /// The static process with that name (fails the test when none).
    Process& process(const std::string& name) const;
    /// Its location with that name.
    const Location* location(const std::string& process, const std::string& name) const;
    /// The clock index of the clock with that name.
    uint32_t clock(const std::string& name) const;
    /// The state index of the variable with that name.
    size_t index(const std::string& name) const;
};

/// Reads tests/models/<folder>/<file>. Model errors and compile errors fail
/// the calling test; the model then has no system.
CompiledModel compileModel(const std::string& file, const std::string& folder = "concrete");

} // namespace concrete_test
