/*
 * Runs short texts through the scanner and checks the tokens, errors and line starts that come
 * out. scan gives the tokens back as one printed string, while parse goes on to builder calls such
 * as expr_identifier, which the log shows in order. A RecordingBuilder collects errors, line
 * entries and calls, and each text whose records are checked gets its own, so nothing carries over
 * from an earlier text. One test drives ParseState and Scanner by hand over a file to see raw
 * token values and locations.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/readers/helpers.h"

using kavrel_test::RecordingBuilder;
using kavrel_test::parse;
using kavrel_test::scan;

namespace {

// One text scanned in one syntax mode. The printed tokens are compared as a whole string, so their
// order, spacing and values in parentheses all count.
struct token_case {
    const char* text;
    int32_t syntax;
    const char* tokens;
    // Later errors are not compared: "~ `" gives two T_ERROR tokens but names one message.
    const char* error;  // the first lexical error, or ""
};

constexpr int32_t NEW = VRIX::SYNTAX_NEW;
constexpr int32_t OLD = VRIX::SYNTAX_OLD;
constexpr int32_t PROP = VRIX::SYNTAX_PROPERTY;

// A row can pin where the scanner falls back. "-u->" is one token, but "-u-" lacks the final ">"
// and comes out as minus, name, minus. For numbers, 2147483647 is the largest T_NAT, 2147483648
// has a token of its own, and 2147483649 is an overflow. Leading zeros do not count towards the
// size.
const token_case token_cases[] = {
    // Operators: the longest match wins, the scanner backs up when a longer one fails.
    {"A<> A[] E<> E[]", PROP, "T_AF T_AG T_EF T_EG", ""},
    {"E<>*", PROP, "T_EF_MULT", ""},
    {"E<> *", PROP, "T_EF T_MULT", ""},
    {"A[]+1", PROP, "T_AG_PLUS T_NAT(1)", ""},
    {"-u->", NEW, "T_UNCONTROL_ARROW", ""},
    {"-u-", NEW, "T_MINUS T_ID(u) T_MINUS", ""},
    {"--> -> --", NEW, "T_LEADS_TO T_ARROW T_DECREMENT", ""},
    {"= := == !=", NEW, "T_ASSIGNMENT T_ASSIGNMENT T_EQ T_NEQ", ""},
    {"<<= >>= << >> <? >?", NEW, "T_ASSLSHIFT T_ASSRSHIFT T_LSHIFT T_RSHIFT T_MIN T_MAX", ""},
    {"+= -= *= /= %= |= &= ^=", NEW,
     "T_ASSPLUS T_ASSMINUS T_ASSMULT T_ASSDIV T_ASSMOD T_ASSOR T_ASSAND T_ASSXOR", ""},
    {"** * & && | || ^", NEW, "T_POWOP T_MULT '&' T_BOOL_AND T_OR T_BOOL_OR T_XOR", ""},
    {"/\\ \\/", PROP, "T_MITL_AND T_MITL_OR", ""},
    {"[] <> # [ ]", PROP, "T_BOX T_DIAMOND T_HASH '[' ']'", ""},
    {"! ? ' .", NEW, "T_EXCLAM '?' '\\'' '.'", ""},
    // "=<" and "=>" mean "<=" and ">=" only in the old syntax.
    {"=< =>", OLD, "T_LEQ T_GEQ", ""},
    {"=<", NEW, "T_ERROR", "$Unknown_symbol"},
    {"=>", PROP, "T_ERROR", "$Unknown_symbol"},
    // Single letters, location and names.
    {"A E U R W", NEW, "'A' 'E' 'U' 'R' 'W'", ""},
    {"AB a Ab", NEW, "T_ID(AB) T_ID(a) T_ID(Ab)", ""},
    {"location locations", OLD, "T_LOCATION T_ID(locations)", ""},
    {"a$b a#b _x1", NEW, "T_ID(a$b) T_ID(a#b) T_ID(_x1)", ""},
    {"$a", NEW, "T_ERROR T_ID(a)", "$Unknown_symbol"},
    {"~ `", NEW, "T_ERROR T_ERROR", "$Unknown_symbol"},
    // Numbers at and past the 32-bit limits.
    {"2147483647", NEW, "T_NAT(2147483647)", ""},
    {"2147483648", NEW, "T_POS_NEG_MAX", ""},
    {"2147483649", NEW, "T_ERROR", "$Overflow"},
    {"99999999999", NEW, "T_ERROR", "$Overflow"},
    {"0002147483647 000", NEW, "T_NAT(2147483647) T_NAT(0)", ""},
    {"00002147483648", NEW, "T_POS_NEG_MAX", ""},
    // Floating literals.
    {"1.5 1e5 1.5E-3", NEW, "T_FLOATING(1.5) T_FLOATING(100000) T_FLOATING(0.0015)", ""},
    {"1. .5", NEW, "T_NAT(1) '.' '.' T_NAT(5)", ""},
    {"1e 1e+", NEW, "T_NAT(1) T_ID(e) T_NAT(1) T_ID(e) T_PLUS", ""},
    {"1.5.5", NEW, "T_FLOATING(1.5) '.' T_NAT(5)", ""},
    // Strings: no escapes, no empty literal.
    {"\"a b\"", NEW, "T_CHARARR(\"a b\")", ""},
    {"\"a\\\"", NEW, "T_CHARARR(\"a\\\")", ""},
    {"\"\"", NEW, "invalid token invalid token", ""},
    {"\\", NEW, "invalid token", ""},
    // Comments do not nest; line comments end at the newline.
    {"/* a /* b */ c */", NEW, "T_ID(c) T_MULT T_DIV", ""},
    {"a // b\nc", NEW, "T_ID(a) T_ID(c)", ""},
    {"/* open", NEW, "", "$Comment_not_closed"},
    // Newlines are tokens only in queries, one per run.
    {"a\n\n\nb", PROP, "T_ID(a) '\\n' T_ID(b)", ""},
    {"a\n \nb", PROP, "T_ID(a) '\\n' '\\n' T_ID(b)", ""},
    {"a\n//c\nb", PROP, "T_ID(a) '\\n' '\\n' T_ID(b)", ""},
    {"a\r\n\r\nb", PROP, "T_ID(a) '\\n' T_ID(b)", ""},
    {"a\n\nb", NEW, "T_ID(a) T_ID(b)", ""},
    {"a\rb", NEW, "T_ID(a) T_ERROR T_ID(b)", "$Unknown_symbol"},
    // A backslash joins lines, but not before a carriage return.
    {"a \\ \t\nb", PROP, "T_ID(a) T_ID(b)", ""},
    {"a\\\r\nb", PROP, "T_ID(a) invalid token '\\n' T_ID(b)", ""},
    // Keywords by mode.
    {"const", OLD, "T_OLDCONST", ""},
    {"const", NEW, "T_CONST", ""},
    {"Pmax", PROP, "T_ID(Pmax)", ""},
};

TEST(Scanner, TokenTable)
{
    for (const token_case& c : token_cases) {
        // Made inside the loop, since first_error would otherwise still hold the error of an
        // earlier row.
        RecordingBuilder builder;
        EXPECT_EQ(scan(c.text, c.syntax, builder), c.tokens) << "text: " << c.text;
        EXPECT_EQ(builder.first_error(), c.error) << "text: " << c.text;
    }
}

// A name is a T_TYPENAME when the builder knows it as a type. The whole name is looked up: "Tx"
// stays a T_ID although it begins with the known "T".
TEST(Scanner, TypeNamesComeFromTheBuilder)
{
    RecordingBuilder builder;
    builder.type_names = {"T"};
    EXPECT_EQ(scan("T Tx", VRIX::SYNTAX_NEW, builder), "T_TYPENAME(T) T_ID(Tx)");
}

// Words reserved in one mode must stay usable as names in the others. Case matters too: "Pr" is
// reserved in queries, "pr" and "PR" nowhere.
TEST(Scanner, KeywordsByMode)
{
    struct row {
        const char* word;
        bool old_syntax, new_syntax, property;
    };
    const row rows[] = {
        {"while", false, true, false},   {"xor", false, true, false},    {"string", false, true, false},
        {"and", true, true, true},       {"imply", true, true, true},    {"int", true, true, true},
        {"scalar", true, true, true},    {"double", true, true, false},  {"bool", true, true, false},
        {"sqrt", false, true, true},     {"forall", false, true, true},  {"acontrol", false, true, true},
        {"Pr", false, false, true},      {"control", false, false, true}, {"bounds", false, false, true},
        {"strategy", false, false, true}, {"pr", false, false, false},   {"PR", false, false, false},
        {"break", false, false, false},  {"switch", false, false, false}, {"nexttoward", false, false, false},
        {"Pmax", false, false, false},
    };
    for (const row& r : rows) {
        const std::pair<int32_t, bool> modes[] = {
            {VRIX::SYNTAX_OLD, r.old_syntax}, {VRIX::SYNTAX_NEW, r.new_syntax}, {VRIX::SYNTAX_PROPERTY, r.property}};
        for (auto [mode, reserved] : modes) {
            std::string tokens = scan(r.word, mode);
            // rfind with position 0 tests for a prefix. A word counts as reserved when its output
            // begins with anything but "T_ID(".
            EXPECT_EQ(tokens.rfind("T_ID(", 0) != 0, reserved) << r.word << " in mode " << mode << ": " << tokens;
        }
    }
}

// is_keyword and the scanner disagree on purpose here. "Pmax" is a keyword for queries, yet scans
// as T_ID(Pmax); "location" is a keyword in the new syntax only, yet the scanner returns
// T_LOCATION for it in the old one.
TEST(Scanner, KeywordTestCountsWordsTheScannerDoesNotReturn)
{
    EXPECT_TRUE(VRIX::is_keyword("Pmax", VRIX::SYNTAX_PROPERTY));
    EXPECT_FALSE(VRIX::is_keyword("Pmax", VRIX::SYNTAX_NEW));
    EXPECT_TRUE(VRIX::is_keyword("location", VRIX::SYNTAX_NEW));
    // Modes can be joined in one mask; the answer is false when the word belongs to none of them.
    EXPECT_FALSE(VRIX::is_keyword("location", VRIX::SYNTAX_OLD | VRIX::SYNTAX_PROPERTY));
    EXPECT_FALSE(VRIX::is_keyword("while", VRIX::SYNTAX_OLD | VRIX::SYNTAX_PROPERTY));
    auto pr = VRIX::find_keyword("Pr");
    // Must stop the test on failure, because pr is dereferenced next.
    ASSERT_TRUE(pr);
    EXPECT_EQ(pr->token, T_PROBA);
    EXPECT_EQ(pr->mask, VRIX::SYNTAX_PROPERTY);
    EXPECT_FALSE(VRIX::find_keyword("pr"));
}

// Pins the numeric codes, so a symbol inserted or moved in the list shows up here. T_NUMOF to
// UOPERATOR run from 489 to 492 without a gap.
TEST(Scanner, TokenCodesFollowTheSymbolList)
{
    EXPECT_EQ(T_ASSIGNMENT, 258);
    EXPECT_EQ(T_PROPERTY, 474);
    EXPECT_EQ(T_NUMOF, 489);
    EXPECT_EQ(T_MIN, 490);
    EXPECT_EQ(T_MAX, 491);
    EXPECT_EQ(UOPERATOR, 492);
    EXPECT_EQ(VRIX::token_name(0), "end of file");
    EXPECT_EQ(VRIX::token_name('\n'), "'\\n'");
    // A character that is no token by itself has no printed name, which is why the table expects
    // "invalid token" twice for an empty literal.
    EXPECT_EQ(VRIX::token_name('"'), "invalid token");
}

// The argument of EXPECT: runs to the next blank, so "true x" hands over "true", and a blank right
// after the colon hands over an empty string.
TEST(Scanner, ExpectAnnotationsInBlockComments)
{
    RecordingBuilder builder;
    scan("/* EXPECT:true x */ /*EXPECT: */ a", VRIX::SYNTAX_PROPERTY, builder);
    EXPECT_EQ(builder.log(), "handle_expect(true) handle_expect()");
    EXPECT_TRUE(builder.errors.empty());

    // Directly before the end of the comment the marker swallows it.
    RecordingBuilder open;
    scan("/*EXPECT:true*/", VRIX::SYNTAX_PROPERTY, open);
    EXPECT_EQ(open.log(), "handle_expect(true*/)");
    EXPECT_EQ(open.first_error(), "$Comment_not_closed");
}

TEST(Scanner, UnclosedCommentIsReportedAtItsLastText)
{
    RecordingBuilder builder;
    parse("a /* b", builder);
    ASSERT_EQ(builder.errors.size(), 1u);
    EXPECT_EQ(builder.errors[0].text, "$Comment_not_closed");
    const uint32_t first = builder.lines.at(0).position;
    EXPECT_EQ(builder.errors[0].start, first + 5);  // the "b"
    EXPECT_EQ(builder.errors[0].end, first + 6);
    // The "a" before the open comment is still parsed.
    EXPECT_EQ(builder.log(), "expr_identifier(a)");
}

TEST(Scanner, LineStartsCountLfCrlfAndContinuations)
{
    RecordingBuilder builder;
    // Lines: 1 "a +", 2 "b +" (CRLF), 4 after two CRLF, 5 joined by a backslash.
    ASSERT_EQ(parse("a +\r\nb +\r\n\r\nc + \\\nd", builder), 0);
    ASSERT_EQ(builder.lines.size(), 4u);
    const uint32_t p = builder.lines[0].position;
    EXPECT_EQ(builder.lines[0].line, 1u);
    EXPECT_EQ(builder.lines[0].offset, 0u);
    EXPECT_EQ(builder.lines[1].line, 2u);
    // "a +" and its CRLF take 5 characters, as both bytes of the line end count.
    EXPECT_EQ(builder.lines[1].offset, 5u);
    EXPECT_EQ(builder.lines[1].position, p + 5);
    EXPECT_EQ(builder.lines[2].line, 4u);
    EXPECT_EQ(builder.lines[2].offset, 12u);
    EXPECT_EQ(builder.lines[3].line, 5u);
    EXPECT_EQ(builder.lines[3].offset, 18u);
    EXPECT_TRUE(builder.errors.empty());
}

TEST(Scanner, StringLiteralsSpanLinesWithoutCountingThem)
{
    RecordingBuilder builder;
    ASSERT_EQ(parse("\"x\ny\" +\nz", builder), 0);
    ASSERT_EQ(builder.lines.size(), 2u);
    EXPECT_EQ(builder.lines[1].line, 2u);
    EXPECT_EQ(builder.lines[1].offset, 8u);
    EXPECT_EQ(builder.log(), "expr_string(\"x\ny\") expr_identifier(z) expr_binary(0)");
}

TEST(Scanner, OverlongNamesAndStringsAreReportedAndCut)
{
    // One character past the limit. The token is still delivered, cut to 4000 characters, along
    // with the error.
    const std::string name(4001, 'n');
    RecordingBuilder builder;
    EXPECT_EQ(scan(name, VRIX::SYNTAX_NEW, builder), "T_ID(" + name.substr(0, 4000) + ")");
    EXPECT_EQ(builder.first_error(), "$Identifier_is_too_long._Limit_length_is_4000.");

    // Exactly 4000 characters is still allowed.
    RecordingBuilder exact;
    scan(std::string(4000, 'n'), VRIX::SYNTAX_NEW, exact);
    EXPECT_TRUE(exact.errors.empty());

    // The quotes count towards the limit: 3999 letters and 2 quotes make 4001, and the cut drops
    // the closing quote.
    const std::string literal = "\"" + std::string(3999, 's') + "\"";  // 4001 characters
    RecordingBuilder strings;
    EXPECT_EQ(scan(literal, VRIX::SYNTAX_NEW, strings), "T_CHARARR(" + literal.substr(0, 4000) + ")");
    EXPECT_EQ(strings.first_error(), "$String_is_too_long._Limit_length_is_4000.");
}

TEST(Scanner, FilesAreReadInBlocksAndNulIsAnOrdinaryCharacter)
{
    // A token longer than the 16 KiB buffer still comes out whole.
    const std::string name(20000, 'q');
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    // The explicit length 4 keeps the NUL and what follows; without it the string would end at the
    // NUL.
    const std::string text = name + std::string(" \0 b", 4);
    std::fwrite(text.data(), 1, text.size(), file);
    // Writing left the position at the end of the file, and a switch from writing to reading needs
    // a reposition.
    std::rewind(file);

    RecordingBuilder builder;
    VRIX::ParseState state(builder, VRIX::SYNTAX_NEW);
    VRIX::Scanner scanner(state);
    scanner.scan_file(file);
    VRIX::token_value_t value{};
    VRIX::token_location_t location{};
    EXPECT_EQ(scanner.next_token(value, location), T_ID);
    EXPECT_EQ(std::string(value.string).size(), 4000u);
    // The location spans all 20000 characters although the value was cut to 4000, so later
    // positions stay right.
    EXPECT_EQ(location.end - location.start, 20000);
    // The NUL gives an error token rather than the end of input, and scanning goes on to "b".
    EXPECT_EQ(scanner.next_token(value, location), T_ERROR);
    EXPECT_EQ(scanner.next_token(value, location), T_ID);
    EXPECT_STREQ(value.string, "b");
    EXPECT_EQ(scanner.next_token(value, location), 0);
    std::fclose(file);
}

// A builder whose handle_expect fails in the middle of a comment.
class FailingExpect : public RecordingBuilder {
public:
    void handle_expect(const char*) override { throw std::runtime_error("stop"); }
};

TEST(Scanner, EveryParseStartsCleanAlsoAfterAnException)
{
    FailingExpect failing;
    // The blank after "x" completes the argument, so the exception leaves parse while the comment
    // is open and text is still unread.
    EXPECT_THROW(parse("a + /* EXPECT:x and the comment goes on", failing), std::runtime_error);

    // Neither the open comment nor the rest of the earlier text survives.
    RecordingBuilder builder;
    EXPECT_EQ(parse("b", builder), 0);
    EXPECT_EQ(builder.log(), "expr_identifier(b)");
    EXPECT_TRUE(builder.errors.empty());
}

} // namespace
