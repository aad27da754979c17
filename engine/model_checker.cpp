/*
 * Manages a checker's lifetime around its searches: teardown order, and the stages the next search
 * will be built from. rebuildRegistry combines the options, features of the compiled System and
 * the current job, so a System must exist before it runs. useLUExtrapolation gives it the answer
 * on lower/upper bounds for one of its cases.
 */
#include "engine/model_checker.h"

#include "base/exceptions.h"
#include "base/data_allocator.h"
#include "compiler/compiler.h"
#include "engine/broadcast_successor.h"
#include "engine/engine_state.h"
#include "engine/job.h"
#include "engine/job_progress_filter.h"
#include "engine/liveness_filter.h"
#include "engine/symmetry_filter.h"
#include "engine/strategy_interface.h"
#include "engine/successor_filter.h"
#include "engine/trace_store.h"
#include "engine/transition_filter.h"
#include "model/builders/property_builder.h"
#include "model/typecheck/model_loading.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace {

bool refersToStrategy(const AbstractJob& job)
{
    return !job.property.subjections.empty() || job.property.imitation != nullptr;
}

} // namespace

ModelChecker::ModelChecker(VRIX::Document* document, const VerificationOptions& options) :
    document(document), options(options)
{
}

ModelChecker::~ModelChecker()
{
    // Must precede system.reset(), because clear() calls destruct() on the System.
    ModelChecker::clear();
    compiler.reset();
    // The engine globals are process-wide and may already belong to another checker's System, so
    // they are nulled only if they still point at this one. The test needs the pointer before
    // system.reset() drops it.
    if (engine::currentSystem == system.get()) {
        engine::currentSystem = nullptr;
        engine::depthVariable = nullptr;
        engine::distanceVariable = nullptr;
    }
    system.reset();
    discreteStorage.reset();
    dataAllocator.reset();
    traceStore.reset();
}

void ModelChecker::clear()
{
    if (system)
        system->destruct();
    intervalSets.clear();
    intervalSets.shrink_to_fit();
    pipelineHead.reset();
    // The function is static state shared by all symbolic states, so without this it would carry
    // over into the next search.
    SymbolicState::setPriorityFunction(nullptr);
}

void ModelChecker::resetSystem() { getSystem()->reset(); }

void ModelChecker::rebuildRegistry(uint8_t extrapolation)
{
    // Option value 0 means automatic, so the caller must have settled on a kind from 1 to 4.
    // Throwing here leaves the old registry intact.
    if (extrapolation == 0)
        throw Bug("Unreachable");
    const System& sys = *getSystem();

    // Starting afresh drops stages chosen for the previous query, such as a symmetry filter that a
    // query with traces must not get.
    registry = ComponentRegistry();
    registry.setFactory("progress-filter", jobProgressFilterNew);
    if (options.searchOrder == 2)
        registry.setFactory("sorting-filter", storageFactories.randomSortingFilter);
    else if (options.searchOrder == 4)
        registry.setFactory("sorting-filter", storageFactories.costSortingFilter);
    // A reduced search stores representatives, whose traces are not traces
    // of the model: no symmetry when a diagnostic trace is wanted.
    if (compiler && compiler->hasScalarsets() && !engine::disableSymmetry && options.traceKind == 0)
        registry.setFactory("symmetry-filter", symmetryFilterNew);

    if (sys.hasPriorities)
        registry.alias("copy-filter", "priority-filter");
    const bool broadcastGuards = sys.clockGuardOnBroadcastReceiver;
    if (broadcastGuards)
        registry.setFactory("successor-filter", successorFilterBroadcastNew);
    if (sys.syncMode == 2) {
        registry.setFactory("transition-filter", cspTransitionFilterNew);
        registry.setFactory("transition-filter-liveness", cspTransitionFilterNew);
    }
    if (job && (job->property.kind >= 2 && job->property.kind <= 4) && (sys.hasPriorities || broadcastGuards)) {
        // The enclosing condition guarantees priorities or broadcast guards, so three cases
        // remain: guards alone, both, priorities alone.
        registry.setFactory("transition-filter-liveness", !sys.hasPriorities ? livenessFilterWithBroadcastNew
                                                          : broadcastGuards
                                                              ? livenessFilterWithPrioritiesAndBroadcastNew
                                                              : livenessFilterWithPrioritiesNew);
        registry.setFactory("successor-filter-liveness", blockingSuccessorFilterNew);
    }

    switch (extrapolation) {
    case 1: registry.erase("extrapolation-filter"); break;
    case 2: registry.alias("extrapolation-filter", "difference-extrapolation-filter"); break;
    // Trace criterion 1 without a strategy is the special case. For example, a kind 0 job that
    // passes every test of useLUExtrapolation gets the lower/upper filter; with allowLU false it
    // gets the difference filter. Criterion 3 gets the local filter either way.
    case 3:
        if (options.traceCriterion != 1 || (job && refersToStrategy(*job)))
            registry.alias("extrapolation-filter", "local-extrapolation-filter");
        else if (useLUExtrapolation(sys, job.get(), allowLU, hasDifferenceConstraints))
            registry.alias("extrapolation-filter", "lu-local-extrapolation-filter");
        else
            registry.alias("extrapolation-filter", "difference-extrapolation-filter");
        break;
    case 4: registry.alias("extrapolation-filter", "lu-local-extrapolation-filter"); break;
    default: break;
    }
    registry.alias("murn-extrapolation-filter", "extrapolation-filter");

    registry.setFactory("passed-waiting-list", storageFactories.passedWaitingList);
    registry.setFactory("passed-list", storageFactories.passedList);
    if (registryExtension != nullptr)
        registryExtension(registry);
}

void ModelChecker::setRegistryExtension(RegistryExtension extension)
{
    registryExtension = extension;
    // Passing null only stops later runs: entries an earlier extension added stay until the next
    // rebuild replaces the registry.
    if (extension != nullptr)
        extension(registry);
}

std::shared_ptr<VRIX::PropertyBuilder> ModelChecker::makePropertyBuilder()
{
    return std::make_shared<VRIX::PropertyBuilder>(*document, VRIX::property_services(*document));
}

std::shared_ptr<StrategyInterface> ModelChecker::getStrategy() { return {}; }

std::shared_ptr<StrategyInterface> ModelChecker::getJobStrategy(const std::shared_ptr<AbstractJob>&) { return {}; }

void ModelChecker::setOptions(const VerificationOptions& newOptions)
{
    if (VerificationOptions::invalidates(options, newOptions))
        throw Bug("Setting invalidating options on the modelchecker object, please report");
    // A registry already built keeps its stages; a new searchOrder, for instance, takes effect
    // there at the next rebuildRegistry.
    options = newOptions;
}

// The returned pointer is borrowed; the checker keeps ownership, so callers must not delete it.
System* ModelChecker::getSystem() const
{
    if (!system)
        throw RuntimeException("System requested when not initialized");
    return system.get();
}

bool useLUExtrapolation(const System& system, const AbstractJob* job, bool allowLU, bool hasDifferenceConstraints)
{
    // Returns before the job is dereferenced, and therefore also before the system and allowLU are
    // looked at.
    if (job == nullptr)
        return true;
    // The empty test comes first so that contains_deadlock() is asked only of an actual formula.
    if (!job->property.formula.empty() && job->property.formula.contains_deadlock())
        return false;
    if (system.hasPriorities || system.clockGuardOnBroadcastReceiver || system.hasClockCopies)
        return false;
    if (!allowLU || hasDifferenceConstraints)
        return false;
    return job->property.kind >= 0 && job->property.kind <= 4;
}
