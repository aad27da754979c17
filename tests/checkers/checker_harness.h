#pragma once
// A model checker over a model of tests/models/checkers/ (or a model text)
// with the storage stages and the property checkers installed, run on jobs
// made from query texts. check() can be replaced by a hook that drives the
// checkers itself, with access to what the checker keeps per query.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "checkers/components.h"
#include "engine/job.h"
#include "engine/model_checker.h"
#include "engine/trace_store.h"
#include "model/builders/property_builder.h"
#include "model/typecheck/model_loading.h"
#include "storage/list_tables.h"

namespace checkers_test {

class QueryJob : public AbstractJob {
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

class HookedChecker : public ModelChecker {
public:
    using ModelChecker::ModelChecker;

    CheckResult check() override { return hook ? hook(*this) : ModelChecker::check(); }

    AbstractJob& currentJob() { return *job; }
    MemoryTraceStore* store() { return traceStore.get(); }
    pipeline::Connectable* head() { return pipelineHead.get(); }
    void setRunning(pipeline::Connectable* c) { runningComponent = c; }

    std::function<CheckResult(HookedChecker&)> hook;
};

struct Loaded {
    VRIX::Document document;
    std::shared_ptr<HookedChecker> checker;
    std::shared_ptr<VRIX::PropertyBuilder> queries;
    std::ostringstream testLines;

    /// The model file tests/models/checkers/<file>, or with text set the
    /// model text itself.
    explicit Loaded(const std::string& file, const VerificationOptions& options = {}, bool text = false)
    {
        int read;
        if (text) {
            read = VRIX::parse_XML_buffer(file.c_str(), document, true);
        } else {
            const auto path = std::filesystem::path(KAVREL_TEST_MODELS) / "checkers" / file;
            read = VRIX::parse_XML_model_file(path.c_str(), document, true);
        }
        if (read != 0)
            ADD_FAILURE() << (text ? "model text" : file) << ": not read";
        for (const auto& e : document.errors)
            ADD_FAILURE() << (text ? file : file) << ": " << e.message;
        checker = std::make_shared<HookedChecker>(&document, options);
        checker->setStorageFactories(storage::storageFactories());
        checker->setRegistryExtension(checkers::installComponents);
        checker->initialise();
        queries = checker->makePropertyBuilder();
    }
    ~Loaded() { checker.reset(); }

    std::shared_ptr<QueryJob> job(const std::string& query)
    {
        if (!document.errors.empty()) {
            lastErrorText = document.errors.back().message;
            document.errors.clear();
        }
        const size_t before = queries->get_properties().size();
        queries->parse(query.c_str());
        if (queries->get_properties().size() != before + 1) {
            ADD_FAILURE() << query << ": no property";
            for (const auto& e : document.errors)
                ADD_FAILURE() << e.message;
            return nullptr;
        }
        VRIX::property_t p = queries->get_properties().back();
        return std::make_shared<QueryJob>(std::move(p));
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

} // namespace checkers_test
