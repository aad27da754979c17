/*
 * Registers a factory under poGameRoadName whose road object builds the strategy and the filter of
 * a game and writes the outcome back into the strategy.
 */
#include "games/po/po_components.h"

#include <memory>

#include "engine/component_registry.h"
#include "games/po/po_murn_filter.h"
#include "games/po/po_strategy.h"
#include "games/po_road.h"

namespace games {

namespace {

class Road : public murn::POGameRoad {
public:
    std::shared_ptr<murn::POStrategy> newStrategy(System& system, std::shared_ptr<AbstractJob> job) const override
    {
        return std::make_shared<murn::POStrategy>(system, std::move(job));
    }
    GameFilter* newFilter(ComponentRegistry& registry, bool safety, murn::POStrategy* strategy) const override
    {
        return safety ? murn::POMurnFilter::createSafety(&registry, strategy)
                      : murn::POMurnFilter::create(&registry, strategy);
    }
    void conclude(murn::POStrategy& strategy, bool safety, bool answer) const override
    {
        strategy.mode = safety;
        strategy.answer = answer;
    }
};

std::shared_ptr<void> newRoad(ComponentRegistry*)
{
    // The pointer is typed as the base before it becomes shared_ptr<void>, so the erased address
    // is that of the POGameRoad and a static cast back to that type is valid.
    std::shared_ptr<murn::POGameRoad> road = std::make_shared<Road>();
    return road;
}

} // namespace

void installPOComponents(ComponentRegistry& registry) { registry.setSharedFactory(murn::poGameRoadName, newRoad); }

} // namespace games
