#pragma once
// A model checker over a model of tests/models/smc/ with the statistical
// checkers installed, and jobs made from query texts and checked the way the
// server checks them.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/random_generator.h"
#include "engine/checker_fixture.h"
#include "engine/job.h"
#include "engine/model_checker.h"
#include "model/builders/property_builder.h"
#include "model/typecheck/model_loading.h"
#include "smc/components.h"
#include "system/extrapolation_info.h"

namespace smc_test {

/// A job whose progress step may run a hook (a stop request, say).
using StepJob = engine_test::CheckerJob;

struct SmcChecker {
    VRIX::Document document;
    std::shared_ptr<ModelChecker> checker;
    std::shared_ptr<VRIX::PropertyBuilder> queries;

    /// Over tests/models/smc/<file>, or with text set the model text itself.
    explicit SmcChecker(const std::string& file, const VerificationOptions& options = {}, bool text = false)
    {
        engine_test::readModel(document, "smc", file, text);
        checker = std::make_shared<ModelChecker>(&document, options);
        checker->setRegistryExtension(smc::installComponents);
        checker->initialise();
        for (const auto& e : document.errors)
            ADD_FAILURE() << file << ": " << e.message;
        queries = checker->makePropertyBuilder();
    }
    ~SmcChecker() { checker.reset(); }

    std::shared_ptr<StepJob> job(const std::string& query)
    {
        return engine_test::makeJob(*queries, document, query, false);
    }

    /// Checks the query with the seed counter at seed; the job afterwards.
    std::shared_ptr<StepJob> check(const std::string& query, uint32_t seed = 7,
                                   std::function<void(int64_t)> onStep = {})
    {
        auto j = job(query);
        if (!j)
            return j;
        j->onStep = std::move(onStep);
        base::RandomGenerator::setSeedCounter(seed);
        ExtrapolationInfo none;
        checker->checkQuery(none, j);
        return j;
    }

    /// The message of the last document error, or "".
    std::string lastError() const { return document.errors.empty() ? "" : document.errors.back().message; }
};

} // namespace smc_test
