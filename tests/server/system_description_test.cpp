// The system description over a System built in code, the error object, and
// the two exceptions that the request loop turns into positioned error
// replies.
#include "server/system_description.h"

#include "server/protocol_handler.h"
#include "server/model_errors.h"
#include "server/session.h"
#include "system/evaluation_errors.h"
#include "system/system_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each call allocates its own string, so two positions given the same path text do not share one
// pointer.
std::shared_ptr<std::string> path(const char* p) { return std::make_shared<std::string>(p); }

// The two processes of the system fixture with parameters, a double, meta
// variables, a hybrid clock and two Gantt rows.
struct Described : system_test::TwoProcesses {
    // Stands beside the system because the description draws on both: warnings, their positions
    // and the capability flags come from the document, the rest from the system.
    VRIX::Document document;

    // Every addition here shows up in, or is deliberately absent from, the exact text expected by
    // the listing test, so a change here must be matched there.
    Described()
    {
        P->addParameter({"id", "1", false, true}); // const int: listed
        P->addParameter({"r", "g", true, false}); // reference: listed
        P->addParameter({"v", "3", false, false}); // plain value: not listed
        system->addDoubleVariable("d", 0.5, false);
        // A meta integer is still listed under "vars", after the ordinary variables and the
        // double.
        system->addMetaVariable("#depth", 0, 100, 0);
        // The meta bit variable is the counterexample: "mb" appears nowhere in the expected
        // description.
        system->addMetaBitVariable("mb", 0, {true});
        system->addClock("h", 0, false, true);
        system->ganttCharts.push_back({"P busy", 0, {}});
        // The quotes inside the label check that names are escaped when written as JSON strings.
        system->ganttCharts.push_back({"Q \"idle\"", 1, {}});
        document.add_position(0, 0, 1, path("/nta/declaration"));
        document.add_position(10, 0, 2, path("/nta/declaration"));
    }

    std::string describe()
    {
        std::ostringstream out;
        message_writer writer(out);
        // write_system writes bare members, so the enclosing object has to be opened before it and
        // closed after it for the text to be whole JSON.
        writer.begin_object();
        protocol::write_system(document, *system, writer);
        writer.end_object();
        return out.str();
    }
};

} // namespace

TEST(SystemDescription, ListsWarningsMethodsNamesProcessesAndRows)
{
    Described d;
    d.document.add_warning(VRIX::position_t(12, 15), "$Unused_variable", "d");
    // The arguments are not in the order of the reply: true, false, true means symbolic on,
    // stochastic off, concrete on, while the reply lists stochastic, concrete, symbolic.
    d.document.set_capabilities(true, false, true);
    // Comparing the whole text also pins the order of the members and the absence of "v" and "mb".
    EXPECT_EQ("{\"warnings\":[{\"path\":\"/nta/declaration\",\"begln\":2,\"begcol\":3,\"endln\":2,\"endcol\":6,"
              "\"msg\":\"$Unused_variable\",\"ctx\":\"d\"}],"
              "\"supportedMethods\":{\"stochastic\":false,\"concrete\":true,\"symbolic\":true},"
              "\"vars\":[\"g\",\"P.n\",\"d\",\"#depth\"],"
              "\"clocks\":[\"#t(0)\",\"#time\",\"P.x\",\"Q.y\",\"h\"],"
              "\"procs\":[{\"name\":\"P\",\"templ\":\"\",\"args\":[{\"par\":\"id\",\"v\":\"1\"},{\"par\":\"r\",\"v\":"
              "\"g\"}]},"
              "{\"name\":\"Q\",\"templ\":\"\",\"args\":[]}],"
              "\"gantt\":[{\"label\":\"P busy\"},{\"label\":\"Q \\\"idle\\\"\"}]}",
              d.describe());
}

TEST(SystemDescription, EachCapabilityFlagIsWrittenOnItsOwn)
{
    // At most one flag is set per row, so two flags swapped on the way to the reply cannot go
    // unnoticed; the first row shows that none is on by itself.
    const std::vector<std::vector<bool>> flags = {
        {false, false, false}, {true, false, false}, {false, true, false}, {false, false, true}};
    auto text = [](bool b) { return std::string(b ? "true" : "false"); };
    for (const auto& f : flags) {
        Described d;
        d.document.set_capabilities(f[0], f[1], f[2]); // symbolic, stochastic, concrete
        const std::string expected = "\"supportedMethods\":{\"stochastic\":" + text(f[1]) +
                                     ",\"concrete\":" + text(f[2]) + ",\"symbolic\":" + text(f[0]) + "}";
        const std::string description = d.describe();
        EXPECT_NE(std::string::npos, description.find(expected)) << description;
        // Offset 0 means the description begins with an empty warnings list, as no warning was
        // added to this document.
        EXPECT_EQ(0u, description.find("{\"warnings\":[],")) << description;
    }
}

TEST(SystemDescription, AnErrorWithoutPathHasTheLostPathContext)
{
    VRIX::position_index_t::line_t line;
    line.position = 0;
    line.line = 3;
    std::ostringstream out;
    message_writer writer(out);
    // The error's own context, "ignored", must not reach the reply: with no path, the fixed text
    // takes its place.
    protocol::write_error(VRIX::error_t(line, line, VRIX::position_t(4, 9), "$Syntax_error", "ignored"), writer);
    EXPECT_EQ("{\"path\":\"\",\"begln\":3,\"begcol\":5,\"endln\":3,\"endcol\":10,\"msg\":\"$Syntax_error\","
              "\"ctx\":\"(bug: lost path to error context)\"}",
              out.str());
}

namespace {

// Runs the request loop over input with a command that throws raise().
std::string loop_output(const engine_session* placing, const std::string& input, std::function<void()> raise)
{
    std::istringstream in(input);
    std::ostringstream out;
    protocol_handler handler(in, out);
    // May be null; the session supplies the document used to turn an error's positions into path,
    // line and column.
    handler.model_session = placing;
    handler.commands()["fail"] = [raise](message_reader& reader, message_writer&) {
        // The arguments are consumed before the throw, so the failure leaves the input at the
        // start of the next command.
        read_string_args(reader);
        raise();
    };
    handler.commands()["ping"] = [](message_reader& reader, message_writer& writer) {
        writer.write_ok_string(read_string_args(reader));
    };
    // Running out of input must end the loop by returning, not through this hook.
    handler.end_process = [](int) { ADD_FAILURE() << "the loop ended the process"; };
    handler.run_protocol_loop();
    return out.str();
}

} // namespace

TEST(SystemDescription, EvaluationErrorsBecomeErrorRepliesPlacedInTheModel)
{
    struct Case {
        const char* what;
        int session; // 0 none, 1 without a document, 2 with one
        std::function<void()> raise;
        std::string reply;
    };
    // Shared by the three cases that cannot be placed: unknown position, no document and no
    // session. Only the first still has a path, since a document is there to give one.
    const std::string unplaced = "\"begln\":0,\"begcol\":1,\"endln\":4294967295,\"endcol\":0,";
    const std::vector<Case> cases = {
        {"evaluation error", 2,
         [] { throw CannotEvaluateExpression("$Division_by_zero", SourcePosition(12, 15), "x/0"); },
         "{\"path\":\"/nta/declaration\",\"begln\":2,\"begcol\":3,\"endln\":2,\"endcol\":6,"
         "\"msg\":\"$Division_by_zero\",\"ctx\":\"x/0\"}"},
        {"a kind of it", 2, [] { throw MissingInvariantAndRate(SourcePosition(3, 4), "P.A"); },
         "{\"path\":\"/nta/declaration\",\"begln\":1,\"begcol\":4,\"endln\":1,\"endcol\":5,"
         "\"msg\":\"$Unspecified_delay_due_to_missing_invariant_and_exponential_rate\",\"ctx\":\"P.A\"}"},
        {"unknown position", 2, [] { throw CannotEvaluateExpression("$Division_by_zero", SourcePosition(), "x/0"); },
         "{\"path\":\"/nta/declaration\"," + unplaced + "\"msg\":\"$Division_by_zero\",\"ctx\":\"x/0\"}"},
        {"no document", 1, [] { throw CannotEvaluateExpression("$Division_by_zero", SourcePosition(12, 15), "x/0"); },
         "{\"path\":\"\"," + unplaced + "\"msg\":\"$Division_by_zero\",\"ctx\":\"x/0\"}"},
        {"no session", 0, [] { throw CannotEvaluateExpression("$Division_by_zero", SourcePosition(12, 15), "x/0"); },
         "{\"path\":\"\"," + unplaced + "\"msg\":\"$Division_by_zero\",\"ctx\":\"x/0\"}"},
        {"undefined initial state", 2,
         [] {
             throw InitialStateUndefinedException("Invalid invariant for this state", SourcePosition(11, 16), "x<=-1");
         },
         "{\"path\":\"/nta/declaration\",\"begln\":2,\"begcol\":2,\"endln\":2,\"endcol\":7,"
         "\"msg\":\"$The_initial_state_is_not_defined\",\"ctx\":\"x<=-1\"}"},
    };
    for (const Case& c : cases) {
        // A new session per case, so a document set for one case cannot place the error of the
        // next.
        engine_session s;
        if (c.session == 2) {
            s.document = std::make_unique<VRIX::Document>();
            s.document->add_position(0, 0, 1, path("/nta/declaration"));
            s.document->add_position(10, 0, 2, path("/nta/declaration"));
        }
        // The ping after the failing command shows that the loop survives the exception; no quit
        // follows, so the output must end with the end-of-input error.
        const std::string out =
            loop_output(c.session == 0 ? nullptr : &s, R"({"cmd":"fail","args":""}{"cmd":"ping","args":"p"})", c.raise);
        EXPECT_EQ("json\n{\"res\":\"error\",\"info\":" + c.reply +
                      "}\n{\"res\":\"ok\",\"info\":\"p\"}\n"
                      "{\"#error\":\"Unexpected EOF. Please terminate by issuing a 'quit' command.\"}\n",
                  out)
            << c.what;
    }
}
