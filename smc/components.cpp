/*
 * Ties component names to factories, so that a registry can make the statistical checkers and
 * simulators without its own code naming their classes.
 */
#include "smc/components.h"

#include "engine/component_registry.h"
#include "smc/proba_checker.h"
#include "smc/proba_compare_checker.h"
#include "smc/proba_e_checker.h"
#include "smc/proba_mitl.h"
#include "smc/proba_simulator.h"
#include "smc/rand_simulator.h"

namespace smc {

// The names are the lookup keys and must match what the registry is asked for. A factory ignores
// its registry argument and creates a new object on every call. The lambdas spell out their return
// type because they return pointers to different classes through one common signature.
void installComponents(ComponentRegistry& registry)
{
    registry.setFactory("proba-checker", [](ComponentRegistry*) -> pipeline::Connectable* { return new ProbaChecker; });
    registry.setFactory("proba-e-checker",
                        [](ComponentRegistry*) -> pipeline::Connectable* { return new ProbaEChecker; });
    registry.setFactory("proba-compare-checker",
                        [](ComponentRegistry*) -> pipeline::Connectable* { return new ProbaCompareChecker; });
    registry.setFactory("proba-mitl", [](ComponentRegistry*) -> pipeline::Connectable* { return new ProbaMitl; });
    registry.setFactory("proba-simulator",
                        [](ComponentRegistry*) -> pipeline::Connectable* { return new ProbaSimulator; });
    registry.setFactory("rand-simulator",
                        [](ComponentRegistry*) -> pipeline::Connectable* { return new RandSimulator; });
}

} // namespace smc
