/*
 * Builds the lists and sorting filters that the engine's global options call for, and bundles
 * their factories for the model checker. Options and current System are read when a list factory
 * runs, not in storageFactories, so they must be set by then. Each list factory returns a raw
 * pointer that the caller then owns.
 */
#include "storage/list_tables.h"

#include <cstdint>

#include "base/exceptions.h"
#include "engine/component_registry.h"
#include "engine/engine_state.h"
#include "engine/pipeline/keys.h"
#include "storage/bit_state_list.h"
#include "storage/css.h"
#include "storage/discrete_storage.h"
#include "storage/passed_list.h"
#include "storage/passed_waiting_list.h"
#include "storage/sorting_filter.h"
#include "storage/sweep_line_list.h"
#include "system/system.h"

namespace storage {

namespace {

// The list keeps the address it is given, so the codes live as long as the
// program.
constexpr int32_t orderCodes[] = {0, 1, 2};

// The result also indexes orderCodes, so it must stay within 0 to 2: search order 4 gives 1, and
// the list receives &orderCodes[1].
int32_t orderCode(uint8_t searchOrder)
{
    switch (searchOrder) {
    case 0: return 0;
    case 1:
    case 2:
    case 4: return 1;
    case 3:
    case 5: return 2;
    default: throw Bug("Order not supported");
    }
}

bool sweepLine()
{
    // The null test comes before the dereference; without a current System the plain lists are
    // chosen.
    return !engine::disableSweepLine && engine::currentSystem != nullptr &&
           !engine::currentSystem->progressMeasures.empty();
}

} // namespace

pipeline::Connectable* newPassedList(ComponentRegistry*)
{
    switch (engine::currentOptions.representation) {
    case 0:
    case 1: return newCSSPassedList().release();
    case 2: return newBitStatePassedList().release();
    case 3: return newCHPassedList().release();
    default: throw Bug("Representation not supported");
    }
}

pipeline::Connectable* newPassedWaitingList(ComponentRegistry*)
{
    const int32_t code = orderCode(engine::currentOptions.searchOrder);
    std::unique_ptr<PassedWaitingList> list;
    switch (engine::currentOptions.representation) {
    case 0:
    case 1: list = sweepLine() ? newCSSSweepLinePassedWaitingList() : newCSSPassedWaitingList(); break;
    case 2: list = newCSSBitStateHashingPassedWaitingList(); break;
    case 3: list = sweepLine() ? newCHSweepLinePassedWaitingList() : newCHPassedWaitingList(); break;
    default: throw Bug("Representation not supported");
    }
    // The codes are constants, so the receiver must not write through this pointer. If set throws,
    // list still owns the new object.
    list->set(pipeline::keys::STATE_ORDER, const_cast<int32_t*>(&orderCodes[code]));
    return list.release();
}

namespace {
pipeline::Connectable* newRandomSorting(ComponentRegistry*) { return newRandomSortingFilter().release(); }
pipeline::Connectable* newCostSorting(ComponentRegistry*) { return newCostSortingFilter().release(); }
} // namespace

ModelChecker::StorageFactories storageFactories() noexcept
{
    ModelChecker::StorageFactories f{newPassedList, newPassedWaitingList, newRandomSorting, newCostSorting};
    f.discreteStorage = [](std::shared_ptr<System> system, int compress) {
        return createDiscreteStorage(std::move(system), compress);
    };
    // The shared_ptr<void> still destroys a CSS, and this shared ownership is what lets
    // CSSPassedList::set call shared_from_this.
    f.stateSet = [](bool compact, std::shared_ptr<base::DataAllocator> allocator,
                    std::shared_ptr<DiscreteStorage> discrete) -> std::shared_ptr<void> {
        return std::make_shared<CSS>(compact, std::move(allocator), std::move(discrete));
    };
    // The cast from void* checks nothing, so store must point to a CSS.
    f.prefetchState = [](void* store, const SymbolicState& state) { return static_cast<CSS*>(store)->prefetch(state); };
    return f;
}

} // namespace storage
