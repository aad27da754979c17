// murn::POGameRoad: what the game checker needs of the solver of games
// under partial observability.
//
// The solver (games/po) sits above this folder: it uses the game waiting
// lists and keys, and the checker cannot name its classes. So the checker
// asks its component registry for the shared component poGameRoadName, which
// games::installPOComponents (games/po/po_components.h) registers; a program
// that installs nothing there answers the partial-observability kinds 30-33
// with LogicError "$Property_kind_not_supported_yet". The road makes the
// strategy object and the game filter of one query and stores the verdict
// in the strategy; the checker runs the filter itself, as it runs every
// game filter (published, so that a stop request reaches it).
#pragma once

#include <cstddef>
#include <memory>

#include "engine/pipeline/compound_filter.h"

class AbstractJob;
class ComponentRegistry;
class SymbolicState;
class System;

namespace murn {

class POStrategy;

inline constexpr char poGameRoadName[] = "murn-po-road";
/// The property entries a partial-observability query may have: one bit
/// each in a 32-bit observation mask.
inline constexpr size_t poMaxPropertyEntries = 32;

class POGameRoad {
public:
    using GameFilter = pipeline::CompoundFilter<SymbolicState, int>;

    virtual ~POGameRoad() = default;
    /// The strategy of one query over the System and its job.
    virtual std::shared_ptr<POStrategy> newStrategy(System& system, std::shared_ptr<AbstractJob> job) const = 0;
    /// The game filter of one query (safety for kinds 32 and 33), owned by
    /// the caller; strategy may be null.
    virtual GameFilter* newFilter(ComponentRegistry& registry, bool safety, POStrategy* strategy) const = 0;
    /// Stores the filter's mode and answer in the strategy.
    virtual void conclude(POStrategy& strategy, bool safety, bool answer) const = 0;
};

} // namespace murn
