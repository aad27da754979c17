#include "checkers/components.h"

#include "checkers/deadlock.h"
#include "engine/component_registry.h"

namespace checkers {

void installComponents(ComponentRegistry& registry)
{
    registry.setExpressionFactory("deadlock-expression", deadlockExpressionNew);
}

} // namespace checkers
