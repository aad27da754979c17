/*
 * Turns parser callbacks for types, declarations and statements into type objects, declared
 * symbols and statement trees. Operands wait on the expression and type stacks inherited from the
 * expression builder; a callback pops what it needs in reverse order of pushing, so the callback
 * order must match the grammar. Parameters gather in parameter_frame until a function opens and
 * takes them over. From then until decl_func_end, finished statements go to the block given by
 * current_block, and compound statements fetch their parts from its end. Stack depths saved when a
 * function or block opens are restored when it closes, which keeps errors in one scope from
 * disturbing the next.
 */
#include "model/builders/statement_builder.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>
#include <system_error>

namespace VRIX {

// ---------------------------------------------------------------------------
// Type tests and dependencies

bool has_constant_part(const type_t& type)
{
    if (type.empty())
        return false;
    switch (type.get_kind()) {
    case CONSTANT: return true;
    case RECORD:
        for (size_t i = 0; i < type.size(); ++i)
            if (has_constant_part(type[i]))
                return true;
        return false;
    // For other kinds only the first sub-type is followed; a type without sub-types ends the
    // recursion.
    default: return type.size() > 0 && has_constant_part(type[0]);
    }
}

bool is_data_type(const type_t& type)
{
    const type_t t = type.strip();
    if (t.empty())
        return false;
    switch (t.get_kind()) {
    case STRING: return true;
    case RECORD:
        for (size_t i = 0; i < t.size(); ++i)
            if (!is_data_type(t[i]))
                return false;
        return true;
    case ARRAY:
        // An array indexed by a scalar set is refused whatever its element type is, so it can have
        // no initialiser and cannot be a function local.
        if (t.get_array_size().is(SCALAR))
            return false;
        return is_data_type(t.get_element());
    default:
        return t.is(INT) || t.is(BOOL) || t.is(PROCESS_VAR) || t.is(LOCATION) || t.is(LOCATION_EXPR) ||
               t.is(CLOCK) || t.is(DOUBLE);
    }
}

// Works through a set of pending symbols instead of recursing. For `a` with initialiser `b + 1`
// and `b` with initialiser `2`, the work set goes from {a} to {b} to empty, and `set` gains both.
// Symbols that are not declared variables are added but lead no further.
void collect_transitive_dependencies(symbol_set_t& set, const expression_t& expr)
{
    symbol_set_t work;
    expr.collect_dependencies(work);
    while (!work.empty()) {
        const symbol_t s = *work.begin();
        work.erase(work.begin());
        // A symbol is expanded only when it is new to `set`; this also ends the loop when
        // initialisers refer to each other in a cycle.
        if (!set.insert(s).second)
            continue;
        if (const variable_t* v = declared_variable(s))
            v->init.collect_dependencies(work);
    }
}

void collect_range_dependencies(symbol_set_t& set, const type_t& type)
{
    if (type.empty())
        return;
    if (type.get_kind() == RANGE) {
        const auto [lower, upper] = type.get_range();
        collect_transitive_dependencies(set, lower);
        collect_transitive_dependencies(set, upper);
        // The type the range is built over can hold ranges of its own, so it is searched as well
        // as the two bounds.
        if (type.size() > 0)
            collect_range_dependencies(set, type[0]);
        return;
    }
    for (size_t i = 0; i < type.size(); ++i)
        collect_range_dependencies(set, type[i]);
}

// ---------------------------------------------------------------------------
// Construction

namespace {

std::filesystem::path working_directory()
{
    // The error_code overload reports failure without throwing, so a missing or unreadable working
    // directory yields "." and does not abort construction.
    std::error_code ec;
    std::filesystem::path p = std::filesystem::current_path(ec);
    return ec ? std::filesystem::path(".") : p;
}

} // namespace

StatementBuilder::StatementBuilder(Document& document, std::vector<std::filesystem::path> paths)
    : ExpressionBuilder(document), parameter_frame(frame_t::create()), library_paths(std::move(paths))
{
    // Both inserts go to the front, so the later one ends up first: given {"libs"}, the list
    // becomes the empty path, the working directory, "libs".
    library_paths.insert(library_paths.begin(), working_directory());
    library_paths.insert(library_paths.begin(), std::filesystem::path());
}

StatementBuilder::~StatementBuilder() = default;

// ---------------------------------------------------------------------------
// Types and declarations

void StatementBuilder::type_array_of_size(size_t n)
{
    // Rewrites a size as the index range 0 to size - 1, so size 5 gives 0..4. The size is popped
    // first so that the lower bound 0 can go beneath it; the subtraction then leaves the upper
    // bound on top, in the order the bounded integer type expects.
    expression_t size = pop_expression();
    expr_nat(0);
    expression_stack.push_back(size);
    expr_nat(1);
    expr_binary(MINUS);
    type_bounded_int(PREFIX_NONE);
    // The new index type now lies on top of the type stack. Here n counts the types above the
    // element, while type_array_of_type counts from 1 once the index is popped: n = 0 becomes 1,
    // the top entry.
    type_array_of_type(n + 1);
}

void StatementBuilder::type_array_of_type(size_t n)
{
    type_t index = pop_type();
    assert(n >= 1 && type_stack.size() >= n);
    // The element is replaced in place by the array built from it, so types stacked above it keep
    // their positions.
    type_t& element = type_stack[type_stack.size() - n];
    element = type_t::create_array(element, index, position);
    // Symbols that decide an array's index range are recorded on the template being built,
    // including those reached through initialisers.
    if (current_template != nullptr)
        collect_range_dependencies(current_template->restricted, index);
    if (!((index.is(INT) || index.is(SCALAR)) && index.is(RANGE)))
        handle_error(TypeException("$Array_must_be_defined_over_an_integer_range_or_a_scalar_set"));
}

void StatementBuilder::type_struct(prefix_t prefix, uint32_t fields)
{
    assert(field_types.size() >= fields && field_labels.size() >= fields && field_positions.size() >= fields);
    // Only the last `fields` entries belong to this struct; earlier ones belong to an enclosing
    // struct still being read. With outer field a followed by an inner struct of b and c, the
    // lists hold a, b, c, and closing the inner one with fields = 2 takes from index 1 and leaves
    // a.
    const auto first = static_cast<ptrdiff_t>(field_types.size() - fields);
    std::vector<type_t> types(field_types.begin() + first, field_types.end());
    std::vector<std::string> labels(field_labels.begin() + first, field_labels.end());
    std::vector<position_t> positions(field_positions.begin() + first, field_positions.end());
    field_types.resize(field_types.size() - fields);
    field_labels.resize(field_labels.size() - fields);
    field_positions.resize(field_positions.size() - fields);
    type_stack.push_back(apply_prefix(prefix, type_t::create_record(types, labels, position, positions)));
}

void StatementBuilder::struct_field(const char* name)
{
    type_t t = pop_type();
    if (t.is(CONSTANT))
        handle_error(TypeException("$Constant_fields_not_allowed_in_struct"));
    // The field is stored even after an error above, so the three lists stay equally long and the
    // field count passed to type_struct still matches.
    field_types.push_back(t);
    field_labels.emplace_back(name);
    field_positions.push_back(position);
    const type_t base = t.strip_array();
    switch (base.get_kind()) {
    case RECORD: case SCALAR: case INT: case BOOL: case PROCESS_VAR: case LOCATION: case LOCATION_EXPR:
    case DOUBLE: case CLOCK:
        break;
    default: handle_error(TypeException("$Invalid_type_in_structure"));
    }
}

void StatementBuilder::decl_typedef(const char* name)
{
    frame_t& inner = frame_stack.back();
    const bool duplicate = inner.get_index_of(name).has_value();
    // The type is popped before the duplicate is raised, so the type stack is balanced when the
    // exception leaves. A duplicate is thrown here, and the second definition never reaches the
    // frame.
    type_t def = type_t::create_typedef(name, pop_type(), position);
    if (duplicate)
        throw duplicate_definition_error(name);
    inner.add_symbol(name, def, position);
}

void StatementBuilder::decl_var(const char* name, bool has_init)
{
    // The initialiser and the type sit on separate stacks; both are consumed before any check. The
    // variable is declared even when a check reports an error, so later uses of its name can still
    // resolve.
    expression_t init = has_init ? pop_expression() : expression_t();
    type_t t = pop_type();
    if (has_init) {
        if (!is_data_type(t))
            handle_error(TypeException("$Cannot_have_initialiser"));
    } else if (has_constant_part(t)) {
        handle_error(TypeException("$Constants_must_have_an_initialiser"));
    }
    if (current_function != nullptr && !is_data_type(t))
        handle_error(TypeException("$Type_is_not_allowed_in_functions"));
    addVariable(t, name, init, position);
}

void StatementBuilder::decl_init_list(uint32_t count)
{
    std::vector<expression_t> elements = take_expressions(count);
    std::vector<type_t> types;
    std::vector<std::string> labels;
    for (expression_t& e : elements) {
        const type_t label = e.get_type();
        // A label here was put on by decl_field_init. It moves into the record type and the
        // element gets its plain type back, so `{x: 1, 2}` gives labels "x" and "" over two
        // unlabelled elements.
        if (!label.empty() && label.get_kind() == LABEL) {
            types.push_back(label[0]);
            labels.push_back(label.get_label(0));
            e.set_type(label[0]);
        } else {
            types.push_back(label);
            labels.emplace_back();
        }
    }
    const type_t record = type_t::create_record(types, labels, position);
    expression_stack.push_back(expression_t::create_nary(LIST, std::move(elements), position, record));
}

void StatementBuilder::decl_field_init(const char* name)
{
    // The field name travels in the type of the expression on top of the stack until
    // decl_init_list collects it, so this must run before the enclosing list is built.
    expression_t& e = expression_stack.back();
    e.set_type(e.get_type().create_label(name, position));
}

// ---------------------------------------------------------------------------
// Functions and libraries

void StatementBuilder::decl_parameter(const char* name, bool is_reference)
{
    type_t t = pop_type();
    if (is_reference)
        t = t.create_prefix(REF);
    parameter_frame.add_symbol(name, t, position);
}

// Reads parameter_frame without changing it, so it must run before open_function_frame moves the
// parameters out.
void StatementBuilder::signature(std::vector<type_t>& types, std::vector<std::string>& names) const
{
    for (const symbol_t& s : parameter_frame) {
        types.push_back(s.get_type());
        names.push_back(s.get_name());
    }
}

StatementBuilder::StackMarks StatementBuilder::stack_marks() const
{
    return StackMarks{frame_stack.size(), expression_stack.size(), type_stack.size()};
}

void StatementBuilder::restore(const StackMarks& marks)
{
    // At least one frame survives, even with marks of zero, because other code reads
    // frame_stack.back() unchecked. Stacks are only cut, never grown: one already shorter than its
    // mark is left alone.
    while (frame_stack.size() > std::max<size_t>(marks.frames, 1))
        pop_frame();
    if (expression_stack.size() > marks.expressions)
        expression_stack.resize(marks.expressions);
    if (type_stack.size() > marks.types)
        type_stack.resize(marks.types);
}

void StatementBuilder::discard_blocks()
{
    block_stack.clear();
    block_marks.clear();
}

frame_t StatementBuilder::open_function_frame()
{
    // Marks are taken before the push, so restoring them removes the function's own frame as well.
    function_marks = stack_marks();
    frame_t frame = frame_t::create_sub(frame_stack.back());
    push_frame(frame);
    parameter_frame.move_to(frame);
    return frame;
}

void StatementBuilder::decl_func_begin(const char* name)
{
    if (current_function != nullptr) {
        // The previous function was never closed: drop what it left.
        discard_blocks();
        restore(function_marks);
        current_function = nullptr;
    }
    type_t ret = pop_type();
    std::vector<type_t> types;
    std::vector<std::string> names;
    signature(types, names);
    const type_t ftype = type_t::create_function(ret, types, names, position);
    // addFunction must set current_function even when it returns false, since the lines below
    // dereference it after a duplicate too.
    if (!addFunction(ftype, name, position))
        handle_error(duplicate_definition_error(name));
    current_function->position = position;
    frame_t frame = open_function_frame();
    current_function->body = std::make_unique<BlockStatement>(frame);
}

void StatementBuilder::decl_func_end()
{
    discard_blocks();
    if (current_function == nullptr)
        return;
    // The function's extent runs from its return type to its closing brace.
    if (!position.is_unknown() && !current_function->position.is_unknown())
        current_function->position.end = position.end;
    // Sub-type 0 of a function type is its return type. The check needs the body and the current
    // function, so it comes before current_function is reset.
    const type_t ret = current_function->uid.get_type()[0];
    if (!ret.is(VOID_TYPE) && !(current_function->body && current_function->body->always_returns()))
        handle_error(TypeException("$Return_statement_expected"));
    // Pops the function's frame together with any block or loop frame a
    // syntax error left open, and the operands of unfinished statements.
    restore(function_marks);
    current_function = nullptr;
}

// The text still carries its quotes, so a length of 2 or less means an empty path, and one
// character is cut from each end. The name is recorded in library_imports before any loading, so
// failed imports are listed too.
void StatementBuilder::dynamic_load_lib(const char* text)
{
    const std::string literal = text;
    if (literal.size() <= 2) {
        handle_error(TypeException("Cannot_load_empty_library_path"));
        return;
    }
    const std::string name = literal.substr(1, literal.size() - 2);
    document.library_imports.push_back(name);
    if (!document.load_native_libraries) {
        // The document is read without running library code: external
        // functions are declared with null addresses and no error.
        import_not_loaded = true;
        return;
    }
    import_not_loaded = false;
    std::vector<std::string> failures;
    for (const auto& folder : library_paths) {
        // The first folder that loads ends the search. Failures are held back and reported only
        // when no folder worked, one error for each folder tried.
        try {
            const std::filesystem::path joined = folder / std::filesystem::path(name);
            document.add_library(library_t::load(joined.string()));
            return;
        } catch (const std::runtime_error& e) {
            failures.emplace_back(e.what());
        }
    }
    for (const auto& message : failures)
        handle_error(TypeException(message));
}

void StatementBuilder::decl_external_func(const char* external_name, const char* name)
{
    type_t ret = pop_type();
    std::vector<type_t> types;
    std::vector<std::string> names;
    signature(types, names);
    // The address stays null when loading is switched off or the lookup fails; the function is
    // declared either way, so calls to it can still be resolved.
    void* address = nullptr;
    if (!import_not_loaded) {
        try {
            address = document.last_library().lookup(external_name);
        } catch (const std::runtime_error& e) {
            handle_error(TypeException(e.what()));
        }
    }
    const type_t ftype = type_t::create_external_function(ret, types, names, position);
    if (!addFunction(ftype, name, position))
        handle_error(duplicate_definition_error(name));
    current_function->position = position;
    frame_t frame = open_function_frame();
    current_function->body = std::make_unique<ExternalBlockStatement>(frame, address, !ret.is(VOID_TYPE));
    // No body follows an external declaration, so the function is closed at once, which drops its
    // frame and resets current_function.
    decl_func_end();
}

void StatementBuilder::expr_call_begin()
{
    ExpressionBuilder::expr_call_begin();
    // The callee is on top of the expression stack at this point. Comparing its symbol with the
    // function being built catches a function that calls itself directly.
    if (current_function != nullptr && !expression_stack.empty() &&
        expression_stack.back().get_symbol() == current_function->uid)
        handle_error(TypeException("$Recursion_is_not_allowed"));
}

// ---------------------------------------------------------------------------
// Statements

BlockStatement* StatementBuilder::current_block()
{
    if (!block_stack.empty())
        return block_stack.back().get();
    if (current_function != nullptr)
        return current_function->body.get();
    return nullptr;
}

// Outside any block or function the statement is simply dropped.
void StatementBuilder::append(std::unique_ptr<Statement> statement)
{
    if (BlockStatement* block = current_block())
        block->push_statement(std::move(statement));
}

std::unique_ptr<Statement> StatementBuilder::take_back()
{
    BlockStatement* block = current_block();
    // An empty statement stands in for a part that a syntax error lost, so compound statements do
    // not receive a null body.
    if (block == nullptr || block->statements.empty())
        return std::make_unique<EmptyStatement>();
    return block->pop_statement();
}

void StatementBuilder::block_begin()
{
    // Taken before the block's frame is pushed, so block_end's restore removes that frame too.
    block_marks.push_back(stack_marks());
    frame_t frame = frame_t::create_sub(frame_stack.back());
    push_frame(frame);
    block_stack.push_back(std::make_unique<BlockStatement>(frame));
}

void StatementBuilder::block_end()
{
    if (block_stack.empty())
        return;
    // The block leaves block_stack before it is appended; otherwise current_block would return the
    // block itself instead of its parent.
    std::unique_ptr<BlockStatement> block = std::move(block_stack.back());
    block_stack.pop_back();
    const StackMarks marks = block_marks.back();
    block_marks.pop_back();
    append(std::move(block));
    // Also pops loop frames and operands that a syntax error left inside.
    restore(marks);
}

void StatementBuilder::empty_statement()
{
    append(std::make_unique<EmptyStatement>());
}

// Nothing needs opening here: unlike iteration_begin, this loop declares no variable and so has no
// frame.
void StatementBuilder::for_begin() {}

void StatementBuilder::for_end()
{
    // The three header expressions were pushed before the body was parsed and remain beneath it.
    // They are read in source order, with n - 3 the initialiser and n - 1 the step, then popped
    // together.
    std::unique_ptr<Statement> body = take_back();
    const size_t n = expression_stack.size();
    assert(n >= 3);
    append(std::make_unique<ForStatement>(expression_stack[n - 3], expression_stack[n - 2], expression_stack[n - 1],
                                          std::move(body)));
    pop_expressions(3);
}

void StatementBuilder::iteration_begin(const char* name)
{
    type_t t = pop_type();
    // The loop variable is made constant, so the body cannot assign to it.
    if (!t.is(CONSTANT))
        t = t.create_prefix(CONSTANT);
    frame_t frame = frame_t::create_sub(frame_stack.back());
    push_frame(frame);
    variable_t* v = addVariable(t, name, expression_t(), position_t::unknown());
    // Unlike the other loops, this one is appended before its body exists. The block then grows
    // from [loop] to [loop, body]; iteration_end takes the body back and attaches it to the loop
    // left at the end.
    append(std::make_unique<IterationStatement>(frame, v != nullptr ? v->uid : symbol_t()));
}

void StatementBuilder::iteration_end(const char*)
{
    std::unique_ptr<Statement> body = take_back();
    BlockStatement* block = current_block();
    // If the last statement is not an iteration loop, the body is discarded; the loop's frame is
    // popped in either case.
    if (block != nullptr && !block->statements.empty())
        if (auto* loop = dynamic_cast<IterationStatement*>(block->back()))
            loop->body = std::move(body);
    pop_frame();
}

void StatementBuilder::while_begin() {}

void StatementBuilder::while_end()
{
    std::unique_ptr<Statement> body = take_back();
    append(std::make_unique<WhileStatement>(pop_expression(), std::move(body)));
}

void StatementBuilder::do_while_begin() {}

void StatementBuilder::do_while_end()
{
    std::unique_ptr<Statement> body = take_back();
    append(std::make_unique<DoWhileStatement>(std::move(body), pop_expression()));
}

void StatementBuilder::if_begin() {}
void StatementBuilder::if_condition() {}
void StatementBuilder::if_then() {}

void StatementBuilder::if_end(bool has_else)
{
    // The else branch was appended last, so it must be taken back first; swapping these two lines
    // would exchange the branches. Without an else, the pointer stays null.
    std::unique_ptr<Statement> otherwise = has_else ? take_back() : nullptr;
    std::unique_ptr<Statement> then = take_back();
    append(std::make_unique<IfStatement>(pop_expression(), std::move(then), std::move(otherwise)));
}

void StatementBuilder::expr_statement()
{
    append(std::make_unique<ExprStatement>(pop_expression()));
}

void StatementBuilder::assert_statement()
{
    append(std::make_unique<AssertStatement>(pop_expression()));
}

void StatementBuilder::return_statement(bool has_value)
{
    if (current_function == nullptr) {
        handle_error(TypeException("$Cannot_return_outside_of_function_declaration"));
        return;
    }
    const type_t ret = current_function->uid.get_type()[0];
    const bool is_void = ret.is(VOID_TYPE);
    if (is_void && has_value)
        handle_error(TypeException("$return_with_a_value_in_function_returning_void"));
    if (!is_void && !has_value)
        handle_error(TypeException("$return_with_no_value_in_function_returning_non-void"));
    expression_t value;
    // The value is popped even when a void function wrongly returns one, which keeps the
    // expression stack balanced. A bare return stores an empty expression.
    if (has_value)
        value = pop_expression();
    append(std::make_unique<ReturnStatement>(value));
}

} // namespace VRIX
