/*
 * Enters the deadlock predicate and the two checkers into a registry under the names by which they
 * are later created.
 */
#include "checkers/components.h"

#include "checkers/deadlock.h"
#include "checkers/leads_to_checker.h"
#include "checkers/liveness_checker.h"
#include "engine/component_registry.h"

namespace checkers {

namespace {

pipeline::Connectable* livenessCheckerNew(ComponentRegistry* registry) { return newLivenessChecker(registry); }

pipeline::Connectable* leadsToCheckerNew(pipeline::Connectable* outer, ComponentRegistry* registry)
{
    return newLeadsToChecker(outer, registry);
}

} // namespace

void installComponents(ComponentRegistry& registry)
{
    registry.setExpressionFactory("deadlock-expression", deadlockExpressionNew);
    registry.setFactory(livenessCheckerName, livenessCheckerNew);
    // This factory takes an outer Connectable besides the registry, hence its own kind of
    // registration.
    registry.setNestedFactory(leadsToCheckerName, leadsToCheckerNew);
}

} // namespace checkers
