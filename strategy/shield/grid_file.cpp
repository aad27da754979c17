/*
 * Writes a grid strategy as JSON text and reads such a file back into a Strategy. Writing goes
 * from save through print, which builds the text in memory and takes the table of action sets from
 * printActionSets. Loading works the other way round: loadGridStrategy reads bounds, widths and
 * axes, builds a Game from them and the given System, compares the action table, and only then
 * converts the cells. That order matters, because the expected cell count and the number of legal
 * action bits both come from the new Game.
 */
#include "strategy/shield/grid_file.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "base/file_replace.h"
#include "base/shortest_number.h"
#include "system/concrete_state.h"
#include "system/system.h"

namespace quenz {

namespace {

// Sets of up to this many actions list every subset in "id_to_actionset";
// larger ones only the sets in use (every subset of 31 actions is 2^31
// lines).
constexpr size_t allSubsetsUpTo = 12;

// Tests the bits from the lowest up, so the action numbers come out in ascending order. Set 5
// gives "5": [ 0, 2 ] and the empty set gives "0": [ ]. The caller must pass last for the final
// entry, since JSON allows no comma after it.
void writeActionSet(std::ostream& os, uint64_t set, bool last)
{
    os << "        \"" << set << "\": [ ";
    bool first = true;
    for (unsigned k = 0; k < 64; ++k)
        if ((set >> k & 1) != 0) {
            os << (first ? "" : ", ") << k;
            first = false;
        }
    os << (first ? "]" : " ]") << (last ? "\n" : ",\n");
}

// The separator goes before each value but the first, so an empty list writes nothing. An
// exception from write passes through, which print uses to refuse a cell.
template <typename T, typename Write>
void joined(std::ostream& os, const std::vector<T>& values, Write write)
{
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            os << ", ";
        write(os, values[i]);
    }
}

// The 32-bit pattern of a cell's set in a file: a boolean, an integer cut
// to its low 32 bits, or a number truncated toward zero.
uint32_t cellSet(const nlohmann::json& c, size_t i)
{
    if (c.is_boolean())
        return c.get<bool>() ? 1 : 0;
    if (c.is_number_unsigned())
        return static_cast<uint32_t>(c.get<uint64_t>());
    // The JSON parser stores non-negative integers as unsigned, so from a file only negative ones
    // get here: -1 becomes 0xFFFFFFFF, the pattern with all 32 bits set.
    if (c.is_number_integer())
        return static_cast<uint32_t>(c.get<int64_t>());
    if (c.is_number_float()) {
        const double v = std::trunc(c.get<double>());
        // Converting a double outside the range of int64_t is undefined, so it is refused first;
        // the negated test refuses NaN as well. What passes is cut like an integer: 5.9 gives 5
        // and 4294967297.0 gives 1.
        if (!(v > -9223372036854775808.0 && v < 9223372036854775808.0))
            missingKey("cells[" + std::to_string(i) + "]: " + c.dump() + " is not a 32-bit number");
        return static_cast<uint32_t>(static_cast<int64_t>(v));
    }
    return static_cast<uint32_t>(c.get<int32_t>()); // the library's type error
}

} // namespace

void Strategy::printActionSets(std::ostream& os) const
{
    const size_t n = game->actions.size();
    if (n > 64)
        throw std::out_of_range("An action set holds at most 64 actions, the grid has " + std::to_string(n));
    if (n > 32)
        throw std::overflow_error("A grid strategy file holds at most 32 actions, the grid has " + std::to_string(n));
    os << "{\n";
    if (n <= allSubsetsUpTo) {
        // n is at most 12 here, so the shift is defined and the loop ends. n = 3 gives full = 7
        // and the eight sets 0 to 7; n = 0 gives the empty set alone.
        const uint64_t full = (uint64_t{1} << n) - 1;
        for (uint64_t v = 0; v <= full; ++v)
            writeActionSet(os, v, v == full);
    } else {
        // The std::set sorts the values and drops duplicates, so each key is written once: cells
        // 4, 0, 4 give the keys 0 and 4.
        const std::set<uint64_t> used(cells.begin(), cells.end());
        for (auto it = used.begin(); it != used.end(); ++it)
            writeActionSet(os, *it, std::next(it) == used.end());
    }
    os << "    }";
}

void Strategy::print(std::ostream& os)
{
    // The whole text first: an error leaves nothing half-written.
    std::ostringstream out;
    char version[32];
    std::snprintf(version, sizeof version, "%f", strategyFileVersion);
    const Game& g = *game;
    out << "{\n";
    out << "    \"type\": \"" << gridTypeName << "\",\n";
    out << "    \"version\": " << version << ",\n";
    out << "    \"n_actions\": " << static_cast<unsigned>(g.n_actions) << ",\n";
    out << "    \"bounds\": " << boundsText(g.bounds) << ",\n";
    out << "    \"out_of_bounds_is_safe\": " << (out_of_bounds_is_safe ? "true" : "false") << ",\n";
    out << "    \"variables\": ";
    g.mapping.printNames(out, 1, *g.system) << ",\n";
    out << "    \"state_mapping\": ";
    g.mapping.printJson(out) << ",\n";
    out << "    \"discrete_variables\": [ ";
    g.mapping.printDiscrete(out) << " ],\n";
    out << "    \"id_to_actionset\": ";
    printActionSets(out);
    out << ",\n";
    out << "    \"actions\": ";
    g.actions.print(out, 1) << ",\n";
    out << "    \"granularity\": [ ";
    joined(out, g.granularity, base::writeShortest);
    out << " ],\n";
    std::vector<uint64_t> sizes(g.dimensions());
    for (size_t i = 0; i < sizes.size(); ++i)
        sizes[i] = g.cellsAlong(i);
    out << "    \"size\": [ ";
    joined(out, sizes, [](std::ostream& o, uint64_t v) { o << v; });
    out << " ],\n";
    out << "    \"cells\": [ ";
    // printActionSets has already limited the action count; this test is on the values themselves,
    // so a cell with a bit above 31 also stops the output before anything reaches os.
    joined(out, cells, [](std::ostream& o, uint64_t set) {
        if (set >> 32 != 0)
            throw std::overflow_error("A grid strategy file holds at most 32 actions");
        o << set;
    });
    out << " ]\n";
    out << "}\n";
    os << out.str();
}

void Strategy::save(const std::filesystem::path& path)
{
    // The text is complete before the file is touched, so an exception from print leaves the file
    // at path as it was.
    std::ostringstream text;
    print(text);
    if (!base::replaceFileContents(path, text.str()))
        throw std::system_error(errno, std::system_category(), "Failed to write to file \"" + path.string() + "\"");
}

std::shared_ptr<Strategy> loadGridStrategy(const std::filesystem::path& path, std::shared_ptr<System> system)
{
    nlohmann::json document = readStrategyDocument(path);
    try {
        HyperRectangle bounds = readBounds(document["bounds"]);
        // document is not const, so operator[] gives null for an absent key; get then raises a
        // type_error, which the handler at the end reports as a missing key.
        std::vector<double> granularity = document["granularity"].get<std::vector<double>>();
        const std::unique_ptr<ConcreteState> base = makeInitialConcreteState(*system);
        StateMapping mapping = StateMapping::fromJson(document["state_mapping"], *base);
        // A point has one coordinate per mapping entry, and Game::cellIndex reads one for each
        // axis of the bounds, so the two counts must agree.
        if (mapping.size() != bounds.dimensions())
            missingKey("state_mapping: " + std::to_string(mapping.size()) + " axes for the " +
                       std::to_string(bounds.dimensions()) + " of \"bounds\"");
        // Game divides by the widths when it counts cells, so they are checked before it is made;
        // the negated test refuses NaN too. The loop stops at the shorter list and leaves a
        // difference in length to the Game constructor.
        for (size_t i = 0; i < granularity.size() && i < bounds.dimensions(); ++i)
            if (!(granularity[i] > 0 && std::isfinite(granularity[i])))
                missingKey("granularity[" + std::to_string(i) + "]: not a positive width");
        auto game = std::make_shared<Game>(std::move(bounds), std::move(granularity), system, std::move(mapping),
                                           VerificationOptions{}, 3, 1);
        // The cells refer to actions by number, so under a different table their bits would allow
        // other actions than the ones stored.
        if (!game->actions.matches(document["actions"]))
            throw QuenzStrategyLoadException("$edge_mismatch\n");
        const bool safe = document["out_of_bounds_is_safe"].get<bool>();
        auto strategy = std::make_shared<Strategy>(game, nullptr, safe ? 1 : 2);
        strategy->out_of_bounds_is_safe = safe;

        const nlohmann::json& cells = document["cells"];
        if (!cells.is_array())
            (void)cells.get<std::vector<int32_t>>(); // the library's type error
        if (cells.size() != game->cellCount())
            missingKey("cells: " + std::to_string(cells.size()) + " sets for a grid of " +
                       std::to_string(game->cellCount()) + " cells");
        const size_t n = game->actions.size();
        std::vector<int32_t> sets;
        sets.reserve(cells.size());
        for (size_t i = 0; i < cells.size(); ++i) {
            const uint32_t set = cellSet(cells[i], i);
            // With n = 3, set 7 shifts to 0 and passes, while set 8 shifts to 1 and is refused. At
            // n = 32 each bit has its action, and shifting a 32-bit value by 32 would be
            // undefined.
            if (n < 32 && set >> n != 0)
                missingKey("cells[" + std::to_string(i) + "]: the set " + std::to_string(set) +
                           " holds an action beyond the model's " + std::to_string(n));
            // A set with bit 31 turns negative here, but its bit pattern is unchanged.
            sets.push_back(static_cast<int32_t>(set));
        }
        strategy->setCells(sets);
        return strategy;
    } catch (const nlohmann::json::type_error& e) {
        missingKey(e.what());
    }
}

} // namespace quenz
