/*
 * Copies property records and turns the text of an expected result into the fields of one.
 * parse_expectation upper-cases the text, splits it at commas and takes the tokens from left to
 * right: a status word or a bare number goes through replace, which starts a new expectation,
 * while a number with a unit goes to one of the two setters, which add a limit to whatever is
 * already there. A token that fits neither form is reported and changes nothing.
 */
#include "model/builders/property.h"

#include <cctype>
#include <sstream>

namespace VRIX {

// Written by hand because of the unique_ptr: the expectation is cloned, so two records never share
// one, while subjections and imitation still point at the same records as in the source. A new
// member has to be added to this list, or copies will silently hold its default.
property_t::property_t(const property_t& other)
    : line(other.line), number(other.number), kind(other.kind), formula(other.formula), options(other.options),
      strategy_type(other.strategy_type), subjections(other.subjections), imitation(other.imitation),
      name(other.name),
      expectation(other.expectation ? std::make_unique<property_expectation_t>(*other.expectation) : nullptr)
{}

property_t& property_t::operator=(const property_t& other)
{
    if (this != &other) {
        // The copy is made first, so an allocation that throws leaves the target as it was; the
        // move that follows is noexcept.
        property_t copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void expectation_set_first(property_t& property, uint64_t time_ms)
{
    if (!property.expectation)
        property.expectation = std::make_unique<property_expectation_t>();
    property.expectation->time_ms = time_ms;
}

void expectation_set_second(property_t& property, uint64_t memory_kb)
{
    if (!property.expectation)
        property.expectation = std::make_unique<property_expectation_t>();
    property.expectation->memory_kb = memory_kb;
}

namespace {

int32_t status_of(const std::string& token)
{
    static const std::vector<std::pair<std::vector<std::string>, int32_t>> words = {
        {{"T", "TRUE", "SAT", "SATISFIED"}, 2},
        {{"F", "FALSE", "UNSAT", "UNSATISFIED"}, 3},
        {{"MT", "MSAT", "MAYBE_TRUE", "MAYBE_SATISFIED"}, 4},
        {{"MF", "MUNSAT", "MAYBE_FALSE", "MAYBE_UNSATISFIED"}, 5},
        {{"E", "ERR", "ERROR"}, 6},
    };
    for (const auto& [list, code] : words)
        for (const auto& w : list)
            if (w == token)
                return code;
    return -1;
}

// Starts from a zero-filled expectation, so limits set earlier are dropped: "TRUE,2 MB" ends with
// status 2 and memory_kb 2048, while "2 MB,TRUE" ends with the status alone.
void replace(property_t& property, int32_t status, double number, bool numeric)
{
    property.expectation = std::make_unique<property_expectation_t>();
    property.expectation->status = status;
    property.expectation->number = number;
    property.expectation->is_numeric = numeric;
}

void unreadable(std::ostream& diagnostics, const std::string& token)
{
    diagnostics << "Could not parse EXPECT token: " << token << '\n';
    diagnostics.flush();
}

} // namespace

void parse_expectation(const std::string& text, property_t& property, std::ostream& diagnostics)
{
    if (text.empty())
        return;
    std::string upper = text;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    std::vector<std::string> tokens;
    size_t start = 0;
    for (size_t comma; (comma = upper.find(',', start)) != std::string::npos; start = comma + 1)
        tokens.push_back(upper.substr(start, comma - start));
    // A trailing comma yields no token, but an empty stretch between two commas does, and it is
    // reported as unreadable.
    if (start < upper.size())
        tokens.push_back(upper.substr(start));

    for (const auto& token : tokens) {
        if (const int32_t status = status_of(token); status >= 0) {
            replace(property, status, 0, false);
            continue;
        }
        std::istringstream in(token);
        double number = 0;
        if (!(in >> number)) {
            unreadable(diagnostics, token);
            continue;
        }
        std::string unit;
        if (!(in >> unit)) {
            replace(property, 0, number, true);
            continue;
        }
        struct unit_t {
            const char* name;
            bool memory;
            double factor;
        };
        static const unit_t units[] = {
            {"B", true, 1.0 / 1024},
            {"KB", true, 1},
            {"MB", true, 1024},
            {"GB", true, 1024.0 * 1024},
            {"TB", true, 1024.0 * 1024 * 1024},
            {"MS", false, 1},
            {"S", false, 1000},
            {"M", false, 1000.0 * 60},
            {"H", false, 1000.0 * 60 * 60},
            {"D", false, 1000.0 * 60 * 60 * 24},
        };
        bool known = false;
        for (const auto& u : units) {
            if (unit != u.name)
                continue;
            known = true;
            const double product = number * u.factor;
            // The fraction is cut off: "1.5 S" gives 1500 ms, but "512 B" gives 0.5 KB and becomes
            // 0. Negative and NaN products also become 0, since converting a negative amount to an
            // unsigned type is undefined.
            const uint64_t amount = product > 0 ? static_cast<uint64_t>(product) : 0;
            if (u.memory)
                expectation_set_second(property, amount);
            else
                expectation_set_first(property, amount);
            break;
        }
        if (!known)
            unreadable(diagnostics, token);
    }
}

} // namespace VRIX
