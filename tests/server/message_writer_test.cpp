/*
 * Pins the exact bytes that message_writer puts on a stream, from single numbers and strings up to
 * whole replies and plots. Each case builds its own Output, calls the writer and compares the
 * stream's full text, so a changed comma, digit or line feed fails. Members are written between
 * begin_object and end_object, and the writer places the commas itself.
 */
#include "server/message_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A writer over a stream in the protocol's number format.
struct Output
{
    std::ostringstream stream;
    // Declared after stream because members are constructed in declaration order and the writer is
    // built on that stream.
    message_writer writer{stream};

    Output() { set_protocol_number_format(stream); }
};

}  // namespace

TEST(MessageWriter, Doubles)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Finite values carry 18 digits after the point, enough to show that the double nearest 1e300
    // is slightly above it. Both infinities give the same unsigned word, so the sign is lost, and
    // neither that word nor NaN is quoted.
    const std::vector<std::pair<double, const char*>> cases = {
        {0.5, "5.000000000000000000e-01"},
        {1, "1.000000000000000000e+00"},
        {-1234.5, "-1.234500000000000000e+03"},
        {0, "0.000000000000000000e+00"},
        {1e300, "1.000000000000000053e+300"},
        {inf, "Infinity"},
        {-inf, "Infinity"},
        {std::nan(""), "NaN"},
    };
    for (const auto& [value, text] : cases) {
        Output out;
        out.writer.begin_object();
        out.writer.write_double("x", value);
        out.writer.end_object();
        EXPECT_EQ(std::string("{\"x\":") + text + "}", out.stream.str()) << text;
    }
}

TEST(MessageWriter, StringEscapes)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "\"plain\""},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"line\nfeed\ttab\rret", R"("line\nfeed\ttab\rret")"},
        {std::string("nul\0and\x01\x1f", 9), R"("nul\u0000and\u0001\u001f")"},
        {"\b\f", R"("\b\f")"},
        {"caf\xC3\xA9 <x y='1'/>", "\"caf\xC3\xA9 <x y='1'/>\""},
        {"", "\"\""},
    };
    for (const auto& [text, expected] : cases) {
        Output out;
        out.writer.write_quoted(text);
        EXPECT_EQ(expected, out.stream.str());
    }
}

TEST(MessageWriter, MembersAndNesting)
{
    Output out;
    message_writer& w = out.writer;
    w.begin_object();
    // With no member before it, the separator adds nothing to the text. After the inner object
    // closes, "c" still gets its comma, so nesting must not lose the outer object's state.
    w.write_separator();
    w.write_key("inner");
    w.begin_object();
    w.write_uint("a", 4294967295u);
    w.write_int("b", -3);
    w.end_object();
    w.write_uint64("c", 18446744073709551615ull);
    w.write_cstring("d", "e");
    w.end_object();
    EXPECT_EQ(R"({"inner":{"a":4294967295,"b":-3},"c":18446744073709551615,"d":"e"})", out.stream.str());
}

TEST(MessageWriter, Replies)
{
    Output ok;
    ok.writer.write_ok_string("two\nlines");
    EXPECT_EQ("{\"res\":\"ok\",\"info\":\"two\\nlines\"}\n", ok.stream.str());

    Output error;
    // The path is left unset and is expected as an empty string, not left out of the reply.
    error_record record;
    record.begln = 0;
    record.begcol = 1;
    record.endln = 4294967295u;
    record.endcol = 0;
    record.msg = "$Syntax_error";
    record.ctx = "x \"y\"";
    error.writer.write_error_reply(record);
    EXPECT_EQ("{\"res\":\"error\",\"info\":{\"path\":\"\",\"begln\":0,\"begcol\":1,\"endln\":4294967295,"
              "\"endcol\":0,\"msg\":\"$Syntax_error\",\"ctx\":\"x \\\"y\\\"\"}}\n",
              error.stream.str());

    // The error text alone has no line feed.
    Output text;
    text.writer.write_error_text("unknownCommand");
    text.writer.write_error_text("again");
    EXPECT_EQ(R"({"#error":"unknownCommand"}{"#error":"again"})", text.stream.str());
}

TEST(MessageWriter, PlotsAndBarStyle)
{
    const std::vector<std::pair<double, double>> points = {{0, 0.5}, {1, std::numeric_limits<double>::infinity()}};
    Output out;
    out.writer.write_plot(plot_series{"Probability", "b(0.500000)", "0x0000FF", points});
    // The js delimiter is needed because the text holds a parenthesis followed by a quote, after
    // b(0.500000, which would end a plain raw string early.
    EXPECT_EQ(R"js({"title":"Probability","type":"b(0.500000)","color":"0x0000FF","points":[)js"
              R"js({"x":0.000000000000000000e+00,"y":5.000000000000000000e-01},)js"
              R"js({"x":1.000000000000000000e+00,"y":Infinity}]})js",
              out.stream.str());

    const std::vector<std::pair<double, double>> none;
    Output empty;
    empty.writer.write_plot(plot_series{"", "l", "0x000000", none});
    EXPECT_EQ(R"({"title":"","type":"l","color":"0x000000","points":[]})", empty.stream.str());

    EXPECT_EQ("b(0.500000)", protocol::bar_style(0.5));
    EXPECT_EQ("b(2.000000)", protocol::bar_style(2));
}
