// The passed-list and passed/waiting-list factories of the registry.
//
// The model checker's rebuild registers these two under "passed-list" and
// "passed-waiting-list". They choose the list from the process-wide state of
// the last search set-up (engine/engine_state.h): the zone representation
// and search order of engine::currentOptions, and whether
// engine::currentSystem has progress measures for the sweep-line lists.
// Both ignore the registry they are given.
//
// Passed lists, by representation:
//   0, 1  CSSPassedList        2  BitStatePassedList     3  CHPassedList
//   other Bug "Representation not supported"
//
// Passed/waiting lists. The waiting order code comes from the search order:
// 0 (breadth first) queue 0; 1, 2, 4 (the depth-first orders) stack 1;
// 3, 5 (optimal first, smallest heuristic first) priority 2; above 5 Bug
// "Order not supported". Then, by representation:
//   0, 1  CSSPassedWaitingList, or its sweep-line form
//   2     the bit-state hashing list (never a sweep-line form)
//   3     CHPassedWaitingList, or its sweep-line form
//   other Bug "Representation not supported"
// The sweep-line forms are taken when KAVREL_DISABLE_SWEEPLINE is absent and
// the System has at least one progress measure. The new list receives
// "verifier:STATE_ORDER" with the address of the order code.
//
// The bit-state hashing list and the sweep-line lists are not in the
// program yet: asking for one raises LogicError "$<name>_is_not_supported_yet".
//
// The model checker lives below storage and cannot name these functions:
// whoever links storage (the server, tests) hands them to it, with the two
// sorting filters, through
// ModelChecker::setStorageFactories(storage::storageFactories()).
#pragma once

#include "engine/model_checker.h"

class ComponentRegistry;
namespace pipeline {
class Connectable;
}

namespace storage {

/// The passed list for engine::currentOptions.representation.
pipeline::Connectable* newPassedList(ComponentRegistry* registry);
/// The passed/waiting list for engine::currentOptions and
/// engine::currentSystem, with its waiting order set.
pipeline::Connectable* newPassedWaitingList(ComponentRegistry* registry);

/// The list factories and the random and cost sorting filters, as the
/// model checker takes them.
ModelChecker::StorageFactories storageFactories() noexcept;

} // namespace storage
