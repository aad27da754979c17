// Query results: the status of a finished job, the texts built from a
// checker's message, and the JSON members of each kind of result.
#include "server/query_results.h"

#include "base/exceptions.h"
#include "engine/symbolic_trace.h"
#include "server/job.h"
#include "server/session.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using strings = std::vector<std::string>;

// Runs one of the protocol writers between an opening and a closing brace, because these writers
// emit only members and leave the enclosing object to their caller. The number format is set on
// the stream before the message writer uses it.
template <typename Result, typename Writer>
std::string members(const Result& result, Writer write)
{
    std::ostringstream out;
    set_protocol_number_format(out);
    message_writer writer(out);
    writer.begin_object();
    write(result, writer);
    writer.end_object();
    return out.str();
}

} // namespace

TEST(QueryResults, NumericTokens)
{
    // Parentheses are not separators, so they stay attached to their token and spoil it. A token
    // counts only if it is digits throughout: "a1" and "2b" are dropped whole rather than trimmed
    // to 1 and 2, and a sign disqualifies "-3". Tokens stay text, so "08" keeps its zero.
    const std::string separators = " .,'/;:";
    const struct {
        const char* text;
        strings tokens;
    } cases[] = {
        {"LB/UB: 12/40 (depth: 7)", {"12", "40"}}, // "(depth" and "7)" are not numbers
        {"12 states, 40 stored; depth 7.", {"12", "40", "7"}},
        {"a1 2b 3:4'5", {"3", "4", "5"}},
        {"", {}},
        {"  ,, 08 ", {"08"}},
        {"-3 +4 5", {"5"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.tokens, numeric_tokens(c.text, separators)) << c.text;
    // Digits only, and at least one of them: the empty text is refused, and a leading blank is not
    // skipped.
    EXPECT_TRUE(is_decimal_number("0123456789"));
    for (const char* text : {"", "1.5", "-1", "1e3", " 1"})
        EXPECT_FALSE(is_decimal_number(text)) << text;
}

TEST(QueryResults, ExplorationResultText)
{
    // The numbers count by position, not by the words around them: the first three become 12, 40
    // and depth 7, and a fourth such as 99 is ignored. With only two numbers, or none, the text is
    // "Timed out".
    const struct {
        const char* message;
        const char* text;
    } cases[] = {
        {"Explored 12 states, 40 transitions; depth 7.", "LB/UB: 12/40 (depth: 7)"},
        {"12/40/7/99", "LB/UB: 12/40 (depth: 7)"},
        {"Explored 12 states, 40 transitions", "Timed out"},
        {"", "Timed out"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, exploration_result_text(c.message)) << c.message;
}

TEST(QueryResults, StatusOfAFinishedJob)
{
    engine_session s;
    // The test sets the status by hand, so the mapping is checked without running a query.
    engine_session::Job job(s, VRIX::property_t{});
    // Job statuses 2 (satisfied) to 6 (error) give the result's 0 to 4.
    for (int32_t status = 2; status <= 6; ++status) {
        job.status = status;
        EXPECT_EQ(status - 2, engine_session::result_status(job)) << status;
    }
    // Statuses below 2 have no result to map to, so they throw. The catch block is there to
    // compare the text as well as the type.
    for (int32_t status : {0, 1}) {
        job.status = status;
        try {
            engine_session::result_status(job);
            ADD_FAILURE() << "no Bug for status " << status;
        } catch (const Bug& e) {
            EXPECT_STREQ("Internal error", e.what());
        }
    }
    // Interrupted, whatever the status.
    job.interrupted = true;
    // Status 1 threw above and now gives 5, so the interruption has to be looked at before the
    // status.
    for (int32_t status : {1, 2, 6}) {
        job.status = status;
        EXPECT_EQ(5, engine_session::result_status(job)) << status;
    }
}

TEST(QueryResults, StatusLetters)
{
    std::string letters;
    for (int32_t status = -1; status <= 6; ++status)
        letters += status_letter(status);
    EXPECT_EQ("?TFMNEI?", letters);
}

TEST(QueryResults, SymbolicMembers)
{
    symbolic_result r;
    r.status = 1;
    // The quotes and the line break must come out escaped, or the reply would not be valid JSON.
    r.message = "sup: 2, \"3\":\n";
    r.result = "2, 3";
    EXPECT_EQ(R"({"status":"F","message":"sup: 2, \"3\":\n","result":"2, 3","stat":false,"cyclelen":-1,"trace":null})",
              members(r, protocol::write_symbolic_result));
    // strategy_decl only when the query declares a name, also an empty one.
    r.declared_name = "S";
    // Zero is a length of its own, distinct from the -1 of an untouched result.
    r.cycle_length = 0;
    EXPECT_EQ(
        R"({"status":"F","message":"sup: 2, \"3\":\n","result":"2, 3","strategy_decl":"S","stat":false,"cyclelen":0,"trace":null})",
        members(r, protocol::write_symbolic_result));
    r.declared_name = "";
    EXPECT_NE(std::string::npos, members(r, protocol::write_symbolic_result).find(R"("strategy_decl":"")"));
}

TEST(QueryResults, StatisticalAndErrorMembers)
{
    statistical_result s;
    s.status = 5;
    EXPECT_EQ(R"({"status":"I","message":"","result":"","stat":true,"plots":[],"trace":null})",
              members(s, protocol::write_statistical_result));
    s.declared_name = "T";
    EXPECT_EQ(R"({"status":"I","message":"","result":"","strategy_decl":"T","stat":true,"plots":[],"trace":null})",
              members(s, protocol::write_statistical_result));

    error_result e;
    // Filled by position: path, begin line and column, end line and column, message, context. Four
    // different numbers make a swapped pair show up.
    e.error = {"/nta/template[1]", 1, 2, 3, 4, "$syntax_error", "x >"};
    EXPECT_EQ(R"({"status":"E","error":{"path":"/nta/template[1]","begln":1,"begcol":2,"endln":3,"endcol":4,)"
              R"("msg":"$syntax_error","ctx":"x >"},"stat":false,"trace":null})",
              members(e, protocol::write_error_result));
}

TEST(QueryResults, AReplyIsComposedWholeBeforeItGoesOut)
{
    std::ostringstream out;
    set_protocol_number_format(out);
    message_writer writer(out);
    EXPECT_THROW(writer.write_composed_reply("ok",
                                             [](message_writer& info) {
                                                 info.write_cstring("status", "T");
                                                 throw std::runtime_error("half-way");
                                             }),
                 std::runtime_error);
    // The "status" member was written before the throw, yet nothing reached the stream. The same
    // writer then produces a complete reply below, so the failure leaves no stray brace or comma
    // behind.
    EXPECT_EQ("", out.str());

    symbolic_result r;
    protocol::write_query_reply(query_result(r), writer);
    EXPECT_EQ(R"({"res":"ok","info":{"status":"T","message":"","result":"","stat":false,"cyclelen":-1,"trace":null}})"
              "\n",
              out.str());
}

TEST(QueryResults, TraceMember)
{
    // Takes the last step of a trace; earlier ones are reached through their parents, so the
    // writer has to reverse the chain.
    const auto trace = [](const std::shared_ptr<Path>& last) {
        std::ostringstream out;
        message_writer writer(out);
        writer.begin_object();
        writer.write_trace(last);
        writer.end_object();
        return out.str();
    };
    EXPECT_EQ(R"({"trace":null})", trace(nullptr));
    // Steps from the first; a step without a state has state null.
    const auto first = std::make_shared<Path>(nullptr, EdgeVector::empty(), nullptr);
    EXPECT_EQ(R"({"trace":[{"trans":[],"state":null}]})", trace(first));
    // The first argument links the new step to its predecessor. Both steps print alike, so the
    // expected text proves their number, not their order.
    const auto second = std::make_shared<Path>(first, EdgeVector(), nullptr);
    EXPECT_EQ(R"({"trace":[{"trans":[],"state":null},{"trans":[],"state":null}]})", trace(second));
}
