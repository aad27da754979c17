/*
 * Fills a Document from a sequence of calls that describe a model piece by piece. Operands arrive
 * first: expressions and types wait on stacks, parameters in parameter_frame, and the call that
 * needs them takes them off. Names are looked up through frame_stack, which begin calls push and
 * the matching end calls pop, so the two must pair up even when something went wrong in between.
 * The current_ members hold the item under construction; one left null after a failed begin makes
 * later calls discard their operands. Most problems go to handle_error and building continues,
 * while process throws.
 */
#include "model/builders/document_builder.h"

#include <algorithm>
#include <cassert>

namespace VRIX {

DocumentBuilder::DocumentBuilder(Document& document, std::vector<std::filesystem::path> library_paths)
    : StatementBuilder(document, std::move(library_paths))
{}

DocumentBuilder::~DocumentBuilder() = default;

// Between proc_begin and proc_end this is the open template, otherwise the globals. Functions,
// Gantt charts and progress measures take their scope from here, so current_template must be
// cleared as soon as a template is finished.
declarations_t& DocumentBuilder::current_declarations()
{
    if (current_template != nullptr)
        return *current_template;
    return document.globals;
}

// A function being built takes precedence over a template: its variable is stored with the
// function and placed in the top frame of frame_stack. Outside functions the variable goes to
// whatever current_declarations picks. The returned pointer refers to the document's own object.
variable_t* DocumentBuilder::addVariable(type_t type, const std::string& name, expression_t init,
                                         position_t position)
{
    if (current_function != nullptr)
        return &document.add_function_variable(*current_function, frame_stack.back(), std::move(type), name,
                                               std::move(init), position);
    return &document.add_variable(current_declarations(), std::move(type), name, std::move(init), position);
}

bool DocumentBuilder::addFunction(type_t type, const std::string& name, position_t position)
{
    return current_declarations().add_function(std::move(type), name, position, current_function);
}

// ---------------------------------------------------------------------------
// Templates

void DocumentBuilder::proc_begin(const char* name, bool is_ta, const std::string& type, const std::string& mode)
{
    // A name known as a dynamic template was declared earlier through decl_dynamic_template, and
    // this call supplies its body. The repeated parameters must agree in number, order, name and
    // outermost type kind; each differing position is reported by itself.
    current_template = document.find_dynamic_template(name);
    if (current_template != nullptr) {
        const frame_t& declared = current_template->parameters;
        if (declared.get_size() != parameter_frame.get_size()) {
            handle_error(TypeException("Inconsistent parameters"));
        } else {
            for (uint32_t i = 0; i < declared.get_size(); ++i) {
                const symbol_t& a = declared[i];
                const symbol_t& b = parameter_frame[i];
                if (a.get_name() != b.get_name() || a.get_type().get_kind() != b.get_type().get_kind())
                    handle_error(TypeException("Inconsistent parameters"));
            }
        }
        // Set even after a parameter mismatch: the error is reported, but the body that follows is
        // still added to the declared template.
        current_template->is_defined = true;
    } else {
        if (frame_stack.back().get_index_of(name))
            handle_error(duplicate_definition_error(name));
        // A name listed in lsc_template_names takes the second branch even when is_ta is true.
        // That branch passes type and mode on, while an ordinary template gets two empty strings
        // in their place.
        const bool lsc = std::find(lsc_template_names.begin(), lsc_template_names.end(), name) !=
                         lsc_template_names.end();
        if (is_ta && !lsc)
            current_template = &document.add_template(name, parameter_frame, position, true, "", "");
        else
            current_template = &document.add_template(name, parameter_frame, position, false, type, mode);
    }
    // From here names resolve inside the template until proc_end pops this frame. parameter_frame
    // is replaced by a new frame rather than emptied, because the old one has been handed to the
    // template; without the replacement the next template would start with these parameters.
    push_frame(current_template->frame);
    parameter_frame = frame_t::create();
}

void DocumentBuilder::proc_end()
{
    current_template = nullptr;
    pop_frame();
}

void DocumentBuilder::proc_location(const char* name, bool has_invariant, bool has_exp_rate)
{
    // The stack gives back the last push first, so with both present the invariant must have been
    // pushed before the rate. Swapping these two lines would exchange them. An absent one is
    // stored as an empty expression.
    expression_t rate = has_exp_rate ? pop_expression() : expression_t();
    expression_t invariant = has_invariant ? pop_expression() : expression_t();
    assert(current_template != nullptr);
    current_template->add_location(name, invariant, rate, position);
}

// Adds mark as a prefix to the location's type unless it already carries other. For example,
// proc_location_commit("L") followed by proc_location_urgent("L") finds COMMITTED on the second
// call, reports the clash and leaves the type as it was.
void DocumentBuilder::mark_location(const char* name, kind_t mark, kind_t other)
{
    symbol_t s;
    if (!resolve(name, s) || !s.get_type().is(LOCATION)) {
        handle_error(TypeException("$Location_expected"));
        return;
    }
    if (s.get_type().is(other)) {
        handle_error(TypeException("$States_cannot_be_committed_and_urgent_at_the_same_time"));
        return;
    }
    s.set_type(s.get_type().create_prefix(mark, position));
}

void DocumentBuilder::proc_location_commit(const char* name)
{
    mark_location(name, COMMITTED, URGENT);
}

void DocumentBuilder::proc_location_urgent(const char* name)
{
    mark_location(name, URGENT, COMMITTED);
}

// May be called more than once for a template; the last location that resolves replaces the
// earlier choice.
void DocumentBuilder::proc_location_init(const char* name)
{
    symbol_t s;
    if (resolve(name, s) && s.get_type().is(LOCATION) && current_template != nullptr)
        current_template->init_location = s;
    else
        handle_error(TypeException("$Location_expected"));
}

void DocumentBuilder::proc_branchpoint(const char* name)
{
    assert(current_template != nullptr);
    current_template->add_branchpoint(name, position);
}

// Either end may be a location or a branchpoint. The source is checked first, and a bad source
// skips the check of the target, so at most one error is reported for an edge.
void DocumentBuilder::proc_edge_begin(const char* from, const char* to, bool controllable, const char* action)
{
    edge_begun = true;
    const auto is_end = [](const symbol_t& s) { return s.get_type().is(LOCATION) || s.get_type().is(BRANCHPOINT); };
    symbol_t source, target;
    const char* failure = nullptr;
    if (!resolve(from, source) || !is_end(source))
        failure = "$No_such_location_or_branchpoint_(source)";
    else if (!resolve(to, target) || !is_end(target))
        failure = "$No_such_location_or_branchpoint_(destination)";
    // A frame is pushed even though no edge exists, because proc_edge_end pops one
    // unconditionally. With current_edge null, the selects and labels that follow still consume
    // their operands but store nothing.
    if (failure != nullptr || current_template == nullptr) {
        current_edge = nullptr;
        push_frame(frame_t::create_sub(frame_stack.back()));
        if (failure != nullptr)
            handle_error(TypeException(failure));
        return;
    }
    current_edge = &current_template->add_edge(source, target, controllable, action != nullptr ? action : "");
    // One node for the three defaults: a constant keeps the type it was
    // made with, so no check retypes it for one label and not another, and
    // a large model makes one node per edge rather than three, most of them
    // replaced by the edge's labels at once.
    const expression_t one = make_constant(1);
    current_edge->guard = one;
    current_edge->assign = one;
    current_edge->prob = one;
    // The select frame is nested in the current scope and becomes the top of the stack, so labels
    // read before proc_edge_end can use the select names. The sync label is the one that gets no
    // default above.
    current_edge->select = frame_t::create_sub(frame_stack.back());
    push_frame(current_edge->select);
}

void DocumentBuilder::proc_edge_end(const char*, const char*)
{
    pop_frame();
}

// Shared by edges and Gantt charts. The frame comes in by value, so the new symbol reaches the
// caller's frame through contents that copies of frame_t have in common. The CONSTANT prefix marks
// the selected name as something that cannot be assigned.
void DocumentBuilder::declare_select(const std::string& name, frame_t frame)
{
    type_t t = pop_type();
    if (!t.is(CONSTANT))
        t = t.create_prefix(CONSTANT);
    if (!t.is(SCALAR) && !t.is(INT)) {
        handle_error(TypeException("$Scalar_set_or_integer_expected"));
        return;
    }
    // A select needs explicit bounds to choose from: int[0,3] passes, while a plain int, which has
    // the default range, is refused.
    if (!t.is(RANGE) || has_default_int_range(t)) {
        handle_error(TypeException("$Range_expected"));
        return;
    }
    symbol_t existing;
    // Shadowing an outer name is allowed and gives a warning only; the new symbol is added
    // regardless.
    if (resolve(name, existing))
        handle_warning(shadows_a_variable_error(name));
    frame.add_symbol(name, t, position);
}

void DocumentBuilder::proc_select(const char* name)
{
    if (current_edge == nullptr) {
        // The edge failed to begin: the select still consumes its type.
        pop_type();
        return;
    }
    declare_select(name, current_edge->select);
}

// Pops the label's expression whether or not it can be used, which keeps the stack level for the
// next call. Returns true when current_edge may be written to. edge_begun separates a label whose
// edge failed to begin, dropped quietly, from one that arrives before any proc_edge_begin, which
// is an error.
bool DocumentBuilder::edge_label(expression_t& out)
{
    out = pop_expression();
    if (current_edge != nullptr)
        return true;
    if (!edge_begun)
        handle_error(TypeException("Must be declared inside of an edge"));
    return false;
}

void DocumentBuilder::proc_guard()
{
    expression_t e;
    if (edge_label(e))
        current_edge->guard = e;
}

// The kind is cast without a range check, so the caller must pass a value of synchronisation_t.
void DocumentBuilder::proc_sync(int32_t kind)
{
    expression_t e;
    if (edge_label(e))
        current_edge->sync = expression_t::create_sync(e, static_cast<synchronisation_t>(kind), position);
}

void DocumentBuilder::proc_update()
{
    expression_t e;
    if (edge_label(e))
        current_edge->assign = e;
}

void DocumentBuilder::proc_prob()
{
    expression_t e;
    if (edge_label(e))
        current_edge->prob = e;
}

// ---------------------------------------------------------------------------
// Charts

void DocumentBuilder::prechart_set(bool has_prechart)
{
    if (current_template != nullptr)
        current_template->has_prechart = has_prechart;
}

void DocumentBuilder::proc_instance_line()
{
    assert(current_template != nullptr);
    current_instance_line = &current_template->add_instance_line();
}

// Gives the current instance line its symbol. With arguments, the text before the first
// parenthesis must name a template: "A(x,3)" is checked as "A". Without arguments, an unknown name
// is accepted, but the bare name of a template that takes parameters is an error.
void DocumentBuilder::instance_name(const char* name, bool has_arguments)
{
    const std::string full = name;
    symbol_t s;
    if (has_arguments) {
        const std::string base = full.substr(0, full.find('('));
        if (!resolve(base, s) || s.get_type().get_kind() != INSTANCE)
            handle_error(not_a_template_error(base));
    } else if (resolve(full, s) && s.get_type().get_kind() == INSTANCE && s.get_type().size() > 0) {
        handle_error(TypeException("$Wrong_number_of_arguments_in_instance_line_name"));
    }
    if (current_template == nullptr || current_instance_line == nullptr)
        return;
    // The symbol is given the line's address, so the line must stay where it is for as long as the
    // symbol is used.
    current_instance_line->uid = current_template->frame.add_symbol(
        full, type_t::create_primitive(INSTANCE_LINE), position, current_instance_line);
}

// Opens a scope holding the line's own parameters so that the argument expressions can refer to
// them. instance_name_end takes this frame back off the stack.
void DocumentBuilder::instance_name_begin(const char*)
{
    frame_t frame = frame_t::create_sub(frame_stack.back());
    frame.add_all(parameter_frame);
    push_frame(frame);
    parameter_frame = frame_t::create();
}

// Removes exactly the given number of argument expressions on every path, including the failing
// ones, so that the stack is level for the next call.
void DocumentBuilder::instance_name_end(const char* name, uint32_t arguments)
{
    frame_t params = frame_stack.back();
    pop_frame();
    symbol_t s;
    if (!resolve(name, s) || s.get_type().get_kind() != INSTANCE) {
        pop_expressions(static_cast<int32_t>(arguments));
        return;
    }
    const size_t k = s.get_type().size();
    if (arguments != k) {
        handle_error(TypeException(arguments < k ? "$Too_few_arguments" : "$Too_many_arguments"));
        pop_expressions(static_cast<int32_t>(arguments));
        return;
    }
    std::vector<expression_t> args = take_expressions(arguments);
    // Rebuilds the written form from the parsed arguments: name A with arguments x and 3 gives
    // "A(x,3)". instance_name then cuts it at the parenthesis to check the template again.
    std::string display = std::string(name) + "(";
    for (size_t i = 0; i < args.size(); ++i)
        display += (i ? "," : "") + args[i].str();
    display += ")";
    instance_name(display.c_str(), true);
    const auto* base = static_cast<const instance_t*>(s.get_data_const());
    if (current_instance_line == nullptr || base == nullptr)
        return;
    current_instance_line->init_from_base(*base, params, args);
    for (size_t i = 0; i < args.size() && i < base->parameters.get_size(); ++i)
        if (base->restricted.count(base->parameters[static_cast<uint32_t>(i)]) != 0)
            collect_transitive_dependencies(current_instance_line->restricted, args[i]);
}

bool DocumentBuilder::resolve_instance_line(const std::string& name, symbol_t& out)
{
    return resolve(name, out) && out.get_type().get_kind() == INSTANCE_LINE;
}

// current_message is cleared first so that, if either end is unknown, the label call that follows
// pops its expression without attaching it to the previous message.
void DocumentBuilder::proc_message(const char* source, const char* destination, int32_t location, bool in_prechart)
{
    symbol_t from, to;
    current_message = nullptr;
    if (!resolve_instance_line(source, from)) {
        handle_error(TypeException("$No_such_instance_line_(source)"));
        return;
    }
    if (!resolve_instance_line(destination, to)) {
        handle_error(TypeException("$No_such_instance_line_(destination)"));
        return;
    }
    current_message = &current_template->add_message(from, to, location, in_prechart);
}

void DocumentBuilder::proc_message(int32_t kind)
{
    expression_t e = pop_expression();
    if (current_message != nullptr)
        current_message->label = expression_t::create_sync(e, static_cast<synchronisation_t>(kind), position);
}

void DocumentBuilder::proc_condition(const std::vector<std::string>& anchors, int32_t location, bool in_prechart,
                                     bool hot)
{
    current_condition = nullptr;
    std::vector<symbol_t> lines;
    bool failed = false;
    // The loop goes on after a bad anchor so that each unknown one is reported. The condition is
    // created only if all of them resolved; otherwise current_condition stays null and the later
    // label is discarded.
    for (const auto& a : anchors) {
        symbol_t s;
        if (resolve_instance_line(a, s)) {
            lines.push_back(s);
        } else {
            handle_error(TypeException("$No_such_instance_line_(anchor)"));
            failed = true;
        }
    }
    // Conditions in the prechart are stored as cold; asking for a hot one gives a warning, not an
    // error.
    if (hot && in_prechart) {
        handle_warning(TypeException("$In_the_prechart_all_conditions_are_cold"));
        hot = false;
    }
    if (failed)
        return;
    current_condition = &current_template->add_condition(lines, location, in_prechart, hot);
    current_condition->label = make_constant(1);
}

void DocumentBuilder::proc_condition()
{
    expression_t e = pop_expression();
    if (current_condition != nullptr)
        current_condition->label = e;
}

// Works like proc_condition with a single anchor: the update starts with the constant 1 as its
// label, which the overload without arguments replaces.
void DocumentBuilder::proc_LSC_update(const char* anchor, int32_t location, bool in_prechart)
{
    current_update = nullptr;
    symbol_t s;
    if (!resolve_instance_line(anchor, s)) {
        handle_error(TypeException("$No_such_instance_line_(anchor)"));
        return;
    }
    current_update = &current_template->add_update(s, location, in_prechart);
    current_update->label = make_constant(1);
}

void DocumentBuilder::proc_LSC_update()
{
    expression_t e = pop_expression();
    if (current_update != nullptr)
        current_update->label = e;
}

// ---------------------------------------------------------------------------
// Gantt charts and progress measures

void DocumentBuilder::gantt_decl_begin(const char* name)
{
    // The chart is kept aside until gantt_decl_end, so the declarations receive it complete. The
    // frame pushed here collects the chart's selects and encloses the frame of each entry.
    current_gantt = std::make_unique<gantt_t>();
    current_gantt->name = name;
    current_gantt->parameters = frame_t::create();
    push_frame(frame_t::create_sub(frame_stack.back()));
}

void DocumentBuilder::gantt_decl_select(const char* name)
{
    declare_select(name, frame_stack.back());
}

void DocumentBuilder::gantt_entry_begin()
{
    push_frame(frame_t::create_sub(frame_stack.back()));
}

void DocumentBuilder::gantt_entry_select(const char* name)
{
    declare_select(name, frame_stack.back());
}

void DocumentBuilder::gantt_entry_end()
{
    gantt_entry_t entry;
    // The frame must be read before pop_frame below. The value lies above the condition on the
    // stack, so it is popped first.
    entry.parameters = frame_stack.back();
    entry.value = pop_expression();
    entry.condition = pop_expression();
    pop_frame();
    if (current_gantt)
        current_gantt->entries.push_back(std::move(entry));
}

// Pops the frame before testing current_gantt, so the stack is restored in either case. The
// selects gathered in that frame become the chart's parameters.
void DocumentBuilder::gantt_decl_end()
{
    frame_t frame = frame_stack.back();
    pop_frame();
    if (!current_gantt)
        return;
    current_gantt->parameters = frame;
    current_declarations().add_gantt(std::move(*current_gantt));
    current_gantt.reset();
}

void DocumentBuilder::decl_progress(bool has_guard)
{
    // The measure was pushed after the optional guard and therefore comes off first.
    expression_t measure = pop_expression();
    expression_t guard = has_guard ? pop_expression() : expression_t();
    current_declarations().add_progress(guard, measure);
}

// ---------------------------------------------------------------------------
// Instantiation and the system line

namespace {

bool is_template_kind(const type_t& t)
{
    return t.get_kind() == INSTANCE || t.get_kind() == LSC_INSTANCE;
}

} // namespace

// Reports a duplicate name or an unknown template but pushes the parameter frame all the same,
// since instantiation_end always pops one. The new instance's parameters are in that frame so its
// arguments can mention them.
void DocumentBuilder::instantiation_begin(const char* name, uint32_t, const char* template_name)
{
    if (frame_stack.back().get_index_of(name))
        handle_error(duplicate_definition_error(name));
    symbol_t t;
    if (!resolve(template_name, t) || !is_template_kind(t.get_type()))
        handle_error(TypeException("$Not_a_template"));
    frame_t frame = frame_t::create_sub(frame_stack.back());
    frame.add_all(parameter_frame);
    push_frame(frame);
    parameter_frame = frame_t::create();
}

void DocumentBuilder::instantiation_end(const char* name, uint32_t, const char* template_name, uint32_t arguments)
{
    frame_t params = frame_stack.back();
    pop_frame();
    symbol_t t;
    // The same lookup failed in instantiation_begin and was reported there, so here the arguments
    // are just dropped.
    if (!resolve(template_name, t) || !is_template_kind(t.get_type())) {
        pop_expressions(static_cast<int32_t>(arguments));
        return;
    }
    const size_t k = t.get_type().size();
    // The count must match exactly. With 3 expected and 2 given, the error is "$Too_few_arguments"
    // and the 2 given expressions are popped.
    if (arguments != k) {
        handle_error(TypeException(arguments < k ? "$Too_few_arguments" : "$Too_many_arguments"));
        pop_expressions(static_cast<int32_t>(arguments));
        return;
    }
    std::vector<expression_t> args = take_expressions(arguments);
    const auto* base = static_cast<const instance_t*>(t.get_data_const());
    if (base == nullptr)
        return;
    instance_t& instance = t.get_type().get_kind() == INSTANCE
                               ? document.add_instance(name, *base, params, args, position)
                               : document.add_lsc_instance(name, *base, params, args, position);
    // Carries restrictions over from the base: where its parameter i is in restricted, argument i
    // is passed on together with the new instance's restricted set, so instances built on this one
    // see them too.
    for (size_t i = 0; i < args.size() && i < base->parameters.get_size(); ++i)
        if (base->restricted.count(base->parameters[static_cast<uint32_t>(i)]) != 0)
            collect_transitive_dependencies(instance.restricted, args[i]);
}

// Throws on a bad name instead of calling handle_error, so nothing is added to the document in
// that case. Unlike instantiation, it accepts INSTANCE but not LSC_INSTANCE. The process takes the
// priority level in force at this moment.
void DocumentBuilder::process(const char* name)
{
    symbol_t s;
    if (!resolve(name, s))
        throw no_such_process_error(name);
    if (s.get_type().get_kind() != INSTANCE)
        throw not_a_template_error(name);
    const auto* instance = static_cast<const instance_t*>(s.get_data_const());
    document.add_process(*instance, position);
    proc_priority(name);
}

void DocumentBuilder::process_list_end() {}

void DocumentBuilder::model_end() {}

// Affects processes named after this call. Two names with no call in between share a level; one
// call between them puts the second a level higher.
void DocumentBuilder::proc_priority_inc()
{
    ++priority_level;
}

void DocumentBuilder::proc_priority(const std::string& name)
{
    symbol_t s;
    if (resolve(name, s))
        document.set_proc_priority(name, priority_level);
    else
        handle_error(no_such_process_error(name));
}

void DocumentBuilder::chan_priority_begin()
{
    document.begin_chan_priority(pop_expression());
}

void DocumentBuilder::chan_priority_add(char separator)
{
    document.add_chan_priority(separator, pop_expression());
}

// Pushes an empty expression to stand for the default entry, so that chan_priority_begin or
// chan_priority_add can pop it like any other channel.
void DocumentBuilder::chan_priority_default()
{
    expression_stack.emplace_back();
}

void DocumentBuilder::before_update()
{
    document.set_before_update(pop_expression());
}

void DocumentBuilder::after_update()
{
    document.set_after_update(pop_expression());
}

// Declares the name and parameters; the body may follow in proc_begin. An unsuitable parameter is
// reported, yet the template is still added.
void DocumentBuilder::decl_dynamic_template(const std::string& name)
{
    current_template = nullptr;
    if (frame_stack.back().get_index_of(name))
        handle_error(duplicate_definition_error(name));
    for (const symbol_t& p : parameter_frame) {
        const type_t t = p.get_type();
        const bool broadcast_ref = t.get_kind() == REF && t.is(BROADCAST) && t.is(CHANNEL);
        if (!(t.is(INT) || t.is(BOOL) || broadcast_ref))
            handle_error(TypeException(
                "Dynamic template parameters can either be boolean or integer and cannot be references"));
    }
    document.add_dynamic_template(name, parameter_frame, position);
    parameter_frame = frame_t::create();
}

void DocumentBuilder::property()
{
    query_t query;
    // The query keeps the expression as text, not as a tree. With nothing on the stack, a query
    // without a formula is still added.
    if (!expression_stack.empty())
        query.formula = pop_expression().str();
    document.add_query(std::move(query));
}

// ---------------------------------------------------------------------------
// Model options and stored queries

void DocumentBuilder::model_option(const char* key, const char* value)
{
    if (key == nullptr) {
        handle_error(TypeException("options tag found without attribute 'key'"));
        return;
    }
    // A missing value is stored as an empty string, because a std::string must not be built from a
    // null pointer.
    document.get_options().push_back(option_t{key, value != nullptr ? value : ""});
}

// Starts a query that the following calls fill in and query_end moves into the document. Those
// calls skip storing when no query is open.
void DocumentBuilder::query_begin()
{
    current_query = std::make_unique<query_t>();
}

void DocumentBuilder::query_formula(const char* formula, const char* path)
{
    if (!current_query)
        return;
    if (formula != nullptr)
        current_query->formula = formula;
    if (path != nullptr)
        current_query->location = path;
}

void DocumentBuilder::query_comment(const char* comment)
{
    if (current_query && comment != nullptr)
        current_query->comment = comment;
}

void DocumentBuilder::query_options(const char* key, const char* value)
{
    if (key == nullptr) {
        handle_error(TypeException("options tag found without attribute 'key'"));
        return;
    }
    if (current_query)
        current_query->options.push_back(option_t{key, value != nullptr ? value : ""});
}

void DocumentBuilder::expectation_begin()
{
    current_expectation = std::make_unique<expectation_t>();
}

namespace {

// Matches the exact, case-sensitive word. Anything else, null included, gives 3.
int32_t value_kind_code(const char* type)
{
    const std::string t = type != nullptr ? type : "";
    if (t == "symbolic")
        return 0;
    if (t == "probability")
        return 1;
    if (t == "value")
        return 2;
    return 3;
}

// Same scheme as value_kind_code, with 4 for null or an unlisted word; "Success" with a capital
// gives 4, not 0.
int32_t outcome_code(const char* outcome)
{
    const std::string o = outcome != nullptr ? outcome : "";
    if (o == "success")
        return 0;
    if (o == "failure")
        return 1;
    if (o == "maybe_true")
        return 2;
    if (o == "maybe_false")
        return 3;
    return 4;
}

} // namespace

void DocumentBuilder::expectation_value(const char* outcome, const char* type, const char* value)
{
    if (!current_expectation)
        return;
    current_expectation->value_type = value_kind_code(type);
    current_expectation->status = outcome_code(outcome);
    current_expectation->value = value != nullptr ? value : "";
}

// Type and value are required and are checked even when no expectation is open. The unit is
// optional and stays nullopt when absent, which keeps it distinct from an empty unit.
void DocumentBuilder::expect_resource(const char* type, const char* value, const char* unit)
{
    if (type == nullptr) {
        handle_error(TypeException("missing name of resource in expectation"));
        return;
    }
    if (value == nullptr) {
        handle_error(TypeException("missing value of resource in expectation"));
        return;
    }
    if (!current_expectation)
        return;
    resource_t r{type, value, std::nullopt};
    if (unit != nullptr)
        r.unit = unit;
    current_expectation->resources.push_back(std::move(r));
}

// Copies the expectation into the open query, so it must come before query_end. Without an open
// query the expectation is discarded.
void DocumentBuilder::expectation_end()
{
    if (current_query && current_expectation)
        current_query->expectation = *current_expectation;
    current_expectation.reset();
}

void DocumentBuilder::query_results_begin() {}

void DocumentBuilder::query_results_end() {}

void DocumentBuilder::query_end()
{
    if (current_query)
        document.add_query(std::move(*current_query));
    current_query.reset();
}

} // namespace VRIX
