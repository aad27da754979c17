// What the two shield files share: the envelope (parse and version), the
// JSON form of the state mapping and its checks against the model.
#include "strategy/shield/strategy_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "tests/base/scratch_directory.h"
#include "tests/strategy/shield/shield_fixture.h"

#include "base/exceptions.h"
#include "system/variable.h"

namespace {

using shield_test::raised;

// Writes small JSON texts to disk and checks which of them readStrategyDocument accepts, then
// parses state mappings and checks them against a compiled model. write() gives each text its own
// numbered file in the scratch directory, which belongs to the Files object, so the object must
// outlive the paths it returns. The mapping tests need no files: they pass parsed JSON and an
// initial state to StateMapping::fromJson and compare the values or the error text.
struct Files {
    test_files::ScratchDirectory scratch{"shield_files"};
    std::filesystem::path write(const std::string& text)
    {
        const auto file = scratch.dir / ("f" + std::to_string(count++) + ".json");
        // The stream is a temporary, closed at the end of the statement, so the text is complete
        // on disk before the path is returned.
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
    int count = 0;
};

} // namespace

TEST(StrategyFile, Envelope)
{
    Files files;
    // A version passes unless it is above 1: 0.5 and -3 pass, 1.0001 does not. Other types follow
    // the JSON library's ordering, which puts null and booleans below numbers, and objects, arrays
    // and strings above them. So true and null pass, while "1.0" is refused. A version inside a
    // top-level array counts as missing.
    struct Case {
        const char* text;
        const char* message; // "" when it passes
    } const cases[] = {
        {R"({"version": 1})", ""},
        {R"({"version": 1.0})", ""},
        {R"({"version": 0.5})", ""},
        {R"({"version": -3})", ""},
        {R"({"version": true})", ""},
        {R"({"version": null})", ""},
        {R"({"version": 2})", "$wrong_version\n1.000000"},
        {R"({"version": 1.5})", "$wrong_version\n1.000000"},
        {R"({"version": 1.0001})", "$wrong_version\n1.000000"},
        {R"({"version": "1.0"})", "$wrong_version\n1.000000"},
        {R"({"version": [1]})", "$wrong_version\n1.000000"},
        {R"({"version": {}})", "$wrong_version\n1.000000"},
        {R"({"type": "grid"})", "$missing_version\n1.000000"},
        {R"([{"version": 1}])", "$missing_version\n1.000000"},
        {"", "$not_json\n"},
        {"  \n", "$not_json\n"},
        {R"({"version": 1} {"version": 1})", "$not_json\n"},
        {R"({"version": 1)", "$not_json\n"},
        {"{\"version\": 1}\n\t ", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(raised([&] { quenz::readStrategyDocument(files.write(c.text)); }), c.message) << c.text;
    // A file that cannot be opened reads as empty.
    EXPECT_EQ(raised([&] { quenz::readStrategyDocument(files.scratch.dir / "absent.json"); }), "$not_json\n");
    try {
        quenz::readStrategyDocument(files.write("[]"));
    } catch (const quenz::QuenzStrategyLoadException&) {
        SUCCEED();
    }
}

TEST(StrategyFile, StateMappingForms)
{
    shield_test::ShieldModel m("drift.xml");
    const auto base = makeInitialConcreteState(*m.system());
    // The indexes are taken from the model, so the cases do not depend on how it numbers its
    // variables.
    const uint64_t v = m.system()->findVariable("v")->getIndex();
    // A clock axis uses the clock's own index, not the index of the variable that declares it.
    const uint64_t x = static_cast<uint64_t>(
        dynamic_cast<const ClockVariable&>(*m.system()->findVariable("x")).getClockIndex());
    using quenz::StateValue;
    using quenz::ValueType;
    // Appending ".7" turns an index such as 2 into 2.7, which is cut back to 2. Elements after the
    // index are ignored.
    struct Case {
        std::string json;
        std::vector<StateValue> values;
    } const cases[] = {
        {"null", {}},
        {"[]", {}},
        {"[[\"Location\", 0], [\"ClockValue\", " + std::to_string(x) + "]]",
         {{ValueType::Location, 0}, {ValueType::ClockValue, x}}},
        // An object is read in key order.
        {"{\"b\": [\"Variable\", " + std::to_string(v) + "], \"a\": [\"Location\", 0]}",
         {{ValueType::Location, 0}, {ValueType::Variable, v}}},
        {"[[\"Variable\", " + std::to_string(v) + ".7, \"more\"]]", {{ValueType::Variable, v}}},
        // An unknown name is an invalid axis, refused when it is used.
        {"[[\"Clock\", 2], [null, 7]]", {{ValueType::Invalid, 2}, {ValueType::Invalid, 7}}},
    };
    for (const Case& c : cases) {
        const quenz::StateMapping mapping = quenz::StateMapping::fromJson(nlohmann::json::parse(c.json), *base);
        EXPECT_EQ(mapping.getValues(), c.values) << c.json;
    }
    const quenz::StateMapping invalid = quenz::StateMapping::fromJson(nlohmann::json::parse("[[\"Clock\", 2]]"), *base);
    // The mapping with the unknown name was built without complaint; the error comes only when a
    // point is computed from a state.
    EXPECT_THROW(invalid.pointOf(*base), LogicError);

    std::ostringstream os;
    // The constructor takes values as they are, without the model check of fromJson, so it accepts
    // an FPValue axis that the model lacks. The invalid axis is written as null with its index, a
    // form fromJson reads back as invalid.
    quenz::StateMapping({{ValueType::Location, 0}, {ValueType::FPValue, 3}, {ValueType::Invalid, 7}}, *base).printJson(os);
    EXPECT_EQ(os.str(), "[[\"Location\",0],[\"FPValue\",3],[null,7]]");
    // Empties the stream, so the next comparison sees only the second mapping.
    os.str("");
    quenz::StateMapping({}, *base).printJson(os);
    EXPECT_EQ(os.str(), "[]");
}

// Indexes come from outside: each must name something the model has.
TEST(StrategyFile, StateMappingErrors)
{
    shield_test::ShieldModel m("drift.xml");
    const auto base = makeInitialConcreteState(*m.system());
    // Fractions are cut toward zero before the range check: -0.5 becomes 0 and passes, -1.5 would
    // become -1 and does not fit. The largest unsigned 64-bit number does fit, so it fails only at
    // the model lookup. The number in brackets is the position of the axis, counted from 0.
    struct Case {
        const char* json;
        const char* message;
    } const cases[] = {
        {"[[\"Variable\", -1]]", "$missing_key\nstate_mapping[0]: -1 is negative"},
        {"[[\"Variable\", -0.5]]", ""},
        {"[[\"Variable\", -1.5]]", "$missing_key\nstate_mapping[0]: -1.5 is not an unsigned 64-bit number"},
        {"[[\"Variable\", 1e30]]", "$missing_key\nstate_mapping[0]: 1e+30 is not an unsigned 64-bit number"},
        {"[[\"Location\", 0], [\"Variable\", 99]]", "$missing_key\nstate_mapping[1]: the model has no \"Variable\" 99"},
        {"[[\"Location\", 1]]", "$missing_key\nstate_mapping[0]: the model has no \"Location\" 1"},
        {"[[\"FPValue\", 0]]", "$missing_key\nstate_mapping[0]: the model has no \"FPValue\" 0"},
        {"[[\"MetaValue\", 0]]", "$missing_key\nstate_mapping[0]: the model has no \"MetaValue\" 0"},
        {"[[\"ClockValue\", 18446744073709551615]]",
         "$missing_key\nstate_mapping[0]: the model has no \"ClockValue\" 18446744073709551615"},
        {"[[\"Variable\", \"2\"]]", "[json.exception.type_error.302] type must be number, but is string"},
        {"[[\"Variable\"]]", "[json.exception.out_of_range.401] array index 1 is out of range"},
        {"[\"Variable\", 0]", "[json.exception.type_error.304] cannot use at() with string"},
        {"\"Variable\"", "[json.exception.type_error.304] cannot use at() with string"},
    };
    // One compiled model and state serve all cases, since fromJson only needs the state to check
    // the indexes against.
    for (const Case& c : cases)
        EXPECT_EQ(raised([&] { quenz::StateMapping::fromJson(nlohmann::json::parse(c.json), *base); }), c.message)
            << c.json;
}
