/*
 * Reads the shared parts of a shield file and converts the state mapping to and from JSON. A
 * loader first calls readStrategyDocument, which settles syntax and version, then
 * StateMapping::fromJson, which turns each [type, index] pair into a StateValue checked against
 * the base state. readIndex is the common path for numbers, so its range rules hold for mapping
 * indices and, in the tree loader, for axes and action sets. One name table serves both
 * directions, which keeps written types readable.
 */
#include "strategy/shield/strategy_file.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <utility>

#include "strategy/shield/grid_game.h"
#include "system/system.h"

namespace quenz {

const std::string gridTypeName = "grid";
const std::string minimizedTypeName = "state->actionset";

namespace {

std::string versionText()
{
    char text[32];
    std::snprintf(text, sizeof text, "%f", strategyFileVersion);
    return text;
}

// The JSON names of the value types; the first row is the fallback of both
// directions.
const std::array<std::pair<ValueType, const char*>, 6> typeNames = {{
    {ValueType::Invalid, nullptr},
    {ValueType::Location, "Location"},
    {ValueType::Variable, "Variable"},
    {ValueType::MetaValue, "MetaValue"},
    {ValueType::FPValue, "FPValue"},
    {ValueType::ClockValue, "ClockValue"},
}};

// A null name becomes JSON null, so Invalid has a written form and typeOf can compare the table's
// rows alike.
nlohmann::json typeJson(const char* name) { return name ? nlohmann::json(name) : nlohmann::json(); }

ValueType typeOf(const nlohmann::json& name)
{
    // A name matching no row, or a value that is no string, ends as Invalid rather than as an
    // error.
    for (const auto& [type, text] : typeNames)
        if (name == typeJson(text))
            return type;
    return typeNames[0].first;
}

// How many values of the type the model's states hold: the range of an
// axis index.
size_t tableSize(ValueType type, const ConcreteState& base)
{
    switch (type) {
    case ValueType::Location: return base.system->getProcesses().size();
    case ValueType::Variable: return base.integers.size();
    case ValueType::MetaValue: return base.metas.size();
    case ValueType::FPValue: return base.doubles.size();
    case ValueType::ClockValue: return base.getClockCount();
    case ValueType::Invalid: break;
    }
    return SIZE_MAX; // an invalid axis is refused when it is first used
}

} // namespace

void missingKey(const std::string& what) { throw QuenzStrategyLoadException("$missing_key\n" + what); }

nlohmann::json readStrategyDocument(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception&) {
        throw QuenzStrategyLoadException("$not_json\n");
    }
    const auto version = document.is_object() ? document.find("version") : document.end();
    if (version == document.end())
        throw QuenzStrategyLoadException("$missing_version\n" + versionText());
    // Numbers compare by value, so an integer 1 passes like 1.0 and 1.5 is refused; the library
    // orders strings above numbers, so a text version is refused too.
    if (*version > nlohmann::json(strategyFileVersion))
        throw QuenzStrategyLoadException("$wrong_version\n" + versionText());
    return document;
}

uint64_t readIndex(const nlohmann::json& value, const std::string& member)
{
    // Asked first because is_number_integer is true for unsigned values as well; a set with bit 63
    // on would turn negative through int64_t.
    if (value.is_number_unsigned())
        return value.get<uint64_t>();
    if (value.is_number_integer()) {
        const auto v = value.get<int64_t>();
        if (v < 0)
            missingKey(member + ": " + std::to_string(v) + " is negative");
        return static_cast<uint64_t>(v);
    }
    if (value.is_number_float()) {
        const double v = std::trunc(value.get<double>());
        // The limit is 2^64, which a double holds exactly; 2.9 was truncated to 2 and passes, and
        // the negated test refuses NaN. Casting a double outside the range would be undefined.
        if (!(v >= 0 && v < 18446744073709551616.0))
            missingKey(member + ": " + value.dump() + " is not an unsigned 64-bit number");
        return static_cast<uint64_t>(v);
    }
    return value.get<uint64_t>(); // the library's type error
}

// ---- The state mapping ---------------------------------------------------------

void to_json(nlohmann::json& j, const StateValue& value)
{
    const char* name = typeNames[0].second;
    for (const auto& [type, text] : typeNames)
        if (type == value.type) {
            name = text;
            break;
        }
    j = nlohmann::json::array({typeJson(name), value.index});
}

StateMapping StateMapping::fromJson(const nlohmann::json& value, const ConcreteState& base)
{
    // Null gives no axes, and a lone scalar is kept as one element so that at() below raises the
    // library's error for it.
    std::vector<const nlohmann::json*> elements;
    if (value.is_array() || value.is_object()) {
        // An object gives its members in key order (the library's map).
        for (const nlohmann::json& e : value)
            elements.push_back(&e);
    } else if (!value.is_null()) {
        elements.push_back(&value);
    }
    std::vector<StateValue> values;
    values.reserve(elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
        const nlohmann::json& e = *elements[i];
        const std::string member = "state_mapping[" + std::to_string(i) + "]";
        StateValue v;
        v.type = typeOf(e.at(size_t{0}));
        v.index = readIndex(e.at(size_t{1}), member);
        // With 3 clocks, ["ClockValue", 2] passes and index 3 is refused.
        if (v.index >= tableSize(v.type, base))
            missingKey(member + ": the model has no " + e.at(size_t{0}).dump() + " " + std::to_string(v.index));
        values.push_back(v);
    }
    return StateMapping(std::move(values), base);
}

std::ostream& StateMapping::printJson(std::ostream& os) const
{
    nlohmann::json array = nlohmann::json::array();
    for (const StateValue& v : values)
        array.push_back(v);
    return os << array.dump();
}

std::ostream& StateMapping::printNames(std::ostream& os, int level, const System& system) const
{
    // At level 1 the entries are indented by 8 and the closing brace by 4; the opening brace
    // continues the caller's line.
    const std::string outer(static_cast<size_t>(4 * level), ' ');
    const std::string inner = outer + "    ";
    os << "{\n";
    for (size_t i = 0; i < values.size(); ++i)
        os << inner << '"' << i << "\": " << nlohmann::json(valueName(system, values[i])).dump()
           << (i + 1 < values.size() ? ",\n" : "\n");
    return os << outer << '}';
}

std::ostream& StateMapping::printDiscrete(std::ostream& os) const
{
    // The separator goes before each index but the first, as the last discrete axis is not known
    // in advance: axes 0 and 2 give "0, 2".
    bool first = true;
    for (size_t i = 0; i < values.size(); ++i)
        if (isDiscrete(i)) {
            os << (first ? "" : ", ") << i;
            first = false;
        }
    return os;
}

} // namespace quenz
