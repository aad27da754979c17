// Loading a model text into the session with the program's checker: the
// document, whether a checker is kept, the initial-state diagnostics, the
// description the client is sent and the concrete initial state. Fixtures
// in tests/models/server/.
#include "server/session.h"

#include "engine/strategy_interface.h"
#include "server/engine_checker.h"
#include "server/protocol_errors.h"
#include "server/system_description.h"
#include "system/concrete_state.h"
#include "system/system.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string model(const std::string& file)
{
    std::ifstream in(std::filesystem::path(KAVREL_TEST_MODELS) / "server" / file);
    EXPECT_TRUE(in.good()) << file;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string describe(engine_session& s)
{
    std::ostringstream out;
    message_writer writer(out);
    writer.begin_object();
    protocol::write_system(*s.document, s.get_model_checker().getSystem(), writer);
    writer.end_object();
    return out.str();
}

nlohmann::json error_object(const VRIX::error_t& e)
{
    std::ostringstream out;
    message_writer writer(out);
    protocol::write_error(e, writer);
    return nlohmann::json::parse(out.str());
}

class NoStrategy : public StrategyInterface {
public:
    bool is_zone_stable() const override { return true; }
    bool strat_allows(SymbolicState&, EdgeVector) override { return true; }
    void constrain_delay(SymbolicState&) override {}
};

} // namespace

TEST(ModelLoading, DescribesTheLoadedSystem)
{
    engine_session s;
    const VRIX::Document& d = s.load_xml_system(model("loading.xml"));
    ASSERT_TRUE(d.errors.empty()) << d.errors.front().message;
    ASSERT_NE(nullptr, s.model_checker);
    // A search that needs the depth adds "#depth" to the System; the
    // description lists it with the other meta variables.
    s.get_model_checker().getSystem().addDepthVariable();
    EXPECT_EQ("{\"warnings\":[{\"path\":\"/nta/template[1]/location[1]/label[1]\",\"begln\":1,\"begcol\":1,"
              "\"endln\":1,\"endcol\":6,\"msg\":\"$Strict_invariant\",\"ctx\":\"(typechecking)\"}],"
              "\"supportedMethods\":{\"stochastic\":true,\"concrete\":true,\"symbolic\":true},"
              "\"vars\":[\"n\",\"Q1.v\",\"d\",\"#depth\"],"
              "\"clocks\":[\"#t(0)\",\"#time\",\"x\"],"
              "\"procs\":[{\"name\":\"P(0)\",\"templ\":\"P\",\"args\":[{\"par\":\"id\",\"v\":\"0\"}]},"
              "{\"name\":\"P(1)\",\"templ\":\"P\",\"args\":[{\"par\":\"id\",\"v\":\"1\"}]},"
              "{\"name\":\"Q1\",\"templ\":\"Q\",\"args\":[{\"par\":\"r\",\"v\":\"n\"}]}],"
              "\"gantt\":[{\"label\":\"busy\"}]}",
              describe(s));
}

TEST(ModelLoading, DiagnosticsAndWhetherTheCheckerIsKept)
{
    struct Case {
        const char* file;
        bool loaded; // a checker is kept
        std::vector<std::string> errors;
        std::vector<std::string> warnings;
        const char* path; // of the first diagnostic
        const char* context;
    };
    const std::vector<Case> cases = {
        {"syntax_error.xml", false, {"$syntax_error: $unexpected ';'"}, {}, "/nta/declaration", ""},
        // Errors of the compiler, too, leave no checker.
        {"recursion.xml", false, {"$Recursion_is_not_allowed"}, {}, "/nta/declaration", ""},
        {"undefined_initial.xml",
         false,
         {"$The_initial_state_is_undefined"},
         {},
         "/nta/template[1]/location[1]/label[1]",
         "1 && n < 1"},
        // Refused by symbolic evaluation only: a warning, the model loaded.
        {"double_invariant.xml",
         true,
         {},
         {"$The_initial_state_with_invalid_invariant"},
         "/nta/template[1]/location[1]/label[1]",
         "bound"},
    };
    for (const Case& c : cases) {
        engine_session s;
        const VRIX::Document& d = s.load_xml_system(model(c.file));
        EXPECT_EQ(c.loaded, s.model_checker != nullptr) << c.file;
        std::vector<std::string> errors, warnings;
        for (const auto& e : d.errors)
            errors.push_back(e.message);
        for (const auto& w : d.warnings)
            warnings.push_back(w.message);
        EXPECT_EQ(c.errors, errors) << c.file;
        EXPECT_EQ(c.warnings, warnings) << c.file;
        const auto& first = d.errors.empty() ? d.warnings : d.errors;
        ASSERT_FALSE(first.empty()) << c.file;
        const nlohmann::json object = error_object(first.front());
        EXPECT_EQ(c.path, object["path"]) << c.file;
        EXPECT_EQ(c.context, object["ctx"]) << c.file;
        if (!c.loaded) {
            EXPECT_THROW(s.get_concrete_initial_state(), model_not_loaded_error) << c.file;
        }
    }
}

TEST(ModelLoading, ALoadReplacesCheckerBuilderStrategiesAndDocument)
{
    engine_session s;
    s.load_xml_system(model("loading.xml"));
    std::weak_ptr<session_checker> first = s.model_checker;
    ASSERT_FALSE(first.expired());
    const VRIX::Document* first_document = s.document.get();
    s.query_builder = std::make_shared<VRIX::PropertyBuilder>(*s.document, VRIX::property_services_t{});
    s.zone_strategy = std::make_shared<NoStrategy>();
    s.strategy = std::make_shared<NoStrategy>();

    // The same text again: a new checker for a new document.
    s.load_xml_system(model("loading.xml"));
    EXPECT_TRUE(first.expired());
    ASSERT_NE(nullptr, s.model_checker);
    EXPECT_NE(first_document, s.document.get());
    EXPECT_EQ(nullptr, s.query_builder);
    EXPECT_EQ(nullptr, s.zone_strategy);
    EXPECT_EQ(nullptr, s.strategy);
    EXPECT_EQ(model("loading.xml"), s.model_text);

    // A model with errors after it: nothing of the old model is left.
    s.load_xml_system(model("syntax_error.xml"));
    EXPECT_EQ(nullptr, s.model_checker);
    EXPECT_THROW(s.require_model_checker(), model_not_loaded_error);
    // An option change makes no checker for that document either.
    s.set_options("--hashtable-size 20");
    EXPECT_EQ(nullptr, s.model_checker);
}

TEST(ModelLoading, ConcreteInitialState)
{
    engine_session s;
    EXPECT_THROW(s.get_concrete_initial_state(), model_not_loaded_error);
    // Concrete states take the double bound the symbolic trial refused.
    s.load_xml_system(model("double_invariant.xml"));
    ASSERT_NE(nullptr, s.model_checker);
    const std::unique_ptr<ConcreteState> state = s.get_concrete_initial_state();
    ASSERT_NE(nullptr, state);
    ASSERT_EQ(3u, state->getClockCount()); // #t(0), #time, x
    for (double v : state->getClocks())
        EXPECT_EQ(0.0, v);
}

TEST(ModelLoading, OptionsAndStopRequestsReachTheEngineChecker)
{
    engine_session s;
    s.load_xml_system(model("loading.xml"));
    // Any option line turns the switches absent from it off, reuse among
    // them: the first line after start-up rebuilds the checker.
    s.set_options("");
    const auto first = std::dynamic_pointer_cast<engine_checker>(s.model_checker);
    ASSERT_NE(nullptr, first);
    s.set_options("--alpha 0.2");
    EXPECT_EQ(first, s.model_checker);
    EXPECT_EQ(0.2, first->engine().getOptions().alpha);

    // An invalidating option: a checker compiled again for the same document.
    s.set_options("--hashtable-size 20");
    const auto second = std::dynamic_pointer_cast<engine_checker>(s.model_checker);
    EXPECT_NE(first, second);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(20u, second->engine().getOptions().hashSize);
    EXPECT_EQ(3u, second->getSystem().getProcesses().size());

    EXPECT_EQ(nullptr, second->stop_reason());
    second->setStopFlag("Interrupted by the user");
    EXPECT_STREQ("Interrupted by the user", second->stop_reason());
}
