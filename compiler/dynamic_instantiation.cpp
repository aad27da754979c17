// Instances of dynamic templates, compiled while a simulation runs.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "compiler/compiler.h"
#include "compiler/symbol.h"
#include "system/concrete_state.h"
#include "system/evaluation_context.h"
#include "system/process.h"
#include "system/system.h"
#include "system/variable.h"

// Compiles a new instance under its own scope and keeps that scope for spawnProcess, which needs
// it to compile the instance's dynamic expressions. The root scope must exist already.
std::shared_ptr<Process> Compiler::instantiateDynamicProcess(VRIX::template_t& templ,
                                                             const std::vector<int32_t>& arguments)
{
    if (!rootScope)
        throw Bug("Dynamic instance of " + templ.uid.get_name() + " before the system was compiled");
    std::shared_ptr<Symbol> instanceScope = rootScope->addTemplate(templ);
    Symbol& parent = *instanceScope->parent;
    // Whatever happens, the compiler leaves the run-time mode and resolves
    // names in the root scope again.
    struct Restore {
        // The destructor runs on a normal return and on an exception alike. It runs before
        // instanceScope is released, so the current scope never points into a scope that is gone.
        Compiler& compiler;
        Symbol& parent;
        ~Restore()
        {
            compiler.runtimeInstantiation = false;
            compiler.currentDynamicProcess = nullptr;
            compiler.enterScope(parent);
        }
    } restore{*this, parent};
    runtimeInstantiation = true;
    enterScope(*instanceScope);

    std::shared_ptr<Process> process = compileProcess(templ.uid.get_name(), *instanceScope, arguments, true);
    if (!process)
        throw Bug("No instance compiled for the dynamic template " + templ.uid.get_name());
    // The scope is handed over only after the compilation succeeded, so a failed instance leaves
    // no entry in the map.
    dynamicScopes[process.get()] = std::move(instanceScope);
    process->prepare(*system, true);
    return process;
}

// Starts a process in the concrete state: reuses a free instance or compiles one, gives its
// variables their initial values, compiles its dynamic expressions and places it in its initial
// location.
void Compiler::spawnProcess(int32_t templateNumber, const std::vector<int32_t>& arguments, EvaluationContext& context)
{
    ConcreteState* state = context.getConcreteState();
    if (state == nullptr)
        throw Bug("spawn without a concrete state");
    const auto& templates = system->dynamicTemplates;
    if (templateNumber < 0 || static_cast<size_t>(templateNumber) >= templates.size() ||
        templates[static_cast<size_t>(templateNumber)] == nullptr)
        throw Bug("spawn of unknown dynamic template " + std::to_string(templateNumber));
    VRIX::template_t& templ = *templates[static_cast<size_t>(templateNumber)];

    // Reuse avoids compiling again, but a reused instance still holds the values of its last run,
    // which is why everything below is reset in both cases.
    std::shared_ptr<Process> process = state->findFreeProcessInstance(templateNumber);
    if (!process)
        process = instantiateDynamicProcess(templ, arguments);
    // Compiling may have added variables, so the state must grow before any of them is written.
    state->resizeToSystem();

    // Calls f for each variable in a set of slots, in the order of the set; slots without a
    // variable are skipped.
    const auto each = [&](const IntervalSet& ids, const auto& f) {
        for (const auto& range : ids)
            for (int64_t id = range.low; id <= range.high; ++id)
                if (const auto& v = system->getVariable(static_cast<int32_t>(id)))
                    f(*v);
    };
    each(process->getOwnVariables(), [&](Variable& v) { v.overrideValue(context, v.getInitialValue()); });
    size_t next = 0;
    // Arguments are matched to parameters by slot order, so the first argument goes to the first
    // parameter slot. Parameters beyond the argument list are not written here.
    each(process->getOwnParameters(), [&](Variable& v) {
        if (next < arguments.size())
            v.overrideValue(context, arguments[next++]);
    });
    each(process->getOwnClocks(), [&](Variable& v) { v.overrideDouble(context, v.getFPInitial()); });
    each(process->getOwnDoubles(), [&](Variable& v) { v.overrideDouble(context, v.getFPInitial()); });

    auto instanceScope = dynamicScopes.find(process.get());
    if (instanceScope == dynamicScopes.end())
        throw Bug("No scope for the dynamic instance " + process->getName());
    compileDynamicExpressions(*process, *instanceScope->second, templ);

    // The location is set last, so a failure in the steps above leaves the process without one
    // from this call.
    state->setLocation(static_cast<size_t>(process->getIndex()), process->getInitialLocation());
}

std::span<const Location* const> Compiler::locationSlots(ConcreteState& state) { return state.locations; }

void Compiler::deactivateProcess(ConcreteState& state, int32_t process)
{
    // A negative number names no process and is ignored; cast to size_t it would become a huge
    // index.
    if (process >= 0)
        state.deactivateProcess(static_cast<size_t>(process));
}

void Compiler::spawnProcess(int32_t templateNumber, const std::vector<int32_t>& arguments, EvaluationContext& context,
                            SourcePosition)
{
    // This form does not use the position and behaves like the other one.
    spawnProcess(templateNumber, arguments, context);
}
