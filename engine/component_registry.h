// ComponentRegistry: the table from component names to factories.
//
// Searches never construct their stages directly: every stage is made by
// name ("transition-filter", "passed-waiting-list", ...) through the
// checker's registry, so that one name stands for the variant the options
// and the model call for, and a factory receives the registry so that a
// compound stage creates its own members by name. Names are program-lifetime
// C strings, kept by pointer and ordered by strcmp.
//
// This is the part of the registry the stages use; the model checker fills
// it.
#pragma once

#include <cstring>
#include <map>

#include "engine/pipeline/connectable.h"

class ComponentRegistry {
public:
    /// Makes a new component owned by the caller; may return null.
    using Factory = pipeline::Connectable* (*)(ComponentRegistry* registry);

    /// What the name's factory makes for this registry; null when the name
    /// is absent or its factory is null. The caller owns the result.
    pipeline::Connectable* create(const char* name);
    /// Inserts the name or replaces its factory (null allowed).
    void setFactory(const char* name, Factory factory);
    /// The stored factory, or null.
    Factory getFactory(const char* name) const;

private:
    struct NameOrder {
        bool operator()(const char* a, const char* b) const noexcept { return std::strcmp(a, b) < 0; }
    };
    std::map<const char*, Factory, NameOrder> factories;
};
