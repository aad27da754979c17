/*
 * Builds the small expressions, names and lookups from which the observer composition is put
 * together. An update or guard grows step by step: a name is resolved to its symbol, wrapped in an
 * assignment, equality or literal, and joined on by appendUpdate or conjoin, which drop a neutral
 * left side. Location numbers are positions in the current template's location list, and the
 * numbers recorded for lmin and lmax later turn a number back into its name. Variables and
 * locations must be declared before a helper refers to them by name.
 */
#include "checkers/observer/translator.h"

#include <sstream>
#include <stdexcept>
#include <variant>

namespace observer {

using VRIX::expression_t;
using VRIX::symbol_t;
using VRIX::type_t;

namespace {

/// A constant node whose integer value is v.
bool isConstantWith(const expression_t& e, int32_t v)
{
    // Kind and stored type are tested before the value is read, since a constant may hold
    // something other than an int32_t.
    return !e.empty() && e.get_kind() == VRIX::CONSTANT && std::holds_alternative<int32_t>(e.get_raw_value()) &&
           e.get_int_value() == v;
}

} // namespace

std::string formatNumbered(const std::string& text, int32_t number)
{
    std::ostringstream os;
    os << text << number;
    return os.str();
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    // The length test keeps the unsigned subtraction from wrapping when the text is shorter. For
    // a_o and _o the comparison starts at 3 - 2 = 1.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool containsChannel(const std::vector<expression_t>& syncs, const expression_t& sync)
{
    // Channels are compared by printed text and the direction is ignored: c! matches c?, while
    // c[1] and c[i] differ.
    const std::string text = sync.sub(0).str();
    for (const auto& s : syncs)
        if (s.sub(0).str() == text)
            return true;
    return false;
}

Translator::Translator(VRIX::Document& document, ModelFacts& facts, VRIX::instance_t& chartInstance) :
    VRIX::DocumentBuilder(document, {}), facts(&facts), chartInstance(&chartInstance)
{
}

Translator::~Translator() = default;

symbol_t Translator::resolveOrThrow(const std::string& name) const
{
    symbol_t s;
    if (!resolve(name, s))
        throw std::logic_error("Unresolved symbol");
    return s;
}

expression_t Translator::intConstant(int32_t value) const
{
    expression_t c = make_constant(value);
    c.set_type(type_t::create_primitive(VRIX::INT));
    return c;
}

// ---------------------------------------------------------------------------
// Expressions

expression_t Translator::makeAssignment(const std::string& name, int32_t value)
{
    const symbol_t s = resolveOrThrow(name);
    const expression_t id = expression_t::create_identifier(s);
    return expression_t::create_binary(VRIX::ASSIGN, id, intConstant(value), position, id.get_type());
}

expression_t Translator::addAssignment(const expression_t& update, const std::string& name, int32_t value)
{
    return appendUpdate(update, makeAssignment(name, value));
}

expression_t Translator::makeEquality(const std::string& name, int32_t value)
{
    const symbol_t s = resolveOrThrow(name);
    return expression_t::create_binary(VRIX::EQ, expression_t::create_identifier(s), intConstant(value));
}

expression_t Translator::addEquality(const expression_t& guard, const std::string& name, int32_t value)
{
    return conjoin(guard, makeEquality(name, value));
}

expression_t Translator::makeBoolAssignment(const std::string& name, bool value)
{
    const symbol_t s = resolveOrThrow(name);
    const expression_t id = expression_t::create_identifier(s);
    expression_t c = make_constant(value ? 1 : 0);
    c.set_type(type_t::create_primitive(VRIX::BOOL));
    return expression_t::create_binary(VRIX::ASSIGN, id, c, position, id.get_type());
}

expression_t Translator::addBoolAssignment(const expression_t& update, const std::string& name, bool value)
{
    return appendUpdate(update, makeBoolAssignment(name, value));
}

expression_t Translator::appendUpdate(const expression_t& update, const expression_t& expression)
{
    // A constant update has no effect and is replaced: 1 followed by src = 2 gives src = 2, and
    // adding dst = 0 to that gives src = 2, dst = 0.
    if (update.empty() || update.get_kind() == VRIX::CONSTANT)
        return expression;
    return expression_t::create_binary(VRIX::COMMA, update, expression, position, expression.get_type());
}

expression_t Translator::conjoin(const expression_t& guard, const expression_t& expression)
{
    // The constant 1 is true and adds nothing to a conjunction; other constants, such as 0, stay
    // as the left operand.
    if (guard.empty() || isConstantWith(guard, 1))
        return expression;
    return expression_t::create_binary(VRIX::AND, guard, expression);
}

expression_t Translator::makeLiteral(const std::string& name, bool positive)
{
    const expression_t id = expression_t::create_identifier(resolveOrThrow(name));
    return positive ? id : expression_t::create_unary(VRIX::NOT, id);
}

expression_t Translator::addLiteral(const expression_t& guard, const std::string& name, bool positive)
{
    return conjoin(guard, makeLiteral(name, positive));
}

expression_t Translator::resetEndpoints()
{
    // appendUpdate drops this constant 1, so the result starts with the source assignment. The
    // value 0 matches no process, as process numbers start at 1.
    expression_t update = make_constant(1);
    update = addAssignment(update, sourceName, 0);
    return addAssignment(update, targetName, 0);
}

// ---------------------------------------------------------------------------
// Observer location names

std::string Translator::nameNewLocation(bool isMin, bool isMax, int32_t& number)
{
    // The number is the count of locations so far, so the name has to be asked for before the
    // location is added: with three locations the next is 3. When both flags are set isMax wins
    // and lminLocation keeps its value.
    number = current_template != nullptr ? static_cast<int32_t>(current_template->locations.size()) : 0;
    if (isMax) {
        lmaxLocation = number;
        return "lmax";
    }
    if (isMin) {
        lminLocation = number;
        return "lmin";
    }
    return formatNumbered("id", number);
}

std::string Translator::locationName(int32_t number) const
{
    // Tested first, so without a prechart location 0 is lmin whatever lminLocation holds. Numbers
    // not yet recorded are -1 and match no position in the list.
    if (number == 0)
        return initialLocationName();
    if (number == lminLocation)
        return "lmin";
    if (number == lmaxLocation)
        return "lmax";
    if (number == errLocation)
        return "Err";
    return formatNumbered("id", number);
}

std::string Translator::initialLocationName() const { return chartTemplate().has_prechart ? "lpmin" : "lmin"; }

void Translator::commitStepLocation(const VRIX::chart_step_t& step, int32_t location,
                                    const std::vector<VRIX::chart_step_t>& steps)
{
    // Steps are compared by nr, so a copy of the first step counts as well; the empty test has to
    // come before front().
    if (step.message == nullptr && !steps.empty() && step.nr == steps.front().nr)
        proc_location_commit(locationName(location).c_str());
}

// ---------------------------------------------------------------------------
// Lookups

bool Translator::hasEdge(const std::string& source, const std::string& target, const expression_t& sync)
{
    // Both names are resolved before the template is checked, so an unknown name raises even with
    // no template open.
    const symbol_t from = resolveOrThrow(source);
    const symbol_t to = resolveOrThrow(target);
    if (current_template == nullptr)
        return false;
    for (const auto& edge : current_template->edges) {
        if (sync.empty()) {
            if (edge.source_location != nullptr && edge.target_location != nullptr &&
                edge.source_location->uid == from && edge.target_location->uid == to)
                return true;
        } else if (matchesEdge(edge, from, to, sync)) {
            return true;
        }
    }
    return false;
}

bool Translator::matchesEdge(const VRIX::edge_t& edge, const symbol_t& source, const symbol_t& target,
                             const expression_t& sync)
{
    if (edge.source_location == nullptr || edge.target_location == nullptr)
        return false;
    if (edge.source_location->uid != source || edge.target_location->uid != target)
        return false;
    // Past this test both synchronisations are present or both are absent, so equal is called on
    // two non-empty expressions.
    if (edge.sync.empty() != sync.empty())
        return false;
    if (!sync.empty() && !edge.sync.equal(sync))
        return false;
    // An empty guard does not count as the constant 1 here.
    return isConstantWith(edge.guard, 1);
}

bool Translator::isSharedTemplate(const VRIX::template_t& templ) const
{
    // Templates are told apart by address, so a copy made by copyTemplate is counted separately
    // from its source. The scan stops at the second match.
    int count = 0;
    for (const auto& p : document.processes)
        if (p.templ == &templ && ++count >= 2)
            return true;
    return false;
}

} // namespace observer
