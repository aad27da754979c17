#pragma once
// A model checker over a model of tests/models/engine/, compiled the way
// set-up compiles it, with jobs made from query texts. The job class and the
// model and query helpers serve the checker tests of the other folders too.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "compiler/compiler.h"
#include "engine/engine_state.h"
#include "engine/job.h"
#include "engine/model_checker.h"
#include "model/builders/property_builder.h"
#include "model/typecheck/model_loading.h"
#include "system/system.h"

namespace engine_test {

/// A job whose progress step counts and may run a hook (a stop request,
/// say).
class CheckerJob : public AbstractJob {
public:
    using AbstractJob::AbstractJob;
    void restartProgress() override {}
    int64_t step() override
    {
        ++steps;
        if (onStep)
            onStep(steps);
        return 1;
    }
    void fail(const std::string& message) override { throw std::logic_error(message); }

    std::function<void(int64_t)> onStep;
    int64_t steps = 0;
};

/// Reads tests/models/<folder>/<file>, or with text set the model text
/// itself, into the document. Read and model errors fail the calling test.
inline void readModel(VRIX::Document& document, const std::string& folder, const std::string& file, bool text = false)
{
    int read;
    if (text) {
        read = VRIX::parse_XML_buffer(file.c_str(), document, true);
    } else {
        const auto path = std::filesystem::path(KAVREL_TEST_MODELS) / folder / file;
        read = VRIX::parse_XML_model_file(path.c_str(), document, true);
    }
    if (read != 0)
        ADD_FAILURE() << (text ? "model text" : file) << ": not read";
    for (const auto& e : document.errors)
        ADD_FAILURE() << file << ": " << e.message;
}

/// A job of type Job for the query text, classified by the property
/// builder, or null (failing the calling test) when it gives no property.
/// With errorsFail set, document errors after parsing fail the test too.
template <typename Job = CheckerJob>
std::shared_ptr<Job> makeJob(VRIX::PropertyBuilder& queries, const VRIX::Document& document, const std::string& query,
                             bool errorsFail)
{
    const size_t before = queries.get_properties().size();
    queries.parse(query.c_str());
    if (errorsFail)
        for (const auto& e : document.errors)
            ADD_FAILURE() << query << ": " << e.message;
    if (queries.get_properties().size() != before + 1) {
        ADD_FAILURE() << query << ": no property";
        if (!errorsFail)
            for (const auto& e : document.errors)
                ADD_FAILURE() << e.message;
        return nullptr;
    }
    VRIX::property_t p = queries.get_properties().back();
    return std::make_shared<Job>(std::move(p));
}

/// A document, a checker of type Checker over it (set by the derived
/// constructor) and its property builder, with queries run on jobs. Document
/// errors left before a query are kept as lastError() and cleared, since the
/// builder parses nothing while the document holds errors.
template <typename Checker>
struct QueryRunner {
    VRIX::Document document;
    std::shared_ptr<Checker> checker;
    std::shared_ptr<VRIX::PropertyBuilder> queries;
    std::ostringstream testLines;

    ~QueryRunner() { checker.reset(); }

    std::shared_ptr<CheckerJob> job(const std::string& query)
    {
        if (!document.errors.empty()) {
            lastErrorText = document.errors.back().message;
            document.errors.clear();
        }
        return makeJob(*queries, document, query, false);
    }

    /// The status the query ends with.
    int32_t status(const std::string& query)
    {
        auto j = job(query);
        if (!j)
            return -1;
        checker->run(j, testLines);
        return j->status;
    }

    std::string lastError() const { return document.errors.empty() ? lastErrorText : document.errors.back().message; }

    std::string lastErrorText;
};

/// A ModelChecker whose compilation a test drives: compile() does what
/// set-up's compilation does and makes this checker the one that set up
/// last.
class TestChecker : public ModelChecker {
public:
    using ModelChecker::ModelChecker;

    void compile()
    {
        compiler = std::make_unique<Compiler>(*document);
        system = compiler->compileSystem(0);
        system->construct();
        engine::currentSystem = system.get();
        engine::currentOptions = options;
    }
    void setJob(std::shared_ptr<AbstractJob> j) { job = std::move(j); }
    void setLU(bool allow, bool differences)
    {
        allowLU = allow;
        hasDifferenceConstraints = differences;
    }
    Compiler& getCompiler() { return *compiler; }
    /// What set-up found: whether the model has difference constraints,
    /// and the bounds it started every location's from.
    bool differences() const { return hasDifferenceConstraints; }
    const ExtrapolationInfo& setUpBounds() const { return bounds; }
};

/// The document of a model file and a checker over it (the document goes
/// last). Model errors fail the calling test.
struct LoadedChecker {
    VRIX::Document document;
    std::shared_ptr<TestChecker> checker;
    std::shared_ptr<VRIX::PropertyBuilder> queries;

    explicit LoadedChecker(const std::string& file, const VerificationOptions& options = {})
    {
        readModel(document, "engine", file);
        checker = std::make_shared<TestChecker>(&document, options);
        checker->compile();
        queries = checker->makePropertyBuilder();
    }
    ~LoadedChecker() { checker.reset(); }

    /// A job for the query text, classified by the property builder.
    std::shared_ptr<CheckerJob> job(const std::string& query) { return makeJob(*queries, document, query, true); }
};

} // namespace engine_test
