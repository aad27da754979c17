/*
 * Turns every entry point into one call of run, which needs an input, a syntax mode, a start token
 * and a path. Fragments find their start token in a table indexed by part, whole models and
 * queries pass a fixed one, and a model in the new syntax first sends the prelude through the
 * fragment path. For text in memory, run offers the input to the plain-text reader and sets up the
 * scanner and the generated parser only when that declines; files go straight to the scanner.
 */
#include "model/readers/parser.h"

#include <cstring>
#include <memory>
#include <stdexcept>

#include "grammar.hpp"
#include "model/readers/plain_text.h"
#include "model/readers/scanner.h"

namespace VRIX {

namespace {

// The two start tokens of one part; both are the same where the part's grammar does not depend on
// the syntax.
struct start_tokens_t {
    int new_syntax;
    int old_syntax;
};

// Indexed directly by the kta_part_t value, so the rows must keep the enum's order: PART_GUARD is
// 9 and must find the guard tokens in the tenth row.
constexpr start_tokens_t start_tokens[] = {
    {T_NEW, T_OLD},                                  // PART_KTA
    {T_NEW_DECLARATION, T_OLD_DECLARATION},          // PART_DECLARATION
    {T_NEW_LOCAL_DECL, T_OLD_LOCAL_DECL},            // PART_LOCAL_DECL
    {T_NEW_INST, T_OLD_INST},                        // PART_INST
    {T_NEW_SYSTEM, T_NEW_SYSTEM},                    // PART_SYSTEM
    {T_NEW_PARAMETERS, T_OLD_PARAMETERS},            // PART_PARAMETERS
    {T_NEW_INVARIANT, T_OLD_INVARIANT},              // PART_INVARIANT
    {T_EXPONENTIAL_RATE, T_EXPONENTIAL_RATE},        // PART_EXPONENTIAL_RATE
    {T_NEW_SELECT, T_NEW_SELECT},                    // PART_SELECT
    {T_NEW_GUARD, T_OLD_GUARD},                      // PART_GUARD
    {T_NEW_SYNC, T_NEW_SYNC},                        // PART_SYNC
    {T_NEW_ASSIGN, T_OLD_ASSIGN},                    // PART_ASSIGN
    {T_EXPRESSION, T_EXPRESSION},                    // PART_EXPRESSION
    {T_EXPRESSION_LIST, T_EXPRESSION_LIST},          // PART_EXPRESSION_LIST
    {T_PROPERTY, T_PROPERTY},                        // PART_PROPERTY
    {T_KTA_PROCESS, T_KTA_PROCESS},                  // PART_KTA_PROCESS
    {T_PROBABILITY, T_PROBABILITY},                  // PART_PROBABILITY
    {T_INSTANCE_LINE, T_INSTANCE_LINE},              // PART_INSTANCE_LINE
    {T_MESSAGE, T_MESSAGE},                          // PART_MESSAGE
    {T_UPDATE, T_UPDATE},                            // PART_UPDATE
    {T_CONDITION, T_CONDITION},                      // PART_CONDITION
};

// Where one parse takes its text from.
struct input_t {
    // Not owned: the caller's characters must stay alive until run returns.
    std::string_view text;
    // When set, the file is the input and text is ignored; null selects text.
    FILE* file = nullptr;
};

int run(const input_t& input, ParserBuilder& builder, int32_t syntax, int start_token, std::string_view path)
{
    // On success the plain reader has already started the text under path and made the builder
    // calls, so nothing may be repeated here. On refusal the path is untouched and the full parse
    // starts afresh.
    if (input.file == nullptr && parse_plain_text(input.text, builder, syntax, start_token, path))
        return 0;
    ParseState state(builder, syntax);
    // PART_SYSTEM counts as a whole model in either syntax, because both columns of its row hold
    // T_NEW_SYSTEM.
    state.whole_model = start_token == T_NEW || start_token == T_OLD || start_token == T_NEW_SYSTEM;
    Scanner scanner(state);
    if (input.file != nullptr)
        scanner.scan_file(input.file);
    else
        scanner.scan_text(input.text.data(), input.text.size());
    // Must be set before run_parser, which receives this token ahead of the first scanned one and
    // so takes the wanted branch of the grammar.
    state.start_token = start_token;

    start_text(builder, path);
    // Any nonzero parser result becomes -1.
    return run_parser(scanner) == 0 ? 0 : -1;
}

int parse_model(const input_t& input, ParserBuilder& builder, bool new_syntax)
{
    if (new_syntax) {
        // The prelude goes to the same builder first, so the model can use its constants and
        // types. Its result is not looked at; the return value speaks for the model alone.
        parse_KTA_fragment(builtin_prelude(), builder, true, PART_DECLARATION, "");
        return run(input, builder, SYNTAX_NEW, T_NEW, "");
    }
    return run(input, builder, SYNTAX_OLD, T_OLD, "");
}

} // namespace

int parse_KTA_fragment(std::string_view text, ParserBuilder& builder, bool new_syntax, int32_t part,
                       std::string_view path)
{
    // Checked before the lookup, since the part is a plain integer that indexes the table.
    if (part < PART_KTA || part > PART_CONDITION)
        throw std::out_of_range("kta_part " + std::to_string(part) + " is not a part of the grammar");
    const start_tokens_t& tokens = start_tokens[part];
    // Without a NUL, find gives npos and substr keeps the whole text; "x > 0", NUL, "y" is cut to
    // "x > 0".
    return run(input_t{text.substr(0, text.find('\0')), nullptr}, builder, new_syntax ? SYNTAX_NEW : SYNTAX_OLD,
               new_syntax ? tokens.new_syntax : tokens.old_syntax, path);
}

int parse_KTA_fragment(const char* text, ParserBuilder& builder, bool new_syntax, int32_t part,
                       std::string_view path)
{
    // The explicit string_view selects the other overload; passing text itself would call this
    // function again without end. The text must not be null, as its length is measured here.
    return parse_KTA_fragment(std::string_view(text), builder, new_syntax, part, path);
}

int parse_KTA_buffer(const char* text, ParserBuilder& builder, bool new_syntax)
{
    return parse_model(input_t{text, nullptr}, builder, new_syntax);
}

int parse_KTA_file(FILE* file, ParserBuilder& builder, bool new_syntax)
{
    return parse_model(input_t{{}, file}, builder, new_syntax);
}

int parse_property_buffer(const char* text, ParserBuilder& builder, const std::string& path)
{
    // The plain reader accepts only SYNTAX_NEW, so queries are handled by the generated parser
    // even when they are simple expressions.
    return run(input_t{text, nullptr}, builder, SYNTAX_PROPERTY, T_PROPERTY, path);
}

int parse_property_file(FILE* file, ParserBuilder& builder)
{
    return run(input_t{{}, file}, builder, SYNTAX_PROPERTY, T_PROPERTY, "");
}

const char* builtin_prelude()
{
    // One static string, not to be freed. The limits come before the typedefs whose ranges use
    // them. M_PI is written as the exact value of the nearest double, so its digits leave those of
    // pi after 3.141592653589793.
    return "const int INT8_MIN   =        -128;\n"
           "const int INT8_MAX   =         127;\n"
           "const int UINT8_MAX  =         255;\n"
           "const int INT16_MIN  =      -32768;\n"
           "const int INT16_MAX  =       32767;\n"
           "const int UINT16_MAX =       65535;\n"
           "const int INT32_MIN  = -2147483648;\n"
           "const int INT32_MAX  =  2147483647;\n"
           "typedef int[INT8_MIN,INT8_MAX]   int8_t;\n"
           "typedef int[0,UINT8_MAX]         uint8_t;\n"
           "typedef int[INT16_MIN,INT16_MAX] int16_t;\n"
           "typedef int[0,UINT16_MAX]        uint16_t;\n"
           "typedef int[INT32_MIN,INT32_MAX] int32_t;\n"
           "const double FLT_MIN    = 1.1754943508222875079687365372222456778186655567720875e-38;\n"
           "const double FLT_MAX    = 340282346638528859811704183484516925440.0;\n"
           "const double DBL_MIN    = 2.2250738585072013830902327173324040642192159804623318e-308;\n"
           "const double DBL_MAX    = 1.79769313486231570814527423731704356798070567525845e+308;\n"
           "const double M_PI       = 3.141592653589793115997963468544185161590576171875;\n"
           "const double M_PI_2     = 1.5707963267948965579989817342720925807952880859375;\n"
           "const double M_PI_4     = 0.78539816339744827899949086713604629039764404296875;\n"
           "const double M_E        = 2.718281828459045090795598298427648842334747314453125;\n"
           "const double M_LOG2E    = 1.442695040888963387004650940070860087871551513671875;\n"
           "const double M_LOG10E   = 0.43429448190325181666793241674895398318767547607421875;\n"
           "const double M_LN2      = 0.69314718055994528622676398299518041312694549560546875;\n"
           "const double M_LN10     = 2.30258509299404590109361379290930926799774169921875;\n"
           "const double M_1_PI     = 0.31830988618379069121644420192751567810773849487304688;\n"
           "const double M_2_PI     = 0.63661977236758138243288840385503135621547698974609375;\n"
           "const double M_2_SQRTPI = 1.1283791670955125585606992899556644260883331298828125;\n"
           "const double M_SQRT2    = 1.4142135623730951454746218587388284504413604736328125;\n"
           "const double M_SQRT1_2  = 0.70710678118654757273731092936941422522068023681640625;\n";
}

} // namespace VRIX
