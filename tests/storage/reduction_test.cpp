// Priorities and symmetry reduction end to end, through the query check.
// On models whose process identities form a scalarset the checker stores
// fewer states with symmetry on, and every E<> and A[] verdict is the one
// without symmetry and the region oracle's.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/checker_fixture.h"
#include "engine/job.h"
#include "engine/model_checker.h"
#include "model/builders/property_builder.h"
#include "model/typecheck/model_loading.h"
#include "region_oracle.h"
#include "storage/list_tables.h"

namespace {

// Keeps the largest "Size" (states stored) the passed/waiting list reported
// while the job ran.
class CountingJob : public engine_test::CheckerJob {
public:
    using CheckerJob::CheckerJob;
    int64_t step() override
    {
        if (telemetry)
            if (auto load = telemetry->read("Size"))
                stored = std::max<int64_t>(stored, *load);
        return CheckerJob::step();
    }

    int64_t stored = 0;
};

struct Model {
    VRIX::Document document;
    std::shared_ptr<ModelChecker> checker;
    std::shared_ptr<VRIX::PropertyBuilder> queries;
    std::ostringstream testLines;

    Model(const std::string& file, const VerificationOptions& options)
    {
        engine_test::readModel(document, "engine", file);
        checker = std::make_shared<ModelChecker>(&document, options);
        checker->setStorageFactories(storage::storageFactories());
        checker->initialise();
        queries = checker->makePropertyBuilder();
    }
    ~Model() { checker.reset(); }

    std::shared_ptr<CountingJob> run(const std::string& query)
    {
        auto job = engine_test::makeJob<CountingJob>(*queries, document, query, true);
        if (!job)
            return nullptr;
        checker->run(job, testLines);
        return job;
    }
};

struct Case {
    const char* file;
    int32_t maxConstant;
    bool oracle; // small enough for the region search
    std::vector<const char*> queries;
};

const char* const fischerQueries[] = {
    "A[] forall (i : id_t) forall (j : id_t) P(i).cs && P(j).cs imply i == j",
    "E<> exists (i : id_t) P(i).cs",
    "E<> exists (i : id_t) exists (j : id_t) i != j && P(i).cs && P(j).wait",
    "E<> exists (i : id_t) exists (j : id_t) i != j && P(i).cs && P(j).cs",
    "A[] forall (i : id_t) P(i).cs imply busy && id == i",
    "E<> exists (i : id_t) P(i).wait && P(i).x > 3",
    "A[] forall (i : id_t) P(i).req imply P(i).x <= 2",
    "A[] forall (i : id_t) not P(i).wait",
};

std::vector<Case> cases()
{
    std::vector<const char*> fischer(std::begin(fischerQueries), std::end(fischerQueries));
    return {
        {"fischer_sym3.xml", 3, true, fischer},
        {"fischer_sym4.xml", 3, true, fischer},
        {"fischer_sym5.xml", 3, false, fischer},
        {"train_gate_sym.xml",
         4,
         true,
         {"A[] forall (i : id_t) forall (j : id_t) Train(i).Cross && Train(j).Cross imply i == j",
          "E<> exists (i : id_t) Train(i).Cross",
          "E<> exists (i : id_t) exists (j : id_t) i != j && Train(i).Appr && Train(j).Appr",
          "A[] forall (i : id_t) Train(i).Cross imply Gate.Occ && onCrossing == i",
          "E<> exists (i : id_t) Train(i).Appr && Train(i).x > 4", "A[] Gate.Free imply not occupied",
          "A[] forall (i : id_t) Train(i).Safe"}},
    };
}

} // namespace

TEST(SymmetryReduction, StoresFewerStatesAndKeepsEveryVerdict)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.file);
        // A diagnostic trace turns symmetry off: the unreduced run.
        VerificationOptions reducedOptions, fullOptions;
        fullOptions.traceKind = 1;
        Model reduced(c.file, reducedOptions), full(c.file, fullOptions);
        int64_t reducedStored = 0, fullStored = 0;
        for (const char* query : c.queries) {
            SCOPED_TRACE(query);
            auto r = reduced.run(query);
            auto f = full.run(query);
            ASSERT_TRUE(r && f);
            EXPECT_TRUE(r->status == 2 || r->status == 3) << r->status;
            EXPECT_EQ(r->status, f->status);
            reducedStored = std::max(reducedStored, r->stored);
            fullStored = std::max(fullStored, f->stored);
            if (c.oracle) {
                const bool always = std::string(query).rfind("A[]", 0) == 0;
                const region_oracle::Result o =
                    region_oracle::reach(*reduced.checker->getSystem(), *r->getProperty(0), c.maxConstant);
                EXPECT_EQ(r->status, o.reached != always ? 2 : 3) << o.states << " regions";
            }
        }
        EXPECT_LT(reducedStored, fullStored);
        std::cout << c.file << ": " << reducedStored << " states stored with symmetry, " << fullStored << " without\n";
    }
}

// Hi outranks Lo: Lo's x >= 7 edge waits until Hi has left A (Hi may go
// from x > 5 on). Channel b outranks a: a is taken only while b's sender
// guard x >= 3 fails.
TEST(Priorities, BlockLowerTransitionsWhereHigherOnesAreEnabled)
{
    const struct {
        const char* query;
        int32_t status;
    } table[] = {
        {"E<> Lo.D && Hi.A", 3},      {"E<> Lo.D", 2},           {"E<> Hi.B && x <= 5", 3}, {"E<> Hi.B && x < 6", 2},
        {"E<> S.SA && x < 3", 2},     {"E<> S.SA && x >= 3", 2}, // taken before 3, time goes on
        {"A[] S.SA imply x >= 0", 2}, {"E<> S.SB && x < 3", 3},
    };
    for (const auto& reduction : {0, 1}) {
        VerificationOptions o;
        o.reduction = static_cast<uint8_t>(reduction);
        Model m("priorities.xml", o);
        for (const auto& c : table) {
            auto j = m.run(c.query);
            ASSERT_TRUE(j);
            EXPECT_EQ(j->status, c.status) << c.query;
        }
    }
}
