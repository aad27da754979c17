// declareSymbol: the System variables of one declared name.
//
// The declared type decides the variable class, tested in this order:
// reference (a constant holding the referenced slot), clock, channel (a
// constant holding the channel number), double, string (a constant holding
// the string's index), int or scalar, bool, record (each field in turn),
// bool array (bits packed into integers), other array (each element in
// turn), function; costs create nothing. Constants, meta variables and
// state variables follow the const and meta prefixes.
#include <climits>
#include <cmath>

#include "base/exceptions.h"
#include "compiler/compile_error.h"
#include "compiler/compiler.h"
#include "system/process.h"
#include "system/system.h"

using VRIX::type_t;

namespace {

// Shortens the conversion from a model position to the position that errors carry, which each
// branch below needs.
SourcePosition at(const VRIX::position_t& p) { return sourcePosition(p); }

// Gives an initial value as a double whichever field holds it. The widening of an integer is
// exact, since a double represents each int32 value.
double doubleOf(const InitialValue& v) { return v.isInteger ? static_cast<double>(v.value) : v.doubleValue; }

} // namespace

// The slot the next variable will get. Dynamic slots are numbered behind the static ones, so with
// 40 static and 3 dynamic variables the next static slot is 40 and the next dynamic one 43.
int32_t Compiler::nextSlot(bool dynamic) const
{
    const size_t n = system->getVariables().size() + (dynamic ? system->getDynamicVariables().size() : 0);
    return static_cast<int32_t>(n);
}

// Files a new variable in the process's group for its type, because spawnProcess resets clocks,
// doubles and plain slots in different ways. A reference to a clock or double is only a constant
// naming a slot, so it goes with the plain slots. Without a process nothing is recorded.
void Compiler::registerWithProcess(Process* process, const Symbol& symbol, const Variable& variable)
{
    if (process == nullptr)
        return;
    const type_t& t = symbol.type;
    if (!symbol.ref && t.is(VRIX::CLOCK))
        process->addOwnClock(variable.getId());
    else if (!symbol.ref && t.is(VRIX::DOUBLE))
        process->addOwnDouble(variable.getId());
    else
        process->addVariableSlot(variable.getId(), symbol.parameter);
}

// Records and arrays recurse, and each scalar leaf other than a channel takes one value from
// nextInitialValue. The walk must therefore follow the order of the initial values: a record with
// an int and a two-element bool array takes three, the int first, then the two bits.
void Compiler::declareSymbol(Process* process, const std::string& prefix, Symbol& symbol, bool dynamic)
{
    using namespace VRIX;
    // The offset has to be taken before anything is added, since the size is computed at the end
    // as the growth from here: a symbol starting at slot 12 that adds three variables gets size 3.
    symbol.setAbsoluteOffset(nextSlot(dynamic));
    const type_t& t = symbol.type;
    // Locations, functions, costs, processes and types without storage are
    // none of the variable classes: one look at the type sends them past the
    // tests below (costs and the rest create nothing), and only variables
    // need their full name.
    if (!symbol.ref &&
        !t.is_any({REF, CLOCK, CHANNEL, DOUBLE, STRING, INT, SCALAR, BOOL, RECORD, ARRAY})) {
        if (t.is(LOCATION))
            compileLocation(symbol, dynamic, process);
        else if (t.is(FUNCTION) || t.is(EXTERNAL_FUNCTION))
            compileFunction(symbol, runtimeInstantiation, prefix);
        symbol.size = nextSlot(dynamic) - symbol.absoluteOffset();
        return;
    }
    const std::string name = prefix + symbol.name;

    // The reference test must come first: a reference symbol can also carry the type it refers to,
    // and a reference to a clock would otherwise create a second clock.
    if (symbol.ref || t.is(REF)) {
        const InitialValue v = nextInitialValue(at(symbol.declarationPosition()));
        registerWithProcess(process, symbol, *system->addConstant(v.value, dynamic));
    } else if (t.is(CLOCK)) {
        const InitialValue v = nextInitialValue(at(symbol.declarationPosition()));
        const double value = doubleOf(v);
        const bool hybrid = t.is(HYBRID);
        auto clock = system->addClock(name, value, dynamic, hybrid);
        // The flag is raised for a value with a fraction, such as 2.5, or beyond int32, but not
        // for 2.0. A NaN compares unequal to itself and raises it too.
        if (!v.isInteger && (std::trunc(value) != value || !(value >= INT32_MIN && value <= INT32_MAX)))
            system->nonIntegerClockInit = true;
        registerWithProcess(process, symbol, *clock);
        // Hybrid clocks and clocks of run-time instances stay out of the scalar set bookkeeping.
        if (!hybrid && !dynamic)
            scalarsets.addClockIndex(clock->getClockIndex());
    } else if (t.is(CHANNEL)) {
        // The number is kept in a constant slot, so a channel takes up one slot like an int, and
        // an element of a channel array is found by the same offset arithmetic.
        const int32_t number = system->addChannel(t.is(URGENT), t.is(BROADCAST), name);
        system->addConstant(number, dynamic);
    } else if (t.is(DOUBLE)) {
        const double value = doubleOf(nextInitialValue(at(symbol.declarationPosition())));
        std::shared_ptr<Variable> v;
        if (t.is(CONSTANT))
            v = system->addConstantDouble(value, dynamic);
        else if (t.is(SYSTEM_META))
            v = system->addSystemMetaDouble(name, false, value, dynamic);
        else
            v = system->addDoubleVariable(name, value, dynamic);
        registerWithProcess(process, symbol, *v);
    } else if (t.is(STRING)) {
        if (!t.is(CONSTANT))
            throw CompileError("$Strings_should_always_be_const", at(t.get_position()));
        const InitialValue v = nextInitialValue(at(symbol.declarationPosition()));
        registerWithProcess(process, symbol, *system->addConstant(v.value, dynamic));
    } else if (t.is(INT) || t.is(SCALAR)) {
        declareInteger(process, name, symbol, dynamic, false);
    } else if (t.is(BOOL)) {
        declareInteger(process, name, symbol, dynamic, true);
    } else if (t.is(RECORD)) {
        // The fields are declared in sibling order under names such as p.x, and so occupy
        // consecutive slots.
        for (Symbol* field = symbol.firstChild.get(); field != nullptr; field = field->nextSibling.get())
            declareSymbol(process, name + ".", *field, dynamic);
    } else if (t.is(ARRAY)) {
        // Constant bool arrays are not packed: they take the element-wise path and become one
        // constant per element.
        if (t.get_element().is(BOOL) && !t.is_constant())
            declareBitArray(process, name, symbol, dynamic);
        else
            declareArray(process, name, symbol, dynamic);
    }

    symbol.size = nextSlot(dynamic) - symbol.absoluteOffset();
}

// Creates one integer variable for an int, scalar or bool. A bool is reduced to 0 or 1 and needs
// no range test; for the others a value outside the declared range is an error, constants
// included, so 7 for a range of 0 to 5 is refused.
void Compiler::declareInteger(Process* process, const std::string& name, Symbol& symbol, bool dynamic, bool boolean)
{
    using namespace VRIX;
    const type_t& t = symbol.type;
    const InitialValue v = nextInitialValue(at(symbol.declarationPosition()));
    int32_t lower = 0, upper = 1;
    int32_t value = v.isInteger ? v.value : static_cast<int32_t>(v.doubleValue != 0);
    if (boolean) {
        value = value != 0 ? 1 : 0;
    } else {
        const auto [low, high] = t.get_range();
        if (!low.empty() && !high.empty()) {
            std::tie(lower, upper) = evaluateRange(t, at(t.get_position()));
        } else {
            // Without declared bounds the full int32 range applies, and the test below then passes
            // for each value.
            lower = INT32_MIN;
            upper = INT32_MAX;
        }
        if (value < lower || value > upper)
            throw CompileError("$Initial_value_out_of_range", v.position);
    }
    std::shared_ptr<Variable> variable;
    if (t.is(CONSTANT)) {
        variable = system->addConstant(value, dynamic);
    } else if (t.is(SYSTEM_META)) {
        variable = system->addSystemMetaVariable(name, false, lower, upper, value, dynamic);
    } else {
        variable = system->addIntVariable(name, lower, upper, value, dynamic);
        // Only state variables take part in the scalar set bookkeeping; constants and meta
        // variables do not.
        scalarsets.addVariable(t, variable.get());
    }
    registerWithProcess(process, symbol, *variable);
}

// Reads the values of all elements first, because the packing calls take the whole array at once,
// and creates the variables afterwards.
void Compiler::declareBitArray(Process* process, const std::string& name, Symbol& symbol, bool dynamic)
{
    using namespace VRIX;
    const type_t& t = symbol.type;
    const int32_t lower = symbol.arrayLow, upper = symbol.arrayHigh;
    if (upper < lower)
        throw CompileError("$Upper_bound_must_be_larger_than_lower_bound", at(t.get_position()));
    std::vector<bool> bits;
    // The count is computed in 64 bits, since upper - lower + 1 can exceed int32 for extreme
    // bounds.
    bits.reserve(static_cast<size_t>(int64_t{upper} - lower + 1));
    for (int64_t i = lower; i <= upper; ++i) {
        const InitialValue v = nextInitialValue(at(symbol.declarationPosition()));
        bits.push_back(v.isInteger ? v.value != 0 : v.doubleValue != 0);
    }
    const type_t element = t.get_element();
    std::vector<std::shared_ptr<Variable>> elements;
    if (element.is(SYSTEM_META)) {
        for (auto& v : system->addSystemMetaArray(name, false, lower, bits))
            elements.push_back(std::move(v));
    } else if (dynamic) {
        // Bits are packed into the static integers only: an instance made at
        // run time gets one dynamic integer per element instead.
        for (size_t k = 0; k < bits.size(); ++k)
            elements.push_back(system->addIntVariable(formatElementName(name, lower + static_cast<int64_t>(k)), 0, 1,
                                                      bits[k] ? 1 : 0, true));
    } else {
        for (auto& v : system->addBitVariable(name, lower, bits))
            elements.push_back(std::move(v));
    }
    if (!element.is(SYSTEM_META)) {
        // The array's index type is opened once, and each element is added while its own index is
        // pushed. Pushes and pops must balance, or later variables would be filed under a stale
        // index.
        scalarsets.addSymbol(t.get_array_size());
        for (size_t k = 0; k < elements.size(); ++k) {
            scalarsets.pushValue(int64_t{lower} + static_cast<int64_t>(k));
            scalarsets.addVariable(element, elements[k].get());
            scalarsets.popValue();
        }
        scalarsets.popScope();
    }
    if (process != nullptr)
        for (const auto& v : elements)
            process->addVariableSlot(v->getId(), false);
}

// Declares the single element symbol once per index, so its offset and size are overwritten on
// each round. The size of the last round stays and serves as the stride: for a 2 by 3 int array at
// slot 20, row 1 starts at 20 + 1 * 3 = 23.
void Compiler::declareArray(Process* process, const std::string& name, Symbol& symbol, bool dynamic)
{
    const type_t& t = symbol.type;
    const int32_t lower = symbol.arrayLow, upper = symbol.arrayHigh;
    if (upper < lower)
        throw CompileError("$Upper_bound_must_be_larger_than_lower_bound", at(t.get_position()));
    Symbol* element = symbol.firstChild.get();
    if (element == nullptr)
        throw Bug("Array without element: " + name);
    scalarsets.addSymbol(t.get_array_size());
    // The 64-bit counter lets the loop end even when upper is the largest int32.
    for (int64_t i = lower; i <= upper; ++i) {
        scalarsets.pushValue(i);
        declareSymbol(process, formatElementName(name, i), *element, dynamic);
        scalarsets.popValue();
    }
    scalarsets.popScope();
    // Element i starts at (i - lower) times the element's size.
    element->offset = 0;
}
