// Completion over one uploaded model, through the delivered program.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "model_fields.h"
#include "service_process.h"

using nlohmann::json;

namespace {

using Items = std::vector<std::pair<std::string, std::string>>;

Items operator+(Items a, const Items& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Items of_kind(const std::string& kind, std::initializer_list<const char*> names)
{
    Items items;
    for (const char* name : names)
        items.emplace_back(name, kind);
    return items;
}

const Items general = of_kind("type", {"int", "double", "clock", "chan", "bool"}) +
                      of_kind("unknown", {"broadcast", "const", "urgent", "void", "meta", "true", "false", "forall",
                                          "exists", "return", "typedef", "struct"});
const Items query_words = of_kind("type", {"int"}) + of_kind("unknown", {"true", "false", "forall", "exists"});
const Items type_words = of_kind("type", {"int", "double", "clock", "chan", "bool"});
const Items builtin_functions = of_kind(
    "function",
    {"abs",    "fabs",    "fmod",   "fma",    "fmax",   "fmin",      "exp",      "exp2",          "expm1",
     "ln",     "log",     "log10",  "log2",   "log1p",  "pow",       "sqrt",     "cbrt",          "hypot",
     "sin",    "cos",     "tan",    "asin",   "acos",   "atan",      "atan2",    "sinh",          "cosh",
     "tanh",   "asinh",   "acosh",  "atanh",  "erf",    "erfc",      "tgamma",   "lgamma",        "ceil",
     "floor",  "trunc",   "round",  "fint",   "ldexp",  "ilogb",     "logb",     "nextafter",     "copysign",
     "signbit", "random", "random_normal", "random_poisson", "random_arcsine", "random_beta", "random_gamma",
     "random_tri", "random_weibull"});

// The model library's prelude, the frame around the global declarations.
const Items root_integers = of_kind(
    "variable", {"INT8_MIN", "INT8_MAX", "UINT8_MAX", "INT16_MIN", "INT16_MAX", "UINT16_MAX", "INT32_MIN", "INT32_MAX"});
const Items root_types = of_kind("type", {"int8_t", "uint8_t", "int16_t", "uint16_t", "int32_t"});
const Items root_reals =
    of_kind("variable", {"FLT_MIN", "FLT_MAX", "DBL_MIN", "DBL_MAX", "M_PI", "M_PI_2", "M_PI_4", "M_E", "M_LOG2E",
                         "M_LOG10E", "M_LN2", "M_LN10", "M_1_PI", "M_2_PI", "M_2_SQRTPI", "M_SQRT2", "M_SQRT1_2"});
const Items root = root_integers + root_types + root_reals;

// The global declarations of editing.xml, by kind.
const Items globals = of_kind("variable", {"MAX"}) + of_kind("type", {"id_t", "pair_t", "outer_t"}) +
                      of_kind("variable", {"s", "q", "o", "v"}) + of_kind("channel", {"c", "go"}) +
                      of_kind("variable", {"ids"}) + of_kind("function", {"add"});
const Items global_data = of_kind("variable", {"MAX", "s", "q", "o", "v", "ids"});
const Items global_callables = of_kind("variable", {"MAX", "s", "q", "o", "v", "ids"}) + of_kind("function", {"add"});
const Items templates_as_processes = of_kind("process", {"Worker", "Other"});

Items items_of(const json& info)
{
    Items items;
    if (info.is_null())
        return items;
    for (const json& item : info)
        items.emplace_back(item.at("name").get<std::string>(), item.at("type").get<std::string>());
    return items;
}

std::string show(const Items& items)
{
    std::string text;
    for (const auto& [name, kind] : items)
        text += name + ":" + kind + " ";
    return text;
}

} // namespace

TEST(Completion, OneModelManyPlaces)
{
    const std::string model = model_text("editing.xml");
    const std::string globals_text = field_text(model, "/nta/declaration").value();
    const std::string system_text = field_text(model, "/nta/system").value();
    const auto offset_of = [&](const std::string& text, const std::string& what) {
        const size_t found = text.find(what);
        EXPECT_NE(found, std::string::npos) << what;
        return static_cast<uint32_t>(found);
    };
    const auto end_of = [](const std::string& text) { return static_cast<uint32_t>(text.size()); };

    const std::string declaration = "/nta/declaration!";
    const std::string edge = "/nta/template[1]/transition[1]/label[@kind=";
    const std::string idle = "/nta/template[1]/location[1]/label[@kind=";
    const std::string guard = edge + "\"guard\"]";
    const Items worker_data = of_kind("variable", {"pid", "w", "x"});

    struct Case {
        std::string what;
        std::string xpath;
        uint32_t offset;
        std::string identifier;
        Items expected;
        bool null_reply = false;
    };
    const std::vector<Case> cases = {
        {"globals at their start: only what encloses them", declaration, 0, "", general + builtin_functions + root},
        {"globals at their end", declaration, end_of(globals_text), "", general + builtin_functions + globals + root},
        {"globals declared before the cursor", declaration, offset_of(globals_text, "pair_t q"), "",
         general + builtin_functions + of_kind("variable", {"MAX"}) + of_kind("type", {"id_t", "pair_t", "outer_t"}) +
             of_kind("variable", {"s"}) + root},
        {"inside a function body", declaration, offset_of(globals_text, "return local"), "",
         general + builtin_functions + of_kind("variable", {"a"}) + of_kind("type", {"bit_t"}) +
             of_kind("variable", {"local"}) + globals + root},
        {"guard: functions and variables", guard, 0, "",
         builtin_functions + worker_data + of_kind("function", {"step"}) + global_callables + root_integers + root_reals},
        {"invariant: functions and variables", idle + "\"invariant\"]", 0, "",
         builtin_functions + worker_data + of_kind("function", {"step"}) + global_callables + root_integers + root_reals},
        {"exponential rate: variables", idle + "\"exponentialrate\"]", 0, "",
         worker_data + global_data + root_integers + root_reals},
        {"synchronisation: channels", edge + "\"synchronisation\"]", 0, "", of_kind("channel", {"c", "go"})},
        {"select: types", edge + "\"select\"]", 0, "",
         type_words + of_kind("type", {"id_t", "pair_t", "outer_t"}) + root_types},
        {"parameters: types", "/nta/template[1]/parameter!", 0, "",
         type_words + of_kind("type", {"id_t", "pair_t", "outer_t"}) + root_types},
        {"template declarations at their start: the parameters", "/nta/template[1]/declaration!", 0, "",
         general + builtin_functions + of_kind("variable", {"pid"}) + globals + root},
        {"a template's own names may repeat global ones", "/nta/template[2]/declaration!", 100, "",
         general + builtin_functions + of_kind("variable", {"w", "v"}) + globals + root},
        {"system section: instances as processes", "/nta/system!", end_of(system_text), "",
         general + builtin_functions + of_kind("variable", {"sys_count"}) + of_kind("process", {"W1"}) +
             of_kind("unknown", {"W1", "Other"}) + globals + templates_as_processes + root},
        {"system section before its first line", "/nta/system!", 0, "",
         general + builtin_functions + globals + templates_as_processes + root},
        {"queries", "/nta/queries!", 0, "",
         query_words + builtin_functions + of_kind("variable", {"sys_count"}) + of_kind("process", {"W1"}) +
             of_kind("unknown", {"W1", "Other"}) + globals + templates_as_processes + root},
        {"fields of a constant record", declaration, end_of(globals_text), "s.", of_kind("variable", {"s.f", "s.g"})},
        {"fields through a type name", declaration, end_of(globals_text), "q.", of_kind("variable", {"q.x", "q.on"})},
        {"fields of a field", declaration, end_of(globals_text), "o.inner.",
         of_kind("variable", {"o.inner.x", "o.inner.on"})},
        {"members of a process", "/nta/queries!", 0, "W1.",
         of_kind("variable", {"W1.w", "W1.x"}) + of_kind("function", {"W1.step"}) + of_kind("unknown", {"W1.Idle"})},
        {"a template is no process outside the system", guard, 0, "Worker.", {}, true},
        {"an unknown name before the dot", declaration, end_of(globals_text), "zz.", {}, true},
        {"an integer has no members", declaration, end_of(globals_text), "v.", {}, true},
        {"a field of integer type has no members", declaration, end_of(globals_text), "s.f.", {}, true},
    };

    Session session(delivered_program);
    ASSERT_EQ(session.info("upload", model), json::array({"OK"}));
    for (const Case& c : cases) {
        const json info = session.info("autocomplete", at(c.xpath, c.offset, c.identifier));
        if (c.null_reply) {
            EXPECT_TRUE(info.is_null()) << c.what << ": " << info;
            continue;
        }
        EXPECT_EQ(show(items_of(info)), show(c.expected)) << c.what;
    }
}

TEST(Completion, NodePathsThatNameNothingAreErrorReplies)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/nta/declaration", "Path did not match anything"},
        {"/nta", "Xpath did not start with '/nta/'"},
        {"/nta/template[]", "invalid_argument"},
        {"/nta/template[99999999999]", "out_of_range"},
        {"/nta/template[0]", "Path did not match anything"},
        {"/nta/template[3]", "Path did not match anything"},
    };
    Session session(delivered_program);
    session.upload(model_text("editing.xml"));
    for (const auto& [path, message] : cases)
        EXPECT_EQ(session.ask("autocomplete", at(path, 0)), json({{"info", message}, {"res", "err"}})) << path;
    // The loop goes on after them.
    EXPECT_EQ(session.info("autocomplete", at("/nta/template[2]/declaration!", 0, "zz.")), json());
}
