// Processes of the system line: instantiation over unbound parameters,
// locations, edges with their selects and branchpoints, and the steps of
// compileSystem that follow the global declarations.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <sstream>

#include "base/exceptions.h"
#include "compiler/compile_error.h"
#include "compiler/compiler.h"
#include "compiler/model_limits.h"
#include "compiler/expression_forms.h"
#include "compiler/vm/bytecode_expression.h"
#include "compiler/vm/program.h"
#include "model/document/node_slabs.h"
#include "system/edge.h"
#include "system/evaluation_context.h"
#include "system/location.h"
#include "system/process.h"
#include "system/system.h"
#include "system/variable.h"

using namespace VRIX;
using expression_forms::isIntegerLike;

namespace {

// Stands in where no construct of the model is to blame: the code that loads a process's location,
// and errors about the channel priorities as a whole.
constexpr SourcePosition none{};

// The code words a labelled edge is reserved in advance: a guard with a
// clock constraint and a test, an update of three assignments and a
// synchronisation compile into about 80. Reserved words that the code never
// reaches cost address space only, while code that outgrows the reserve is
// copied into a block twice as large.
constexpr uint64_t wordsPerLabelledEdge = 96;

SourcePosition at(const position_t& p) { return sourcePosition(p); }

// The cast is unchecked, so this may only be called with the symbol of a process, whose
// declaration is its instance_t. A missing declaration is an internal Bug, not an error of the
// model.
const instance_t& instanceOf(const Symbol& symbol)
{
    if (symbol.declaration == nullptr)
        throw Bug("No instance record for the process " + symbol.name);
    return *static_cast<const instance_t*>(symbol.declaration);
}

} // namespace

// The processes come before the later steps because those read what they leave behind: compileEdge
// fills actionIndex and nextActionNumber, and assignProcessChannels looks processes up by name.
// The debug output comes last because it lists the finished program, and in one mode it ends the
// whole run.
void Compiler::compileProcesses()
{
    // Step 11: the location table is reserved once, before any Location
    // exists, so that the Locations never move.
    constexpr uint64_t limit = uint64_t{1} << 24;
    uint64_t total = 0;
    // Labelled edges of the instances, for the room their code takes.
    uint64_t labelled = 0;
    for (Symbol* s : processSymbols) {
        const instance_t& instance = instanceOf(*s);
        uint64_t count = instance.templ != nullptr ? instance.templ->locations.size() : 0;
        uint64_t copies = 1;
        const Symbol* level = s;
        // Each unbound parameter is one level of nested symbols, with its range in arrayLow and
        // arrayHigh, and compileProcess walks the same chain. A template of 5 locations over the
        // ranges 0..3 and 1..2 takes count from 5 to 20 to 40 and copies from 1 to 4 to 8.
        for (size_t k = 0; k < instance.unbound && level != nullptr && count != 0; ++k) {
            // Widened before the subtraction because the full int32 range has 4294967296 values,
            // more than 32 bits hold.
            const uint64_t width = static_cast<uint64_t>(int64_t{level->arrayHigh} - level->arrayLow + 1);
            // The empty range is tested first: for 0..-1 the width is 0 and the division would
            // trap. A product past the limit becomes limit + 1 and stays there over further
            // non-empty levels, so it can't wrap round to a small number.
            count = level->arrayHigh < level->arrayLow
                        ? 0
                        : (width > limit || count > limit / width ? limit + 1 : count * width);
            // Both factors are capped at 2^24, so the product stays within 2^48 before it is
            // capped itself.
            copies = level->arrayHigh < level->arrayLow ? 0 : std::min(copies * std::min(width, limit), limit);
            level = level->firstChild.get();
        }
        total += count;
        // Stopping early leaves labelled incomplete, which does no harm: above the limit it is not
        // used for a reservation.
        if (total > limit)
            break;
        if (instance.templ != nullptr) {
            uint64_t edges = 0;
            // Counts the edges of the template as written, not the copies their selects expand to,
            // so the result is an estimate and not a bound.
            for (const edge_t& edge : instance.templ->edges)
                edges += !edge.guard.empty() || !edge.assign.empty() || !edge.sync.empty() ? 1 : 0;
            // The cap keeps the reservation at 2^24 * 96 words at most, which is 1610612736.
            labelled = std::min(labelled + edges * copies, limit);
        }
    }
    // Above the limit the table raises its own error and reserves nothing.
    system->reserveLocations(static_cast<size_t>(std::min(total, limit + 1)));
    // About as many words as a guard, an update and a synchronisation of
    // a few terms take; a large model then compiles into one code block.
    if (total <= limit)
        program().reserveWords(static_cast<size_t>(labelled) * wordsPerLabelledEdge);

    // Step 12.
    for (Symbol* s : processSymbols)
        compileProcess(s->name, *s, {}, false);

    // Step 13.
    system->actionCount = ++nextActionNumber;
    system->setActionNames(actionIndex);

    // Step 14.
    assignProcessChannels(document->globals.io_decls);
    // Step 15.
    system->syncMode = document->sync_kind;
    // Step 16.
    compileProgressMeasures();
    compileGanttCharts();
    // Step 17.
    if (!document->before_update.empty())
        system->setBeforeUpdate(makeProgramExpression(document->before_update));
    if (!document->after_update.empty())
        system->setAfterUpdate(makeProgramExpression(document->after_update));
    // Step 18.
    if (document->has_priorities)
        compileChannelPriorities();
    // Step 19.
    system->stopwatchModel = document->has_invariant_rates;
    system->clockGuardOnUrgentEdge = document->has_urgent_clock_guard;
    system->clockGuardOnBroadcastReceiver = document->has_clock_guard_on_broadcast_receive;
    // Step 20.
    writeDebugOutput();
}

// The VM dump takes precedence: with both switches set it is written, and the function returns
// before the compile-only listing and its exit. With neither set nothing is written.
void Compiler::writeDebugOutput()
{
    // Standard output is the server's protocol channel: both listings go
    // to standard error.
    const CompilerSwitches& switches = CompilerSwitches::get();
    std::ostream& out = std::cerr;
    if (switches.debugVm) {
        rootScope->dump(std::string(), out);
        system->dumpVariables(out);
        out << "\n" << program() << "\n";
        out.flush();
        return;
    }
    if (!switches.compileOnly)
        return;
    // 17 significant digits are enough for a double to be read back to the same value.
    const std::streamsize precision = out.precision(17);
    out << "layout\n"
           "#index:const:value\n"
           "#index:clock:nr:name\n"
           "#index:var:min:max:init:nr:name\n"
           "#index:meta:min:max:init:nr:name\n"
           "#index:cost\n"
           "#index:location:flags:name\n"
           "#index:meta:min:max:name\n";
    system->dumpVariables(out);
    out << "\ninstructions\n#address: opcode\n" << program() << "\nprocesses\n#index:initial:name\n";
    // These texts were gathered while compiling: compileLocation, compileEdge and compileProcess
    // append to them only in compile-only mode, since the addresses they record are known at that
    // moment.
    const ProgramDumpText& text = ProgramDumpText::get();
    for (size_t i = 0; i < system->getProcesses().size(); ++i)
        out << i << ":" << (i < text.initialLocations.size() ? text.initialLocations[i] : -1) << ":"
            << system->getProcesses()[i]->getName() << "\n";
    out << "\nlocations\n#index:process:invariant\n"
        << text.locations << "\nedges\n#process:source:target:guard:sync:update\n"
        << text.edges << "\nexpressions\n#address:reads:writes:text\n"
        << text.expressions;
    out.precision(precision);
    out.flush();
    // Ends the program with success, so in compile-only mode compileProcesses doesn't return to
    // its caller.
    std::exit(0);
}

// Works in two roles. While unbound parameters remain, it calls itself once for each value of the
// next one and returns null. Once bound holds a value for each, it builds a single process and
// returns it. A dynamic instance arrives with its arguments already in bound and goes straight to
// the second role. In both roles the symbol's offset is the slot count on entry, and its size is
// the number of slots added since.
std::shared_ptr<Process> Compiler::compileProcess(const std::string& name, Symbol& symbol, std::vector<int32_t> bound,
                                                  bool dynamic)
{
    // For a dynamic instance the slots of the dynamic table count on top of the static ones, as
    // ids run over the static table first.
    const auto slotCount = [&] {
        return static_cast<int32_t>(system->getVariables().size() +
                                    (dynamic ? system->getDynamicVariables().size() : 0));
    };
    symbol.setAbsoluteOffset(slotCount());
    const instance_t& instance = instanceOf(symbol);

    // The length of bound is also the depth reached: with one value in it, the next parameter to
    // range over is parameters[1].
    if (!dynamic && bound.size() < instance.unbound) {
        if (symbol.arrayHigh < symbol.arrayLow)
            throw CompileError("$Upper_bound_must_be_larger_than_lower_bound", at(symbol.type.get_position()));
        // The scalarset calls must stay balanced: one addSymbol and popScope for each level, one
        // pushValue and popValue for each value. The innermost call registers its process index
        // while the values that led to it are still pushed.
        scalarsets.addSymbol(instance.parameters[bound.size()].get_type());
        // The counter is 64 bits wide so that a range ending at INT32_MAX still terminates.
        for (int64_t v = symbol.arrayLow; v <= symbol.arrayHigh; ++v) {
            bound.push_back(static_cast<int32_t>(v));
            scalarsets.pushValue(v);
            // The same child symbol is compiled anew for each value, so offsets and parameter
            // initialisers written into it are overwritten by the next copy. Whatever a process
            // needs from them has to be taken over before its call returns.
            compileProcess(name, *symbol.firstChild, bound, false);
            scalarsets.popValue();
            bound.pop_back();
        }
        scalarsets.popScope();
        currentDynamicProcess = nullptr;
        symbol.size = slotCount() - symbol.absoluteOffset();
        return {};
    }

    // Remembered because enterScope replaces the current scope; it is entered again once the
    // process is complete.
    Symbol* enclosing = scope.get();
    enterScope(symbol);
    std::string processName = name;
    if (!bound.empty()) {
        // The values 2 and 5 turn P into "P(2,5)", with no space after the comma.
        // assignProcessChannels builds the same spelling to find the process, so the two must
        // change together.
        processName += "(";
        for (size_t i = 0; i < bound.size(); ++i)
            processName += (i == 0 ? "" : ",") + std::to_string(bound[i]);
        processName += ")";
    }
    template_t& templ = *instance.templ;
    auto process = std::make_shared<Process>(processName, templ.locations.size());
    process->setTemplateName(templ.uid.get_name());
    if (dynamic) {
        process->setDynamicTemplate(templ.dynamic_index);
        currentDynamicProcess = process.get();
    }
    // Has to come before the declarations are compiled: compileLocation takes the last process in
    // the system's list as the owner of a static location. The index is read only after the
    // process is in the system.
    system->addProcess(process, dynamic);
    const int32_t index = process->getIndex();

    Program& p = program();
    // The label is taken before anything is emitted, so it is the address of the loadL. The little
    // program reads no variables of the model, hence the empty sets.
    const uint32_t locationCode = p.label();
    p.emit(none, Opcode::loadL, index);
    p.emit(none, Opcode::halt);
    process->setLocationExpression(
        VRIX::make_slab_shared<SolvableProgramExpression>(p, locationCode, IntervalSet(), IntervalSet()));
    // Looked up by the bare name without arguments, so all processes spread over the unbound
    // parameters of one system line entry share its priority. Dynamic instances get -1.
    process->setPriority(dynamic ? -1 : document->get_proc_priority(name));

    // The unbound parameters (a dynamic instance's arguments) come first
    // among the parameter nodes; a reference argument is a variable's slot.
    size_t next = 0;
    // Must run before the layout loop below, which turns the initialisers into initial values.
    // With bound holding 2 and 5, the first two parameter nodes become the constants 2 and 5, and
    // a third keeps the initialiser it has.
    for (Symbol* c = symbol.firstChild.get(); c != nullptr && next < bound.size(); c = c->nextSibling.get())
        if (c->parameter) {
            const int32_t value = bound[next++];
            c->initialiser = c->ref ? expression_t::create_ref_constant(value, c->symbol.get_position())
                                    : expression_t::create_constant(value, c->symbol.get_position());
        }

    // The order within a step matters: the layout comes first, then the initial values, then the
    // declaration. parameterValueText goes last because it looks up the parameter's variable by
    // its absolute offset and evaluates it.
    for (Symbol* c = symbol.firstChild.get(); c != nullptr; c = c->nextSibling.get()) {
        computeLayout(*c);
        prepareInitialValues(*c);
        declareSymbol(process.get(), processName + ".", *c, dynamic);
        if (c->parameter)
            process->addParameter({c->name, parameterValueText(*c), c->ref, c->type.is_constant()});
    }

    std::vector<std::shared_ptr<Edge>> edges;
    // Runs after the declarations because compileEdge finds source and target through the
    // process's locations, which compileLocation sets. Edges that leave a branchpoint are passed
    // over here and compiled together with each edge that enters it.
    for (edge_t& edge : templ.edges) {
        if (edge.source_branchpoint != nullptr)
            continue;
        if (edge.target_branchpoint == nullptr && edge.select.get_size() == 0) {
            // Without a select the only copy expandSelect makes is the edge itself.
            auto compiled = compileEdge(*process, edge);
            compiled->addPart(edge.nr, edge.select_values);
            compiled->setBranchGroup(0);
            edges.push_back(std::move(compiled));
            continue;
        }
        if (edge.target_branchpoint == nullptr) {
            for (edge_t& e : expandSelect(edge)) {
                auto compiled = compileEdge(*process, e);
                compiled->addPart(e.nr, e.select_values);
                compiled->setBranchGroup(0);
                edges.push_back(std::move(compiled));
            }
            continue;
        }
        // Each copy of the entering edge is joined with each copy of each leaving edge. An
        // entering edge with a select of 2 values, and two leaving edges of which one selects
        // among 3 values, give 2 * (1 + 3) = 8 edges.
        std::vector<std::vector<edge_t>> leaving;
        for (edge_t& out : templ.edges)
            if (out.source_branchpoint == edge.target_branchpoint)
                leaving.push_back(expandSelect(out));
        for (edge_t& in : expandSelect(edge))
            for (auto& outs : leaving)
                for (edge_t& out : outs) {
                    auto compiled = compileBranchEdge(*process, in, out);
                    // The parts keep the numbers and select values of both edges as drawn, the
                    // entering one first, so a compiled edge can be traced back to them.
                    compiled->addPart(in.nr, in.select_values);
                    compiled->addPart(out.nr, out.select_values);
                    // Shifted by one because 0 marks an edge without a branchpoint, while edge
                    // numbers may start at 0. All copies that stem from one entering edge share
                    // its group.
                    compiled->setBranchGroup(in.nr + 1);
                    edges.push_back(std::move(compiled));
                }
    }
    process->setEdges(std::move(edges));

    const auto* initial = static_cast<const location_t*>(templ.init_location.get_data());
    if (initial == nullptr)
        throw Bug("No initial location in the template " + templ.uid.get_name());
    process->setInitialLocation(process->getLocations().at(static_cast<size_t>(initial->nr)));
    if (CompilerSwitches::get().compileOnly)
        ProgramDumpText::get().initialLocations.push_back(dumpLocationIds[process->getInitialLocation()]);

    if (enclosing != nullptr)
        enterScope(*enclosing);
    scalarsets.addProcessIndex(index);
    currentDynamicProcess = nullptr;
    symbol.size = slotCount() - symbol.absoluteOffset();
    return process;
}

// Registers the location with the system and its process, and gives defaults for what the model
// leaves out: an invariant of 1, which always holds, and a cost rate of 0. The exponential rate is
// the exception and is simply not set. Only a dynamic location uses owner; a static one belongs to
// the process added last.
void Compiler::compileLocation(Symbol& symbol, bool dynamic, Process* owner)
{
    Process* process = dynamic ? owner : system->getProcess(static_cast<int64_t>(system->getProcesses().size()) - 1);
    if (process == nullptr)
        throw Bug("Location " + symbol.name + " outside a process");
    const auto* location = static_cast<const location_t*>(symbol.symbol.get_data());
    if (location == nullptr)
        throw Bug("No location record for " + symbol.name);
    const int32_t index = process->getIndex();
    const type_t& t = symbol.type;
    Location* l = system->getLocations().addLocation(index, location->nr, symbol.name, at(symbol.symbol.get_position()),
                                                     t.is(COMMITTED), t.is(URGENT), dynamic);
    // Set only while the invariant and the rates are compiled, and cleared at the end of the
    // function.
    currentLocation = l;

    const expression_t& invariant = location->invariant;
    l->setInvariant(invariant.empty() ? constantExpression(1) : compileFormula(invariant, {}), invariant);
    if (!location->exp_rate.empty())
        l->setExponentialRate(compileNumericExpression(location->exp_rate, true), location->exp_rate);
    if (location->rate.empty()) {
        l->setCostRate(constantExpression(0));
    } else {
        l->setCostRate(compileProgramExpression(location->rate));
        if (expression_forms::isDoubleValued(location->rate))
            system->nonIntegerClockInit = true;
    }
    const int32_t variableId = system->addLocationVariable(index, l, dynamic)->getId();
    process->setLocation(location->nr, l);

    if (CompilerSwitches::get().compileOnly) {
        dumpLocationIds[l] = variableId;
        // The listing needs an address for the invariant, so it is compiled a second time right
        // after the label and the result dropped. The location keeps the expression set above.
        const uint32_t address = program().label();
        if (invariant.empty())
            constantExpression(1);
        else
            compileFormula(invariant, {});
        ProgramDumpText::get().locations +=
            std::to_string(variableId) + ":" + std::to_string(index) + ":" + std::to_string(address) + "\n";
    }
    currentLocation = nullptr;
}

// Gives the text shown for an argument: the name of the variable or channel behind a reference,
// the computed value of a constant, or else the initialiser as written. A parameter without an
// initialiser gives an empty text.
std::string Compiler::parameterValueText(Symbol& parameter)
{
    const type_t& t = parameter.type;
    if (parameter.ref || t.is(REF)) {
        const int32_t id = parameter.absoluteOffset();
        const auto& holder = system->getVariable(id);
        if (!holder)
            return parameter.initialiser.empty() ? std::string() : parameter.initialiser.str();
        // The parameter's own variable holds the slot number of the variable it refers to, so
        // naming the target takes two lookups.
        const int32_t target = holder->evaluate(EvaluationContext::empty);
        const auto& referenced = system->getVariable(target);
        std::string text;
        if (t.is(CHANNEL) || parameter.elementType().is(CHANNEL)) {
            const auto& channel = system->getVariable(target);
            // A channel's variable holds its number, and the name is looked up by that number
            // without its sign. A number without a name leaves the text empty.
            const int32_t number = channel ? std::abs(channel->evaluate(EvaluationContext::empty)) : 0;
            const std::string* n = channelName(number);
            text = n != nullptr ? *n : std::string();
        } else if (referenced) {
            text = referenced->getName();
        }
        // One "[index]" per array dimension names the whole array.
        for (type_t level = Symbol::removeReferences(t); level.is(ARRAY); level = level.get_element()) {
            // Strips one trailing index per pass. A one-dimensional array parameter bound to a
            // slot named a[1][0] ends as a[1], the row passed; a two-dimensional one bound to
            // a[0][0] ends as a. A name that doesn't end in an index stops the loop.
            const size_t open = text.rfind('[');
            if (open == std::string::npos || text.back() != ']')
                break;
            text.erase(open);
        }
        return text;
    }
    // Evaluated so that the text shows the value: an argument N + 1 with N equal to 3 reads 4.
    // Constants of other types fall through to their source text.
    if (t.is_constant() && !parameter.initialiser.empty()) {
        if (t.is(INT) || t.is(BOOL) || t.is(SCALAR) || t.is(PROCESS_VAR) || t.is(LOCATION))
            return std::to_string(evaluateInt(parameter.initialiser));
        if (t.is(DOUBLE))
            return formatDouble(evaluateDouble(parameter.initialiser));
    }
    return parameter.initialiser.empty() ? std::string() : parameter.initialiser.str();
}

// ---- Edges -------------------------------------------------------------------

std::vector<edge_t> Compiler::expandSelect(const edge_t& edge)
{
    // Returns one copy of the edge per combination, with the select symbols replaced by their
    // values in guard, update, synchronisation and weight. The values are also kept in
    // select_values in the order of the select. An edge without a select comes back as a single
    // copy.
    std::vector<edge_t> copies;
    forEachCombination(edge.select, [&](const std::vector<int32_t>& values) {
        edge_t copy = edge;
        for (uint32_t i = 0; i < values.size(); ++i) {
            const symbol_t& s = edge.select[i];
            copy.guard = substituteSymbol(copy.guard, s, values[i]);
            copy.assign = substituteSymbol(copy.assign, s, values[i]);
            copy.sync = substituteSymbol(copy.sync, s, values[i]);
            copy.prob = substituteSymbol(copy.prob, s, values[i]);
            copy.select_values.push_back(values[i]);
        }
        copies.push_back(std::move(copy));
    });
    return copies;
}

// Calls f once per combination of values, and exactly once with an empty vector when the frame has
// no symbols. The vector is reused between calls, so f must copy what it wants to keep. All ranges
// are evaluated before the first call, so none varies with the value of an earlier symbol.
void Compiler::forEachCombination(const frame_t& frame, const std::function<void(const std::vector<int32_t>&)>& f)
{
    const uint32_t n = frame.get_size();
    std::vector<int32_t> low(n), high(n), value(n);
    uint64_t combinations = 1;
    for (uint32_t i = 0; i < n; ++i) {
        std::tie(low[i], high[i]) = evaluateRange(frame[i].get_type(), at(frame[i].get_position()));
        value[i] = low[i];
        const auto values = static_cast<uint64_t>(int64_t{high[i]} - low[i] + 1);
        // The cap on each factor keeps the product far below 64 bits, since the running product is
        // at most 2^18 here. Ranges of 512 and 512 values give 262144 and pass; 512 and 513 give
        // 262656 and are refused at the second symbol.
        combinations *= std::min(values, model_limits::maxSelectCombinations + 1);
        if (combinations > model_limits::maxSelectCombinations)
            throw CompileError("$Select_has_too_many_values", at(frame[i].get_position()));
    }
    // Odometer, the first symbol turning fastest.
    for (;;) {
        f(value);
        // Finds the first symbol that can still advance; those before it are at their high end and
        // go back to low. For the ranges 0..1 and 5..6 the calls are (0,5), (1,5), (0,6), (1,6),
        // and after the last no symbol can advance.
        uint32_t k = 0;
        while (k < n && value[k] >= high[k])
            ++k;
        if (k == n)
            return;
        ++value[k];
        for (uint32_t i = 0; i < k; ++i)
            value[i] = low[i];
    }
}

// Keeps only the conjuncts that involve clocks, descending through AND and no other operator. From
// i < 3 && x <= 5 && y > 2 with clocks x and y it keeps x <= 5 && y > 2. Dropping the rest loses
// nothing, because compileEdge also compiles the whole guard. An empty result means the guard has
// no clock part.
expression_t Compiler::clockPartOfGuard(const expression_t& guard)
{
    if (guard.empty())
        return {};
    const type_t& t = guard.peek_type();
    if (guard.get_kind() == AND) {
        expression_t left = clockPartOfGuard(guard.sub(0));
        expression_t right = clockPartOfGuard(guard.sub(1));
        if (left.empty())
            return right;
        if (right.empty())
            return left;
        const auto constraintLike = [](const type_t& x) {
            return x.is(CONSTRAINT) || x.is(GUARD) || x.is(INVARIANT) || isIntegerLike(x);
        };
        const bool constraint = constraintLike(left.peek_type()) || constraintLike(right.peek_type());
        return expression_t::create_binary(AND, left, right, guard.get_position(),
                                           type_t::create_primitive(constraint ? CONSTRAINT : INVARIANT));
    }
    if ((t.is(GUARD) || t.is(INVARIANT) || isIntegerLike(t)) && guard.uses_clock())
        return guard;
    return {};
}

IntervalSet Compiler::collectChannelValues(const IntervalSet& ids, bool negate)
{
    IntervalSet values;
    for (const auto& interval : ids)
        for (int64_t id = interval.low; id <= interval.high; ++id) {
            const auto& v = system->getVariable(static_cast<int32_t>(id));
            if (!v)
                continue;
            const int32_t value = v->evaluate(EvaluationContext::empty);
            values.insert(negate ? -value : value);
        }
    return values;
}

std::shared_ptr<Edge> Compiler::compileEdge(Process& process, const edge_t& edge)
{
    auto compiled = VRIX::make_slab_shared<Edge>();
    compiled->setProcess(&process);
    // Marks an edge without an action name; named ones get their number just below.
    compiled->setAction(-2);
    if (!edge.action.empty()) {
        // Edges with the same action name share one number across all processes, so the counter
        // moves on only when the name is new.
        auto [it, added] = actionIndex.emplace(edge.action, nextActionNumber);
        if (added)
            ++nextActionNumber;
        compiled->setAction(it->second);
    }
    if (edge.source_location == nullptr || edge.target_location == nullptr)
        throw Bug("Edge " + std::to_string(edge.nr) + " does not join two locations");
    compiled->setSource(process.getLocations().at(static_cast<size_t>(edge.source_location->nr)));
    compiled->setTarget(process.getLocations().at(static_cast<size_t>(edge.target_location->nr)));
    compiled->setControllable(edge.controllable);

    if (!edge.prob.empty()) {
        auto weight = buildExpression(edge.prob, edge.prob.peek_type().is(DOUBLE));
        weight->setPosition(at(edge.prob.get_position()));
        compiled->setWeight(std::move(weight), edge.prob);
    }

    Program& p = program();
    // The three labels serve only the compile-only listing. Each must be taken directly before its
    // code is compiled, or the listed address would point elsewhere.
    const uint32_t guardAddress = p.label();
    std::shared_ptr<Expression> integerGuard =
        edge.guard.empty() ? constantExpression(1) : compileProgramExpression(edge.guard);
    const expression_t clockPart = clockPartOfGuard(edge.guard);
    std::shared_ptr<Expression> clockGuard = clockPart.empty() ? constantExpression(1) : compileFormula(clockPart, {});
    // Recorded in the document rather than thrown, so compilation carries on and later errors can
    // be reported too.
    if (!clockGuard->isConvex())
        document->add_error(edge.guard.get_position(), "$Non_convex_clock_guard");
    compiled->setGuard(std::move(integerGuard), std::move(clockGuard), edge.guard);

    const uint32_t updateAddress = p.label();
    if (!edge.assign.empty())
        compiled->setUpdate(makeProgramExpression(edge.assign), edge.assign);
    else
        compiled->setUpdate(constantExpression(1), edge.assign);

    const uint32_t syncAddress = p.label();
    if (edge.sync.empty()) {
        // Without a synchronisation the code yields 0, which is neither a sender's positive number
        // nor a receiver's negative one.
        compiled->setSync(constantExpression(0), IntervalSet(), edge.sync);
    } else {
        const int direction = static_cast<int>(edge.sync.get_sync_kind());
        // The index may be known only at run time, so these are all the variables the expression
        // can designate. They give the possible channel numbers and also count as read, together
        // with what the index expression itself reads.
        const IntervalSet designated = analyser->expandIndexRanges(edge.sync.sub(0));
        IntervalSet channels;
        if (direction == 0 || direction == 1 || direction == 2)
            channels = collectChannelValues(designated, direction == 0);
        // The code yields the channel's number, negated for a receiver.
        Program& code = program();
        const uint32_t start = code.label();
        const SourcePosition where = at(edge.sync.get_position());
        compileValue(edge.sync.sub(0));
        if (direction == 0)
            code.emit(where, Opcode::uminus);
        code.emit(where, Opcode::halt);
        IntervalSet reads = designated;
        analyser->collectReads(edge.sync.sub(0), reads);
        auto sync = VRIX::make_slab_shared<SolvableProgramExpression>(code, start, std::move(reads), IntervalSet());
        sync->setPosition(where);
        compiled->setSync(std::move(sync), channels, edge.sync);
    }

    if (CompilerSwitches::get().compileOnly)
        ProgramDumpText::get().edges +=
            std::to_string(process.getIndex()) + ":" + std::to_string(dumpLocationIds[compiled->getSource()]) + ":" +
            std::to_string(dumpLocationIds[compiled->getTarget()]) + ":" + std::to_string(guardAddress) + ":" +
            std::to_string(syncAddress) + ":" + std::to_string(updateAddress) + "\n";
    return compiled;
}

// Merges the way through a branchpoint into one ordinary edge. Source, guard and action come from
// the entering edge, target and weight from the leaving one. The synchronisation may come from
// either but not both, and a leaving edge may not receive. Breaking these rules adds an error to
// the document, and the edge is still compiled.
std::shared_ptr<Edge> Compiler::compileBranchEdge(Process& process, const edge_t& in, const edge_t& out)
{
    edge_t combined = in;
    combined.target_location = out.target_location;
    combined.target_branchpoint = nullptr;
    if (in.sync.empty())
        combined.sync = out.sync;
    else if (!out.sync.empty())
        document->add_error(out.sync.get_position(), "$Branch_out_synchronization_is_not_allowed");
    if (!out.sync.empty() && out.sync.get_sync_kind() == SYNC_QUE)
        document->add_error(out.sync.get_position(), "$Receiving_synchronization_is_not_allowed");
    // The comma keeps the order of travel: i = 1 on the way in and j = i on the way out leave j at
    // 1.
    if (!out.assign.empty())
        combined.assign = in.assign.empty() ? out.assign
                                            : expression_t::create_binary(COMMA, in.assign, out.assign,
                                                                          position_t::unknown(), out.assign.get_type());
    combined.prob = out.prob;
    return compileEdge(process, combined);
}

// ---- Channel priorities -------------------------------------------------------

void Compiler::compileChannelPriorities()
{
    const size_t n = system->getChannelCount();
    system->hasPriorities = true;
    // Indexed by channel number, with one extra place because 0 takes part in the order as an
    // entry of its own.
    std::vector<bool> mentioned(n + 1, false);
    for (const chan_priority_t& declaration : document->chan_priorities) {
        // Only neighbouring levels are recorded; the check closes the order.
        std::vector<int32_t> previous, current;
        collectIndices(declaration.head, current, mentioned);
        // For a < b, c < d this records {a} over nothing, then {b, c} over {a}, and after the loop
        // {d} over {b, c}. Any separator other than < adds its element to the current level.
        for (const auto& [separator, element] : declaration.tail) {
            if (separator == '<') {
                system->addChannelPriority(current, previous);
                previous = std::move(current);
                current.clear();
            }
            collectIndices(element, current, mentioned);
        }
        system->addChannelPriority(current, previous);
    }
    const bool fullOrder = CompilerSwitches::get().forceFullPriorityOrder;
    if (!fullOrder) {
        if (mentioned[0])
            system->groupChannelPriorities(mentioned);
    } else {
        if (document->chan_priorities.size() > 1)
            throw CompileError("$Priority_declaration_must_be_on_single_line", none);
        // The full order must place 0 as well. Where the declaration leaves it out, it goes just
        // below the first level. The head is collected again into a throwaway vector, so the marks
        // in mentioned stay as they are.
        if (!document->chan_priorities.empty() && !mentioned[0]) {
            std::vector<int32_t> first;
            std::vector<bool> ignored(n + 1, false);
            collectIndices(document->chan_priorities.front().head, first, ignored);
            system->addChannelPriority(first, {0});
            mentioned[0] = true;
        }
        system->groupChannelPriorities(mentioned);
    }
    std::string message;
    // Runs after all levels and the grouping are in, because it judges the order as a whole. Only
    // then can priorityOrderTotal be relied on below.
    if (!system->checkChannelPriorities(message))
        throw CompileError(message, none);
    if (fullOrder && !system->priorityOrderTotal)
        throw Bug("Priority-order not total");
}

// Needs the processes to exist already, as it matches them by full name. Parameters are evaluated
// first, so P(N) with N equal to 2 finds the process P(2). A declaration that matches no process
// is skipped without an error.
void Compiler::assignProcessChannels(const std::list<iodecl_t>& declarations)
{
    for (const iodecl_t& declaration : declarations) {
        std::string name = declaration.instance_name;
        if (!declaration.parameters.empty()) {
            name += "(";
            for (size_t i = 0; i < declaration.parameters.size(); ++i)
                name += (i == 0 ? "" : ",") + std::to_string(evaluateInt(declaration.parameters[i]));
            name += ")";
        }
        Process* process = nullptr;
        for (const auto& p : system->getProcesses())
            if (p->getName() == name) {
                process = p.get();
                break;
            }
        if (process == nullptr)
            continue;
        for (const expression_t& c : declaration.inputs)
            process->addInputChannel(*system, evaluateInt(c));
        for (const expression_t& c : declaration.outputs)
            process->addOutputChannel(*system, evaluateInt(c));
        for (const expression_t& c : declaration.csp)
            process->addCspChannel(*system, evaluateInt(c));
    }
}
