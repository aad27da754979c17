// Plain label texts against the general parser: random texts over plain
// tokens, the tokens next to them that plain texts must leave alone, and
// random spacing.  Wherever the plain reader takes a text, the builder must
// hear the same calls at the same positions, get the same line entries and
// errors, be left at the same position, and the position counters must
// stand where the scanner leaves them.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "model/readers/helpers.h"
#include "model/readers/plain_text.h"

using kavrel_test::RecordingBuilder;

namespace {

struct counters_t {
    uint32_t position, offset, line;
    friend bool operator==(const counters_t&, const counters_t&) = default;
};

counters_t counters()
{
    const VRIX::PositionTracker& t = VRIX::PositionTracker::instance();
    return {t.position, t.offset, t.line};
}

void set_counters(const counters_t& c)
{
    VRIX::PositionTracker& t = VRIX::PositionTracker::instance();
    t.position = c.position;
    t.offset = c.offset;
    t.line = c.line;
}

// The general parse as parse_KTA_fragment runs it.
int general_parse(const std::string& text, RecordingBuilder& builder, int start_token, const std::string& path)
{
    VRIX::ParseState state(builder, VRIX::SYNTAX_NEW);
    VRIX::Scanner scanner(state);
    scanner.scan_text(text.data(), text.size());
    state.start_token = start_token;
    VRIX::start_text(builder, path);
    return VRIX::run_parser(scanner);
}

std::string describe(const RecordingBuilder& b)
{
    std::string out;
    for (const auto& c : b.calls)
        out += c.text + "@" + std::to_string(c.start) + "-" + std::to_string(c.end) + " ";
    for (const auto& l : b.lines)
        out += "line(" + std::to_string(l.position) + "," + std::to_string(l.offset) + "," +
               std::to_string(l.line) + "," + l.path + ") ";
    for (const auto& e : b.errors)
        out += "error(" + e.text + ")@" + std::to_string(e.start) + "-" + std::to_string(e.end) + " ";
    return out + "at " + std::to_string(b.start) + "-" + std::to_string(b.end);
}

// Outcome of one text: whether the plain reader took it, and if so whether
// it agreed with the general parser.
struct outcome_t {
    bool taken;
    std::string plain, general;
    counters_t plain_counters, general_counters;
    int general_result;
};

outcome_t compare(const std::string& text, int start_token)
{
    const std::string path = "/nta/template[1]/transition[3]/label[2]";
    const counters_t before = counters();
    RecordingBuilder plain;
    plain.type_names = {"T", "int8_t"};
    std::string moved = path;
    outcome_t out{};
    out.taken = VRIX::parse_plain_text(text, plain, VRIX::SYNTAX_NEW, start_token, moved);
    if (!out.taken) {
        EXPECT_TRUE(plain.calls.empty() && plain.lines.empty() && plain.errors.empty()) << text;
        EXPECT_EQ(counters(), before) << text;
        EXPECT_EQ(moved, path);
        return out;
    }
    out.plain = describe(plain);
    out.plain_counters = counters();
    set_counters(before);
    RecordingBuilder general;
    general.type_names = plain.type_names;
    out.general_result = general_parse(text, general, start_token, path);
    out.general = describe(general);
    out.general_counters = counters();
    return out;
}

const int parts[] = {T_NEW_GUARD, T_NEW_ASSIGN, T_NEW_INVARIANT, T_EXPRESSION, T_EXPRESSION_LIST};

// Random texts: mostly expression-shaped, over the plain tokens and their
// neighbours, with random blanks (now and then a line break or a comment).
class text_maker {
public:
    explicit text_maker(uint32_t seed) : random(seed) {}

    std::string text()
    {
        std::string out = blank();
        if (pick(10) == 0) {
            // A soup of tokens: syntax errors of every kind.
            const int n = 1 + pick(8);
            for (int i = 0; i < n; ++i)
                out += any_token() + blank();
        } else {
            out += expression(4);
            for (int n = pick(3); n > 0 && pick(2) == 0; --n)
                out += blank() + "," + blank() + expression(3);
        }
        if (pick(5) == 0)
            out += blank();
        return out;
    }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }

    template <size_t N>
    const char* one_of(const char* const (&choices)[N])
    {
        return choices[pick(static_cast<int>(N))];
    }

    std::string blank()
    {
        static const char* const simple[] = {"", "", "", " ", " ", "  ", "\t"};
        static const char* const rare[] = {" \n ", "/* c */", "\r\n", "// c\n"};
        return pick(25) == 0 ? one_of(rare) : one_of(simple);
    }

    std::string operand()
    {
        static const char* const plain[] = {"a", "b", "x1", "k_2", "q$#", "_u", "Ab", "Ex", "0", "7", "007", "42",
                                            "2147483647"};
        static const char* const other[] = {"T",   "int8_t",      "true", "false", "A",    "E",     "int",
                                            "and", "not",         "location", "2147483648", "99999999999",
                                            "1.5", "1e3",         "3x",   "\"s\"", "a.b",  "a[1]",  "f(a)",
                                            "a'",  "a++"};
        return pick(10) < 8 ? one_of(plain) : one_of(other);
    }

    std::string unary()
    {
        static const char* const ops[] = {"-", "+", "!", "not ", "--", "++", "- -"};
        return one_of(ops);
    }

    std::string binary()
    {
        static const char* const plain[] = {"+", "-", "*", "/", "%", "<", "<=", ">", ">=", "==", "!=", "&&", "||",
                                            "=", ":="};
        static const char* const other[] = {"**", "&",  "|",  "^",   "<<",  ">>", "<?",    "?", ":", ">?", "+=",
                                            "-=", "=<", "=>", "->", "-u->", "-->", "<>", "and", "or", "imply"};
        return pick(10) < 8 ? one_of(plain) : one_of(other);
    }

    std::string any_token()
    {
        switch (pick(4)) {
        case 0: return operand();
        case 1: return unary();
        case 2: return binary();
        default: return pick(2) == 0 ? "(" : ")";
        }
    }

    std::string expression(int depth)
    {
        if (depth == 0 || pick(3) == 0)
            return operand();
        switch (pick(6)) {
        case 0: return unary() + blank() + expression(depth - 1);
        case 1: return "(" + blank() + expression(depth - 1) + blank() + ")";
        default: return expression(depth - 1) + blank() + binary() + blank() + expression(depth - 1);
        }
    }

    std::mt19937 random;
};

TEST(PlainText, AgreesWithTheGeneralParserOnRandomTexts)
{
    text_maker maker(20261217);
    int taken = 0;
    const int count = 20000;
    for (int i = 0; i < count; ++i) {
        const std::string text = maker.text();
        for (int part : parts) {
            const outcome_t out = compare(text, part);
            if (!out.taken)
                continue;
            ++taken;
            EXPECT_EQ(out.general_result, 0) << "text: '" << text << "' part " << part;
            EXPECT_EQ(out.plain, out.general) << "text: '" << text << "' part " << part;
            EXPECT_TRUE(out.plain_counters == out.general_counters) << "text: '" << text << "' part " << part;
            if (HasFailure())
                return;
        }
    }
    // Enough of the texts are plain for the comparison to mean something.
    EXPECT_GT(taken, count);
}

// A label text and the part it is read as.
struct label_case {
    const char* text;
    int part;
};

TEST(PlainText, TakesTheCommonLabelForms)
{
    const label_case cases[] = {
        {"x >= 1", T_NEW_GUARD},
        {"x = 0, k = (k + 1) % 8", T_NEW_ASSIGN},
        {"x <= 5 && !(y == 2 || z != 3)", T_NEW_INVARIANT},
        {"a = b = -c * 2", T_EXPRESSION},
        {"  i := i - 1", T_NEW_ASSIGN},
    };
    for (const auto& c : cases) {
        const outcome_t out = compare(c.text, c.part);
        ASSERT_TRUE(out.taken) << c.text;
        EXPECT_EQ(out.plain, out.general) << c.text;
        EXPECT_TRUE(out.plain_counters == out.general_counters) << c.text;
    }
}

TEST(PlainText, LeavesOtherTextsToTheGeneralParser)
{
    const label_case cases[] = {
        {"x >= 1 ", T_NEW_GUARD},         // blanks after the last token
        {"x >=\n1", T_NEW_GUARD},         // a line break
        {"a, b", T_NEW_GUARD},            // a list where one expression goes
        {"x > 1.5", T_NEW_GUARD},         // a floating-point literal
        {"x = 2147483648", T_NEW_ASSIGN}, // a number out of range
        {"t = T", T_NEW_ASSIGN},          // a type name
        {"b = true", T_NEW_ASSIGN},       // a keyword
        {"a+", T_EXPRESSION},             // a syntax error
        {"x = 0", T_NEW_SELECT},          // a part it does not read
        {"", T_NEW_GUARD},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(compare(c.text, c.part).taken) << c.text;
    std::string path = "/p";
    RecordingBuilder old;
    EXPECT_FALSE(VRIX::parse_plain_text("x = 0", old, VRIX::SYNTAX_OLD, T_OLD_ASSIGN, path));
}

} // namespace
