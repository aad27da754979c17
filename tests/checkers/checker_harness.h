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
#include "engine/checker_fixture.h"
#include "engine/job.h"
#include "engine/model_checker.h"
#include "engine/trace_store.h"
#include "model/builders/property_builder.h"
#include "model/typecheck/model_loading.h"
#include "storage/list_tables.h"

namespace checkers_test {

using QueryJob = engine_test::CheckerJob;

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

struct Loaded : engine_test::QueryRunner<HookedChecker> {
    /// The model file tests/models/checkers/<file>, or with text set the
    /// model text itself.
    explicit Loaded(const std::string& file, const VerificationOptions& options = {}, bool text = false)
    {
        engine_test::readModel(document, "checkers", file, text);
        checker = std::make_shared<HookedChecker>(&document, options);
        checker->setStorageFactories(storage::storageFactories());
        checker->setRegistryExtension(checkers::installComponents);
        checker->initialise();
        queries = checker->makePropertyBuilder();
    }
};

} // namespace checkers_test
