/*
 * Picks the strategy class from the representation number, 0 for federations and 1 for clock
 * decision diagrams, and passes both the same arguments; another number raises Bug before the
 * state set is handed over.
 */
#include "base/exceptions.h"
#include "strategy/cdd_strategy.h"
#include "strategy/fed_strategy.h"
#include "strategy/zone_strategy.h"

namespace murn {

std::shared_ptr<Strategy> createStrategy(uint8_t representation, bool permissive,
                                         std::shared_ptr<StrategyStateSet> stateSet, System& system, uint8_t mode,
                                         bool noGoal)
{
    switch (representation) {
    case 0: return std::make_shared<FedStrategy>(std::move(stateSet), system, permissive, mode, noGoal);
    case 1: return std::make_shared<CDDStrategy>(std::move(stateSet), system, permissive, mode, noGoal);
    default: throw Bug("Unknown strategy type.");
    }
}

} // namespace murn
