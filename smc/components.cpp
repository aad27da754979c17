#include "smc/components.h"

#include "engine/component_registry.h"
#include "smc/proba_checker.h"
#include "smc/rand_simulator.h"

namespace smc {

void installComponents(ComponentRegistry& registry)
{
    registry.setFactory("proba-checker", [](ComponentRegistry*) -> pipeline::Connectable* { return new ProbaChecker; });
    registry.setFactory("rand-simulator",
                        [](ComponentRegistry*) -> pipeline::Connectable* { return new RandSimulator; });
}

} // namespace smc
