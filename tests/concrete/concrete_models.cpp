/*
 * Loads a model file for the concrete simulation tests and finds parts of the resulting system by
 * name. Loading reports problems as test failures and hands back a model with a null system. The
 * lookups use that system without checking it, so a test has to make sure it exists first. A name
 * that is not found makes a lookup throw instead of returning null.
 */
#include "concrete_models.h"

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>

#include "compiler/compiler.h"
#include "model/typecheck/model_loading.h"
#include "system/location.h"
#include "system/process.h"

namespace concrete_test {

CompiledModel compileModel(const std::string& file, const std::string& folder)
{
    // Members are destroyed in reverse order, so the compiler goes before the document it was
    // built from.
    struct Compiled {
        VRIX::Document document;
        std::unique_ptr<Compiler> compiler;
    };
    auto compiled = std::make_shared<Compiled>();
    CompiledModel m;
    m.keepAlive = compiled;
    const std::filesystem::path path = std::filesystem::path(KAVREL_TEST_MODELS) / folder / file;
    if (VRIX::parse_XML_model_file(path.c_str(), compiled->document, true) != 0) {
        ADD_FAILURE() << file << ": not read";
        return m;
    }
    for (const auto& e : compiled->document.errors)
        ADD_FAILURE() << file << ": model error: " << e.message;
    if (!compiled->document.errors.empty())
        return m;
    try {
        // A first compilation counts the clocks; the second numbers the
        // hybrid ones down from their total, after the ordinary ones.
        compiled->compiler = std::make_unique<Compiler>(compiled->document);
        const auto first = compiled->compiler->compileSystem(0);
        const auto base = static_cast<int32_t>(first->getClocks().size() + first->getHybridClocks().size());
        compiled->compiler = std::make_unique<Compiler>(compiled->document);
        m.system = compiled->compiler->compileSystem(base);
        m.system->construct();
    } catch (const std::exception& e) {
        ADD_FAILURE() << file << ": " << e.what();
        // construct() can throw after the system was assigned; dropping it lets the caller's null
        // check notice the failure.
        m.system.reset();
    }
    return m;
}

Process& CompiledModel::process(const std::string& name) const
{
    Process* p = system->findProcess(name);
    if (p == nullptr)
        throw std::runtime_error("no process " + name);
    return *p;
}

const Location* CompiledModel::location(const std::string& processName, const std::string& name) const
{
    for (const Location* l : process(processName).getLocations())
        if (l->getName() == name)
            return l;
    throw std::runtime_error("no location " + processName + "." + name);
}

uint32_t CompiledModel::clock(const std::string& name) const
{
    // The cast yields null both when no variable has that name and when the variable is not a
    // clock, so one check covers both.
    const auto* c = dynamic_cast<const ClockVariable*>(system->findVariable(name).get());
    if (c == nullptr)
        throw std::runtime_error("no clock " + name);
    return static_cast<uint32_t>(c->getClockIndex());
}

size_t CompiledModel::index(const std::string& name) const
{
    const auto& v = system->findVariable(name);
    if (!v)
        throw std::runtime_error("no variable " + name);
    return v->getIndex();
}

} // namespace concrete_test
