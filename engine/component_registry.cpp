#include "engine/component_registry.h"

pipeline::Connectable* ComponentRegistry::create(const char* name)
{
    const Factory factory = getFactory(name);
    return factory == nullptr ? nullptr : factory(this);
}

void ComponentRegistry::setFactory(const char* name, Factory factory) { factories[name] = factory; }

ComponentRegistry::Factory ComponentRegistry::getFactory(const char* name) const
{
    auto it = factories.find(name);
    return it == factories.end() ? nullptr : it->second;
}
