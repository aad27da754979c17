// The partial-observability road of the game checker (games/po_road.h),
// installed in a checker's registry beside the other game stages:
//
//   games::installComponents(registry);
//   games::installPOComponents(registry);
//
// It makes murn::POStrategy and murn::POMurnFilter (create for kinds 30 and
// 31, createSafety for 32 and 33).
#pragma once

class ComponentRegistry;

namespace games {

/// Registers the shared component "murn-po-road".
void installPOComponents(ComponentRegistry& registry);

} // namespace games
