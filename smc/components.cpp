#include "smc/components.h"

#include "engine/component_registry.h"
#include "smc/proba_checker.h"

namespace smc {

void installComponents(ComponentRegistry& registry)
{
    registry.setFactory("proba-checker", [](ComponentRegistry*) -> pipeline::Connectable* { return new ProbaChecker; });
}

} // namespace smc
