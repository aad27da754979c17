// Declared types, variable and function declarations, and the statements
// of function bodies.
#include <vector>

#include "model/document/statement.h"
#include "model/typecheck/reporting.h"
#include "model/typecheck/type_checker.h"

namespace VRIX {

// Starts with an empty prefix list, so each call judges its type alone and no prefix from an
// enclosing declaration reaches it unless the caller has already wrapped it on.
void TypeChecker::check_type(const type_t& type, bool restricted, bool in_struct)
{
    std::vector<kind_t> prefixes;
    check_type_with(type, restricted, in_struct, prefixes);
}

// `prefixes` holds the prefix kinds met since the last node that is not a
// prefix or a label; a struct re-applies them to its fields.
void TypeChecker::check_type_with(const type_t& type, bool restricted, bool in_struct, std::vector<kind_t>& prefixes)
{
    if (type.empty())
        return;
    const kind_t k = type.get_kind();
    // Descends into the first child. With keep_prefixes the same list travels down; without it the
    // child starts a fresh one, so a prefix written outside an array or reference is not
    // re-applied to a struct inside it.
    auto inner = [&](bool r, bool s, bool keep_prefixes) {
        if (type.size() == 0)
            return;
        if (keep_prefixes) {
            check_type_with(type[0], r, s, prefixes);
        } else {
            std::vector<kind_t> none;
            check_type_with(type[0], r, s, none);
        }
    };
    switch (k) {
    case CONSTANT:
        if (type.is(CLOCK))
            report_type_error(document, type, "$Prefix_const_not_allowed_for_clocks");
        prefixes.push_back(k);
        // Passing true for restricted makes the default case below reject the kinds it catches
        // anywhere under this prefix, since arrays, labels and references hand the flag on.
        inner(true, in_struct, true);
        return;
    case SYSTEM_META:
        if (type.is(CLOCK))
            report_type_error(document, type, "$Prefix_meta_not_allowed_for_clocks");
        prefixes.push_back(k);
        inner(true, in_struct, true);
        return;
    case ARRAY: {
        // Child 0 of an array is its element type and child 1 its size. A missing size takes the
        // same error path as one that is not a range.
        const type_t size = type.size() > 1 ? type[1] : type_t();
        if (!size.empty() && size.is(RANGE))
            check_type(size, false, false);
        else
            report_type_error(document, type, "$Invalid_array_size");
        // The size was checked unrestricted, but the element type keeps the restriction: a const
        // array must still have elements that may be const.
        inner(restricted, in_struct, false);
        return;
    }
    case STRING:
        if (in_struct)
            report_type_error(document, type, "$This_type_cannot_be_declared_inside_a_struct");
        return;
    case RANGE: {
        const type_t base = type.size() > 0 ? type[0] : type_t();
        if (base.empty() || !(base.is(INT) || base.is(SCALAR)))
            report_type_error(document, type, "$Range_over_this_type_not_allowed");
        const auto [lower, upper] = type.get_range();
        for (const expression_t& bound : {lower, upper}) {
            // A bound that is absent or fails its own check gets no further reports. One that
            // passes meets both tests below independently, so it can be reported twice.
            if (bound.empty() || !check_expression(bound))
                continue;
            if (!is_integer(bound))
                report_error(document, bound, "$Integer_expected");
            if (!is_compile_time_computable(bound))
                report_error(document, bound, "$Must_be_computable_at_compile_time");
        }
        return;
    }
    case LABEL:
        inner(restricted, in_struct, true);
        return;
    case RECORD:
        for (size_t i = 0; i < type.size(); ++i) {
            type_t field = type[i];
            // Wrapping runs from the last prefix met to the first, so the outermost stays
            // outermost: a list of CONSTANT, URGENT wraps the field in URGENT and then in
            // CONSTANT. A clock field of a const struct is thereby reported just like a const
            // clock.
            for (auto p = prefixes.rbegin(); p != prefixes.rend(); ++p)
                field = field.create_prefix(*p, field.get_position());
            // The field now carries its prefixes, so the fresh list of check_type collects them
            // again for structs nested deeper. The two flags reject strings and the kinds of the
            // default case inside a struct.
            check_type(field, true, true);
        }
        return;
    case REF: {
        const type_t t = type.size() > 0 ? type[0] : type_t();
        const bool allowed = !t.empty() && (t.is_integral() || t.is(ARRAY) || t.is(RECORD) || t.is(CHANNEL) ||
                                            t.is(CLOCK) || t.is(SCALAR) || t.is(DOUBLE) || t.is(STRING));
        if (!allowed)
            report_type_error(document, type, "$Reference_to_this_type_not_allowed");
        inner(restricted, in_struct, false);
        return;
    }
    case URGENT:
        if (!type.is(LOCATION) && !type.is(CHANNEL))
            report_type_error(document, type, "$Prefix_urgent_only_allowed_for_locations_and_channels");
        prefixes.push_back(k);
        inner(restricted, in_struct, true);
        return;
    case COMMITTED:
        if (!type.is(LOCATION))
            report_type_error(document, type, "$Prefix_committed_only_allowed_for_locations");
        prefixes.push_back(k);
        inner(restricted, in_struct, true);
        return;
    case BROADCAST:
        if (!type.is(CHANNEL))
            report_type_error(document, type, "$Prefix_broadcast_only_allowed_for_channels");
        prefixes.push_back(k);
        inner(restricted, in_struct, true);
        return;
    case HYBRID: {
        const type_t t = type.size() > 0 ? type[0] : type_t();
        // The second test looks through array dimensions, so an array of clocks may be hybrid as
        // well as a single clock.
        if (!type.is(CLOCK) && !(!t.empty() && t.strip_array().is(CLOCK)))
            report_type_error(document, type, "$Prefix_hybrid_only_allowed_for_clocks");
        prefixes.push_back(k);
        inner(restricted, in_struct, true);
        return;
    }
    case CLOCK: case INT: case DOUBLE: case BOOL:
        return;
    default:
        // Kinds without a case of their own are accepted here unless they stand below const or
        // meta or inside a struct.
        if (restricted)
            report_type_error(document, type, "$This_type_cannot_be_declared_const_or_meta");
        return;
    }
}

void TypeChecker::visit_variable(variable_t& variable)
{
    check_type(variable.uid.get_type(), false, false);
    // This is a reference into the variable, so the assignment further down replaces the stored
    // initialiser with its checked form.
    expression_t& init = variable.init;
    if (init.empty())
        return;
    // Tested before check_expression, so a dynamic construct yields this single error and no
    // follow-up ones.
    if (init.is_dynamic() || init.has_dynamic()) {
        report_error(document, init, "Dynamic constructions cannot be used as initialisers");
        return;
    }
    if (!check_expression(init))
        return;
    // Side effects are examined only once the value is known to be computable, so an initialiser
    // gets at most one of these two errors.
    if (is_compile_time_computable(init)) {
        if (init.changes_any_variable())
            report_error(document, init, "$Initialiser_must_be_side-effect_free");
        else
            init = check_initialiser(variable.uid.get_type(), init);
    } else {
        report_error(document, init, "$Must_be_computable_at_compile_time");
    }
}

namespace {

// The name written before element i of a brace list ("name: value"): the
// builders keep it as the label of field i of the list's record type.
const std::string* field_name(const expression_t& list, size_t i)
{
    const type_t t = list.get_type();
    if (t.empty() || t.get_kind() != RECORD || i >= t.size() || t.get_label(i).empty())
        return nullptr;
    return &t.get_label(i);
}

} // namespace

// Recurses through type and brace list together. An accepted list is rebuilt with the target type
// in place of its own; other expressions come back unchanged, and so does one reported as invalid.
expression_t TypeChecker::check_initialiser(const type_t& type, const expression_t& init)
{
    if (init.empty() || type.empty())
        return init;
    if (are_assignment_compatible(type, init.get_type(), true))
        return init;
    const bool list = init.get_kind() == LIST;
    if (type.is(ARRAY) && list) {
        const type_t element = type.get_element();
        std::vector<expression_t> items;
        const auto& elements = stored_subs(init);
        for (size_t i = 0; i < elements.size(); ++i) {
            if (field_name(init, i) != nullptr)
                report_error(document, elements[i], "$Field_name_not_allowed_in_array_initialiser");
            // An item with a misplaced name is still checked and kept, so the rebuilt list has as
            // many items as the written one.
            items.push_back(check_initialiser(element, elements[i]));
        }
        return expression_t::create_nary(LIST, std::move(items), init.get_position(), type);
    }
    if (type.is(RECORD) && list) {
        const size_t fields = type.get_record_size();
        std::vector<expression_t> slots(fields);
        // The cursor is the field the next unnamed item fills, and a name moves it. For fields a,
        // b, c the list {b: 1, 2} puts 1 in slot 1 and 2 in slot 2, and slot 0 stays empty and is
        // reported as incomplete.
        size_t cursor = 0;
        const auto& elements = stored_subs(init);
        for (size_t i = 0; i < elements.size(); ++i) {
            const expression_t& item = elements[i];
            if (const std::string* name = field_name(init, i)) {
                const auto index = type.find_index_of(*name);
                if (!index) {
                    report_error(document, item, "$Unknown_field");
                    // Without a known field the cursor has no position for the items that follow,
                    // so the rest of the list is left unchecked.
                    break;
                }
                cursor = *index;
            }
            // With two fields, a third unnamed item arrives with the cursor at 2 and ends the
            // loop. So does an unnamed item after one that named the last field.
            if (cursor >= fields) {
                report_error(document, item, "$Too_many_elements_in_initialiser");
                break;
            }
            // The first value given for a field wins. A duplicate is reported and dropped, but the
            // cursor still moves past the field.
            if (slots[cursor].empty())
                slots[cursor] = check_initialiser(type.get_sub(cursor), item);
            else
                report_error(document, item, "$Multiple_initialisers_for_field");
            ++cursor;
        }
        // One report covers the whole list however many fields are empty, including those left
        // over when the loop above stopped early.
        for (const auto& slot : slots) {
            if (slot.empty()) {
                report_error(document, init, "$Incomplete_initialiser");
                break;
            }
        }
        // The slots follow the order of the struct's fields, not the written order, so later code
        // can pair item i with field i.
        return expression_t::create_nary(LIST, std::move(slots), init.get_position(), type);
    }
    report_error(document, init, "$Invalid_initialiser");
    return init;
}

// Collects the dynamic expressions below the statement and reports each at its own position. The
// result is true when there are none, which includes a null statement.
bool TypeChecker::check_dynamic_constructs(Statement* statement)
{
    if (statement == nullptr)
        return true;
    std::vector<expression_t> found;
    CollectDynamicExpressions collector(found);
    statement->accept(collector);
    for (const auto& e : found)
        report_error(document, e, "Dynamic constructs are only allowed on edges!");
    return found.empty();
}

void TypeChecker::visit_function(function_t& function)
{
    const type_t type = function.uid.get_type();
    const type_t fn = type.empty() ? type : type.strip();
    // Child 0 of the stripped function type is the return type and the parameters follow it.
    if (!fn.empty() && fn.size() > 0) {
        const type_t ret = fn[0];
        check_type(ret, false, false);
        if (!ret.empty() && !ret.is(VOID_TYPE) && !is_valid_return_type(ret))
            report_type_error(document, ret, "$Invalid_return_type");
    }
    if (!function.body)
        return;
    // visit_return_statement reads this to find the return type, so it must be set before the body
    // is walked and cleared afterwards.
    current_function = &function;
    function.body->accept(*this);
    current_function = nullptr;
    check_dynamic_constructs(function.body.get());

    CollectChangesVisitor changes(function.changes);
    function.body->accept(changes);
    CollectDependenciesVisitor depends(function.depends);
    function.body->accept(depends);
    // Locals mean nothing to a caller, so they leave both sets. This has to follow both collecting
    // walks, which would otherwise add them back.
    for (const auto& v : function.variables) {
        function.changes.erase(v.uid);
        function.depends.erase(v.uid);
    }
    const frame_t& frame = function.body->frame;
    // The parameters are taken as the first symbols of the body's frame. A function type of size 3
    // has two parameters, so frame entries 0 and 1 are erased; the frame's size also bounds the
    // loop.
    const size_t parameters = fn.empty() || fn.size() == 0 ? 0 : fn.size() - 1;
    for (size_t i = 0; !frame.is_null() && i < parameters && i < frame.get_size(); ++i) {
        function.changes.erase(frame[static_cast<uint32_t>(i)]);
        function.depends.erase(frame[static_cast<uint32_t>(i)]);
    }
}

// Statements.

bool TypeChecker::check_assignment_expression(expression_t expr)
{
    if (!check_expression(expr))
        return false;
    if (!is_value_type(type_of(expr)) && !is_void(expr)) {
        report_error(document, expr, "$Invalid_assignment_expression");
        return false;
    }
    // The constant 1 stands for an update left out, so it is not reported as having no effect.
    const bool default_update = expr.get_kind() == CONSTANT && is_integer(expr) && expr.get_int_value() == 1;
    if (expr.get_kind() != FUNCALL_EXT && !default_update)
        warn_if_no_effect(expr);
    return true;
}

int32_t TypeChecker::visit_empty_statement(EmptyStatement&) { return 0; }

int32_t TypeChecker::visit_expr_statement(ExprStatement& s)
{
    check_assignment_expression(s.expr);
    return 0;
}

int32_t TypeChecker::visit_assert_statement(AssertStatement& s)
{
    if (check_expression(s.expr) && s.expr.changes_any_variable())
        report_error(document, s.expr, "$Assertion_must_be_side-effect_free");
    return 0;
}

int32_t TypeChecker::visit_for_statement(ForStatement& s)
{
    check_assignment_expression(s.init);
    // An absent condition is valid and skipped, while the initial and step expressions must
    // satisfy the same rule as an expression statement.
    if (!s.cond.empty() && check_expression(s.cond))
        check_condition(s.cond);
    check_assignment_expression(s.step);
    return s.body ? s.body->accept(*this) : 0;
}

int32_t TypeChecker::visit_iteration_statement(IterationStatement& s)
{
    const type_t type = s.symbol.empty() ? type_t() : s.symbol.get_type();
    if (!type.empty()) {
        check_type(type, false, false);
        if (!type.is(SCALAR) && !type.is(INT))
            report_type_error(document, type, "$Scalar_set_or_integer_expected");
        else if (!type.is(RANGE) || has_default_int_range(type))
            report_type_error(document, type, "$Range_expected");
    }
    return s.body ? s.body->accept(*this) : 0;
}

int32_t TypeChecker::visit_while_statement(WhileStatement& s)
{
    if (check_expression(s.cond))
        check_condition(s.cond);
    return s.body ? s.body->accept(*this) : 0;
}

int32_t TypeChecker::visit_do_while_statement(DoWhileStatement& s)
{
    if (check_expression(s.cond))
        check_condition(s.cond);
    return s.body ? s.body->accept(*this) : 0;
}

int32_t TypeChecker::visit_block_statement(BlockStatement& s)
{
    if (!s.frame.is_null()) {
        // Declarations are handled before the statements, so initialisers are already in their
        // checked form when the statements are visited.
        for (const symbol_t& symbol : s.frame) {
            check_type(symbol.get_type(), false, false);
            auto* variable = static_cast<variable_t*>(symbol.get_data());
            const type_t t = symbol.get_type();
            // The order of these tests matters: the data pointer is read as a variable only after
            // null, untyped and function symbols are ruled out, and the uid comparison then
            // confirms that it belongs to this symbol.
            const bool is_variable = variable != nullptr && !t.empty() && !t.is(FUNCTION) &&
                                     !t.is(EXTERNAL_FUNCTION) && variable->uid == symbol;
            if (!is_variable || variable->init.empty() || !check_expression(variable->init))
                continue;
            // Unlike in visit_variable, the value need not be computable at compile time, so a
            // local may start from a parameter.
            if (variable->init.changes_any_variable())
                report_error(document, variable->init, "$Initialiser_must_be_side-effect_free");
            else
                variable->init = check_initialiser(t, variable->init);
        }
    }
    for (auto& statement : s.statements)
        if (statement)
            statement->accept(*this);
    return 0;
}

int32_t TypeChecker::visit_if_statement(IfStatement& s)
{
    if (check_expression(s.cond))
        check_condition(s.cond);
    // Both branches are visited even when the condition fails its check, so their errors are
    // reported in the same run.
    if (s.then_branch)
        s.then_branch->accept(*this);
    if (s.else_branch)
        s.else_branch->accept(*this);
    return 0;
}

int32_t TypeChecker::visit_return_statement(ReturnStatement& s)
{
    // A return without a value is accepted here without looking at the function's return type.
    if (s.expr.empty())
        return 0;
    check_expression(s.expr);
    if (current_function != nullptr) {
        const type_t type = current_function->uid.get_type();
        if (!type.empty() && type.strip().size() > 0)
            check_argument(type.strip()[0], s.expr);
    }
    return 0;
}

} // namespace VRIX
