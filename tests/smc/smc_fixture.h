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
#include "engine/job.h"
#include "engine/model_checker.h"
#include "model/builders/property_builder.h"
#include "model/typecheck/model_loading.h"
#include "smc/components.h"
#include "system/extrapolation_info.h"

namespace smc_test {

/// A job whose progress step may run a hook (a stop request, say).
class StepJob : public AbstractJob {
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

struct SmcChecker {
    VRIX::Document document;
    std::shared_ptr<ModelChecker> checker;
    std::shared_ptr<VRIX::PropertyBuilder> queries;

    explicit SmcChecker(const std::string& file, const VerificationOptions& options = {})
    {
        const auto path = std::filesystem::path(KAVREL_TEST_MODELS) / "smc" / file;
        if (VRIX::parse_XML_model_file(path.c_str(), document, true) != 0)
            ADD_FAILURE() << file << ": not read";
        for (const auto& e : document.errors)
            ADD_FAILURE() << file << ": " << e.message;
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
        const size_t before = queries->get_properties().size();
        queries->parse(query.c_str());
        if (queries->get_properties().size() != before + 1) {
            ADD_FAILURE() << query << ": no property";
            return nullptr;
        }
        VRIX::property_t p = queries->get_properties().back();
        return std::make_shared<StepJob>(std::move(p));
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
