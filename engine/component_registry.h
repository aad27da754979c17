// ComponentRegistry: the table from component names to factories.
//
// Searches never construct their stages directly: every stage is made by
// name ("transition-filter", "passed-waiting-list", ...) through the
// checker's registry, so that one name stands for the variant the options
// and the model call for, and a factory receives the registry so that a
// compound stage creates its own members by name. Names are program-lifetime
// C strings, kept by pointer and ordered by strcmp; they are never copied or
// freed.
//
// A new registry holds the seventeen default stages:
//
//   "extrapolation-filter"             ExtrapolationFilter
//   "murn-extrapolation-filter"        the same factory
//   "difference-extrapolation-filter"  ExtrapolationFilter
//   "local-extrapolation-filter"       LocalExtrapolationFilter
//   "lu-local-extrapolation-filter"    LULocalExtrapolationFilter
//   "delay-filter"                     DelayFilter
//   "successor-filter"                 SuccessorFilter
//   "successor-filter-liveness"        SuccessorFilter
//   "transition-filter"                TransitionFilter
//   "transition-filter-liveness"       TransitionFilter
//   "tracestore-filter"                TraceStoreFilter
//   "copy-filter"                      LazyCopyFilter
//   "priority-filter"                  PriorityFilter
//   "query-filter"                     QueryFilter
//   "expansion-filter"                 ExpansionFilter
//   "canonize-filter"                  CanonizeZoneFilter
//   "reachability-filter"              ReachabilityFilter
//
// The model checker's rebuild adds the per-query names ("progress-filter",
// "sorting-filter", "symmetry-filter", "passed-waiting-list",
// "passed-list") and replaces defaults by the variants a model needs;
// "distance-filter" is never registered, so asking for it yields null and
// the asker does without.
//
// Expression factories make the engine expressions whose classes live above
// the engine: "deadlock-expression" gives the deadlock predicate of a System
// once checkers::installComponents (checkers/components.h) has registered
// it; a new registry has none.
//
// Nested factories make a component around a search that already exists
// (the leads-to checker around the set-up head). The property checkers live
// above the engine and are registered by checkers::installComponents
// (checkers/components.h): "liveness-checker" (a factory) and
// "leads-to-checker" (a nested factory). A new registry has neither.
//
// A stage whose implementation is not in the program yet keeps its name
// with a factory that raises LogicError "$<name>_is_not_supported_yet"
// (raiseNotSupported): a null factory would silently drop the stage from a
// search that needs it.
#pragma once

#include <cstring>
#include <map>
#include <memory>

#include "engine/pipeline/connectable.h"

class Expression;
class System;

class ComponentRegistry {
public:
    /// Makes a new component owned by the caller; may return null.
    using Factory = pipeline::Connectable* (*)(ComponentRegistry* registry);
    /// Makes a new component around outer (not owned by it); may return null.
    using NestedFactory = pipeline::Connectable* (*)(pipeline::Connectable* outer, ComponentRegistry* registry);
    /// Makes a component that several stages share.
    using SharedFactory = std::shared_ptr<void> (*)(ComponentRegistry* registry);
    /// Makes an expression over the system that uses this registry's stages.
    using ExpressionFactory = std::shared_ptr<Expression> (*)(ComponentRegistry* registry, System* system);

    /// The seventeen defaults (see above), no shared factories.
    ComponentRegistry();

    /// What the name's factory makes for this registry; null when the name
    /// is absent or its factory is null. The caller owns the result.
    pipeline::Connectable* create(const char* name);
    /// The same on the shared factories; empty when absent or null.
    std::shared_ptr<void> createShared(const char* name);
    /// Inserts the name or replaces its factory (null allowed).
    void setFactory(const char* name, Factory factory);
    void setSharedFactory(const char* name, SharedFactory factory);
    /// What the name's expression factory makes over system; empty when the
    /// name is absent or its factory is null.
    std::shared_ptr<Expression> createExpression(const char* name, System* system);
    void setExpressionFactory(const char* name, ExpressionFactory factory);
    /// What the name's nested factory makes around outer; null when the name
    /// is absent or its factory is null. The caller owns the result.
    pipeline::Connectable* createNested(const char* name, pipeline::Connectable* outer);
    void setNestedFactory(const char* name, NestedFactory factory);
    /// Gives name the factory source has now. A missing source is first
    /// inserted with a null factory, so name then creates nothing.
    void alias(const char* name, const char* source);
    /// Removes the name from the factories; nothing when absent.
    void erase(const char* name);
    /// The stored factory, or null.
    Factory getFactory(const char* name) const;
    /// Whether the name is in the factories (possibly with a null factory).
    bool contains(const char* name) const;

    /// Throws LogicError "$" + name + "_is_not_supported_yet".
    [[noreturn]] static void raiseNotSupported(const char* name);

private:
    struct NameOrder {
        bool operator()(const char* a, const char* b) const noexcept { return std::strcmp(a, b) < 0; }
    };
    std::map<const char*, Factory, NameOrder> factories;
    std::map<const char*, SharedFactory, NameOrder> sharedFactories;
    std::map<const char*, ExpressionFactory, NameOrder> expressionFactories;
    std::map<const char*, NestedFactory, NameOrder> nestedFactories;
};

/// The names of the cycle-detecting checkers in the registry.
inline constexpr char livenessCheckerName[] = "liveness-checker";
inline constexpr char leadsToCheckerName[] = "leads-to-checker";
