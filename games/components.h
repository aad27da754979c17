// The game stages that a ModelChecker makes by name.
//
// The engine cannot name the classes above it, so a checker's owner (the
// server's engine checker, tests) installs them as its registry extension,
// beside the checkers' and the statistical ones:
//
//   checker.setRegistryExtension(extension);   // calling games::installComponents
//
// The names are those of engine/pipeline/keys.h (pipeline::components::murn).
// The registrations are the defaults of the options ("statespace-consumption"
// 1, "priority-order" 0, compact zones); MurnModelChecker replaces them by
// the options' choice in its set-up and check.
#pragma once

#include <memory>

class ComponentRegistry;

namespace games {

/// Registers "murn-auntil-backward" and "murn-aweak-backward" (the
/// back-propagation filters of the objective's own side,
/// games/backward_filters.h), "murn-waiting-list" and "PO-murn-waiting-list"
/// (the automatic lists, games/waiting_lists.h) and the shared factory
/// "murn-state-set" (a new murn::MurnStorageStateSet over compact zones).
void installComponents(ComponentRegistry& registry);

/// The shared factories of "murn-state-set": a new, empty
/// murn::MurnStorageStateSet over compact or over plain zones, held as its
/// murn::MurnStateSet (std::static_pointer_cast gives it back).
std::shared_ptr<void> newCompactStateSet(ComponentRegistry* registry);
std::shared_ptr<void> newPlainStateSet(ComponentRegistry* registry);

} // namespace games
