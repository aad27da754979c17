// The models the benchmarks run on: files under tests/models/ (the
// bench's KAVREL_TEST_MODELS), read with the new syntax and checked, so that
// a model that does not load cleanly ends the benchmark with an exception
// rather than a figure measured on nothing.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "compiler/compiler.h"
#include "model/typecheck/model_loading.h"
#include "system/system.h"

namespace bench_support {

/// Reads KAVREL_TEST_MODELS/relative into document; std::runtime_error
/// "<path>: not loaded" when it does not read or leaves errors.
inline void readModel(VRIX::Document& document, const std::string& relative)
{
    const std::string path = std::string(KAVREL_TEST_MODELS) + "/" + relative;
    if (VRIX::parse_XML_model_file(path.c_str(), document, true) != 0 || !document.errors.empty())
        throw std::runtime_error(path + ": not loaded");
}

/// readModel, then a compiler over the document and its system, constructed.
inline void compileModel(VRIX::Document& document, const std::string& relative, std::unique_ptr<Compiler>& compiler,
                         std::shared_ptr<System>& system)
{
    readModel(document, relative);
    compiler = std::make_unique<Compiler>(document);
    system = compiler->compileSystem(0);
    system->construct();
}

} // namespace bench_support
