// Storage layout and initial values: sizes and offsets of Symbol trees, the
// hidden variables of function frames and call results, default
// initialisers, the queue of initial values and the numbers designated by
// channel expressions.
#include <cmath>
#include <limits>

#include "base/double_conversion.h"
#include "base/exceptions.h"
#include "compiler/compile_error.h"
#include "compiler/compiler.h"
#include "compiler/model_limits.h"
#include "compiler/expression_forms.h"
#include "compiler/vm/program.h"
#include "system/evaluation_context.h"
#include "system/system.h"

using namespace VRIX;
using expression_forms::isClockReference;
using expression_forms::isDoubleValued;

namespace {

SourcePosition at(const position_t& p) { return sourcePosition(p); }

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// The half that does not apply is filled with a marker, NaN here and INT32_MIN in doubleValue; the
// flag tells readers which half counts.
InitialValue integerValue(SourcePosition position, int32_t value) { return {position, value, true, notANumber}; }
InitialValue doubleValue(SourcePosition position, double value) { return {position, INT32_MIN, false, value}; }

} // namespace

std::string formatElementName(const std::string& name, int64_t index)
{
    return name + "[" + std::to_string(index) + "]";
}

// Both bounds belong to the range and may be equal: 3 to 3 passes, 3 to 2 throws. Callers can
// therefore take high - low + 1 as a count of at least one.
std::pair<int32_t, int32_t> Compiler::evaluateRange(const type_t& type, SourcePosition position)
{
    const auto [lower, upper] = type.get_range();
    if (lower.empty() || upper.empty())
        throw Bug("Type without range: " + type.str());
    const int32_t low = evaluateInt(lower);
    const int32_t high = evaluateInt(upper);
    if (high < low)
        throw CompileError("$Upper_bound_must_be_larger_than_lower_bound", position);
    return {low, high};
}

// ---- Layout ---------------------------------------------------------------------

void Compiler::computeLayout(Symbol& s)
{
    // Works out sizes from the leaves up and offsets relative to the parent, without making any
    // variables; allocateVariables is the counterpart that does.
    const type_t& t = s.type;
    // A reference takes one slot whatever it refers to. Its child, the type referred to, is laid
    // out for its own sake and adds nothing to the size.
    if (s.ref) {
        s.size = 1;
        if (s.firstChild)
            computeLayout(*s.firstChild);
        return;
    }
    if (t.is(FUNCTION) || t.is(EXTERNAL_FUNCTION))
        return;
    if (t.is(PROCESS) || t.is(PROCESS_SET)) {
        // One level per unbound parameter, each over that parameter's range.
        const auto* instance = static_cast<const instance_t*>(s.declaration);
        // The first parameter's bounds go on s itself and the next ones on the nested children;
        // the sizes are left as they are.
        Symbol* level = &s;
        for (uint32_t k = 0; instance != nullptr && k < instance->unbound && level != nullptr; ++k) {
            const type_t parameter = instance->parameters[k].get_type();
            std::tie(level->arrayLow, level->arrayHigh) = evaluateRange(parameter, at(parameter.get_position()));
            level = level->firstChild.get();
        }
        return;
    }
    if (t.is(ARRAY)) {
        const type_t index = t.get_array_size();
        std::tie(s.arrayLow, s.arrayHigh) = evaluateRange(index, at(index.get_position()));
        Symbol* element = s.firstChild.get();
        if (element == nullptr)
            throw Bug("Array without element: " + s.name);
        // One symbol stands for all elements, so it describes the first; the place of another
        // follows from its distance to the lower bound times the element size.
        element->offset = 0;
        computeLayout(*element);
        // Widened before multiplying: 70000 elements of 70000 cells make 4900000000, more than 32
        // bits hold, and the limit test has to see the true number.
        const int64_t cells = int64_t{element->size} * (int64_t{s.arrayHigh} - s.arrayLow + 1);
        if (cells > model_limits::maxArrayCells)
            throw CompileError("$Array_has_too_many_elements", at(index.get_position()));
        s.size = static_cast<int32_t>(cells);
        return;
    }
    if (t.is(RECORD)) {
        int32_t total = 0;
        for (Symbol* member = s.firstChild.get(); member != nullptr; member = member->nextSibling.get()) {
            // A member starts where the previous ones end: sizes 1, 4 and 1 give offsets 0, 1 and
            // 5 and a record size of 6.
            member->offset = total;
            computeLayout(*member);
            total += member->size;
        }
        s.size = total;
        return;
    }
    s.size = 1;
}

void Compiler::allocateVariables(const std::string& prefix, Symbol& s, bool runtime)
{
    // Makes the variables depth first, in slot order. The next free slot before the work is the
    // symbol's start, and its distance to the next free slot afterwards is the size.
    const std::string name = prefix + s.name;
    const int32_t first = nextSlot(runtime);
    // This stores the distance to the parent's offset, so a symbol must be placed before its
    // children are.
    s.setAbsoluteOffset(first);
    const type_t& t = s.type;
    // Everything made while an instance is created at run time goes to the
    // dynamic table, whose ids follow every static one.
    if (s.ref || t.is(REF)) {
        // A reference becomes one non-negative integer variable. Its child gets a layout but no
        // variables, since the storage referred to is not made here.
        system->addSystemMetaVariable(name, true, 0, INT32_MAX, 0, runtime);
        if (s.firstChild)
            computeLayout(*s.firstChild);
    } else if (t.is(ARRAY)) {
        const type_t index = t.get_array_size();
        std::tie(s.arrayLow, s.arrayHigh) = evaluateRange(index, at(index.get_position()));
        Symbol* element = s.firstChild.get();
        if (element == nullptr)
            throw Bug("Array without element: " + name);
        // The counter is 64 bits wide so that it can step past an upper bound of INT32_MAX and end
        // the loop.
        for (int64_t i = s.arrayLow; i <= s.arrayHigh; ++i) {
            // Tested before each element, so that a huge array stops near the limit instead of
            // after all its variables have been made.
            if (int64_t{nextSlot(runtime)} - first >= model_limits::maxArrayCells)
                throw CompileError("$Array_has_too_many_elements", at(index.get_position()));
            // An element made by Symbol::addSymbol has an empty name, so the prefix is its full
            // name: an array a of records with a member x gives a[0].x, a[1].x and so on.
            allocateVariables(formatElementName(name, i), *element, runtime);
        }
        // The same symbol was placed once per index and still holds the last place: three elements
        // of size 2 leave it at 4. Setting 0 makes it describe the first element again, as
        // computeLayout does.
        element->offset = 0;
    } else if (t.is(RECORD)) {
        for (Symbol* member = s.firstChild.get(); member != nullptr; member = member->nextSibling.get())
            allocateVariables(name + ".", *member, runtime);
    } else if (t.is(INT) || t.is(SCALAR)) {
        // A type without both bounds gets the full 32-bit range.
        int32_t lower = INT32_MIN, upper = INT32_MAX;
        const auto [low, high] = t.get_range();
        if (!low.empty() && !high.empty())
            std::tie(lower, upper) = evaluateRange(t, at(t.get_position()));
        system->addSystemMetaVariable(name, true, lower, upper, lower, runtime);
    } else if (t.is(BOOL)) {
        system->addSystemMetaVariable(name, true, 0, 1, 0, runtime);
    } else if (t.is(DOUBLE)) {
        system->addSystemMetaDouble(name, true, 0, runtime);
    } else if (t.is(STRING)) {
        // Reached for a string held by value; a reference to one was already taken by the first
        // branch. The same goes for the clocks and channels below.
        throw CompileError("$String_type_not_allowed,_please_use_a_reference", at(t.get_position()));
    } else if (t.is(CLOCK)) {
        throw CompileError("$Clock_type_not_allowed,_please_use_a_reference", at(t.get_position()));
    } else if (t.is(CHANNEL)) {
        throw CompileError("$Channel_type_not_allowed,_please_use_a_reference", at(t.get_position()));
    } else {
        throw Bug("Cannot add variable");
    }
    s.size = nextSlot(runtime) - first;
}

std::vector<Compiler::Block> Compiler::blocksOf(const Symbol& s) const
{
    // Lists the storage under s as runs of one kind, with offsets counted from the start of s. It
    // relies on the sizes, offsets and array bounds that a layout has set.
    std::vector<Block> blocks;
    const auto add = [&blocks](int32_t offset, int32_t size, Block::Kind kind) {
        if (size <= 0)
            return;
        // A piece that continues the last run with the same kind extends it: two integers followed
        // by a double give one run of size 2 at 0 and one of size 1 at 2.
        if (!blocks.empty() && blocks.back().kind == kind && blocks.back().offset + blocks.back().size == offset)
            blocks.back().size += size;
        else
            blocks.push_back({offset, size, kind});
    };
    // A lambda cannot name itself, so it receives itself as its first argument to recurse.
    const auto walk = [&](const auto& self, const Symbol& node, int32_t offset) -> void {
        const type_t& t = node.type;
        if (node.ref) {
            add(offset, 1, Block::integer);
        } else if (t.is(ARRAY) && node.firstChild) {
            const Symbol& element = *node.firstChild;
            // Places count from the lower bound: with indexes 2 to 4 and elements of size 3, the
            // elements start at 0, 3 and 6.
            for (int64_t i = node.arrayLow; i <= node.arrayHigh; ++i)
                self(self, element, offset + static_cast<int32_t>(i - node.arrayLow) * element.size);
        } else if (t.is(RECORD)) {
            for (const Symbol* member = node.firstChild.get(); member != nullptr; member = member->nextSibling.get())
                self(self, *member, offset + member->offset);
        } else if (t.is(CLOCK)) {
            add(offset, node.size, Block::clock);
        } else if (t.is(DOUBLE)) {
            add(offset, node.size, Block::real);
        } else if (t.is(STRING)) {
            add(offset, node.size, Block::string);
        } else {
            add(offset, node.size, Block::integer);
        }
    };
    walk(walk, s, 0);
    return blocks;
}

// ---- Default initialisers ---------------------------------------------------------

expression_t Compiler::defaultInitialiser(Symbol& s)
{
    // Builds lists nested like the symbol tree, so that queueInitialValues, taking them apart from
    // left to right, meets the values in storage order. Array lengths come from the symbol's
    // bounds, which must be set by then.
    const type_t& t = s.type;
    if (t.is(RECORD)) {
        std::vector<expression_t> members;
        for (Symbol* member = s.firstChild.get(); member != nullptr; member = member->nextSibling.get())
            members.push_back(defaultInitialiser(*member));
        return expression_t::create_nary(LIST, std::move(members), t.get_position(), t);
    }
    if (t.is(ARRAY)) {
        std::vector<expression_t> elements;
        if (s.firstChild)
            for (int64_t i = s.arrayLow; i <= s.arrayHigh; ++i)
                elements.push_back(defaultInitialiser(*s.firstChild));
        return expression_t::create_nary(LIST, std::move(elements), t.get_position(), t);
    }
    if (t.is(INT) || t.is(SCALAR)) {
        int32_t value = 0;
        const auto [lower, upper] = t.get_range();
        if (!lower.empty() && !upper.empty()) {
            const int32_t low = evaluateInt(lower);
            const int32_t high = evaluateInt(upper);
            // Zero is the default where the range allows it, otherwise the lower bound: -2 to 5
            // gives 0, 3 to 7 gives 3 and -5 to -2 gives -5.
            if (!(low <= 0 && 0 <= high))
                value = low;
        }
        return expression_t::create_constant(value);
    }
    if (t.is(DOUBLE) || t.is(CLOCK))
        return expression_t::create_double(0);
    return expression_t::create_constant(0);
}

// ---- The queue of initial values ----------------------------------------------------

bool Compiler::prepareInitialValues(Symbol& s)
{
    // Values left from an earlier initialiser would otherwise be handed out first by
    // nextInitialValue.
    initialValues.clear();
    // A location takes no storage: the zero of its default initialiser
    // would be computed by running code, once per location, and never read.
    if (s.initialiser.empty() && !s.ref && s.type.is(LOCATION))
        return false;
    const expression_t initialiser = s.initialiser.empty() ? defaultInitialiser(s) : s.initialiser;
    const bool slot = queueInitialValues(initialiser, s.ref);
    // The queue then holds plain numbers, which must not be taken for slots.
    if (s.ref && !slot)
        throw CompileError("Expression does not evaluate to a reference", at(initialiser.get_position()));
    return slot;
}

bool Compiler::queueInitialValues(const expression_t& e, bool reference)
{
    // Only lists are taken apart: any other node is one value, or one block
    // of storage, however it is built.
    if (e.get_kind() != LIST)
        return evaluateInitialValues(e, reference);
    bool slot = false;
    // The call stands to the left of the || so that it runs for each element. The other way round,
    // the first slot found would keep the remaining values from being queued.
    for (const expression_t& element : stored_subs(e))
        slot = queueInitialValues(element, reference) || slot;
    return slot;
}

bool Compiler::evaluateInitialValues(const expression_t& e, bool reference)
{
    const SourcePosition position = at(e.get_position());
    // The constant already carries its number, so no code has to be compiled and run.
    if (reference && e.get_kind() == REF_CONSTANT) {
        initialValues.push_back(integerValue(position, e.get_int_value()));
        return true;
    }
    // The expression is compiled into this region, run once, and its result moved to the queue.
    // The return value tells whether a slot number was queued instead of ordinary values.
    TemporaryRegion region(*this);
    Program& code = program();
    Symbol* block = nullptr;
    bool real = false;
    // A clock wanted by value is read as a double; as a reference it takes the other branch, where
    // its place is wanted rather than its reading.
    if (!reference && isClockReference(e)) {
        compileDouble(e, true);
        real = true;
    } else {
        block = compileExpression(e);
        real = block == nullptr && isDoubleValued(e);
    }
    if (real)
        code.emit(position, Opcode::doubleRet);
    code.emit(position, Opcode::halt);
    EvaluationContext& context = EvaluationContext::empty;
    // The context is shared, so a result from an earlier evaluation could still be in it; NaN
    // replaces it before the run.
    context.doubleResult = notANumber;
    const int32_t top = region.run(position);
    // Without a block this is the integer result; with one it is the slot where the block starts.
    const int32_t word = code.getIntStack()[static_cast<size_t>(top)];

    if (block == nullptr) {
        initialValues.push_back(real ? doubleValue(position, context.doubleResult) : integerValue(position, word));
        return false;
    }
    if (reference) {
        // The queued slot may belong to a variable made in this region, so the region's variables
        // have to stay.
        region.keepVariables = true;
        initialValues.push_back(integerValue(position, word));
        return true;
    }
    // A block of storage: its values, read as its instructions would load
    // them, one kind of value per unit.
    const std::vector<Block> blocks = blocksOf(*block);
    bool integers = false, doubles = false;
    for (const Block& b : blocks)
        (b.kind == Block::real || b.kind == Block::clock ? doubles : integers) = true;
    // Equal flags mean either a mixture, such as a record of an int and a double, or a block with
    // no storage at all; both are refused. Strings count as integers here.
    if (integers == doubles)
        throw CompileError("$Cannot_build_expression", position);
    for (const Block& b : blocks) {
        for (int32_t k = 0; k < b.size; ++k) {
            // A block starting at slot 40, with a run at offset 2, reads its second value (k = 1)
            // from slot 43.
            Variable* v = getVariable(word + b.offset + k);
            if (v == nullptr)
                throw Bug("No variable at slot " + std::to_string(word + b.offset + k));
            if (doubles)
                initialValues.push_back(doubleValue(position, v->getDoubleValue(context, &position)));
            else
                initialValues.push_back(integerValue(position, v->getValue(context, &position)));
        }
    }
    return false;
}

InitialValue Compiler::nextInitialValue(SourcePosition position)
{
    if (initialValues.empty())
        throw CompileError("$Incomplete_initialiser", position);
    InitialValue v = initialValues.front();
    initialValues.pop_front();
    return v;
}

// ---- Channel numbers ------------------------------------------------------------------

void Compiler::collectIndices(const expression_t& e, std::vector<int32_t>& list, std::vector<bool>& bits)
{
    if (e.empty()) {
        enumerateIndices(0, type_t::create_primitive(CHANNEL), list, bits);
        return;
    }
    // This borrows the queue of initial values and empties it, so it must not be called while an
    // initialiser is still being consumed.
    initialValues.clear();
    evaluateInitialValues(e, false);
    const InitialValue first = nextInitialValue(at(e.get_position()));
    const int32_t start = first.isInteger ? first.value : base::truncateToInt32(first.doubleValue);
    enumerateIndices(start, e.get_type(), list, bits);
}

// Numbers the channels of a type from n upwards and returns the next free number. Starting at 5,
// an array of 2 by 3 channels takes 5 to 10 and returns 11.
int32_t Compiler::enumerateIndices(int32_t n, const type_t& type, std::vector<int32_t>& list, std::vector<bool>& bits)
{
    if (type.is(ARRAY)) {
        const type_t index = type.get_array_size();
        const auto [low, high] = evaluateRange(index, at(index.get_position()));
        const type_t element = type.get_element();
        // The bounds serve as a count: an array indexed 4 to 6 still begins at n, not at n + 4.
        for (int64_t i = low; i <= high; ++i)
            n = enumerateIndices(n, element, list, bits);
        return n;
    }
    if (n < 0)
        throw Bug("Negative channel number " + std::to_string(n));
    // The bit set grows on demand and answers membership, while the list keeps the order and any
    // repeats.
    if (bits.size() <= static_cast<size_t>(n))
        bits.resize(static_cast<size_t>(n) + 1, false);
    bits[static_cast<size_t>(n)] = true;
    list.push_back(n);
    return n + 1;
}
