// Functions, calls and program expressions.
//
// Calling convention (static frames). Function f has the slots f (its entry
// address, or its external-function number), f + 1 (the return slot: during
// a call, the slot of the caller's return variable) and then its
// parameters and locals. A call site
//   1. pushes f and, for a function with a result, declares its own return
//      variable k and sets slot f + 1 to k;
//   2. for each argument: pushes the parameter's slot and the argument (a
//      reference's slot or a value), and sets f + 1 to k again, since the
//      argument may have called f itself;
//   3. from the last argument back to the first, stores each argument into
//      its parameter: a reference parameter gets the referent's slot (a
//      value argument is first put into a hidden temporary), a value
//      parameter the value or a copy of the block;
//   4. calls f (call, or ecall for an external function);
//   5. leaves k as a reference to the result, or the value 0.
// A function cannot call itself: its frame would be overwritten.
#include <utility>

#include "base/exceptions.h"
#include "compiler/compile_error.h"
#include "compiler/compiler.h"
#include "compiler/compiler_visitor.h"
#include "compiler/expression_forms.h"
#include "compiler/ffi_function.h"
#include "compiler/vm/bytecode_expression.h"
#include "compiler/vm/program.h"
#include "model/document/declarations.h"
#include "model/document/statement.h"
#include "system/process.h"
#include "system/read_write_visitor.h"
#include "system/system.h"

using namespace VRIX;
using expression_forms::isIntegerLike;

namespace {

SourcePosition at(const expression_t& e) { return sourcePosition(e.get_position()); }

// Position for code that belongs to no place in the source, such as the closing return of a void
// function or the shared constants.
const SourcePosition none;

// Matches the exact names. compileFunction relies on there being just these four when it chooses
// the list for the call.
bool isLifeCycleFunction(const std::string& name)
{
    return name == "__ON_CONSTRUCT__" || name == "__ON_DESTRUCT__" || name == "__ON_BEGIN__" || name == "__ON_END__";
}

std::string slotList(const IntervalSet& set)
{
    std::string text;
    // A range of 3..5 gives "3,4,5". The dump needs single slots, not ranges.
    for (const auto& r : set)
        for (int64_t v = r.low; v <= r.high; ++v) {
            if (!text.empty())
                text += ",";
            text += std::to_string(v);
        }
    return text;
}

// An assignment, an increment or decrement, or a comma expression ending in
// one.
bool isUpdate(const expression_t& e)
{
    const kind_t k = e.get_kind();
    // The value of a comma expression is that of its last part, so "a = 1, b" is no update while
    // "b, a = 1" is one.
    if (k == COMMA)
        return isUpdate(e.sub(1));
    return is_assignment(k) || k == PRE_INCREMENT || k == PRE_DECREMENT || k == POST_INCREMENT || k == POST_DECREMENT;
}

// The parameters of a function node: the children after its return value.
std::vector<Symbol*> parametersOf(Symbol& function)
{
    std::vector<Symbol*> parameters;
    const type_t& t = function.type;
    // The first entry of the function type is the return type. For a function with two parameters
    // the size is 3 and the count 2, which ends the walk before the locals that follow as
    // siblings. The test for 0 keeps the unsigned subtraction from wrapping.
    const size_t count = t.size() > 0 ? t.size() - 1 : 0;
    Symbol* s = function.firstChild ? function.firstChild->nextSibling.get() : nullptr;
    for (; s != nullptr && parameters.size() < count; s = s->nextSibling.get())
        parameters.push_back(s);
    return parameters;
}

} // namespace

// A name without an entry gives the shared empty set. compileFunction removes entries that have
// neither reads nor writes, so absence is normal and no error. The set is static because a
// reference to it is returned.
const IntervalSet& Compiler::functionReads(const std::string& name)
{
    static const IntervalSet empty;
    auto it = functionTable.find(name);
    return it == functionTable.end() ? empty : it->second.reads;
}

const IntervalSet& Compiler::functionWrites(const std::string& name)
{
    static const IntervalSet empty;
    auto it = functionTable.find(name);
    return it == functionTable.end() ? empty : it->second.writes;
}

// Each call adds a new variable to the system, so two temporaries in use at the same time never
// share a slot. The integer one has the full 32-bit range, as it may hold a slot or any value.
int32_t Compiler::hiddenTemporary(bool real)
{
    const std::shared_ptr<Variable> v =
        real ? std::shared_ptr<Variable>(system->addSystemMetaDouble("#tmp", true, 0, runtimeInstantiation))
             : system->addSystemMetaVariable("#tmp", true, INT32_MIN, INT32_MAX, 0, runtimeInstantiation);
    return v->getId();
}

// ---- Functions ---------------------------------------------------------------------------

void Compiler::compileFunction(Symbol& f, bool runtime, const std::string& prefix)
{
    auto* record = static_cast<function_t*>(f.declaration);
    if (record == nullptr || !record->body)
        throw Bug("Function without body: " + f.name);
    const std::string& name = f.name;
    const type_t& type = f.type;
    const bool external = type.is(EXTERNAL_FUNCTION);
    const type_t returnType = type.size() > 0 ? type[0] : type_t();
    Program& p = program();

    FFIFunction* native = nullptr;
    int32_t constant;
    if (external) {
        auto* body = dynamic_cast<ExternalBlockStatement*>(record->body.get());
        if (body == nullptr)
            throw Bug("External function without external body: " + name);
        auto function = std::make_unique<FFIFunction>(type, body->function_address, *this, name);
        native = function.get();
        constant = p.addExternalFunction(std::move(function));
    } else {
        // The address of the next instruction, so the body has to be the next code emitted.
        // Anything emitted in between would become the start of the function.
        constant = static_cast<int32_t>(p.label());
    }
    // The order of the next allocations is the frame layout: the constant takes slot f, the return
    // slot f + 1, then parameters and locals follow. setReturnSlot in compileCall computes f + 1
    // directly and would hit a wrong slot if anything were allocated in between.
    system->addConstant(constant, runtime);
    f.returnIndex = nextSlot(runtime);
    auto returnSlot = system->addSystemMetaVariable("return", true, INT32_MIN, INT32_MAX, 0, runtime);
    if (native != nullptr)
        native->setReturnVariable(returnSlot);

    const std::string framePrefix = prefix + name + "::";
    const std::vector<Symbol*> parameters = parametersOf(f);
    for (Symbol* parameter : parameters)
        parameter->parameter = true;
    size_t index = 0;
    // Starts after the return value node, which gets no storage here because each call site
    // allocates its own return variable. The loop covers parameters and locals, but only the
    // leading parameters are passed on to an external function.
    for (Symbol* s = f.firstChild ? f.firstChild->nextSibling.get() : nullptr; s != nullptr;
         s = s->nextSibling.get(), ++index) {
        allocateVariables(framePrefix, *s, runtime);
        // nextSlot is the first free slot, so one less is the last slot that allocateVariables has
        // just taken.
        if (native != nullptr && index < parameters.size())
            native->setArgument(index, system->getVariable(nextSlot(runtime) - 1));
    }

    // Creates the entry if there is none. It is filled while the body is compiled and dropped at
    // the end if it stayed empty.
    FunctionAccess& access = functionTable[name];
    if (!external) {
        Symbol* outside = scope.get();
        // Marks f as being compiled. A call to f met in its own body finds it in this set, and
        // compileCall rejects it as recursion.
        functionsInProgress.insert(&f);
        enterScope(f);
        const auto leave = [&] {
            functionsInProgress.erase(&f);
            if (outside != nullptr)
                enterScope(*outside);
        };
        // The body is compiled first; afterwards the symbols that the function depends on or
        // changes are turned into slot sets, which functionReads and functionWrites hand out to
        // callers.
        try {
            CompilerVisitor visitor(*this);
            record->body->accept(visitor);
            for (const symbol_t& s : record->depends)
                access.reads.join(analyser->expandIndexRanges(expression_t::create_identifier(s)));
            for (const symbol_t& s : record->changes)
                access.writes.join(analyser->expandIndexRanges(expression_t::create_identifier(s)));
        } catch (...) {
            // Also needed on failure: otherwise f would stay marked and a later call to it would
            // be reported as recursive, with names still looked up in its scope.
            leave();
            throw;
        }
        leave();
        // A void body may simply run off its end. Without this return, execution would continue
        // into whatever code is emitted next.
        if (returnType.is(VOID_TYPE))
            p.emit(none, Opcode::return_);
    }

    // Comes after leave(), because the call built here would be refused as recursion while f is
    // still in functionsInProgress.
    if (isLifeCycleFunction(name)) {
        if (!returnType.is(VOID_TYPE))
            throw CompileError("$Initializer_and_deinitializers_must_be_void", none);
        if (!parameters.empty() || type.size() > 1)
            throw CompileError("$Initializer_and_deinitializers_must_not_accept_arguments", none);
        // The callee is the only child, so compileCall sees zero arguments, matching the empty
        // parameter list checked above.
        const expression_t call =
            expression_t::create_nary(external ? FUNCALL_EXT : FUNCALL, {expression_t::create_identifier(f.symbol)},
                                      position_t::unknown(), returnType);
        std::shared_ptr<Expression> expression = makeProgramExpression(call);
        if (name == "__ON_CONSTRUCT__" || name == "__ON_DESTRUCT__") {
            // The check works on the finished expression, so what the function touches through its
            // call counts too. Reads and writes are joined, as either one is forbidden for these
            // two names; the begin and end functions are not restricted.
            ReadWriteVisitor visitor(*system);
            expression->accept(visitor);
            IntervalSet touched = visitor.getVariablesRead();
            touched.join(visitor.getVariablesWritten());
            for (const Variable* v : system->getStateVariables())
                if (touched.contains(v->getId()))
                    throw CompileError("$Constructor_and_destructor_must_not_read_or_write_state_variables", none);
        }
        // The last branch needs no test of its own, since isLifeCycleFunction lets only four names
        // through.
        auto& list = name == "__ON_CONSTRUCT__"  ? system->onConstruct
                     : name == "__ON_DESTRUCT__" ? system->onDestruct
                     : name == "__ON_BEGIN__"    ? system->onBegin
                                                 : system->onEnd;
        list.push_back(std::move(expression));
    }

    // After the erase, access refers to a removed entry and must not be used any more. A function
    // with a prefix is also entered under its full name, so both names lead to the same sets.
    if (access.reads.empty() && access.writes.empty())
        functionTable.erase(name);
    else if (!prefix.empty())
        functionTable[prefix + name] = functionTable[name];
}

// ---- Calls -----------------------------------------------------------------------------------

Symbol* Compiler::compileCall(const expression_t& e)
{
    Program& p = program();
    const SourcePosition position = at(e);
    const expression_t& callee = e.sub(0);
    // Leaves the slot of f on the stack. It stays at the bottom during the whole call sequence and
    // is what the call instruction finally takes.
    Symbol& f = compileReference(callee);
    if (functionsInProgress.count(&f) != 0)
        throw CompileError("$Recursion_is_not_allowed " + f.name, position);
    Symbol* result = f.firstChild.get();
    const bool returnsValue = result != nullptr && !result->type.is(VOID_TYPE);
    const int32_t slot = f.absoluteOffset();
    int32_t receiver = 0;
    // Slot f + 1 := receiver, the slot of this call's return variable.
    const auto setReturnSlot = [&] {
        // For f in slot 40 and receiver 52 this pushes 40 and 1, adds them to 41, pushes 52 and
        // stores it in slot 41. The store leaves one entry behind, which the pop removes, so the
        // stack ends as it began.
        p.emit(position, Opcode::push, slot);
        p.emit(position, Opcode::push, 1);
        p.emit(position, Opcode::plus);
        p.emit(position, Opcode::push, receiver);
        p.emit(position, Opcode::store);
        p.emit(position, Opcode::pop);
    };
    if (returnsValue) {
        // Read before the allocation, so it is the first slot of the new variable. As each call
        // site has its own, both results of f(1) + f(2) exist at the same time.
        receiver = nextSlot(runtimeInstantiation);
        allocateVariables("return ", *result, runtimeInstantiation);
        // Works on a copy, since the original slot of f is still needed for the call.
        p.emit(position, Opcode::copy);
        p.emit(position, Opcode::push, 1);
        p.emit(position, Opcode::plus);
        p.emit(position, Opcode::push, receiver);
        p.emit(position, Opcode::store);
        p.emit(position, Opcode::pop);
    }

    struct Passed {
        Symbol* parameter;
        bool reference; // the argument left a slot
    };
    const std::vector<Symbol*> parameters = parametersOf(f);
    const auto& parts = stored_subs(e);
    // Child 0 is the callee, so the arguments are one fewer than the children, and argument i is
    // parts[i + 1].
    if (parts.size() - 1 != parameters.size())
        throw Bug("Call with " + std::to_string(parts.size() - 1) + " arguments of " + f.name);
    std::vector<Passed> passed;
    for (size_t i = 0; i < parameters.size(); ++i) {
        Symbol& parameter = *parameters[i];
        const expression_t& argument = parts[i + 1];
        const SourcePosition argumentAt = at(argument);
        // Puts the parameter's slot below the argument. Nothing is stored yet: in f(1, f(2, 3))
        // the inner call writes the same parameters, and a 1 stored at once would be overwritten
        // by 2.
        p.emit(argumentAt, Opcode::push, slot);
        p.emit(argumentAt, Opcode::push, parameter.offset);
        p.emit(argumentAt, Opcode::plus);
        Symbol* given = nullptr;
        const bool scalarDouble = !parameter.ref && parameter.type.is(DOUBLE);
        if (scalarDouble)
            compileDouble(argument, true);
        else
            given = compileExpression(argument);
        if (returnsValue)
            setReturnSlot();
        // Two negations turn any nonzero value into 1, so 7 becomes 0 and then 1. This works on
        // values only; an argument that left a slot is not touched.
        if (given == nullptr && !scalarDouble && parameter.type.is(BOOL) && !argument.peek_type().is(BOOL)) {
            p.emit(argumentAt, Opcode::not_);
            p.emit(argumentAt, Opcode::not_);
        }
        passed.push_back({&parameter, given != nullptr});
    }

    // The pair of the last argument lies on top of the stack, so the stores must run backwards.
    for (size_t i = passed.size(); i-- > 0;) {
        Symbol& parameter = *passed[i].parameter;
        const SourcePosition argumentAt = at(parts[i + 1]);
        const bool real = parameter.type.strip_array().is(DOUBLE);
        if (parameter.ref) {
            if (!passed[i].reference) {
                // From [parameter, value] the integer path goes to [parameter, value, temporary],
                // then [parameter, temporary, value], and the store leaves [parameter, temporary].
                // The store after the block then writes the temporary's slot into the parameter.
                const int32_t temporary = hiddenTemporary(real);
                p.emit(argumentAt, Opcode::push, temporary);
                if (real) {
                    p.emit(argumentAt, Opcode::doubleStore);
                } else {
                    p.emit(argumentAt, Opcode::swap);
                    p.emit(argumentAt, Opcode::store);
                }
            }
            p.emit(argumentAt, Opcode::store);
        } else if (passed[i].reference) {
            // A block whose parts are all of one kind is copied with a single instruction; one of
            // mixed kinds goes through copyBlocks, which needs a temporary for the source slot.
            std::vector<Block> blocks = blocksOf(parameter);
            bool uniform = true;
            for (const Block& b : blocks)
                uniform = uniform && b.kind == blocks.front().kind;
            if (uniform)
                p.emit(argumentAt, real ? Opcode::doubleAssignN : Opcode::assignN, parameter.size);
            else
                copyBlocks(blocks, hiddenTemporary(false), argumentAt);
        } else if (real) {
            p.emit(argumentAt, Opcode::doubleStore);
        } else if (parameter.size > 1) {
            p.emit(argumentAt, Opcode::storeN, parameter.size);
        } else {
            p.emit(argumentAt, Opcode::store);
        }
        // Each store leaves one entry. Dropping it brings the pair of the previous argument to the
        // top and, after the first argument, the slot of f for the call.
        p.emit(argumentAt, Opcode::pop);
    }

    p.emit(position,
           callee.get_type().is(EXTERNAL_FUNCTION) || e.get_kind() == FUNCALL_EXT ? Opcode::ecall : Opcode::call);
    if (!returnsValue) {
        // A void call pushes 0 so that each call leaves exactly one entry; null tells the caller
        // that it is a value and not a slot.
        p.emit(position, Opcode::push, 0);
        return nullptr;
    }
    p.emit(position, Opcode::push, receiver);
    // The node belongs to f and not to this call, so the next call to f moves it to another
    // receiver. The caller has to use its offset before compiling another call to f.
    result->setAbsoluteOffset(receiver);
    return result;
}

void Compiler::copyBlocks(const std::vector<Block>& blocks, int32_t source, SourcePosition position)
{
    // [.., d, s] -> [.., d], one instruction per run of one kind, with s kept
    // in the hidden variable `source`.
    Program& p = program();
    // Takes [d, s] to [d, s, source], then [d, source, s]; the store and the pop leave [d], with s
    // saved in the variable.
    p.emit(position, Opcode::push, source);
    p.emit(position, Opcode::swap);
    p.emit(position, Opcode::store);
    p.emit(position, Opcode::pop);
    for (const Block& b : blocks) {
        // String blocks are left out of the copy.
        if (b.kind == Block::string)
            continue;
        // With d = 100, s = 200 and a block of size 2 at offset 3, this pushes 103 and 203 and
        // copies two slots. The copy of d keeps the original for the next block, and the closing
        // pop restores [d].
        p.emit(position, Opcode::copy);
        p.emit(position, Opcode::push, b.offset);
        p.emit(position, Opcode::plus);
        p.emit(position, Opcode::lid, source);
        p.emit(position, Opcode::push, b.offset);
        p.emit(position, Opcode::plus);
        p.emit(position,
               b.kind == Block::clock  ? Opcode::clockCopyN
               : b.kind == Block::real ? Opcode::doubleAssignN
                                       : Opcode::assignN,
               b.size);
        p.emit(position, Opcode::pop);
    }
}

// ---- Block-entry initialisation -------------------------------------------------------------

void Compiler::compileInitialiser(Symbol& symbol, const expression_t& initialiser)
{
    initialiseAt(symbol, symbol.absoluteOffset(), initialiser);
}

// The slot is passed separately because the elements of an array share one child node, whose own
// offset cannot tell which element is meant.
void Compiler::initialiseAt(const Symbol& symbol, int32_t slot, const expression_t& e)
{
    Program& p = program();
    const SourcePosition position = at(e);
    std::vector<Block> blocks = blocksOf(symbol);
    bool uniform = true;
    for (const Block& b : blocks)
        uniform = uniform && b.kind == blocks.front().kind;
    // Only a list for a block of mixed kinds is taken apart. Lists of one kind go on to the single
    // store below.
    if (!uniform && e.get_kind() == LIST) {
        // A list for a record or array of mixed kinds: member by member.
        const auto& parts = stored_subs(e);
        if (symbol.type.is(ARRAY) && symbol.firstChild) {
            const Symbol& element = *symbol.firstChild;
            // With slot 20 and elements of size 3, the element with index 2 starts at 26. Nested
            // lists are split again by the recursion.
            for (size_t i = 0; i < parts.size(); ++i)
                initialiseAt(element, slot + static_cast<int32_t>(i) * element.size, parts[i]);
        } else {
            size_t i = 0;
            // Pairs members and values in declaration order and stops at whichever ends first.
            for (const Symbol* m = symbol.firstChild.get(); m != nullptr && i < parts.size(); m = m->nextSibling.get())
                initialiseAt(*m, slot + m->offset, parts[i++]);
        }
        return;
    }
    // The destination has to lie below the value, as the store instructions expect it there. The
    // pop at the end removes what they leave, so the initialiser leaves the stack as it found it.
    p.emit(position, Opcode::push, slot);
    // copyBlocks needs a source slot, so an expression that yields only a value is refused.
    if (!uniform) {
        // A block of mixed kinds from another one.
        if (compileExpression(e) == nullptr)
            throw CompileError("$Cannot_build_expression", position);
        copyBlocks(blocks, hiddenTemporary(false), position);
    } else if (symbol.type.strip_array().is(DOUBLE)) {
        compileDouble(e, true);
        p.emit(position, Opcode::doubleStoreN, symbol.size);
    } else {
        compileValue(e);
        if (symbol.type.is(BOOL) && !e.peek_type().is(BOOL)) {
            p.emit(position, Opcode::not_);
            p.emit(position, Opcode::not_);
        }
        p.emit(position, Opcode::storeN, symbol.size);
    }
    p.emit(position, Opcode::pop);
}

// ---- Program expressions ---------------------------------------------------------------------

std::shared_ptr<Expression> Compiler::makeProgramExpression(const expression_t& e)
{
    Program& p = program();
    const uint32_t start = p.label();
    // An evaluation gives the expression's value: a variable, an element or
    // a call result is loaded, a double goes to the context's double
    // register. The value of an update is never asked for, and it is left
    // as compiled (loading an assigned clock or double would read state
    // that a symbolic context refuses).
    if (!isUpdate(e) && e.peek_type().is(DOUBLE)) {
        compileDouble(e, false);
        p.emit(at(e), Opcode::doubleRet);
    } else {
        Symbol* s = compileExpression(e);
        // A non-null symbol means that the code left a slot. A single integer is loaded from it; a
        // clock or a larger block stays a slot.
        if (s != nullptr && !isUpdate(e) && s->size == 1 && isIntegerLike(s->type))
            p.emit(at(e), Opcode::loadN, 1);
    }
    p.emit(at(e), Opcode::halt);
    IntervalSet reads, writes;
    analyser->collectReads(e, reads);
    analyser->collectWrites(e, writes);
    if (CompilerSwitches::get().compileOnly)
        ProgramDumpText::get().expressions +=
            std::to_string(start) + ":" + slotList(reads) + ":" + slotList(writes) + ":" + e.str() + "\n";
    // The leading :: is needed, because inside the class the plain name finds the member function
    // itself.
    return ::makeProgramExpression(p, start, std::move(reads), std::move(writes));
}

// Returns one shared object per value, emitting push and halt only the first time. Holders must
// not change it, since everyone using the same value would see the change; compileFormula
// recognises it by identity for this reason.
std::shared_ptr<Expression> Compiler::constantExpression(int32_t value)
{
    for (const auto& [cachedValue, cached] : constantCache)
        if (cachedValue == value)
            return cached;
    Program& p = program();
    const uint32_t start = p.label();
    p.emit(none, Opcode::push, value);
    p.emit(none, Opcode::halt);
    auto expression = ::makeProgramExpression(p, start, IntervalSet(), IntervalSet());
    constantCache.emplace_back(value, expression);
    return expression;
}

void Compiler::compileDynamicExpressions(Process& instance, Symbol& instanceScope, template_t& templ)
{
    // Works incrementally: with 2 expressions present and 5 in the template, only those at 2, 3
    // and 4 are compiled. They are appended in template order, so an index means the same member
    // in both lists.
    const size_t have = instance.getDynamicExpressions().size();
    if (have >= templ.dynamic_evaluations.size())
        return;
    // Entered so that the member names resolve to the variables of this instance.
    enterScope(instanceScope);
    // The code that reads x.m loads (or double-loads) what the instance's
    // expression gives: the slot of m, not its value.
    Program& p = program();
    for (size_t i = have; i < templ.dynamic_evaluations.size(); ++i) {
        const expression_t& member = templ.dynamic_evaluations[i];
        const uint32_t start = p.label();
        // Null means that the member gave a value without a slot, which the reading code could not
        // load from.
        if (compileExpression(member) == nullptr)
            throw CompileError("$Cannot_build_expression", at(member));
        p.emit(at(member), Opcode::halt);
        IntervalSet reads, writes;
        analyser->collectReads(member, reads);
        analyser->collectWrites(member, writes);
        instance.addDynamicExpression(::makeProgramExpression(p, start, std::move(reads), std::move(writes)));
    }
    // Goes to the parent of the instance scope, not to the scope that was active before the call.
    if (instanceScope.parent != nullptr)
        enterScope(*instanceScope.parent);
}
