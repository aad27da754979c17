/*
 * Looks up named strategies in the model checker's map and stores the session's two choices. Both
 * setters go through find_strategy, and shared ownership keeps a chosen strategy alive
 * independently of the map.
 */
#include "server/engine_checker.h"
#include "server/session.h"

#include <map>

namespace {

const std::map<std::string, std::shared_ptr<StrategyInterface>>& named_strategies(const engine_session& s)
{
    return engine_model_checker(s.get_model_checker()).getStrategies();
}

} // namespace

std::vector<std::string> engine_session::strategy_names() const
{
    std::vector<std::string> names;
    // Iterating the map yields the names in key order, so no sorting is needed.
    for (const auto& [name, stored] : named_strategies(*this))
        names.push_back(name);
    return names;
}

std::shared_ptr<StrategyInterface> engine_session::find_strategy(const std::string& name) const
{
    const auto& strategies = named_strategies(*this);
    const auto found = strategies.find(name);
    return found != strategies.end() ? found->second : nullptr;
}

void engine_session::set_strategy(const std::string& name)
{
    // The empty name is settled before any lookup, so clearing the choice needs no model checker.
    strategy = name.empty() ? nullptr : find_strategy(name);
}

void engine_session::set_zone_strategy(const std::string& name)
{
    zone_strategy = name.empty() ? nullptr : find_strategy(name);
}
