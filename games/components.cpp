/*
 * Binds the stage names to the functions that make them, with the state set alone registered as a
 * shared factory; the two adapters fit its constructor to that factory's signature.
 */
#include "games/components.h"

#include <memory>

#include "engine/component_registry.h"
#include "engine/pipeline/keys.h"
#include "games/backward_filters.h"
#include "games/storage_state_set.h"
#include "games/waiting_lists.h"

namespace games {

std::shared_ptr<void> newCompactStateSet(ComponentRegistry*)
{
    // Converted to the base class before the type is erased: a cast back from void must name the
    // type that was erased, and users ask for MurnStateSet.
    std::shared_ptr<murn::MurnStateSet> set = std::make_shared<murn::MurnStorageStateSet>(true);
    return set;
}

std::shared_ptr<void> newPlainStateSet(ComponentRegistry*)
{
    std::shared_ptr<murn::MurnStateSet> set = std::make_shared<murn::MurnStorageStateSet>(false);
    return set;
}

void installComponents(ComponentRegistry& registry)
{
    namespace names = pipeline::components::murn;
    registry.setFactory(names::AUNTIL_BACKWARD, murn::newWinBackPropagationFilter);
    registry.setFactory(names::AWEAK_BACKWARD, murn::newLoseBackPropagationFilter);
    registry.setFactory(names::WAITING_LIST, murn::waitingListFactories[0]);
    registry.setFactory(names::PO_WAITING_LIST, murn::setWaitingListFactories[0]);
    registry.setSharedFactory(names::STATE_SET, newCompactStateSet);
}

} // namespace games
