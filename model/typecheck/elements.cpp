// The rules of model elements: edges, locations, chart elements, progress
// measures, gantt charts, instances, processes, IO declarations and channel
// priorities.
#include "model/typecheck/reporting.h"
#include "model/typecheck/type_checker.h"

namespace VRIX {

namespace {

std::string type_message(const expression_t& e, const char* tail)
{
    return "$Expression_of_type " + type_of(e).str() + tail;
}

} // namespace

// Keeps one state for the whole model: 0 is undecided, 1 is input/output, 2 is CSP and -1 is a
// mixture. The first declaration or edge with a known style decides it, and a later one of the
// other style turns it into -1. For example, an edge with ! moves 0 to 1, and a CSP edge after it
// moves 1 to -1. No case leaves -1, so a mixture once seen stays recorded. With both arguments
// false nothing changes.
void TypeChecker::update_sync_mode(bool io, bool csp)
{
    switch (sync_mode) {
    case 0:
        if (io)
            sync_mode = csp ? -1 : 1;
        else if (csp)
            sync_mode = 2;
        break;
    case 1:
        if (csp)
            sync_mode = -1;
        break;
    case 2:
        if (io)
            sync_mode = -1;
        break;
    default:
        break;
    }
}

// The parts are checked in the order select, guard, synchronisation, update, probability. The
// synchronisation part depends on the guard having been handled first, because it reads the
// guard's type and strict_bound. A fault in one part does not stop the checks of the others.
void TypeChecker::visit_edge(edge_t& edge)
{
    if (!edge.select.is_null())
        for (const symbol_t& s : edge.select)
            check_type(type_of(s), false, false);

    // Stays false when the guard is empty or fails to type, so the urgent-channel warning further
    // down can only point at a guard that exists and was typed.
    bool strict_bound = false;
    if (!edge.guard.empty() && check_expression(edge.guard)) {
        if (!is_guard(edge.guard))
            report_error(document, edge.guard, type_message(edge.guard, " $cannot_be_used_as_a_guard"));
        else if (edge.guard.changes_any_variable())
            report_error(document, edge.guard, "$Guard_must_be_side-effect_free");
        // Both calls run even if the guard was just rejected. A strict lower bound matters to the
        // document only on controllable edges, while a strict bound of either sort is remembered
        // for the urgent-channel test.
        const bool lower = has_strict_lower_bound(edge.guard);
        const bool upper = has_strict_upper_bound(edge.guard);
        if (lower && edge.controllable)
            document.has_strict_lower_bound_on_controllable_edges = true;
        strict_bound = lower || upper;
    }

    // The test for operands comes before any access because the channel is read as sub(0). A
    // synchronisation without operands is skipped, and it does not influence sync_mode either.
    if (!edge.sync.empty() && !stored_subs(edge.sync).empty() && check_expression(edge.sync)) {
        const expression_t& channel = edge.sync.sub(0);
        const synchronisation_t direction = edge.sync.get_sync_kind();
        if (!type_of(channel).is(CHANNEL)) {
            report_error(document, channel, "$Channel_expected");
        } else if (edge.sync.changes_any_variable()) {
            report_error(document, edge.sync, "$Synchronisation_must_be_side-effect_free");
        } else {
            // A guard whose type is not integral is taken to be about clocks. With a clock x, the
            // guard x < 5 is typed INVARIANT and counts, whereas i < 5 over integers is typed
            // BOOL.
            const bool clock_guard = !edge.guard.empty() && !is_integral(edge.guard);
            const bool urgent = type_of(channel).is(URGENT);
            // Shared by the broadcast-receive branch and the general one, so the document flag and
            // the warning cannot drift apart.
            auto urgent_guard_warning = [&] {
                document.has_urgent_clock_guard = true;
                report_warning(document, edge.sync, "$Clock_guards_are_not_allowed_on_urgent_edges");
            };
            // Receiving on a broadcast channel gets its own branch because a clock guard there is
            // recorded in the document even when the channel is not urgent. No message is issued
            // in that case; on an urgent channel the usual warning is given instead.
            if (type_of(channel).is(BROADCAST) && direction == SYNC_QUE) {
                if (clock_guard && urgent)
                    urgent_guard_warning();
                else if (clock_guard)
                    document.has_clock_guard_on_broadcast_receive = true;
                // A missing guard and a constantly true one are treated alike: such a receiving
                // edge is always enabled, and if it leads to a branchpoint its outcome is not
                // fixed by the edge alone.
                const bool trivial_guard = edge.guard.empty() || edge.guard.is_true();
                if (trivial_guard && edge.target_branchpoint != nullptr)
                    report_warning(document, edge.sync, "SMC requires input edges to be deterministic");
            } else if (clock_guard && urgent) {
                urgent_guard_warning();
            }
            if (strict_bound && urgent)
                report_warning(document, edge.guard, "$Strict_bounds_on_urgent_edges_may_not_make_sense");
        }
        // Every direction other than ? and ! counts as CSP, so exactly one of the two arguments is
        // true here. This runs even when the channel was rejected above, which means a faulty edge
        // still takes part in deciding the mode.
        const bool io = direction == SYNC_QUE || direction == SYNC_BANG;
        update_sync_mode(io, !io);
        // Because -1 is never left, the error is repeated on each later edge whose synchronisation
        // passes check_expression, not only on the edge that caused the mixture.
        if (sync_mode == -1)
            report_error(document, edge.sync, "$CSP_and_IO_synchronisations_cannot_be_mixed");
        // Refinement expects outputs to be uncontrollable and inputs to be controllable. These are
        // warnings only, and the chain gives at most one of them per edge.
        if (refinement) {
            if (direction == SYNC_BANG && edge.controllable)
                report_warning(document, edge.sync, "$Outputs_should_be_uncontrollable_for_refinement_checking");
            else if (direction == SYNC_QUE && !edge.controllable)
                report_warning(document, edge.sync, "$Inputs_should_be_controllable_for_refinement_checking");
            else if (direction == SYNC_CSP)
                report_warning(document, edge.sync, "$CSP_synchronisations_are_incompatible_with_refinement_checking");
        }
    }

    check_assignment_expression(edge.assign);

    // A clock is accepted as a probability weight next to INT and DOUBLE. The side-effect test is
    // reached only when the type is acceptable, so the label gets one error at most.
    if (!edge.prob.empty() && check_expression(edge.prob)) {
        const type_t t = type_of(edge.prob);
        if (!t.is(INT) && !t.is(DOUBLE) && !t.is(CLOCK))
            report_error(document, edge.prob, type_message(edge.prob, " $cannot_be_used_as_a_probability"));
        else if (edge.prob.changes_any_variable())
            report_error(document, edge.prob, "$Probability_must_be_side-effect_free");
    }
}

// Besides checking, this rewrites the location: an accepted invariant is split, its cost rate
// moves to location.rate and the remainder replaces location.invariant. Code that runs afterwards
// therefore sees the split form, not the expression as it was written.
void TypeChecker::visit_location(location_t& location)
{
    if (!location.invariant.empty() && check_expression(location.invariant)) {
        const expression_t& inv = location.invariant;
        if (!is_rate_invariant(inv)) {
            report_error(document, inv, type_message(inv, " $cannot_be_used_as_an_invariant"));
        } else if (inv.changes_any_variable()) {
            report_error(document, inv, "$Invariant_must_be_side-effect_free");
        } else {
            // The constant 1 is the neutral start of the conjunction, so an invariant that
            // consists of nothing but a cost rate leaves a true invariant behind. Note that inv
            // refers to location.invariant itself, so parts.add must read it before the assignment
            // below replaces it.
            rate_decomposition parts;
            parts.invariant = expression_t::create_constant(1);
            parts.add(inv, false);
            location.invariant = parts.invariant;
            location.rate = parts.cost_rate;
            if (parts.count_cost_rates > 1)
                report_error(document, location.invariant, "$Only_one_cost_rate_is_allowed");
            if (parts.has_clock_rates)
                document.has_invariant_rates = true;
            if (parts.has_strict) {
                document.has_strict_invariants = true;
                report_warning(document, location.invariant, "$Strict_invariant");
            }
        }
    }
    if (!location.exp_rate.empty() && check_expression(location.exp_rate)) {
        const expression_t& rate = location.exp_rate;
        // FRACTION is looked for in the kind of the expression and not in its type, so only a rate
        // whose outermost operator is a fraction passes this way. Integral and DOUBLE rates pass
        // by type.
        if (!is_integral(rate) && rate.get_kind() != FRACTION && !type_of(rate).is(DOUBLE))
            report_error(document, rate, "$Number_expected");
    }
    if (!location.uid.empty() && location.uid.get_name() == "__RESET__")
        report_warning_at(document, location.uid.get_position(),
                          "Deprecated __RESET__ annotation: use \"{ integers } -> { floats }\" in learning query.");
}

void TypeChecker::visit_message(message_t& message)
{
    if (message.label.empty() || !check_expression(message.label))
        return;
    const auto& s = stored_subs(message.label);
    // The emptiness tests must stay in front of the channel test, since s[0] may not be read from
    // an empty list. For the same reason the error falls back to the whole label when there is no
    // operand to point at.
    if (s.empty() || s[0].empty() || !type_of(s[0]).is(CHANNEL))
        report_error(document, s.empty() ? message.label : s[0], "$Channel_expected");
    else if (message.label.changes_any_variable())
        report_error(document, message.label, "$Message_must_be_side-effect_free");
}

// Applies the same guard rule as an edge, but records no strict bounds in the document.
void TypeChecker::visit_condition(condition_t& condition)
{
    if (condition.label.empty() || !check_expression(condition.label))
        return;
    if (!is_guard(condition.label))
        report_error(document, condition.label, type_message(condition.label, " $cannot_be_used_as_a_condition"));
    else if (condition.label.changes_any_variable())
        report_error(document, condition.label, "$Condition_must_be_side-effect_free");
}

void TypeChecker::visit_update(update_t& update)
{
    if (!update.label.empty())
        check_assignment_expression(update.label);
}

// The results of check_expression are ignored, so an expression that failed to type can receive a
// second error here. The guard is optional; the measure is examined without an emptiness test.
void TypeChecker::visit_progress(progress_t& progress)
{
    check_expression(progress.guard);
    check_expression(progress.measure);
    if (!progress.guard.empty() && !is_integral(progress.guard))
        report_error(document, progress.guard, "$Progress_guard_must_evaluate_to_a_boolean");
    if (!is_integral(progress.measure))
        report_error(document, progress.measure, "$Progress_measure_must_evaluate_to_a_value");
}

void TypeChecker::visit_gantt(gantt_t& gantt)
{
    if (!gantt.parameters.is_null())
        for (const symbol_t& s : gantt.parameters)
            check_type(type_of(s), false, false);
    for (auto& entry : gantt.entries) {
        if (!entry.parameters.is_null())
            for (const symbol_t& s : entry.parameters)
                check_type(type_of(s), false, false);
        // A condition may speak about clocks, hence the constraint alternative, whereas the value
        // below has to be integral.
        check_expression(entry.condition);
        if (!is_integral(entry.condition) && !is_constraint(entry.condition))
            report_error(document, entry.condition, "$Boolean_expected");
        check_expression(entry.value);
        if (!is_integral(entry.value))
            report_error(document, entry.value, "$Integer_expected");
    }
}

void TypeChecker::visit_instance(instance_t& instance)
{
    const type_t type = instance.uid.empty() ? type_t() : type_of(instance.uid);
    if (!type.empty())
        for (size_t i = 0; i < type.size(); ++i)
            check_type(type[i], false, false);
    if (instance.parameters.is_null())
        return;
    const size_t free = type.empty() ? 0 : type.size();
    const size_t total = instance.parameters.get_size();
    // The type of the instance has one entry for each parameter left free, and those come first in
    // the parameter list; the bound ones follow. With one free parameter and two arguments,
    // indices 1 and 2 are checked. The comparison with total keeps the index inside the frame if
    // the counts disagree.
    for (size_t i = free; i < free + instance.arguments && i < total; ++i) {
        const symbol_t parameter = instance.parameters[static_cast<uint32_t>(i)];
        const auto found = instance.mapping.find(parameter);
        expression_t argument = found == instance.mapping.end() ? expression_t() : found->second;
        if (argument.empty() || !check_expression(argument))
            continue;
        if (argument.changes_any_variable()) {
            report_error(document, argument, "$Argument_must_be_side-effect_free");
            continue;
        }
        const type_t p = type_of(parameter);
        const bool reference = p.is(REF);
        const bool constant = p.is_constant();
        // A non-constant reference must name one definite object, so it needs a unique reference.
        // Value parameters and constant references need an argument whose value is known at
        // compile time. Only an argument that passes is then compared with the parameter type.
        const bool acceptable = (reference && !constant) ? is_unique_reference(argument)
                                                         : is_compile_time_computable(argument);
        if (!acceptable)
            report_error(document, argument, "$Incompatible_argument");
        else
            check_argument(p, argument);
    }
}

void TypeChecker::visit_process(instance_t& process)
{
    if (process.parameters.is_null())
        return;
    const position_t at = process.uid.empty() ? position_t::unknown() : process.uid.get_position();
    // The first unbound parameters are the ones that remain free in the process. Their errors are
    // placed at the process name, or at an unknown position when there is none.
    for (size_t i = 0; i < process.unbound && i < process.parameters.get_size(); ++i) {
        const symbol_t parameter = process.parameters[static_cast<uint32_t>(i)];
        const type_t t = type_of(parameter);
        if (t.empty())
            continue;
        // A free parameter is acceptable only if its set of values is explicitly bounded: int[0,3]
        // passes, while a plain int with the default range, or any reference, does not. The
        // restricted test below is independent, so one parameter can receive both errors.
        if ((!t.is(SCALAR) && !t.is(RANGE)) || t.is(REF) || (t.is_integral() && has_default_int_range(t)))
            report_error_at(document, at, "$Free_process_parameters_must_be_a_bounded_integer_or_a_scalar");
        if (process.restricted.count(parameter) != 0)
            report_error_at(document, at,
                            "$Free_process_parameters_must_not_be_used_directly_or_indirectly_in_an_array_"
                            "declaration_or_select_expression");
    }
}

// Arrays are stripped first, so a whole channel array is as acceptable as one of its elements.
// Callers must have typed the expression beforehand.
void TypeChecker::check_channel_reference(const expression_t& expr, bool per_level)
{
    if (!type_of(expr).strip_array().is(CHANNEL)) {
        report_error(document, expr, "$Channel_expected");
        return;
    }
    const bool whole_changes = expr.changes_any_variable();
    // Walks from the outermost subscript inwards: for c[i][j] it looks at j, then at i, and stops
    // at c. With per_level the side-effect test covers only the part still left, so an effect in j
    // is not blamed on i. Without it, an effect anywhere is reported at each index that is
    // computable at compile time.
    for (expression_t e = expr; !e.empty() && e.get_kind() == ARRAY && stored_subs(e).size() == 2; e = e.sub(0)) {
        const expression_t& index = e.sub(1);
        if (!is_compile_time_computable(index))
            report_error(document, index, "$Must_be_computable_at_compile_time");
        else if (per_level ? e.changes_any_variable() : whole_changes)
            report_error(document, index, "$Index_must_be_side-effect_free");
    }
}

void TypeChecker::visit_io_decl(iodecl_t& decl)
{
    for (auto& parameter : decl.parameters) {
        if (!check_expression(parameter))
            continue;
        if (!is_integer(parameter))
            report_error(document, parameter, "$Integer_expected");
        if (!is_compile_time_computable(parameter))
            report_error(document, parameter, "$Must_be_computable_at_compile_time");
        else if (parameter.changes_any_variable())
            report_error(document, parameter, "$Index_must_be_side-effect_free");
    }
    // Unlike on an edge, both values can be true here, and then a single declaration takes the
    // mode straight from 0 to -1.
    const bool io = !decl.inputs.empty() || !decl.outputs.empty();
    const bool csp = !decl.csp.empty();
    update_sync_mode(io, csp);
    if (sync_mode == -1) {
        // Without a CSP channel the first channel of the declaration carries it.
        expression_t at;
        if (csp)
            at = decl.csp.front();
        else if (!decl.inputs.empty())
            at = decl.inputs.front();
        else if (!decl.outputs.empty())
            at = decl.outputs.front();
        else if (!decl.parameters.empty())
            at = decl.parameters.front();
        report_error(document, at, "$CSP_and_IO_synchronisations_cannot_be_mixed");
    }
    // The mode is copied even when it is -1, so the document also learns of a mixture.
    document.sync_kind = sync_mode;
    for (auto* list : {&decl.inputs, &decl.outputs})
        for (auto& channel : *list)
            if (check_expression(channel))
                check_channel_reference(channel, true);
}

// Priorities may name a single channel or an array. Empty entries, in the head as in the tail,
// name no channel and are skipped.
void TypeChecker::visit_document_end(Document& doc)
{
    for (auto& priority : doc.chan_priorities) {
        if (!priority.head.empty() && check_expression(priority.head))
            check_channel_reference(priority.head, false);
        for (auto& [separator, channel] : priority.tail)
            if (!channel.empty() && check_expression(channel))
                check_channel_reference(channel, false);
    }
}

} // namespace VRIX
