#include "server/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Read = std::function<void(json_reader&)>;

// Runs read on a reader over input that stands inside an object whose opening
// brace is consumed; returns the error message, or "" when reading succeeded.
std::string error_of(const std::string& input, const Read& read)
{
    std::istringstream in(input);
    json_reader reader(in);
    try {
        read(reader);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

template <typename T>
Read field(const char* name)
{
    return [name](json_reader& r) {
        T value{};
        r.read_field(name, value);
    };
}

// Reads a whole request {"cmd": <string>, "args": <string>}.
Read request = [](json_reader& r) {
    r.expect('{');
    r.set_first_member();
    std::string cmd, args;
    r.read_field("cmd", cmd);
    r.read_field("args", args);
    r.expect('}');
};

const std::string unexpected_eof = "Unexpected EOF. Please terminate by issuing a 'quit' command.";

}  // namespace

TEST(JsonReader, FailureMessages)
{
    struct Case
    {
        const char* input;
        Read read;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"x", [](json_reader& r) { r.expect('{'); }, "Expected '{', found 'x'."},
        {"", [](json_reader& r) { r.expect('{'); }, unexpected_eof},
        {"   ", request, unexpected_eof},
        {R"({"cmd":"x")", request, unexpected_eof},
        {R"({"args":"","cmd":"x"})", request, "Field name \"cmd\" expected, \"args\" found."},
        {R"({"cmd":"x"})", request, "Expected ',', found '}'."},
        {R"("1abc":"")", field<std::string>("x"), "Invalid identifier character '1' found."},
        {R"("c\md":"")", field<std::string>("cmd"), "UnicodeEscapeSequence not yet supported"},
        {R"("\cmd":"")", field<std::string>("cmd"), "UnicodeEscapeSequence not yet supported"},
        {R"("s":"abc)", field<std::string>("s"), "Expected string literal"},
        {R"("s":"abc\)", field<std::string>("s"), "Expected string literal"},
        {R"("s":)", field<std::string>("s"), "Expected string literal"},
        {R"("s")", field<std::string>("s"), unexpected_eof},
        {R"("n":x)", field<double>("n"), "Expected number"},
        {R"("n":)", field<double>("n"), "Expected number"},
        {R"("n":Inf)", field<double>("n"), "Expected number, got unknown identifier"},
        {R"("n":-Infinity)", field<double>("n"), "Expected number"},
        {R"("n":99999999999)", field<int32_t>("n"), "Expected number"},
        {R"("d":{"max":1,"strict":yes})", field<delay_bound>("d"), "Expected 'true' or 'false'"},
        {R"("d":{"max":1,"strict":)", field<delay_bound>("d"), "Expected 'true' or 'false'"},
        {R"("l":[1,2,])", field<std::vector<double>>("l"), "Expected number"},
        {R"("l":[1 2])", field<std::vector<int32_t>>("l"), "Expected ']', found '2'."},
        {R"("c":[{"i":1,"j":2,"b":3},])", field<std::vector<constraint_record>>("c"), "Expected '{', found ']'."},
        // A fraction read into an integer stops at the point; the next member fails on it.
        {R"("c":[{"i":1.5,"j":2,"b":3}])", field<std::vector<constraint_record>>("c"), "Expected ',', found '.'."},
        {R"([{"parts":[]}])",
         [](json_reader& r) {
             transition_parts t;
             r.read_transition(t);
         },
         "Invalid edge received"},
        {R"("s":"\u12G4")", field<std::string>("s"), "Invalid \\u escape sequence in string literal"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.message, error_of(c.input, c.read)) << c.input;

    // A stream with nothing to read from is neither input nor its end.
    std::istream broken(nullptr);
    json_reader reader(broken);
    try {
        reader.expect('{');
        ADD_FAILURE() << "no error from a broken stream";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ("Unspecified error while parsing", std::string(e.what()));
    }
}

TEST(JsonReader, NumbersAndInfinity)
{
    struct Case
    {
        const char* input;
        double expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case& c : std::vector<Case>{{R"("n":Infinity)", inf},
                                           {R"("n": Infinity)", inf},
                                           {R"("n":1e300)", 1e300},
                                           {R"("n": -2.5)", -2.5},
                                           {"\"n\":\n\t7", 7}}) {
        std::istringstream in(c.input);
        json_reader r(in);
        double value = 0;
        r.read_field("n", value);
        EXPECT_EQ(c.expected, value) << c.input;
    }

    std::istringstream in(R"("i":Infinity,"u":Infinity,"l":[1,Infinity, 3],"w":[18446744073709551615, Infinity])");
    json_reader r(in);
    int32_t i = 5;
    uint32_t u = 5;
    std::vector<double> l;
    std::vector<uint64_t> w;
    r.read_field("i", i);
    r.read_field("u", u);
    r.read_field("l", l);
    r.read_field("w", w);
    EXPECT_EQ(0, i);
    EXPECT_EQ(0u, u);
    EXPECT_EQ((std::vector<double>{1, inf, 3}), l);
    EXPECT_EQ((std::vector<uint64_t>{18446744073709551615ull, 0}), w);
}

TEST(JsonReader, StringsDecodeStandardEscapes)
{
    struct Case
    {
        const char* input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {R"("s":"plain")", "plain"},
        {R"("s":"a\"b\\c")", "a\"b\\c"},
        {R"("s":"line\nnext\ttab\rret\/slash\b\f")", "line\nnext\ttab\rret/slash\b\f"},
        {R"("s":"\u0041\u00e9\u20ac")", "A\xC3\xA9\xE2\x82\xAC"},
        {R"("s":"\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("s":"\ud83dx")", "\xEF\xBF\xBDx"},          // lone high surrogate
        {R"("s":"\ude00")", "\xEF\xBF\xBD"},            // lone low surrogate
        {R"("s":"\ud83d\n")", "\xEF\xBF\xBD\n"},        // high surrogate before another escape
        {R"("s":"\q")", "q"},                           // any other escaped character stands for itself
        {"\"s\":\"raw\nnewline\tand tab\"", "raw\nnewline\tand tab"},
        {R"("s":"  spaced  ")", "  spaced  "},
        {R"("s":bare word)", "bare"},                   // an unquoted value ends at whitespace
        {R"("s":"")", ""},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.input);
        json_reader r(in);
        std::string value = "previous content";
        r.read_field("s", value);
        EXPECT_EQ(c.expected, value) << c.input;
    }
}

TEST(JsonReader, LayoutDoesNotMatterAndReadingStopsRightAfterTheRequest)
{
    const std::string compact = R"({"cmd":"getVersion","args":"x"})";
    const std::string spread = "{\n  \" cmd \" :\n \"getVersion\" ,\r\n\t\"args\"  :  \"x\"\n}";
    for (const std::string& text : {compact, spread}) {
        std::istringstream in(text + "{rest");
        json_reader r(in);
        r.expect('{');
        r.set_first_member();
        std::string cmd, args;
        r.read_field("cmd", cmd);
        r.read_field("args", args);
        r.expect('}');
        EXPECT_EQ("getVersion", cmd);
        EXPECT_EQ("x", args);
        EXPECT_EQ('{', in.peek()) << text;
        EXPECT_EQ(0, r.depth());
    }
}

TEST(JsonReader, ObjectTargets)
{
    std::istringstream in(R"("lim":{"max":2.5,"strict":true},)"
                          R"("dbm":[ ],"cons":[{"i":1,"j":0,"b":-7},{"i":0,"j":2,"b":Infinity}],)"
                          R"("parts":[{"procnum":3,"eid":4,"sel_vals":[1,-2]},{"procnum":3,"eid":5,"sel_vals":[]}])"
                          R"(,"edges":[{"parts":[{"procnum":0,"eid":1,"sel_vals":[]}]},)"
                          R"({"parts":[{"procnum":1,"eid":2,"sel_vals":[9]}]}])");
    json_reader r(in);
    delay_bound bound;
    std::vector<constraint_record> empty, constraints;
    std::vector<edge_part> parts;
    transition_parts transition;
    r.read_field("lim", bound);
    r.read_field("dbm", empty);
    r.read_field("cons", constraints);
    r.read_field("parts", parts);
    r.expect(',');
    r.expect('"');
    EXPECT_EQ("edges", r.read_identifier());
    r.expect('"');
    r.expect(':');
    r.read_transition(transition);

    EXPECT_EQ(2.5, bound.max);
    EXPECT_TRUE(bound.strict);
    EXPECT_TRUE(empty.empty());
    ASSERT_EQ(2u, constraints.size());
    EXPECT_EQ(1u, constraints[0].i);
    EXPECT_EQ(-7, constraints[0].b);
    EXPECT_EQ(0, constraints[1].b);
    ASSERT_EQ(2u, parts.size());
    EXPECT_EQ(3, parts[0].procnum);
    EXPECT_EQ(4u, parts[0].eid);
    EXPECT_EQ((std::vector<int32_t>{1, -2}), parts[0].sel_vals);
    EXPECT_TRUE(parts[1].sel_vals.empty());
    ASSERT_EQ(2u, transition.size());
    EXPECT_EQ(1u, transition[0][0].eid);
    EXPECT_EQ((std::vector<int32_t>{9}), transition[1][0].sel_vals);
}

TEST(JsonReader, SkipRequestDropsExactlyTheFailedRequest)
{
    struct Case
    {
        const char* what;
        std::string input;
        size_t fail_after_members;  // members of the request read before giving up
    };
    // Each input is one request followed by the marker request; the skip must
    // stop right before the marker, whatever the request holds.
    const std::vector<Case> cases = {
        {"after cmd", R"({"cmd":"x","args":"a{b}c"})", 1},
        {"braces and quotes in a string", R"({"cmd":"x","args":"{\"cmd\":\"close\"} \\\" }"})", 1},
        {"nested objects and arrays", R"({"cmd":"x","args":{"a":[{"b":"}"},[1,2]],"c":{}}})", 1},
        {"after the opening brace", R"({"cmd":"x","args":""})", 0},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.input + " {\"marker\"");
        json_reader r(in);
        r.expect('{');
        r.set_first_member();
        if (c.fail_after_members > 0) {
            std::string cmd;
            r.read_field("cmd", cmd);
        }
        r.skip_request();
        EXPECT_EQ(0, r.depth()) << c.what;
        r.expect('{');
        EXPECT_EQ("marker", (r.expect('"'), r.read_identifier())) << c.what;
    }

    // Between requests, stray text is dropped up to the next opening brace.
    std::istringstream in("garbage \"with {quote}\" more");
    json_reader r(in);
    EXPECT_THROW(r.expect('{'), json_reader::ParseError);
    r.skip_request();
    EXPECT_EQ('{', in.peek());
}

TEST(JsonReader, EndOfInputIsSeenOnlyByARead)
{
    std::istringstream in("");
    json_reader r(in);
    EXPECT_FALSE(r.at_end());
    EXPECT_THROW(r.expect('{'), std::runtime_error);
    EXPECT_TRUE(r.at_end());
}

TEST(JsonReader, ReadStringArgsConsumesTheClosingBrace)
{
    std::istringstream in(R"(,"args":"--alpha 0.1"}next)");
    message_reader reader(std::in_place_type<json_reader>, in, false);
    EXPECT_EQ("--alpha 0.1", read_string_args(reader));
    EXPECT_EQ('n', in.peek());
}
