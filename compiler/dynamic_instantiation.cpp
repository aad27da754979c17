// Instances of dynamic templates, compiled while a simulation runs.
#include <memory>
#include <vector>

#include "base/exceptions.h"
#include "compiler/compiler.h"
#include "compiler/symbol.h"
#include "system/process.h"
#include "system/system.h"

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
    dynamicScopes[process.get()] = std::move(instanceScope);
    process->prepare(*system, true);
    return process;
}
