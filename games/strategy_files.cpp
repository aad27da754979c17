// The game checker's strategy files: loading by the document's "type"
// member, saving as the strategy's text.
//
// A loaded file is one JSON value (only white space may follow it) whose
// "type" names its reader, compared whole and case-sensitively:
//   "state->regressor"   a learned strategy (learning/simple_tree_strategy.h),
//                        read from the stream already open here, with the
//                        query's feature mapping {x} -> {y, z};
//   "grid"               a grid shield (strategy/shield/grid_file.h),
//   "state->actionset"   a decision-tree shield
//                        (strategy/shield/minimized_strategy.h); the two
//                        shield readers open the file again by its path.
// Strategies of timed games are saved as text and cannot be loaded back.
#include <boost/format.hpp>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "base/exceptions.h"
#include "base/file_replace.h"
#include "engine/job.h"
#include "engine/strategy_interface.h"
#include "games/murn_model_checker.h"
#include "learning/simple_tree_strategy.h"
#include "model/document/kinds.h"
#include "strategy/shield/grid_file.h"
#include "strategy/shield/minimized_strategy.h"
#include "system/system.h"

namespace {

// Whether the entry's formula is a list ({x, y}).
bool isList(const VRIX::expression_t& e) { return !e.empty() && e.get_type().is(VRIX::LIST); }

} // namespace

bool MurnModelChecker::loadStrategy(const std::shared_ptr<AbstractJob>& j)
{
    const std::filesystem::path path(std::string(j->property.formula.sub(0).get_string_value()));
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::system_error(errno, std::system_category(), "Failed to open file \"" + path.string() + "\"");

    nlohmann::json document;
    try {
        document = nlohmann::json::parse(in);
    } catch (const nlohmann::json::exception& e) {
        throw Bug(std::string("Failed to parse JSON file.\n\nNB: Loading control-strategies is not supported. \n "
                              "Error:") +
                  e.what());
    }
    const auto type = document.is_object() ? document.find("type") : document.end();
    if (type == document.end() || !type->is_string())
        throw Bug("Invalid strategy: JSON file does not contain a 'type' string.");
    const std::string& name = type->get_ref<const std::string&>();

    std::shared_ptr<StrategyInterface> loaded;
    if (name == "state->regressor") {
        in.clear();
        in.seekg(0);
        if (j->propertyCount() < 3 || !isList(j->getFormula(1)) || !isList(j->getFormula(2)))
            throw Bug("Feature mapping ( e.g. {x}->{y, z} ) is required for this type of strategy.");
        const size_t d = j->getFormula(1).get_sub_count();
        const size_t c = j->getFormula(2).get_sub_count();
        std::vector<std::shared_ptr<Expression>> discrete, continuous;
        std::vector<std::string> discreteNames, continuousNames;
        for (size_t i = 3; i < 3 + d + c; ++i) {
            const bool first = i < 3 + d;
            (first ? discrete : continuous).push_back(j->getProperty(i));
            (first ? discreteNames : continuousNames).push_back(j->getFormula(i).str());
        }
        loaded = loadSimpleTreeStrategy(*system, in, std::move(discrete), std::move(continuous),
                                        std::move(discreteNames), std::move(continuousNames));
    } else if (name == quenz::gridTypeName) {
        try {
            loaded = quenz::loadGridStrategy(path, system);
        } catch (const quenz::QuenzStrategyLoadException& e) {
            throw Bug(std::string("Failed to load strategy:\n") + e.what());
        }
    } else if (name == quenz::minimizedTypeName) {
        try {
            loaded = quenz::loadMinimizedStrategy(path, system);
        } catch (const std::exception& e) {
            throw Bug(std::string("Failed to load strategy:\n") + e.what());
        }
    } else {
        throw Bug("Unexpected strategy type: " + name);
    }
    strategy = std::move(loaded);
    strategyIsNew = true;
    return strategy != nullptr;
}

bool MurnModelChecker::saveStrategy(const std::string& file, const std::shared_ptr<StrategyInterface>& saved)
{
    // Checked before the file is touched: a failed save leaves it as it was.
    if (!saved)
        throw Bug(boost::format("No strategy to write to \"%1%\"") % file);
    std::ostringstream text;
    saved->print(text);
    if (!base::replaceFileContents(std::filesystem::path(file), text.str()))
        throw std::system_error(errno, std::system_category(),
                                (boost::format("Failed to write to file \"%1%\"") % file).str());
    return true;
}
