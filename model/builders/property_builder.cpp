/*
 * Turns parsed queries into property records, each with the numeric kind code the engine
 * dispatches on. The parser service drives the builder: begin_parse resets what an earlier query
 * left behind, the expression callbacks leave the formula on the stack, and property() pops it,
 * checks it against the document, appends a record and has it classified. last_query_recorded
 * tells later steps whether that record exists. MurnPropertyBuilder adds strategies: subjection
 * and imitation must come before the property() they apply to, strategy_declaration after it, and
 * all three work on strategy_table, whose pointers lead into properties.
 */
#include "model/builders/property_builder.h"

#include <stdexcept>

namespace VRIX {

namespace {

// The first test is a range over the kind enumeration, so a kind inserted between SMC_UNARY and
// SIMULATE_REACH becomes statistical without any change here.
bool statistical_kind(int32_t k)
{
    return (k >= SMC_UNARY && k <= SIMULATE_REACH) || k == MIN_EXP || k == MAX_EXP || k == MITL_FORMULA;
}

} // namespace

PropertyBuilder::PropertyBuilder(Document& document, property_services_t services)
    : StatementBuilder(document, {}), services(std::move(services))
{}

PropertyBuilder::~PropertyBuilder() = default;

variable_t* PropertyBuilder::addVariable(type_t, const std::string&, expression_t, position_t)
{
    throw NotSupportedException("addVariable is not supported");
}

bool PropertyBuilder::addFunction(type_t, const std::string&, position_t)
{
    throw NotSupportedException("addFunction is not supported");
}

void PropertyBuilder::handle_expect(const char* text)
{
    if (text == nullptr || *text == '\0' || properties.empty())
        return;
    parse_expectation(std::string(text), properties.back());
}

// The checker is optional. It can stop a query in two ways: by throwing, or by leaving an error on
// the document, which property() tests right after this call.
void PropertyBuilder::check_formula(const expression_t& formula)
{
    if (services.check_property)
        services.check_property(formula);
}

// A null formula stands for the top of the expression stack, so the question can be asked before
// property() pops the formula. An empty stack or an empty expression counts as not statistical.
bool PropertyBuilder::is_statistical(const expression_t* formula) const
{
    if (formula == nullptr) {
        if (expression_stack.empty())
            return false;
        formula = &expression_stack.back();
    }
    return !formula->empty() && statistical_kind(formula->get_kind());
}

void PropertyBuilder::property()
{
    // Cleared before anything can fail, so that every early return or throw up to the append
    // counts as "nothing recorded".
    last_query_recorded = false;
    expression_t formula = pop_expression();
    check_formula(formula);
    // Any error on the document stops the query here, including one that was there before this
    // query was read.
    if (!document.errors.empty())
        return;
    const kind_t k = formula.get_kind();
    if (document.has_priorities || document.has_clock_guard_on_broadcast_receive) {
        if (k == SCENARIO || k == OBSERVER_MIN_MAX)
            throw TypeException(
                "$Cannot_handle_this_formula_for_models_with_priorities_or_guarded_broadcast_receivers");
        if (formula.contains_deadlock())
            throw TypeException(
                "$Cannot_handle_deadlock_predicate_for_models_with_priorities_or_guarded_broadcast_receivers");
    }
    // k is the outermost kind, so a deadlock predicate is accepted only in a formula whose root is
    // EF or AG.
    if (formula.contains_deadlock() && k != EF && k != AG)
        throw TypeException("$Cannot_handle_this_deadlock_predicate");
    if (!document.dynamic_templates.empty() && !statistical_kind(k))
        throw TypeException("Dynamic templates are only supported for SMC queries");

    property_t& p = properties.emplace_back();
    p.line = static_cast<int32_t>(document.find_position(position.start).line);
    p.number = static_cast<int32_t>(properties.size() - 1);
    p.formula = formula;
    // Set before classification: when classify_property throws, the record is already in
    // properties and counts as recorded.
    last_query_recorded = true;
    expression_t copy = formula;
    classify_property(copy);
}

void PropertyBuilder::classify_property(expression_t& formula)
{
    property_t& p = properties.back();
    const int32_t k = formula.get_kind();
    int32_t code = -1;
    switch (k) {
    case EF: code = 1; break;
    case EG: code = 2; break;
    case AF: code = 3; break;
    case AG: code = 0; break;
    case LEADS_TO: code = 4; break;
    case SUP_VAR: code = 40; break;
    case INF_VAR: code = 41; break;
    case BOUNDS_VAR: code = 42; break;
    case SCENARIO:
    case OBSERVER_MIN_MAX: code = 44; break;
    case MITL_FORMULA: code = 13; break;
    case ACONTROL: code = 45; break;
    default:
        // Codes in this range follow the enumeration by offset: PROBA_MIN_BOX gives 5, the kind
        // after it 6, and so on. Reordering those kinds would change the codes.
        if (k >= PROBA_MIN_BOX && k <= SIMULATE_REACH)
            code = 5 + (k - PROBA_MIN_BOX);
    }
    if (code < 0)
        throw TypeException("$Invalid_property_type");
    p.kind = code;
    if (code >= 5 && code <= 12) {
        if (document.has_priorities)
            throw TypeException("Priorities are not supported");
        if (document.has_non_broadcast_channel)
            throw TypeException("All channels must be broadcast");
        // Leaves before the symbolic checks below, so codes 5 to 12 are not refused for using
        // doubles or hybrid clocks.
        return;
    }
    if (document.sync_kind == SYNC_CSP && document.has_priorities)
        throw TypeException("CSP synchronization is not implemented with priorities.");
    const bool symbolic = code <= 4 || (code >= 40 && code <= 42) || code == 44;
    if (symbolic && (formula.uses_hybrid_clock() || formula.uses_double()))
        throw TypeException("Symbolic verification and synthesis exclude usage of doubles and hybrid clocks in "
                            "properties.");
}

// Only validates the name: it must resolve from the current frame and have an LSC instance type.
// Neither the stacks nor the properties change.
void PropertyBuilder::scenario(const char* name)
{
    symbol_t s;
    if (!resolve(name, s))
        throw std::runtime_error(std::string("$No_such_scenario: ") + name);
    if (s.get_type().get_kind() != LSC_INSTANCE)
        throw std::runtime_error("$Not_a_LSC_template: " + s.get_name());
}

void PropertyBuilder::begin_parse()
{
    expression_stack.clear();
    type_stack.clear();
    // The bottom frame is the document's global one and must stay, or no global name would
    // resolve. Anything above it was left by a query that stopped halfway, for example inside a
    // quantifier.
    while (frame_stack.size() > 1)
        frame_stack.pop_back();
    dynamic_frames.clear();
    last_query_recorded = false;
}

void PropertyBuilder::parse(const char* text)
{
    begin_parse();
    if (services.parse_buffer)
        services.parse_buffer(text, *this, "");
}

void PropertyBuilder::parse_with_options(const char* text, const std::string& path,
                                         const std::vector<std::pair<std::string, std::string>>& options)
{
    begin_parse();
    // The count before parsing shows whether this text added a property. Without the comparison, a
    // query that recorded nothing would overwrite the options of an earlier one. If the text adds
    // several, the last one gets the options.
    const size_t before = properties.size();
    if (services.parse_buffer)
        services.parse_buffer(text, *this, path);
    if (properties.size() > before)
        properties.back().options = options;
}

void PropertyBuilder::clear()
{
    properties.clear();
}

// Unlike parse, which appends to the properties already held, this starts from an empty list. The
// result is that of the parser service, or -1 when none is installed.
int PropertyBuilder::parse_file(FILE* file)
{
    clear();
    begin_parse();
    return services.parse_file ? services.parse_file(file, *this) : -1;
}

// ---------------------------------------------------------------------------

MurnPropertyBuilder::MurnPropertyBuilder(Document& document, property_services_t services)
    : PropertyBuilder(document, std::move(services))
{}

void MurnPropertyBuilder::expr_optimize() {}

void MurnPropertyBuilder::clear_pending()
{
    pending_subjections.clear();
    pending_imitation = nullptr;
}

void MurnPropertyBuilder::begin_parse()
{
    PropertyBuilder::begin_parse();
    clear_pending();
}

void MurnPropertyBuilder::clear()
{
    PropertyBuilder::clear();
    // The table points at the records just removed, so it has to be emptied together with them.
    strategy_table.clear();
    clear_pending();
}

void MurnPropertyBuilder::property()
{
    // Annotations of a query that records nothing must not reach the next one.
    try {
        PropertyBuilder::property();
    } catch (...) {
        // Once a record exists, classify_property has already moved the annotations onto it and
        // cleared them, so only the unrecorded case needs clearing here.
        if (!last_query_recorded)
            clear_pending();
        throw;
    }
    if (!last_query_recorded)
        clear_pending();
}

void MurnPropertyBuilder::strategy_declaration(const char* name)
{
    auto it = strategy_table.find(name);
    if (it != strategy_table.end()) {
        // The old entry goes even if the new query was not recorded. The name is then undeclared,
        // and a later subjection or imitation that uses it reports an error instead of silently
        // taking the former strategy.
        strategy_table.erase(it);
        handle_warning(duplicate_definition_error(name));
    }
    if (!last_query_recorded || properties.empty())
        return;
    strategy_table[name] = &properties.back();
    properties.back().name = name;
}

void MurnPropertyBuilder::subjection(const char* name)
{
    auto it = strategy_table.find(name);
    if (it == strategy_table.end()) {
        // The error is recorded rather than thrown, so reading goes on; property() then finds the
        // document in error and records nothing.
        handle_error(strategy_not_declared_error(name));
        return;
    }
    pending_subjections.push_back(it->second);
}

void MurnPropertyBuilder::imitation(const char* name)
{
    auto it = strategy_table.find(name);
    if (it == strategy_table.end()) {
        handle_error(strategy_not_declared_error(name));
        return;
    }
    // A second imitation replaces the first, whereas subjections accumulate.
    pending_imitation = it->second;
}

void MurnPropertyBuilder::classify_property(expression_t& formula)
{
    property_t& p = properties.back();
    // Done before anything below can throw, so a formula that is refused cannot pass its
    // annotations on to the next query.
    p.subjections = pending_subjections;
    p.imitation = pending_imitation;
    clear_pending();

    const kind_t k = formula.get_kind();
    // Looks up the code for a path kind; -1 means the path is not allowed under this operator and
    // leads to the `invalid` error after the switch.
    const auto by_path = [](kind_t path, std::initializer_list<std::pair<kind_t, int32_t>> table) {
        for (const auto& [kind, code] : table)
            if (kind == path)
                return code;
        return -1;
    };
    int32_t code = -1;
    const char* invalid = "$Invalid_control_synthesis_property_type";
    switch (k) {
    case CONTROL: {
        p.strategy_type = 1;
        expression_t body = formula.sub(0);
        // A[] p keeps its AG node and gets 16. A[] (p && A<> q) is rebuilt as A_BUCHI(p, q) and
        // gets 19; only the right operand of the conjunction is tested for AF.
        if (body.get_kind() == AG) {
            const expression_t q = body.sub(0);
            if (q.get_kind() == AF) {
                // A[] A<> q: the Büchi game of q alone.
                body = q;
                code = 18;
            } else if (q.get_kind() == AND && q.sub(1).get_kind() == AF) {
                body = expression_t::create_binary(A_BUCHI, q.sub(0), q.sub(1).sub(0), q.get_position(),
                                                   q.get_type());
                code = 19;
            } else {
                code = 16;
            }
        } else {
            code = by_path(body.get_kind(), {{AF, 14}, {A_UNTIL, 15}, {A_WEAK_UNTIL, 17}});
        }
        if (code >= 0) {
            // The record keeps the path formula without its CONTROL wrapper, and the caller's
            // expression is changed to match.
            p.formula = body;
            formula = body;
        }
        break;
    }
    case PO_CONTROL:
        // The path is the second operand here, and the formula is stored whole, so the first
        // operand stays available. strategy_type keeps its default 0.
        code = by_path(formula.sub(1).get_kind(), {{AF, 30}, {A_UNTIL, 31}, {AG, 32}, {A_WEAK_UNTIL, 33}});
        break;
    case EF_CONTROL:
        p.strategy_type = 1;
        code = by_path(formula.sub(0).get_kind(), {{AF, 20}, {A_UNTIL, 21}, {AG, 22}, {A_WEAK_UNTIL, 23}});
        if (code >= 0) {
            p.formula = formula.sub(0);
            formula = p.formula;
        }
        break;
    case CONTROL_TOPT:
        p.strategy_type = 1;
        invalid = "$Invalid_type_of_time_optimal_control_synthesis_property";
        // The path is the third operand. The formula is not unwrapped, since that would lose the
        // first two; CONTROL_TOPT_DEF1 likewise keeps its first, while CONTROL_TOPT_DEF2 has its
        // path at operand 0 and is unwrapped.
        code = by_path(formula.sub(2).get_kind(), {{AF, 24}, {A_UNTIL, 25}});
        break;
    case CONTROL_TOPT_DEF1:
        p.strategy_type = 1;
        invalid = "$Invalid_type_of_time_optimal_control_synthesis_property";
        code = by_path(formula.sub(1).get_kind(), {{AF, 26}, {A_UNTIL, 27}});
        break;
    case CONTROL_TOPT_DEF2:
        p.strategy_type = 1;
        invalid = "$Invalid_type_of_time_optimal_control_synthesis_property";
        code = by_path(formula.sub(0).get_kind(), {{AF, 28}, {A_UNTIL, 29}});
        if (code >= 0) {
            p.formula = formula.sub(0);
            formula = p.formula;
        }
        break;
    case MIN_EXP: p.strategy_type = 2; code = 36; break;
    case MAX_EXP: p.strategy_type = 2; code = 37; break;
    case SAVE_STRAT: code = 39; break;
    case LOAD_STRAT: p.strategy_type = 2; code = 38; break;
    default: {
        // The remaining kinds take their code and checks from the base class. The return skips the
        // code below, which would otherwise see code still at -1 and throw.
        expression_t copy = formula;
        PropertyBuilder::classify_property(copy);
        return;
    }
    }
    if (code < 0)
        throw TypeException(invalid);
    p.kind = code;
    if (k == PO_CONTROL && document.has_strict_lower_bound_on_controllable_edges)
        throw TypeException("$(PO)MURN_properties_cannot_be_checked_for_systems_with_strict_lower_bounds_in_guards");
    // The range relies on the enumeration keeping the control kinds together from CONTROL to
    // CONTROL_TOPT_DEF2.
    if (((k >= CONTROL && k <= CONTROL_TOPT_DEF2) || k == SAVE_STRAT || k == LOAD_STRAT) &&
        document.has_strict_invariants)
        throw TypeException("$MURN_properties_cannot_be_checked_for_systems_with_strict_invariants");
    // These two kinds get their codes here and never reach the base class, so its broadcast rule
    // is repeated for them.
    if ((k == MIN_EXP || k == MAX_EXP) && document.has_non_broadcast_channel)
        throw TypeException("All channels must be broadcast");
}

} // namespace VRIX
