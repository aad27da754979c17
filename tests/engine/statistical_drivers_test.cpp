// The statistical drivers with a recording checker in place of every
// simulation checker: the keys each hands over, in order, the clean-up when
// the checker fails, and the start state of the jobs that apply one.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbm/bound.h"
#include "engine/component_registry.h"
#include "engine/job.h"
#include "engine/model_checker.h"
#include "engine/pipeline/compound_filter.h"
#include "engine/strategy_interface.h"
#include "model/builders/property_builder.h"
#include "model/typecheck/model_loading.h"
#include "system/concrete_state.h"
#include "system/extrapolation_info.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace {

// The driver creates the checker through a factory and destroys it before the test looks, so the
// observations live in a global that outlasts it. failPut and verdict are the inputs a test may
// set; the other fields are written by RecordingChecker.
struct Record {
    std::vector<std::string> keys;
    std::vector<double> clocks;
    int strategiesSet = 0;
    bool prepared = false;
    bool cleared = false;
    bool destroyed = false;
    bool failPut = false;
    bool verdict = true;
};
Record record;

class RecordingChecker : public pipeline::CompoundFilter<ConcreteState, bool> {
public:
    ~RecordingChecker() override { record.destroyed = true; }
    void prepare() override { record.prepared = true; }
    void clear() override { record.cleared = true; }
    // Keeps the part of the key after its prefix: "verifier:STRATEGY" is recorded as "STRATEGY". A
    // key without a colon is kept whole, because npos + 1 wraps round to 0.
    void set(const char* key, void* value) override
    {
        std::string k = key;
        record.keys.push_back(k.substr(k.find(':') + 1));
        // The value behind this key is a pointer to a shared_ptr, so there are two levels that may
        // be null. The key is recorded in either case, but only a real strategy raises the count.
        if (k == "verifier:STRATEGY" && value != nullptr &&
            *static_cast<std::shared_ptr<StrategyInterface>*>(value) != nullptr)
            ++record.strategiesSet;
    }
    // Copies the clock values before it may throw, so they can be read once the state is gone. On
    // success the verdict goes both to the next filter and back to the caller, so next must be
    // connected by then.
    bool put(ConcreteState* initial) override
    {
        auto c = initial->getClocks();
        record.clocks.assign(c.begin(), c.end());
        if (record.failPut)
            throw std::logic_error("run failed");
        bool v = record.verdict;
        next->put(&v);
        return v;
    }
};

// Puts the same recorder behind six factory names. Which driver ran therefore shows only in the
// keys it sent, not in the type of the checker.
void installRecorders(ComponentRegistry& registry)
{
    for (const char* name : {"proba-checker", "proba-mitl", "proba-e-checker", "proba-compare-checker",
                             "proba-simulator", "rand-simulator"})
        registry.setFactory(name, [](ComponentRegistry*) -> pipeline::Connectable* { return new RecordingChecker; });
}

// The smallest concrete job the drivers accept. A call to fail() surfaces as an exception instead
// of being swallowed.
class DriverJob : public AbstractJob {
public:
    using AbstractJob::AbstractJob;
    void restartProgress() override {}
    int64_t step() override { return 1; }
    void fail(const std::string& message) override { throw std::logic_error(message); }
};

// Loads the two-process model and builds a model checker whose registry is filled by the given
// extension. The checker works on a pointer to document, so document is declared first and
// destroyed last.
struct Drivers {
    VRIX::Document document;
    std::shared_ptr<ModelChecker> checker;
    std::shared_ptr<VRIX::PropertyBuilder> queries;

    explicit Drivers(const VerificationOptions& options = {},
                     ModelChecker::RegistryExtension extension = installRecorders)
    {
        const auto path = std::filesystem::path(KAVREL_TEST_MODELS) / "engine" / "fischer2.xml";
        EXPECT_EQ(VRIX::parse_XML_model_file(path.c_str(), document, true), 0);
        checker = std::make_shared<ModelChecker>(&document, options);
        checker->setRegistryExtension(extension);
        checker->initialise();
        queries = checker->makePropertyBuilder();
        // Cleared last, so each fixture starts with an empty record and the default verdict. A
        // test that wants failPut must set it after building its Drivers, or it is lost here.
        record = Record{};
    }
    // Members would otherwise go in reverse order, with queries first. This drops the fixture's
    // hold on the checker before queries and document are destroyed.
    ~Drivers() { checker.reset(); }

    // Parses one query and wraps the property it added in a job. Unless the list grew by exactly
    // one, the test is marked as failed and null comes back, so callers assert on the result
    // before using it.
    std::shared_ptr<DriverJob> job(const std::string& query)
    {
        const size_t before = queries->get_properties().size();
        queries->parse(query.c_str());
        if (queries->get_properties().size() != before + 1) {
            ADD_FAILURE() << query
                          << ": no property: " << (document.errors.empty() ? "" : document.errors.back().message);
            return nullptr;
        }
        // The job gets its own copy, so a test can change the property's subjections without
        // touching the builder's list.
        VRIX::property_t p = queries->get_properties().back();
        return std::make_shared<DriverJob>(std::move(p));
    }
    /// The job's status after a check; the last error in *error.
    int32_t check(const std::shared_ptr<DriverJob>& j, std::string* error = nullptr)
    {
        // Counting the errors first keeps one left by an earlier query from being reported as this
        // check's error. If none was added, *error becomes empty.
        const size_t errors = document.errors.size();
        ExtrapolationInfo none;
        checker->checkQuery(none, j);
        if (error != nullptr)
            *error = document.errors.size() > errors ? document.errors.back().message : "";
        return j->status;
    }
};

using Keys = std::vector<std::string>;

// Runs each query on a fresh fixture and compares the whole key list, so a missing, extra or
// swapped key fails. The estimation and simulation lists equal the probability list without
// PROBABILITY_BOUND, while the comparison sends neither EXPRESSION nor, without subjections,
// STRATEGY.
TEST(StatisticalDrivers, EachKindHandsItsCheckerTheKeysInOrder)
{
    const Keys probability{"SYSTEM",   "SILENT",   "JOB",        "EXPRESSION",  "PROBABILITY_BOUND",
                           "FEEDBACK", "STRATEGY", "SMCOPTIONS", "OPTIONTRACE", "TELEMETRY"};
    const Keys common{"SYSTEM",   "SILENT",     "JOB",         "EXPRESSION", "FEEDBACK",
                      "STRATEGY", "SMCOPTIONS", "OPTIONTRACE", "TELEMETRY"};
    const struct {
        const char* query;
        Keys keys;
    } cases[] = {
        {"Pr[<=10](<> P1.cs)", probability},
        {"Pr[<=10]([] not P1.cs) >= 0.5", probability},
        {"E[<=10; 5](max: id)", common},
        {"simulate[<=10]{id}", common},
        {"Pr[<=10](<> P1.cs) >= Pr[<=10](<> P2.cs)",
         {"SYSTEM", "SILENT", "JOB", "FEEDBACK", "SMCOPTIONS", "TELEMETRY"}},
    };
    for (const auto& c : cases) {
        Drivers d;
        auto j = d.job(c.query);
        ASSERT_TRUE(j);
        std::string error;
        const int32_t status = d.check(j, &error);
        EXPECT_EQ(error, "") << c.query;
        // In these tests 2 is the status after a run whose checker answered true, and 6 the status
        // after an error.
        EXPECT_EQ(status, 2) << c.query;
        EXPECT_EQ(record.keys, c.keys) << c.query;
        EXPECT_TRUE(record.prepared && record.cleared && record.destroyed) << c.query;
    }
}

// With exploration set to 1, a plain reachability query goes to a recording checker and brings the
// RANDOPTIONS key. A leads-to query on the same fixture parses, but its check ends in an error
// message.
TEST(StatisticalDrivers, RandomizedExplorationRunsItsCheckerOnlyForReachability)
{
    VerificationOptions options;
    options.exploration = 1;
    Drivers d(options);
    auto j = d.job("E<> P1.cs");
    EXPECT_EQ(d.check(j), 2);
    EXPECT_EQ(record.keys, (Keys{"SYSTEM", "SILENT", "JOB", "EXPRESSION", "FEEDBACK", "OPTIONTRACE", "OPTIMALITY",
                                 "RANDOPTIONS", "LIVENESS", "TELEMETRY"}));
    // A witness run leaves no symbolic trace.
    EXPECT_FALSE(j->pathTrace);

    std::string error;
    auto leadsTo = d.job("P1.req --> P1.cs");
    ASSERT_TRUE(leadsTo);
    d.check(leadsTo, &error);
    EXPECT_EQ(error, "Randomized exploration is supported only for A[] and E<> queries.");
}

// The exception thrown inside put() must not escape checkQuery(): it becomes status 6 with its
// text as the document's last error, and the checker is still cleared and deleted.
TEST(StatisticalDrivers, TheCheckerIsClearedAndDestroyedWhenItsRunFails)
{
    Drivers d;
    auto j = d.job("Pr[<=10](<> P1.cs)");
    record.failPut = true;
    std::string error;
    EXPECT_EQ(d.check(j, &error), 6);
    EXPECT_EQ(error, "run failed");
    EXPECT_TRUE(record.cleared);
    EXPECT_TRUE(record.destroyed);
}

// Allows everything and constrains nothing; the comparison test needs only non-null strategies to
// look up by name.
struct StoredStrategy : StrategyInterface {
    bool is_zone_stable() const override { return true; }
    bool strat_allows(SymbolicState&, EdgeVector) override { return true; }
    void constrain_delay(SymbolicState&) override {}
};

// Each subjection names an entry of getStrategies(). Two of them add two STRATEGY keys between
// SMCOPTIONS and TELEMETRY, where a comparison without subjections sends none.
TEST(StatisticalDrivers, AComparisonGetsTheStrategiesItRunsUnderInTheirOrder)
{
    Drivers d;
    d.checker->getStrategies()["first"] = std::make_shared<StoredStrategy>();
    d.checker->getStrategies()["second"] = std::make_shared<StoredStrategy>();
    auto j = d.job("Pr[<=10](<> P1.cs) >= Pr[<=10](<> P2.cs)");
    ASSERT_TRUE(j);
    VRIX::property_t first, second;
    first.name = "first";
    second.name = "second";
    // The subjections hold addresses of locals, so first and second must stay alive until check()
    // returns.
    j->property.subjections = {&second, &first};
    EXPECT_EQ(d.check(j), 2);
    EXPECT_EQ(record.keys,
              (Keys{"SYSTEM", "SILENT", "JOB", "FEEDBACK", "SMCOPTIONS", "STRATEGY", "STRATEGY", "TELEMETRY"}));
    EXPECT_EQ(record.strategiesSet, 2);
}

TEST(StatisticalDrivers, AComparisonUnderAStrategyNeverStoredIsAnError)
{
    Drivers d;
    auto j = d.job("Pr[<=10](<> P1.cs) >= Pr[<=10](<> P2.cs)");
    ASSERT_TRUE(j);
    VRIX::property_t named;
    named.name = "missing";
    j->property.subjections.push_back(&named);
    std::string error;
    EXPECT_EQ(d.check(j, &error), 6);
    // Strategies come from the game checker, which is not there yet.
    EXPECT_EQ(error, "$Property_kind_not_supported_yet");
}

// The empty extension registers no recorder. The queries still parse, so the error comes from the
// check itself, as a message and not as a crash on an absent checker.
TEST(StatisticalDrivers, AKindWhoseCheckerHasNotLandedIsNotSupportedYet)
{
    for (const char* q : {"E[<=10; 5](max: id)", "simulate[<=10]{id}", "Pr[<=10](<> P1.cs) >= Pr[<=10](<> P2.cs)"}) {
        Drivers d({}, [](ComponentRegistry&) {});
        auto j = d.job(q);
        ASSERT_TRUE(j) << q;
        std::string error;
        EXPECT_EQ(d.check(j, &error), 6) << q;
        EXPECT_EQ(error, "$Property_kind_not_supported_yet") << q;
    }
}

// Covers both ways into a concrete run: a simulate query, and reachability under randomized
// exploration.
TEST(StatisticalDrivers, ASimulationStartsAtAValuationInsideTheStartZone)
{
    for (const bool simulate : {true, false}) {
        VerificationOptions options;
        options.exploration = simulate ? 0 : 1;
        Drivers d(options);
        auto j = d.job(simulate ? "simulate[<=10]{id}" : "E<> P1.cs");
        ASSERT_TRUE(j);
        System* system = d.checker->getSystem();
        SymbolicState* s = system->getInitialState();
        // Delaying first lets the clocks grow from their start values; without it the lower bound
        // below would leave an empty zone. Clock 0 is the constant zero, so 0 - x <= -3 reads x >=
        // 3.
        s->zone.delay();
        ASSERT_TRUE(s->zone.constrain(0, 1, dbm::bound_le(-3))); // x of P1 >= 3
        // The job takes ownership of the state here, so the test doesn't recycle it.
        j->startState = OwnedSymbolicState(s);
        EXPECT_EQ(d.check(j), 2);
        ASSERT_GE(record.clocks.size(), 3u);
        EXPECT_EQ(record.clocks[0], 0.0);
        EXPECT_GE(record.clocks[1], 3.0);
        EXPECT_EQ(record.clocks[1], record.clocks[2]); // both clocks delayed together
    }
}

} // namespace
