/*
 * Maps names to plain function pointers and calls them on request, handing over the registry
 * itself so that a factory can look up further components. Four separate maps serve ordinary,
 * shared, expression and nested factories, so one name may stand in several of them without
 * conflict. The constructor fills only the ordinary map; later set calls add to or replace its
 * entries. Lookups go through find and leave the maps unchanged, with alias() as the exception.
 */
#include "engine/component_registry.h"

#include "engine/reachability_filter.h"

#include <string>

#include "base/exceptions.h"
#include "engine/copy_filters.h"
#include "engine/delay_filter.h"
#include "engine/expansion_filter.h"
#include "engine/extrapolation.h"
#include "engine/priority_filter.h"
#include "engine/query_filter.h"
#include "engine/successor_filter.h"
#include "engine/trace_store.h"
#include "engine/transition_filter.h"
#include "system/expression.h"

namespace {

// The wrapped functions take no registry, while Factory is a plain function pointer whose
// signature must match exactly; these wrappers bridge the two.
pipeline::Connectable* newExtrapolation(ComponentRegistry*) { return extrapolationFilterNew(); }
pipeline::Connectable* newLocalExtrapolation(ComponentRegistry*) { return localExtrapolationFilterNew(); }
pipeline::Connectable* newLULocalExtrapolation(ComponentRegistry*) { return luLocalExtrapolationFilterNew(); }
pipeline::Connectable* newDelay(ComponentRegistry*) { return delayFilterNew(); }
pipeline::Connectable* newTraceStore(ComponentRegistry*) { return newTraceStoreFilter(); }

} // namespace

ComponentRegistry::ComponentRegistry()
{
    setFactory("extrapolation-filter", newExtrapolation);
    setFactory("murn-extrapolation-filter", newExtrapolation);
    setFactory("difference-extrapolation-filter", newExtrapolation);
    setFactory("local-extrapolation-filter", newLocalExtrapolation);
    setFactory("lu-local-extrapolation-filter", newLULocalExtrapolation);
    setFactory("delay-filter", newDelay);
    setFactory("successor-filter", successorFilterNew);
    setFactory("successor-filter-liveness", successorFilterNew);
    setFactory("transition-filter", transitionFilterNew);
    setFactory("transition-filter-liveness", transitionFilterNew);
    setFactory("tracestore-filter", newTraceStore);
    setFactory("copy-filter", lazyCopyFilterNew);
    setFactory("priority-filter", priorityFilterNew);
    setFactory("query-filter", queryFilterNew);
    setFactory("expansion-filter", expansionFilterNew);
    setFactory("canonize-filter", canonizeZoneFilterNew);
    setFactory("reachability-filter", reachabilityFilterNew);
}

pipeline::Connectable* ComponentRegistry::create(const char* name)
{
    const Factory factory = getFactory(name);
    return factory == nullptr ? nullptr : factory(this);
}

std::shared_ptr<void> ComponentRegistry::createShared(const char* name)
{
    // A default-constructed pointer is the answer both for an absent name and for a null factory,
    // so callers need one test only.
    auto it = sharedFactories.find(name);
    if (it == sharedFactories.end() || it->second == nullptr)
        return {};
    return it->second(this);
}

std::shared_ptr<Expression> ComponentRegistry::createExpression(const char* name, System* system)
{
    auto it = expressionFactories.find(name);
    if (it == expressionFactories.end() || it->second == nullptr)
        return {};
    return it->second(this, system);
}

void ComponentRegistry::setExpressionFactory(const char* name, ExpressionFactory factory)
{
    expressionFactories[name] = factory;
}
pipeline::Connectable* ComponentRegistry::createNested(const char* name, pipeline::Connectable* outer)
{
    auto it = nestedFactories.find(name);
    if (it == nestedFactories.end() || it->second == nullptr)
        return nullptr;
    return it->second(outer, this);
}

void ComponentRegistry::setNestedFactory(const char* name, NestedFactory factory) { nestedFactories[name] = factory; }

// Replacing an entry keeps the key pointer stored first and changes only the factory, so that
// first string must stay valid even after a later call passes an equal one.
void ComponentRegistry::setFactory(const char* name, Factory factory) { factories[name] = factory; }

void ComponentRegistry::setSharedFactory(const char* name, SharedFactory factory) { sharedFactories[name] = factory; }

void ComponentRegistry::alias(const char* name, const char* source)
{
    // operator[] inserts a missing source with a null factory.
    const Factory factory = factories[source];
    // Copies the pointer and makes no link: after alias("a", "b"), a new setFactory("b", g) leaves
    // "a" with the old factory.
    factories[name] = factory;
}

// Aliases of the name hold their own copy of the factory and go on working.
void ComponentRegistry::erase(const char* name) { factories.erase(name); }

ComponentRegistry::Factory ComponentRegistry::getFactory(const char* name) const
{
    auto it = factories.find(name);
    // Null does not tell an absent name from one stored with a null factory; contains() does.
    return it == factories.end() ? nullptr : it->second;
}

bool ComponentRegistry::contains(const char* name) const { return factories.count(name) != 0; }

void ComponentRegistry::raiseNotSupported(const char* name)
{
    throw LogicError("$" + std::string(name) + "_is_not_supported_yet");
}
