/*
 * Turns parse events into expression and type trees with two stacks: leaves push an entry, and an
 * operator takes its operands from the top and leaves one node in their place, so events must
 * arrive in postfix order. Names are resolved in the top frame of a frame stack that starts with
 * the document's globals. Quantifiers open a frame in their begin event and close it in their end
 * event, so the two must pair. Errors are either recorded in the document, after which the event
 * goes on, or thrown as TypeException. Many operators finish in limit_depth, which bounds how deep
 * a tree may grow.
 */
#include "model/builders/expression_builder.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <set>
#include <sstream>

namespace VRIX {

namespace {

type_t primitive(kind_t kind, position_t position = position_t::unknown())
{
    return type_t::create_primitive(kind, position);
}

} // namespace

// Gives the variable behind a symbol, or null when the symbol is empty, has no data or is of a
// kind listed here. The data pointer is untyped, so the static_cast rests entirely on this list: a
// new kind whose data is some other record must be added, or that record would be read as a
// variable_t.
const variable_t* declared_variable(const symbol_t& symbol)
{
    if (symbol.empty() || symbol.get_data_const() == nullptr)
        return nullptr;
    // Arrays are stripped first, so an array of one of the listed kinds is turned away like a
    // single one.
    switch (symbol.get_type().strip_array().get_kind()) {
    case FUNCTION:
    case EXTERNAL_FUNCTION:
    case INSTANCE:
    case LSC_INSTANCE:
    case PROCESS:
    case PROCESS_SET:
    case TYPEDEF:
    case LOCATION:
    case BRANCHPOINT:
    case INSTANCE_LINE: return nullptr;
    default: return static_cast<const variable_t*>(symbol.get_data_const());
    }
}

ExpressionBuilder::ExpressionBuilder(Document& document) : document(document)
{
    // The global frame is the bottom of the stack and stays there; pop_frame asserts that at least
    // one frame remains.
    frame_stack.push_back(document.globals.frame);
}

// ---------------------------------------------------------------------------
// Positions, errors, scopes

void ExpressionBuilder::add_position(uint32_t position, uint32_t offset, uint32_t line,
                                     const std::shared_ptr<std::string>& path)
{
    document.add_position(position, offset, line, path);
}

// Only records the error, at the current position, and returns. The event that reports it goes on
// and must itself leave the stacks as its successors expect.
void ExpressionBuilder::handle_error(const TypeException& error) { document.add_error(position, error.what(), ""); }

void ExpressionBuilder::handle_warning(const TypeException& warning)
{
    document.add_warning(position, warning.what(), "");
}

bool ExpressionBuilder::is_type(const char* name)
{
    symbol_t s;
    return resolve(name, s) && s.get_type().get_kind() == TYPEDEF;
}

// Classifies a name and spares a second lookup. An unknown name gives {false, -1} and a type name
// {true, -1}; anything else is stored in kept_names and its index returned, so the first name put
// into an empty list gives {false, 0}. That index is what expr_kept_identifier takes.
ParserBuilder::looked_up_name_t ExpressionBuilder::look_up_name(const char* name)
{
    symbol_t s;
    if (!resolve(name, s))
        return {false, -1};
    if (s.get_type().get_kind() == TYPEDEF)
        return {true, -1};
    kept_names.push_back(std::move(s));
    return {false, static_cast<int32_t>(kept_names.size() - 1)};
}

void ExpressionBuilder::expr_kept_identifier(int32_t kept, const char* name)
{
    // An index outside the list, including the -1 from look_up_name, falls back to a lookup by
    // name, which also raises the error for an unknown identifier.
    if (kept < 0 || static_cast<size_t>(kept) >= kept_names.size()) {
        expr_identifier(name);
        return;
    }
    expression_stack.push_back(expression_t::create_identifier(kept_names[static_cast<size_t>(kept)], position));
}

// Asks only the top frame; whether outer scopes are searched is up to that frame. Whoever pushes a
// frame therefore decides what names mean until it is popped.
bool ExpressionBuilder::resolve(std::string_view name, symbol_t& out) const
{
    assert(!frame_stack.empty());
    return frame_stack.back().resolve(name, out);
}

void ExpressionBuilder::push_frame(frame_t frame) { frame_stack.push_back(std::move(frame)); }

void ExpressionBuilder::pop_frame()
{
    assert(frame_stack.size() > 1);
    frame_stack.pop_back();
}

expression_t ExpressionBuilder::make_constant(int32_t value) const
{
    return expression_t::create_constant(value, position);
}

// Reads a string in one of two forms after skipping leading white space. With an opening quote it
// runs to the next unescaped quote or to the end of the text; without one it takes a single word,
// so `  foo bar` gives `foo`.
expression_t ExpressionBuilder::make_string_constant(const std::string& text)
{
    std::string decoded;
    size_t i = 0;
    // The cast is needed because isspace is undefined for negative char values, which bytes above
    // 127 can have.
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    if (i < text.size() && text[i] == '"') {
        for (++i; i < text.size(); ++i) {
            const char c = text[i];
            // A backslash is dropped and the character after it is kept as it is: `\"` gives a
            // quote that does not end the string, and `\n` gives the letter n, not a line break. A
            // backslash at the very end adds nothing.
            if (c == '\\') {
                if (++i == text.size())
                    break;
                decoded.push_back(text[i]);
            } else if (c == '"') {
                break;
            } else {
                decoded.push_back(c);
            }
        }
    } else {
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])))
            decoded.push_back(text[i++]);
    }
    return expression_t::create_string(document.intern_string(decoded), position);
}

// Wraps the type in the prefix; a prefix without a case here returns the type unchanged. Urgent
// broadcast is two wrappers, with BROADCAST applied last.
type_t ExpressionBuilder::apply_prefix(prefix_t prefix, type_t type)
{
    switch (prefix) {
    case PREFIX_CONST: return type.create_prefix(CONSTANT);
    case PREFIX_URGENT: return type.create_prefix(URGENT);
    case PREFIX_BROADCAST: return type.create_prefix(BROADCAST);
    case PREFIX_URGENT_BROADCAST: return type.create_prefix(URGENT).create_prefix(BROADCAST);
    case PREFIX_META: return type.create_prefix(SYSTEM_META);
    case PREFIX_HYBRID: return type.create_prefix(HYBRID);
    default: return type;
    }
}

namespace {

// How far depth_of walks nodes that were not made with their depth.
constexpr uint32_t walked_levels = 128;

} // namespace

// Gives the height of a tree: 0 for an empty expression, 1 for a leaf, otherwise the depth stored
// in the node, or one more than its deepest operand when none is stored. A stored depth of 0 means
// that it was not recorded. `levels` counts the steps walked so far, which bounds the recursion.
uint32_t ExpressionBuilder::depth_of(const expression_t& e, uint32_t levels) const
{
    if (e.empty())
        return 0;
    const std::span<const expression_t> subs = stored_subs(e);
    if (subs.empty())
        return 1;
    if (const uint32_t known = e.get_depth(); known != 0)
        return known;
    // Every expression the builder makes has its depth, so the walk meets
    // one within a few levels; should it not, it stops as if it had.
    if (levels > walked_levels)
        return max_expression_depth + 1;
    uint32_t deepest = 0;
    for (const expression_t& s : subs)
        deepest = std::max(deepest, depth_of(s, levels + 1));
    return deepest + 1;
}

// Run after a node has been pushed: works out its depth from its operands and stores it, so that a
// node built on top finds the number instead of walking the tree. Operands of depth 4 and 2 give
// max 4, plus one, so 5.
void ExpressionBuilder::limit_depth()
{
    if (expression_stack.empty() || expression_stack.back().empty())
        return;
    expression_t& top = expression_stack.back();
    uint32_t depth = top.get_depth();
    // Only a node without a stored depth is measured. A leaf has no operands, so the loop leaves 0
    // and the increment makes it 1.
    if (depth == 0) {
        for (const expression_t& s : stored_subs(top))
            depth = std::max(depth, depth_of(s, 1));
        ++depth;
    }
    if (depth <= max_expression_depth) {
        top.set_depth(depth);
        return;
    }
    // The whole tree is replaced by the constant 0, so the stack keeps its height and the nodes
    // built next start from a shallow operand.
    top = make_constant(0);
    handle_error(TypeException("$Expression_nested_too_deeply"));
}

expression_t ExpressionBuilder::pop_expression()
{
    // The grammar's error rules push placeholders, so the stack is never short;
    // should a malformed input still get here, an absent expression is safer
    // than reading past the stack.
    assert(!expression_stack.empty());
    if (expression_stack.empty())
        return expression_t();
    expression_t e = std::move(expression_stack.back());
    expression_stack.pop_back();
    return e;
}

// Takes the top type off the stack. Unlike pop_expression it has no fallback for an empty stack,
// so a type event must have come before.
type_t ExpressionBuilder::pop_type()
{
    assert(!type_stack.empty());
    type_t t = std::move(type_stack.back());
    type_stack.pop_back();
    return t;
}

// Takes the top n expressions in the order in which they were pushed: after a, b and c, a call
// with 2 returns {b, c}. Callers rely on this when they address operands by index.
std::vector<expression_t> ExpressionBuilder::take_expressions(size_t n)
{
    assert(expression_stack.size() >= n);
    std::vector<expression_t> out(std::make_move_iterator(expression_stack.end() - static_cast<ptrdiff_t>(n)),
                                  std::make_move_iterator(expression_stack.end()));
    // The entries were moved from, so they are only husks by now and must be cut off before
    // anything reads the stack again.
    expression_stack.resize(expression_stack.size() - n);
    return out;
}

void ExpressionBuilder::pop_expressions(int32_t n)
{
    assert(n >= 0 && expression_stack.size() >= static_cast<size_t>(n));
    expression_stack.resize(expression_stack.size() - static_cast<size_t>(n));
}

// Wraps without looking at what it is given; as_atom is the variant that leaves MITL expressions
// alone.
expression_t ExpressionBuilder::make_MITL_atom(expression_t e)
{
    return expression_t::create_unary(MITL_ATOM, std::move(e), position_t::unknown());
}

// Builds the pair of members lmin and lmax of the observer named by the document, and returns it
// instead of pushing it.
expression_t ExpressionBuilder::build_dotted_pair()
{
    symbol_t observer;
    resolve(document.observer_name, observer);
    expression_t parts[2];
    const char* names[2] = {"lmin", "lmax"};
    for (int i = 0; i < 2; ++i) {
        expression_t id = expression_t::create_identifier(observer, position_t::unknown());
        // An index of -1 marks a member that was not found, or an identifier that has no type to
        // search.
        const auto index = id.get_type().empty() ? std::nullopt : id.get_type().find_index_of(names[i]);
        parts[i] = expression_t::create_dot(id, index ? static_cast<int32_t>(*index) : -1, position, primitive(BOOL));
    }
    return expression_t::create_binary(OBSERVER_MIN_MAX, parts[0], parts[1], position);
}

// ---------------------------------------------------------------------------
// Types

void ExpressionBuilder::type_duplicate()
{
    // pop_type consumes the entry it returns, so a type that is needed twice has to be on the
    // stack twice.
    assert(!type_stack.empty());
    type_stack.push_back(type_stack.back());
}

void ExpressionBuilder::type_pop() { pop_type(); }

void ExpressionBuilder::type_bool(prefix_t prefix)
{
    type_stack.push_back(apply_prefix(prefix, primitive(BOOL, position)));
}

void ExpressionBuilder::type_int(prefix_t prefix)
{
    // A plain int gets the 16-bit range -32768 to 32767, while a const int stays without a range,
    // so its type does not confine a constant such as 100000.
    type_t t = primitive(INT, position);
    if (prefix != PREFIX_CONST)
        t = type_t::create_range(t, make_constant(-32768), make_constant(32767), position);
    type_stack.push_back(apply_prefix(prefix, t));
}

void ExpressionBuilder::type_string(prefix_t prefix)
{
    if (prefix != PREFIX_CONST) {
        // A placeholder goes on the stack before the throw, so that a later pop_type still finds
        // one entry for this type.
        type_stack.push_back(primitive(VOID_TYPE));
        throw TypeException("$Strings_should_always_be_const");
    }
    type_stack.push_back(primitive(STRING, position).create_prefix(CONSTANT, position));
}

void ExpressionBuilder::type_double(prefix_t prefix)
{
    type_stack.push_back(apply_prefix(prefix, primitive(DOUBLE, position)));
}

void ExpressionBuilder::type_bounded_int(prefix_t prefix)
{
    // The bounds were pushed lower first, so they come off in reverse: for int[0,5] the 5 is
    // popped first.
    expression_t upper = pop_expression();
    expression_t lower = pop_expression();
    type_t t = type_t::create_range(primitive(INT, position), lower, upper, position);
    type_stack.push_back(apply_prefix(prefix, t));
}

void ExpressionBuilder::type_channel(prefix_t prefix)
{
    // The document is told for each channel type whether it is broadcast; urgent broadcast counts
    // as broadcast, plain urgent does not.
    document.record_channel_kind(prefix == PREFIX_BROADCAST || prefix == PREFIX_URGENT_BROADCAST);
    type_stack.push_back(apply_prefix(prefix, primitive(CHANNEL, position)));
}

void ExpressionBuilder::type_clock(prefix_t prefix)
{
    type_stack.push_back(apply_prefix(prefix, primitive(CLOCK, position)));
}

void ExpressionBuilder::type_void() { type_stack.push_back(primitive(VOID_TYPE, position)); }

// Turns the size on the expression stack into the range from 0 to size - 1 by pushing 1 and
// subtracting: a size of 3 gives the upper bound `3 - 1`, kept as an expression. The labels added
// below give the set its identity.
void ExpressionBuilder::type_scalar(prefix_t prefix)
{
    expr_nat(1);
    expr_binary(MINUS);
    expression_t upper = pop_expression();
    expression_t lower = make_constant(0);
    type_t t = apply_prefix(prefix, type_t::create_range(primitive(SCALAR, position), lower, upper, position));
    // Each scalar type takes a fresh number, so two sets of the same size are still labelled
    // apart, for instance #scalarset0 and #scalarset1.
    const int32_t n = scalarset_count++;
    t = t.create_label("#scalarset" + std::to_string(n), position);
    if (current_template != nullptr) {
        // The template's name becomes part of the label. When a member is reached through a
        // process, expr_dot replaces this `T::` by the name of the process.
        t = t.create_label(current_template->uid.get_name() + "::", position);
        symbol_set_t work;
        upper.collect_dependencies(work);
        // Everything the size depends on is added to the template's restricted set, directly or
        // through initialisers. With `const int N = M + 1` and a size of N, the first round adds N
        // and queues M from its initialiser, and the next round adds M.
        std::set<symbol_t>& deps = current_template->restricted;
        while (!work.empty()) {
            symbol_t s = *work.begin();
            work.erase(work.begin());
            // A symbol that is already in the set is not expanded again, which saves work and ends
            // the loop should initialisers refer to each other.
            if (s.empty() || !deps.insert(s).second)
                continue;
            if (const variable_t* v = declared_variable(s))
                v->init.collect_dependencies(work);
        }
    }
    type_stack.push_back(t);
}

void ExpressionBuilder::type_name(prefix_t prefix, const char* name)
{
    symbol_t s;
    if (resolve(name, s) && s.get_type().get_kind() == TYPEDEF) {
        // Element 0 of a TYPEDEF is the type it names. The label keeps the alias visible, and the
        // prefix goes outside the label.
        type_t t = s.get_type()[0].create_label(s.get_name(), position);
        type_stack.push_back(apply_prefix(prefix, t));
        return;
    }
    // As in type_string, a placeholder is pushed before the throw to keep the type stack level.
    type_stack.push_back(primitive(VOID_TYPE));
    throw TypeException("$Identifier_is_undeclared_or_not_a_type_name");
}

// ---------------------------------------------------------------------------
// Leaves and operators

void ExpressionBuilder::expr_false()
{
    expression_t e = make_constant(0);
    // The constant is made from an integer, so its type is set to BOOL afterwards.
    e.set_type(primitive(BOOL));
    expression_stack.push_back(e);
}

void ExpressionBuilder::expr_true()
{
    expression_t e = make_constant(1);
    e.set_type(primitive(BOOL));
    expression_stack.push_back(e);
}

void ExpressionBuilder::expr_double(double value)
{
    expression_t e = expression_t::create_double(value, position);
    e.set_type(primitive(DOUBLE));
    expression_stack.push_back(e);
}

void ExpressionBuilder::expr_string(const char* text) { expression_stack.push_back(make_string_constant(text)); }

void ExpressionBuilder::expr_identifier(const char* name)
{
    symbol_t s;
    if (resolve(name, s)) {
        expression_stack.push_back(expression_t::create_identifier(s, position));
        return;
    }
    // A false takes the place of the unknown name before the throw, so operators that come later
    // still find an operand.
    expr_false();
    throw unknown_identifier_error(name);
}

void ExpressionBuilder::expr_location(const char* name)
{
    expr_identifier(name);
    expr_location();
}

// Replaces a process on top of the stack by an access to its location, using the reserved index
// location_member_index instead of a declared member. Any other operand is reported and left as it
// is.
void ExpressionBuilder::expr_location()
{
    expression_t& e = expression_stack.back();
    if (e.get_type().is(PROCESS)) {
        e = expression_t::create_dot(e, static_cast<int32_t>(location_member_index), position,
                                     primitive(LOCATION_EXPR));
        return;
    }
    handle_error(not_a_process_error(e.str(true)));
}

void ExpressionBuilder::expr_nat(int32_t value) { expression_stack.push_back(make_constant(value)); }

void ExpressionBuilder::expr_call_begin() {}

// Expects the callee below its arguments, so it takes one entry more than the argument count. A
// process set becomes a chain of array accesses and a function becomes a call node; both leave
// exactly one result on the stack.
void ExpressionBuilder::expr_call_end(uint32_t arguments)
{
    std::vector<expression_t> parts = take_expressions(arguments + 1);
    expression_t callee = parts[0];
    type_t type = callee.get_type();
    const kind_t k = type.get_kind();
    if (k == PROCESS_SET) {
        // A wrong count is only reported; the chain is still built so that the stack gets its
        // result.
        if (arguments != type.size())
            handle_error(TypeException("$Wrong_number_of_arguments"));
        const symbol_t s = callee.get_symbol();
        const auto* r = s.empty() ? nullptr : static_cast<const instance_t*>(s.get_data_const());
        type_t t;
        if (r != nullptr && r->templ != nullptr) {
            t = type_t::create_process(r->templ->frame);
            // Wraps the process type in one array per unbound parameter, from the last to the
            // first, so that the first parameter ends up outermost. For parameters a and b this
            // gives an array over a of arrays over b.
            for (size_t i = r->unbound; i-- > 0;)
                t = type_t::create_array(t, r->parameters[static_cast<uint32_t>(i)].get_type());
        }
        callee.set_type(t);
        expression_t e = callee;
        for (size_t i = 1; i < parts.size(); ++i) {
            // Each argument peels off one array level, so P(1, 2) becomes ARRAY(ARRAY(P, 1), 2),
            // typed as the process once all parameters are given. Without an instance the type is
            // empty and stays so.
            t = t.empty() ? t : t.get_element();
            e = expression_t::create_binary(ARRAY, e, parts[i], position, t);
        }
        expression_stack.push_back(e);
        limit_depth();
        return;
    }
    if (k != FUNCTION && k != EXTERNAL_FUNCTION) {
        handle_error(TypeException("$Function_expected"));
        // Callee and arguments are already off the stack, so a constant 0 serves as the result of
        // the call.
        expression_stack.push_back(make_constant(0));
        return;
    }
    // A function type holds the return type at index 0, followed by the parameters, so two
    // arguments need a size of 3. On a mismatch the call node is still built.
    if (type.size() != static_cast<size_t>(arguments) + 1)
        handle_error(TypeException("$Wrong_number_of_arguments"));
    expression_stack.push_back(
        expression_t::create_nary(k == FUNCTION ? FUNCALL : FUNCALL_EXT, std::move(parts), position, type[0]));
    limit_depth();
}

void ExpressionBuilder::expr_array()
{
    expression_t index = pop_expression();
    expression_t array = pop_expression();
    const type_t t = array.get_type();
    // Anything but an array gives a node with an empty type; nothing is reported at this point.
    type_t element = t.is(ARRAY) ? t.get_element() : type_t();
    expression_stack.push_back(expression_t::create_binary(ARRAY, array, index, position, element));
    limit_depth();
}

void ExpressionBuilder::expr_post_increment()
{
    expression_t& e = expression_stack.back();
    // The node replaces its operand in place, so the stack height does not change. No type is
    // passed here, whereas the prefix form passes the operand's type.
    e = expression_t::create_unary(POST_INCREMENT, e, position);
    limit_depth();
}

void ExpressionBuilder::expr_pre_increment()
{
    expression_t& e = expression_stack.back();
    e = expression_t::create_unary(PRE_INCREMENT, e, position, e.get_type());
    limit_depth();
}

void ExpressionBuilder::expr_post_decrement()
{
    expression_t& e = expression_stack.back();
    e = expression_t::create_unary(POST_DECREMENT, e, position);
    limit_depth();
}

void ExpressionBuilder::expr_pre_decrement()
{
    expression_t& e = expression_stack.back();
    e = expression_t::create_unary(PRE_DECREMENT, e, position, e.get_type());
    limit_depth();
}

void ExpressionBuilder::expr_assignment(kind_t op)
{
    expression_t right = pop_expression();
    expression_t left = pop_expression();
    // The type of an assignment is that of its left side, and it must be read before `left` is
    // moved into the node.
    const type_t t = left.get_type();
    expression_stack.push_back(expression_t::create_binary(op, std::move(left), std::move(right), position, t));
    limit_depth();
}

void ExpressionBuilder::expr_unary(kind_t op)
{
    // Unary plus adds no node. Minus arrives as the binary kind and is mapped to UNARY_MINUS, so
    // that later code can tell the two apart.
    if (op == PLUS)
        return;
    const kind_t k = op == MINUS ? UNARY_MINUS : op;
    expression_t& e = expression_stack.back();
    e = expression_t::create_unary(k, e, position, e.get_type());
    limit_depth();
}

// Combines the top two operands. As soon as one of them is a MITL formula the result must be one
// too: AND becomes MITL_CONJ, otherwise MITL_DISJ is used, and a plain side is wrapped as an atom.
// In `p && f` with only f in MITL, the result is MITL_CONJ(MITL_ATOM(p), f).
void ExpressionBuilder::expr_binary(kind_t op)
{
    expression_t right = pop_expression();
    expression_t left = pop_expression();
    kind_t k = op;
    const bool left_mitl = is_MITL_kind(left.get_kind());
    const bool right_mitl = is_MITL_kind(right.get_kind());
    if (left_mitl || right_mitl) {
        k = op == AND ? MITL_CONJ : MITL_DISJ;
        if (!left_mitl)
            left = make_MITL_atom(left);
        if (!right_mitl)
            right = make_MITL_atom(right);
    }
    expression_stack.push_back(expression_t::create_binary(k, std::move(left), std::move(right), position));
    limit_depth();
}

void ExpressionBuilder::expr_nary(kind_t op, uint32_t count)
{
    expression_stack.push_back(expression_t::create_nary(op, take_expressions(count), position));
    limit_depth();
}

void ExpressionBuilder::expr_ternary(kind_t op, bool flag)
{
    expression_t third = pop_expression();
    expression_t second = pop_expression();
    // With the flag set, the first operand was not pushed and the constant 1 takes its place, so
    // only two entries are consumed instead of three.
    expression_t first = flag ? make_constant(1) : pop_expression();
    expression_stack.push_back(
        expression_t::create_ternary(op, std::move(first), std::move(second), std::move(third), position));
    limit_depth();
}

void ExpressionBuilder::expr_inline_if()
{
    expression_t otherwise = pop_expression();
    expression_t then = pop_expression();
    expression_t condition = pop_expression();
    expression_stack.push_back(
        expression_t::create_ternary(INLINE_IF, std::move(condition), std::move(then), std::move(otherwise), position));
    limit_depth();
}

void ExpressionBuilder::expr_comma()
{
    expression_t right = pop_expression();
    expression_t left = pop_expression();
    // The value of a comma expression is its right side, so its type is copied before `right` is
    // moved.
    type_t t = right.get_type();
    expression_stack.push_back(
        expression_t::create_binary(COMMA, std::move(left), std::move(right), position, std::move(t)));
    limit_depth();
}

void ExpressionBuilder::expr_dot(const char* name)
{
    expression_t& e = expression_stack.back();
    const type_t t = e.get_type();
    // The dynamic sum and foreach take a single operand, so in
    // `sum (j : T) j.w` the access applies to the whole sum, which has no
    // members; the same holds for any process-variable value that is not
    // the bound name itself. The report names the member asked for.
    if (e.get_kind() == SUM_DYNAMIC || e.get_kind() == FOREACH_DYNAMIC ||
        (t.is(PROCESS_VAR) && e.get_kind() != IDENTIFIER)) {
        handle_error(has_no_member_error(name));
        return;
    }
    if (t.is(RECORD)) {
        if (const auto i = t.find_index_of(name)) {
            e = expression_t::create_dot(e, static_cast<int32_t>(*i), position, t.get_sub(*i));
            return;
        }
        handle_error(has_no_member_error(name));
        return;
    }
    if (t.is(PROCESS)) {
        const auto i = t.find_index_of(name);
        if (!i) {
            handle_error(has_no_member_error(name));
            return;
        }
        type_t field = t.get_sub(*i);
        // A location read through a process is a truth value, so the access is typed BOOL and not
        // LOCATION.
        if (field.is(LOCATION)) {
            e = expression_t::create_dot(e, static_cast<int32_t>(*i), position, primitive(BOOL));
            return;
        }
        const symbol_t s = e.get_symbol();
        const auto* r = s.empty() ? nullptr : static_cast<const instance_t*>(s.get_data_const());
        if (r != nullptr && r->templ != nullptr) {
            // The member's type is written in terms of the template, so it is adapted to this
            // process: labels such as `T::` take the process name, and each parameter is replaced
            // by its argument. With N mapped to 4, a member of type int[0,N] is typed int[0,4].
            field = field.rename(r->templ->uid.get_name() + "::", s.get_name() + "::");
            for (const auto& [parameter, argument] : r->mapping)
                field = field.subst(parameter, argument);
        }
        e = expression_t::create_dot(e, static_cast<int32_t>(*i), position, field);
        return;
    }
    if (t.is(PROCESS_VAR)) {
        const std::string p = e.get_symbol().empty() ? std::string() : e.get_symbol().get_name();
        // Only the bound name itself gets this far, because other process-variable values were
        // turned away above. The last frame in its list belongs to the innermost quantifier that
        // binds the name.
        auto bound = dynamic_frames.find(p);
        if (bound == dynamic_frames.end() || bound->second.empty())
            throw unknown_identifier_error(p);
        // The template's frame is pushed just for this lookup. It is popped before the result is
        // tested, so the throw below cannot leave it on the stack.
        push_frame(bound->second.back());
        symbol_t m;
        const bool found = resolve(name, m);
        pop_frame();
        if (!found)
            throw unknown_identifier_error(name);
        const type_t member_type = m.get_type().is(LOCATION) ? primitive(BOOL, position) : m.get_type();
        expression_t id = expression_t::create_identifier(m, position);
        id.set_type(member_type);
        // The member comes first and the process variable second, the reverse of how the access is
        // written.
        e = expression_t::create_binary(DYNAMIC_MEMBER, id, e, position, member_type);
        return;
    }
    handle_error(not_a_structure_error(e.str(true)));
}

void ExpressionBuilder::expr_deadlock() { expression_stack.push_back(expression_t::create_deadlock(position)); }

// ---------------------------------------------------------------------------
// Quantifiers over types

void ExpressionBuilder::expr_forall_begin(const char* name)
{
    type_t t = pop_type();
    // The bound variable must not be assigned to, so its type is made constant unless it already
    // is. Exists and sum begin through this method too.
    if (!t.is(CONSTANT))
        t = t.create_prefix(CONSTANT);
    // The frame is opened before the range is checked, so quantifier_end has a frame to pop even
    // when the type is reported.
    push_frame(frame_t::create_sub(frame_stack.back()));
    frame_stack.back().add_symbol(name, t, position);
    if (!t.is(INT) && !t.is(SCALAR))
        handle_error(TypeException("$Quantifier_must_range_over_integer_or_scalar_set"));
}

void ExpressionBuilder::expr_exists_begin(const char* name) { expr_forall_begin(name); }

void ExpressionBuilder::expr_sum_begin(const char* name) { expr_forall_begin(name); }

void ExpressionBuilder::quantifier_end(kind_t kind)
{
    expression_t& body = expression_stack.back();
    // The frame opened at the beginning has the bound variable as its first symbol. It has to be
    // read before pop_frame, after which the enclosing scope is on top.
    expression_t id = expression_t::create_identifier(frame_stack.back()[0], position);
    body = expression_t::create_binary(kind, id, body, position);
    pop_frame();
}

void ExpressionBuilder::expr_forall_end(const char*) { quantifier_end(FORALL); }

void ExpressionBuilder::expr_exists_end(const char*) { quantifier_end(EXISTS); }

void ExpressionBuilder::expr_sum_end(const char*) { quantifier_end(SUM); }

// ---------------------------------------------------------------------------
// Query expressions

void ExpressionBuilder::expr_scenario(const char* name)
{
    symbol_t s;
    resolve(name, s);
    expression_t id = expression_t::create_identifier(s, position_t::unknown());
    expression_stack.push_back(expression_t::create_unary(SCENARIO, id, position));
}

// Builds a test of a probability against a bound in the `at least` form only. An upper bound is
// turned round by negating the property, swapping the path quantifier and using the complement: a
// diamond over x with LE and 0.3 becomes a box over !x with 0.7.
void ExpressionBuilder::expr_proba_qualitative(kind_t path, kind_t comparison, double value)
{
    std::vector<expression_t> ops = take_expressions(4); // bound type, bound, runs, p
    kind_t k;
    if (comparison == LE) {
        ops[3] = expression_t::create_unary(NOT, ops[3], position);
        value = 1 - value;
        k = path == BOX ? PROBA_MIN_DIAMOND : PROBA_MIN_BOX;
    } else {
        k = path == BOX ? PROBA_MIN_BOX : PROBA_MIN_DIAMOND;
    }
    // The runs were pushed third but come first in the node, ahead of bound type and bound. The
    // quantitative, expectation and simulation nodes use the same order.
    expression_stack.push_back(expression_t::create_nary(
        k, {ops[2], ops[0], ops[1], ops[3], expression_t::create_double(value, position)}, position));
}

void ExpressionBuilder::expr_proba_quantitative(kind_t path)
{
    std::vector<expression_t> ops = take_expressions(5); // bound type, bound, runs, p, q
    expression_stack.push_back(expression_t::create_nary(path == BOX ? PROBA_BOX : PROBA_DIAMOND,
                                                         {ops[2], ops[0], ops[1], ops[3], ops[4]}, position));
}

void ExpressionBuilder::expr_proba_compare(kind_t path1, kind_t path2)
{
    assert(expression_stack.size() >= 8);
    const auto base = expression_stack.end() - 8;
    // Entries 2 and 6 are the run counts of the two sides, and only -1 is accepted, that is, no
    // explicit number. The check reads them in place, so the operands are still on the stack when
    // it throws.
    if (base[2].get_value() != -1 || base[6].get_value() != -1)
        throw TypeException("The number of runs is not supported in probability comparison");
    std::vector<expression_t> ops = take_expressions(8);
    // The two slots that held the run counts now carry the path quantifiers as constants; the
    // other operands keep their places.
    expression_stack.push_back(expression_t::create_nary(
        PROBA_CMP, {ops[0], ops[1], make_constant(path1), ops[3], ops[4], ops[5], make_constant(path2), ops[7]},
        position));
}

void ExpressionBuilder::expr_proba_expected(const char* aggregator)
{
    const std::string a = aggregator;
    // Checked before the operands are taken, so a throw leaves the stack untouched. In the node,
    // max is stored as 1 and min as 0.
    if (a != "min" && a != "max")
        throw TypeException("min or max expected");
    std::vector<expression_t> ops = take_expressions(4); // bound type, bound, runs, e
    expression_stack.push_back(expression_t::create_nary(
        PROBA_EXP, {ops[2], ops[0], ops[1], make_constant(a == "max" ? 1 : 0), ops[3]}, position));
}

// Expects bound type, bound, runs, `count` expressions and, if flagged, a condition. With a count
// of 2 and a condition it takes 6 entries and builds a node of 7: runs, bound type, bound, the two
// expressions, the condition and the limit.
void ExpressionBuilder::expr_simulate(int32_t count, bool has_condition, int32_t limit)
{
    std::vector<expression_t> ops = take_expressions(static_cast<size_t>(count) + 3 + (has_condition ? 1 : 0));
    expression_t runs = ops[2];
    // A negative constant stands for a number of runs that was not given and becomes 1. Other
    // expressions are passed on without being evaluated.
    if (runs.get_kind() == CONSTANT && runs.get_type().is(INT) && runs.get_int_value() < 0)
        runs = make_constant(1);
    std::vector<expression_t> subs{runs, ops[0], ops[1]};
    for (int32_t i = 0; i < count; ++i)
        subs.push_back(ops[3 + static_cast<size_t>(i)]);
    if (has_condition) {
        subs.push_back(ops.back());
        subs.push_back(make_constant(limit));
    }
    expression_stack.push_back(
        expression_t::create_nary(has_condition ? SIMULATE_REACH : SIMULATE, std::move(subs), position));
}

void ExpressionBuilder::expr_builtin_function1(kind_t function)
{
    expression_t& a = expression_stack.back();
    a = expression_t::create_unary(function, a, position);
}

void ExpressionBuilder::expr_builtin_function2(kind_t function)
{
    expression_t a2 = pop_expression();
    expression_t a1 = pop_expression();
    // Functions of two or three arguments take the type of their first argument; the one-argument
    // form passes no type.
    const type_t t = a1.get_type();
    expression_stack.push_back(expression_t::create_binary(function, a1, a2, position, t));
}

void ExpressionBuilder::expr_builtin_function3(kind_t function)
{
    expression_t a3 = pop_expression();
    expression_t a2 = pop_expression();
    expression_t a1 = pop_expression();
    const type_t t = a1.get_type();
    expression_stack.push_back(expression_t::create_ternary(function, a1, a2, a3, position, t));
}

void ExpressionBuilder::expr_optimize_exp(kind_t quantifier, int32_t price_type, kind_t path)
{
    // A wrong path quantifier is reported, but the operands are still consumed and the node built,
    // so the stack stays level.
    if (path != DIAMOND)
        handle_error(TypeException("$Wrong_path_quantifier"));
    std::vector<expression_t> ops = take_expressions(price_type == 1 ? 6 : 5);
    // Only price type 1 has a price on the stack, below the other operands. The offset o skips it,
    // so f1 is ops[3] in that case and ops[2] otherwise.
    const size_t o = price_type == 1 ? 1 : 0; // ops: [price], bound type, bound, f1, f2, g
    expression_t& f1 = ops[o + 2];
    expression_t& f2 = ops[o + 3];
    const expression_t& g = ops[o + 4];
    // Both operands are marked as lists only when neither is the constant true; if either is, both
    // keep their types.
    if (!f1.is_true() && !f2.is_true()) {
        f1.set_type(primitive(LIST, position));
        f2.set_type(primitive(LIST, position));
    }
    expression_t price;
    // The price is the constant 1 for type 0, the pushed expression for type 1 and the goal
    // expression g itself for type 2. An unknown type is reported and leaves the price empty.
    switch (price_type) {
    case 0: price = make_constant(1); break;
    case 1: price = ops[0]; break;
    case 2: price = g; break;
    default: handle_error(TypeException("$Unknown_price_type")); break;
    }
    expression_stack.push_back(
        expression_t::create_nary(quantifier, {ops[o], ops[o + 1], g, price, make_constant(0), f1, f2}, position));
}

void ExpressionBuilder::expr_load_strategy()
{
    // The pushed order f1, f2, e becomes e, f1, f2 in the node, with the same list marking as in
    // expr_optimize_exp.
    std::vector<expression_t> ops = take_expressions(3); // f1, f2, e
    if (!ops[0].is_true() && !ops[1].is_true()) {
        ops[0].set_type(primitive(LIST, position));
        ops[1].set_type(primitive(LIST, position));
    }
    expression_stack.push_back(expression_t::create_ternary(LOAD_STRAT, ops[2], ops[0], ops[1], position));
}

void ExpressionBuilder::expr_save_strategy(const char* name)
{
    // The name goes through make_string_constant, so it may come with or without quotes.
    expression_t constant = make_string_constant(name);
    expression_t& e = expression_stack.back();
    e = expression_t::create_binary(SAVE_STRAT, e, constant, position);
}

void ExpressionBuilder::expr_MITL_formula()
{
    expression_t& e = expression_stack.back();
    // A plain expression is wrapped first, so the operand of MITL_FORMULA is of a MITL kind either
    // way.
    const expression_t atom = is_MITL_kind(e.get_kind()) ? e : make_MITL_atom(e);
    e = expression_t::create_unary(MITL_FORMULA, atom, position);
}

namespace {

// Makes sure that an operand is of a MITL kind without wrapping one that already is, so it can be
// applied again without adding layers.
expression_t as_atom(expression_t e)
{
    return is_MITL_kind(e.get_kind()) ? e : ExpressionBuilder::make_MITL_atom(std::move(e));
}

} // namespace

void ExpressionBuilder::expr_MITL_until(int32_t lower, int32_t upper)
{
    // The right operand is on top and is popped first. The node holds left, lower, upper, right, a
    // layout that release, diamond and box share.
    expression_t q = as_atom(pop_expression());
    expression_t p = as_atom(pop_expression());
    expression_stack.push_back(
        expression_t::create_nary(MITL_UNTIL, {p, make_constant(lower), make_constant(upper), q}, position));
}

void ExpressionBuilder::expr_MITL_release(int32_t lower, int32_t upper)
{
    expression_t q = as_atom(pop_expression());
    expression_t p = as_atom(pop_expression());
    expression_stack.push_back(
        expression_t::create_nary(MITL_RELEASE, {p, make_constant(lower), make_constant(upper), q}, position));
}

void ExpressionBuilder::expr_MITL_disj()
{
    // The operands are used as they are, without as_atom, so whoever sends this event must have
    // made them MITL formulas already. expr_binary, in contrast, wraps plain sides itself.
    expression_t q = pop_expression();
    expression_t p = pop_expression();
    expression_stack.push_back(expression_t::create_binary(MITL_DISJ, p, q, position));
    limit_depth();
}

void ExpressionBuilder::expr_MITL_conj()
{
    expression_t q = pop_expression();
    expression_t p = pop_expression();
    expression_stack.push_back(expression_t::create_binary(MITL_CONJ, p, q, position));
    limit_depth();
}

void ExpressionBuilder::expr_MITL_next()
{
    expression_t& e = expression_stack.back();
    e = expression_t::create_unary(MITL_NEXT, as_atom(e), position);
}

void ExpressionBuilder::expr_MITL_atom()
{
    expression_t& e = expression_stack.back();
    e = as_atom(e);
}

void ExpressionBuilder::expr_MITL_diamond(int32_t lower, int32_t upper)
{
    expression_t q = as_atom(pop_expression());
    // Diamond has no kind of its own: `eventually q` is stored as `true until q` with the same
    // time bounds.
    expression_stack.push_back(expression_t::create_nary(
        MITL_UNTIL, {make_MITL_atom(make_constant(1)), make_constant(lower), make_constant(upper), q}, position));
}

void ExpressionBuilder::expr_MITL_box(int32_t lower, int32_t upper)
{
    expression_t q = as_atom(pop_expression());
    // Box is the dual of diamond and is stored as `false release q`, with the constant 0 as the
    // left atom.
    expression_stack.push_back(expression_t::create_nary(
        MITL_RELEASE, {make_MITL_atom(make_constant(0)), make_constant(lower), make_constant(upper), q}, position));
}

// ---------------------------------------------------------------------------
// Dynamic templates

void ExpressionBuilder::expr_spawn(int32_t arguments)
{
    std::vector<expression_t> parts = take_expressions(static_cast<size_t>(arguments) + 1);
    // Entry 0 is what is spawned and the rest are its arguments. Its type becomes that of the node
    // and is copied before the vector is moved.
    const type_t t = parts[0].get_type();
    expression_stack.push_back(expression_t::create_nary(SPAWN, std::move(parts), position, t));
}

void ExpressionBuilder::expr_exit() { expression_stack.push_back(expression_t::create_exit(position)); }

void ExpressionBuilder::expr_numof()
{
    expression_t& s = expression_stack.back();
    s = expression_t::create_unary(NUMOF, s, position, primitive(INT, position));
}

// Makes the members of a dynamic template reachable through a bound name. Each name has a list of
// frames, so an inner quantifier that reuses the name hides the outer one until it ends. The
// definedness check comes first, so a throw leaves no entry behind.
void ExpressionBuilder::bind_dynamic_variable(template_t& templ, const std::string& name)
{
    if (!templ.is_defined)
        throw TypeException("Template referenced before used");
    dynamic_frames[name].push_back(templ.frame);
}

// Opens the scope of a quantifier over a dynamic template. The frame and a false flag are pushed
// before anything can throw, and the flag turns true only once the name is bound, so dynamic_end
// can close a quantifier whose template was not usable.
void ExpressionBuilder::dynamic_begin(const char* name, const char* template_name)
{
    push_frame(frame_t::create_sub(frame_stack.back()));
    frame_stack.back().add_symbol(name, primitive(PROCESS_VAR, position), position);
    dynamic_bound.push_back(false);
    template_t* templ = document.find_dynamic_template(template_name);
    if (templ == nullptr)
        throw unknown_dynamic_template_error(template_name);
    bind_dynamic_variable(*templ, name);
    dynamic_bound.back() = true;
}

// which: 0 forall, 1 exists, 2 sum, 3 foreach
void ExpressionBuilder::dynamic_end(const char* name, kind_t plain, kind_t mitl, int which)
{
    expression_t body = pop_expression();
    expression_t templ = pop_expression();
    expression_t v = expression_t::create_identifier(frame_stack.back()[0], position);
    bool body_mitl = is_MITL_kind(body.get_kind());
    // A forall or exists whose body is nothing but an atom needs no MITL: the atom is taken off
    // and the plain kind is used. Only a body with a genuine MITL operator selects the MITL kind.
    if (which <= 1 && body.get_kind() == MITL_ATOM) {
        body = body.sub(0).clone();
        body_mitl = false;
    }
    type_t t;
    kind_t k = plain;
    // Forall and exists give a BOOL, a sum has the type of its body, and foreach is typed INT.
    switch (which) {
    case 0:
    case 1:
        if (body_mitl)
            k = mitl;
        t = primitive(BOOL, position);
        break;
    case 2: t = body.get_type(); break;
    default: t = primitive(INT, position); break;
    }
    expression_stack.push_back(expression_t::create_ternary(k, v, templ, body, position, t));
    pop_frame();
    const bool bound = !dynamic_bound.empty() && dynamic_bound.back();
    if (!dynamic_bound.empty())
        dynamic_bound.pop_back();
    // The binding is removed only if dynamic_begin got as far as making it; otherwise this would
    // drop the frame of an outer quantifier with the same name.
    if (bound) {
        auto it = dynamic_frames.find(name);
        if (it != dynamic_frames.end()) {
            it->second.pop_back();
            // An emptied list is erased, so a name is in the map only while some quantifier binds
            // it.
            if (it->second.empty())
                dynamic_frames.erase(it);
        }
    }
}

void ExpressionBuilder::expr_forall_dynamic_begin(const char* name, const char* template_name)
{
    dynamic_begin(name, template_name);
}

void ExpressionBuilder::expr_forall_dynamic_end(const char* name) { dynamic_end(name, FORALL_DYNAMIC, MITL_FORALL, 0); }

void ExpressionBuilder::expr_exists_dynamic_begin(const char* name, const char* template_name)
{
    dynamic_begin(name, template_name);
}

void ExpressionBuilder::expr_exists_dynamic_end(const char* name) { dynamic_end(name, EXISTS_DYNAMIC, MITL_EXISTS, 1); }

void ExpressionBuilder::expr_sum_dynamic_begin(const char* name, const char* template_name)
{
    dynamic_begin(name, template_name);
}

// The same kind is passed twice because the MITL variant is consulted only for forall and exists;
// foreach does likewise.
void ExpressionBuilder::expr_sum_dynamic_end(const char* name) { dynamic_end(name, SUM_DYNAMIC, SUM_DYNAMIC, 2); }

void ExpressionBuilder::expr_foreach_dynamic_begin(const char* name, const char* template_name)
{
    dynamic_begin(name, template_name);
}

void ExpressionBuilder::expr_foreach_dynamic_end(const char* name)
{
    dynamic_end(name, FOREACH_DYNAMIC, FOREACH_DYNAMIC, 3);
}

// ---------------------------------------------------------------------------
// Shielding partitions

void ExpressionBuilder::expr_acontrol()
{
    if (expression_stack.size() < 2) {
        // A shield query without a partition: the property stays, over an
        // empty list, so that the stack keeps one entry per query.
        handle_error(TypeException("Missing partition in acontrol property"));
        // With nothing on the stack at all, false serves as the property, so the reference taken
        // next has an entry to refer to.
        if (expression_stack.empty())
            expr_false();
        expression_t& p = expression_stack.back();
        p = expression_t::create_binary(ACONTROL, p, expression_t::create_nary(INTERVAL_LIST, {}, position), position);
        return;
    }
    // The partition was pushed after the property, so it is on top. The property is then replaced
    // in place by the combined node.
    expression_t partition = pop_expression();
    expression_t& p = expression_stack.back();
    p = expression_t::create_binary(ACONTROL, p, partition, position);
}

void ExpressionBuilder::expr_discrete_interval()
{
    // The variable is pushed last but comes first in the node, before its lower and upper bound.
    // expr_interval reorders in the same way and appends the number of cells as a constant.
    std::vector<expression_t> ops = take_expressions(3); // lo, hi, x
    expression_stack.push_back(expression_t::create_ternary(DISCRETE_INTERVAL, ops[2], ops[0], ops[1], position));
}

void ExpressionBuilder::expr_interval(int32_t cells)
{
    std::vector<expression_t> ops = take_expressions(3); // lo, hi, x
    expression_stack.push_back(
        expression_t::create_nary(INTERVAL, {ops[2], ops[0], ops[1], make_constant(cells)}, position));
}

} // namespace VRIX
