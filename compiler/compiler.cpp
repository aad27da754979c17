/*
 * Drives the compilation of a document and holds the small services other parts of the compiler
 * call. compileSystem runs three steps in a fixed order: startSystem clears the state of an
 * earlier run and creates the System, Program, analyser and root scope; declareGlobals fills them
 * with the global names and collects the process Symbols; compileProcesses follows. Initial values
 * pass between the steps through the initialValues queue, which declareSymbol empties as it
 * creates variables.
 */
#include "compiler/compiler.h"

#include <cstdlib>
#include <limits>

#include "base/exceptions.h"
#include "compiler/compile_error.h"
#include "compiler/expression_forms.h"
#include "compiler/vm/program.h"
#include "model/document/node_slabs.h"
#include "system/evaluation_errors.h"
#include "system/system.h"

const CompilerSwitches& CompilerSwitches::get()
{
    static const CompilerSwitches switches = [] {
        CompilerSwitches s;
        s.debugVm = std::getenv("KAVREL_DEBUG_VM") != nullptr;
        s.compileOnly = std::getenv("KAVREL_COMPILE_ONLY") != nullptr;
        s.forceFullPriorityOrder = std::getenv("KAVREL_FORCE_FULL_PRIORITY_ORDER") != nullptr;
        return s;
    }();
    return switches;
}

ProgramDumpText& ProgramDumpText::get()
{
    static ProgramDumpText text;
    return text;
}

Compiler::Compiler(VRIX::Document& document) : document(&document) {}

Compiler::~Compiler() = default;

std::shared_ptr<System> Compiler::compileSystem(int32_t hybridClockBase)
{
    try {
        startSystem(hybridClockBase);
        declareGlobals();
        compileProcesses();
    } catch (const CannotEvaluateExpression& e) {
        // Only evaluation errors are rewrapped; a CompileError raised by a step passes through as
        // it is.
        throw CompileError(e.what(), e.getPosition());
    }
    return system;
}

void Compiler::startSystem(int32_t hybridClockBase)
{
    scalarsets = ScalarsetInfo(this);
    initialValues.clear();
    // Both tables refer to the slots and code of the previous compilation.
    functionTable.clear();
    constantCache.clear();
    dynamicBindings.clear();
    dynamicScopes.clear();
    functionsInProgress.clear();
    processSymbols.clear();
    dumpLocationIds.clear();
    currentLocation = nullptr;
    currentDynamicProcess = nullptr;

    system = std::make_shared<System>();
    system->setHybridClockBase(hybridClockBase);
    for (const VRIX::library_t& library : document->libraries)
        system->libraries.push_back(library.keep_alive());

    programPtr = std::make_shared<Program>(system);
    programPtr->setDynamicProcessService(this);
    // A negative override leaves the Program's own choice in place.
    if (optimiserOverride >= 0)
        programPtr->setOptimiserForTesting(optimiserOverride == 1);
    // The analyser works through this Compiler, whose program() dereferences programPtr, so the
    // Program comes first. enterScope below needs the analyser in turn.
    analyser = std::make_unique<ExpressionAnalyser>(*this);

    rootScope = VRIX::make_slab_shared<Symbol>();
    enterScope(*rootScope);

    system->dynamicTemplates = document->get_dynamic_templates();

    const auto declareClock = [this](std::shared_ptr<Symbol>& symbol, const char* name) {
        // The value must be queued before declareSymbol, which takes it from there. NaN in the
        // double field marks an integer entry, here 0.
        initialValues.push_back({SourcePosition(), 0, true, std::numeric_limits<double>::quiet_NaN()});
        symbol = VRIX::make_slab_shared<Symbol>();
        symbol->name = name;
        symbol->type = VRIX::type_t::create_primitive(VRIX::CLOCK);
        declareSymbol(nullptr, std::string(), *symbol, false);
    };
    // The order fixes the clock numbers. Both Symbols are held by members and not put into the
    // root scope here, so the walk in declareGlobals does not declare them again.
    declareClock(referenceClockSymbol, "#t(0)");
    declareClock(timeSymbol, "#time");
}

void Compiler::declareGlobals()
{
    rootScope->addFrame(document->globals.frame);
    for (const VRIX::instance_t& process : document->processes) {
        Symbol* s = rootScope->find(process.uid);
        if (s == nullptr)
            throw Bug("No symbol for the process " + process.uid.get_name());
        processSymbols.push_back(s);
    }
    for (Symbol* s = rootScope->firstChild.get(); s != nullptr; s = s->nextSibling.get()) {
        // Layout gives the sizes that the queued values follow, and the values must wait in the
        // queue before declareSymbol takes them.
        computeLayout(*s);
        prepareInitialValues(*s);
        declareSymbol(nullptr, std::string(), *s, false);
        // Values left over mean that the initialiser gave more than the declaration used: three
        // queued for two scalars leave one. Default initialisers are not checked.
        if (s->initialise && !s->initialiser.empty() && !initialValues.empty())
            throw CompileError("$Incomplete_initialiser", sourcePosition(s->initialiser.get_position()));
    }
}

void Compiler::enterScope(Symbol& symbol)
{
    // The shared pointer keeps the scope alive, while the analyser gets a plain one; the two must
    // change together.
    scope = symbol.shared_from_this();
    analyser->setScope(scope.get());
}

// ---- Compiler services -------------------------------------------------------

VRIX::expression_t Compiler::substituteSymbol(const VRIX::expression_t& e, const VRIX::symbol_t& symbol, int32_t value)
{
    return expression_forms::substituteSymbol(e, symbol, value);
}

Variable* Compiler::getVariable(int32_t slot) { return system ? system->getVariable(slot).get() : nullptr; }

const std::string* Compiler::stringConstant(int32_t index)
{
    const auto& strings = *document->strings;
    return index >= 0 && static_cast<size_t>(index) < strings.size() ? &strings[static_cast<size_t>(index)] : nullptr;
}

const std::string* Compiler::channelName(int32_t number)
{
    // Channel numbers start at 1, unlike string indexes: with three channels, 1 to 3 have names
    // and 0 or 4 gives null.
    if (!system || number < 1 || static_cast<size_t>(number) > system->getChannelCount())
        return nullptr;
    return &system->getChannel(number).name;
}
