/*
 * Reads a model text, compiles it, constructs the system and then copies processes, edge lists and
 * named variables into the Network handle. Each stage needs the result of the one before, so a
 * failure is reported through ADD_FAILURE and the handle returned at once. The copying comes last,
 * which is why a handle from a failed call has empty lists.
 */
#include "compiled_network.h"

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <memory>

#include "compiler/compiler.h"
#include "model/typecheck/model_loading.h"

namespace engine_test {

Network compiledNetwork(const std::string& file, const std::string& folder)
{
    // The compiler keeps a reference to the document: both live as long as
    // the network, the compiler going first.
    struct Compiled {
        VRIX::Document document;
        std::unique_ptr<Compiler> compiler;
    };
    auto compiled = std::make_shared<Compiled>();
    Network n(0);
    // Set before the first early return, so a handle from a failed call owns the document and
    // compiler too.
    n.keepAlive = compiled;
    const std::filesystem::path path = std::filesystem::path(KAVREL_TEST_MODELS) / folder / file;
    if (VRIX::parse_XML_model_file(path.c_str(), compiled->document, true) != 0) {
        ADD_FAILURE() << file << ": not read";
        return n;
    }
    for (const auto& e : compiled->document.errors)
        ADD_FAILURE() << file << ": model error: " << e.message;
    if (!compiled->document.errors.empty())
        return n;
    try {
        compiled->compiler = std::make_unique<Compiler>(compiled->document);
        n.system = compiled->compiler->compileSystem(0);
        n.system->construct();
    } catch (const std::exception& e) {
        // A throw from construct() comes after n.system was assigned, so system can be set while
        // processes is empty.
        ADD_FAILURE() << file << ": " << e.what();
        return n;
    }
    for (const auto& p : n.system->getProcesses()) {
        n.processes.push_back(p);
        n.edges.push_back(p->getEdges());
    }
    for (const auto& v : n.system->getVariables()) {
        if (auto i = std::dynamic_pointer_cast<StateVariable>(v))
            n.ints.emplace(i->getName(), i);
        else if (auto c = std::dynamic_pointer_cast<ClockVariable>(v))
            n.clocks.emplace(c->getName(), c);
    }
    return n;
}

} // namespace engine_test
