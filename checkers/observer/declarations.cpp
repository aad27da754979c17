// The observer's declarations and the instrumentation of the model:
// unique variable names, channel copies, parameter substitution, commit
// guards, the distinct synchronisations and the negation of guards.

#include <stdexcept>

#include "checkers/observer/translator.h"

namespace observer {

using VRIX::expression_t;
using VRIX::symbol_t;
using VRIX::type_t;

namespace {

bool isChannelOrChannelArray(const type_t& t)
{
    if (t.empty())
        return false;
    if (t.is(VRIX::ARRAY))
        return t.strip_array().is(VRIX::CHANNEL);
    return t.is(VRIX::CHANNEL);
}

/// The range node of an index type, looking through prefixes and labels.
type_t rangeNode(type_t t)
{
    // Follows the first child at each level and returns an empty type when it reaches a leaf
    // without meeting a range; declareChannelCopy then keeps a single channel.
    while (!t.empty() && t.get_kind() != VRIX::RANGE) {
        if (t.size() == 0)
            return {};
        t = t[0];
    }
    return t;
}

// An edge that ends in a branchpoint has no location there, which counts as not committed.
bool isCommitted(const VRIX::location_t* location)
{
    return location != nullptr && location->uid.get_type().is(VRIX::COMMITTED);
}

/// The symbol of the channel a synchronisation uses: the identifier, or
/// the array an indexed channel belongs to.
symbol_t channelSymbol(const expression_t& sync) { return sync.sub(0).get_symbol(); }

} // namespace

// ---------------------------------------------------------------------------
// Variables

void Translator::declareIntVariable(std::string& name)
{
    // The name is changed in place, so a caller passing sourceName or targetName itself has that
    // member renamed, and guards built later use the new name. If the model already has src and
    // src_o, src becomes src_o_o. Other names are added as they stand.
    if (name == sourceName || name == targetName) {
        symbol_t s;
        while (resolve(name, s))
            name += "_o";
    }
    // Process numbers are assigned to these variables, so they must fit the signed 16-bit range.
    const type_t type =
        type_t::create_range(type_t::create_primitive(VRIX::INT), make_constant(-32768), make_constant(32767));
    document.add_variable(document.globals, type, name, expression_t(), position);
}

void Translator::declareBoolVariable(std::string& name, bool initial)
{
    if (name == nextCommittedName || name == mayFireName) {
        symbol_t s;
        while (resolve(name, s))
            name += "_o";
    }
    // The constant is built as the number 1 or 0 and then typed as a boolean to match the variable
    // it initialises.
    expression_t init = make_constant(initial ? 1 : 0);
    init.set_type(type_t::create_primitive(VRIX::BOOL));
    document.add_variable(document.globals, type_t::create_primitive(VRIX::BOOL), name, init,
                          VRIX::position_t::unknown());
}

// ---------------------------------------------------------------------------
// Channel copies

bool Translator::isSuffixTaken() const
{
    for (const auto& v : document.globals.variables)
        if (isChannelOrChannelArray(v.uid.get_type()) && endsWith(v.uid.get_name(), channelSuffix))
            return true;
    return false;
}

void Translator::chooseChannelSuffix()
{
    // No global channel of the model may end in the chosen suffix, because addCommitGuards tells
    // the observer's copies from the model's channels by that ending alone.
    int32_t n = 0;
    while (isSuffixTaken())
        channelSuffix = formatNumbered("_o", n++);
}

symbol_t Translator::declareChannelCopy(const expression_t& sync, const std::string& name)
{
    symbol_t s;
    // Edges on the same channel share one copy: the first declares it and the later ones find it
    // here.
    if (resolve(name, s))
        return s;
    type_t type = type_t::create_primitive(VRIX::CHANNEL);
    const expression_t& channel = sync.sub(0);
    // For an indexed channel the copy becomes an array over the same index range, so a channel
    // array indexed 0 to 3 gets a copy indexed 0 to 3. The elements are plain channels, whatever
    // prefixes the original carries.
    if (VRIX::stored_subs(channel).size() > 0 && !channel.sub(0).empty() && channel.sub(0).get_type().is(VRIX::ARRAY)) {
        const type_t range = rangeNode(channel.sub(0).get_type().get_array_size());
        if (!range.empty()) {
            const auto [lower, upper] = range.get_range();
            type = type_t::create_array(type, type_t::create_range(range[0], lower, upper));
        }
    }
    document.add_variable(document.globals, type, name, expression_t(), sync.get_position());
    return resolveOrThrow(name);
}

void Translator::renameObserverChannels()
{
    // Moves the observer's synchronisations onto the copies, so that it answers the hand-overs of
    // splitChartSends and no longer the model's original sends. The suffix must be chosen before
    // this runs.
    if (observerInstance == nullptr || observerInstance->templ == nullptr)
        return;
    for (auto& edge : observerInstance->templ->edges) {
        if (edge.sync.empty())
            continue;
        // For an indexed channel this is the symbol of the array, so edges on a[1] and a[2] both
        // use the copy of a.
        const symbol_t old = channelSymbol(edge.sync);
        const symbol_t copy = declareChannelCopy(edge.sync, old.get_name() + channelSuffix);
        edge.sync = edge.sync.rename_symbol(old, copy);
        // The renamed nodes are fresh copies: they take the copy's plain
        // channel type, so that nothing reads the old prefixes off them.
        expression_t& channel = edge.sync.sub(0);
        if (channel.get_kind() == VRIX::IDENTIFIER) {
            channel.set_type(copy.get_type());
        } else if (channel.get_kind() == VRIX::ARRAY && copy.get_type().is(VRIX::ARRAY)) {
            channel.sub(0).set_type(copy.get_type());
            channel.set_type(copy.get_type().get_sub(0));
        }
    }
}

// ---------------------------------------------------------------------------
// Parameters

void Translator::substituteParameters(expression_t& expression, const VRIX::instance_t& process)
{
    if (expression.empty())
        return;
    const size_t count = VRIX::stored_subs(expression).size();
    // Only leaves are replaced; an inner node just passes the call on to its children. In a
    // process whose parameter id is bound to 3, c[id] becomes c[3].
    if (count > 0) {
        for (size_t i = 0; i < count; ++i)
            substituteParameters(expression.sub(i), process);
        return;
    }
    if (expression.get_kind() != VRIX::IDENTIFIER || expression.get_symbol().empty())
        return;
    const std::string& name = expression.get_symbol().get_name();
    for (const auto& [parameter, argument] : process.mapping) {
        if (parameter.get_name() == name) {
            expression = make_constant(facts->evaluateInt(argument));
            return;
        }
    }
}

expression_t Translator::instantiateExpression(const expression_t& expression, const VRIX::instance_t& process)
{
    // The replacement writes into the expression it is given, so it works on a deep clone and the
    // caller's label keeps its parameters for other uses.
    expression_t copy = expression.empty() ? expression : expression.deep_clone();
    substituteParameters(copy, process);
    return copy;
}

bool Translator::isChartChannel(const expression_t& channel) const
{
    const symbol_t symbol = channel.get_symbol();
    const bool isArray = !symbol.empty() && symbol.get_type().is(VRIX::ARRAY);
    const std::string text = channel.str();
    for (const auto& message : chartTemplate().messages) {
        if (message.label.empty())
            continue;
        const expression_t& labelChannel = message.label.sub(0);
        // An element of an array matches by the name of the array, whatever the index: a[2] counts
        // as a chart channel when the chart has a message on a[1]. Other channels must match as
        // text.
        if (isArray) {
            const symbol_t other = labelChannel.get_symbol();
            if (!other.empty() && other.get_name() == symbol.get_name())
                return true;
        }
        if (labelChannel.str() == text)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Commit guards and synchronisations

void Translator::addCommitGuards()
{
    declareBoolVariable(nextCommittedName, false);
    if (observerInstance != nullptr && observerInstance->templ != nullptr) {
        for (auto& edge : observerInstance->templ->edges) {
            // The target is tested first, so an edge between two committed locations keeps the
            // flag true; it turns false only on an edge from a committed to an uncommitted
            // location. Edges touching no committed location leave it alone.
            if (isCommitted(edge.target_location))
                edge.assign = addBoolAssignment(edge.assign, nextCommittedName, true);
            else if (isCommitted(edge.source_location))
                edge.assign = addBoolAssignment(edge.assign, nextCommittedName, false);
        }
    }
    for (const auto& process : document.processes) {
        if (process.templ == nullptr)
            continue;
        for (auto& edge : process.templ->edges) {
            // Synchronisations on the copies are recognised by their suffix and passed over, which
            // covers the observer's own edges once renameObserverChannels has run.
            if (edge.sync.empty() || endsWith(channelSymbol(edge.sync).get_name(), channelSuffix))
                continue;
            if (!isCommitted(edge.source_location) || edge.sync.get_sync_kind() != VRIX::SYNC_BANG)
                continue;
            // The send then has to wait while the observer stands in a committed location.
            // Parameters are replaced first because the chart channel may depend on the process's
            // arguments.
            if (isChartChannel(instantiateExpression(edge.sync.sub(0), process)))
                edge.guard = addLiteral(edge.guard, nextCommittedName, false);
        }
    }
}

std::vector<expression_t> Translator::collectSynchronisations()
{
    std::vector<expression_t> result;
    for (const auto& process : document.processes) {
        if (process.templ == nullptr)
            continue;
        for (const auto& edge : process.templ->edges) {
            if (edge.sync.empty())
                continue;
            const expression_t s = instantiateExpression(edge.sync, process);
            const expression_t& channel = s.sub(0);
            // An index with a range type may take several values, so the synchronisation is listed
            // once for each: c[i] with i from 0 to 2 gives c[0], c[1] and c[2].
            if (VRIX::stored_subs(channel).size() > 1 && !channel.sub(1).empty() &&
                channel.sub(1).get_type().is(VRIX::RANGE)) {
                const auto [low, high] = facts->getRange(channel.sub(1));
                // The 64-bit counter can step past high even when high is the largest 32-bit
                // number, so the loop ends.
                for (int64_t i = low; i <= high; ++i) {
                    expression_t copy = s.deep_clone();
                    copy.sub(0).sub(1) = intConstant(static_cast<int32_t>(i));
                    if (!containsChannel(result, copy))
                        result.push_back(copy);
                }
            } else if (!containsChannel(result, s)) {
                result.push_back(s);
            }
        }
    }
    return result;
}

// ---------------------------------------------------------------------------
// Negation

expression_t Translator::negateGuard(const expression_t& expression, bool collect)
{
    // An empty guard cannot fail: nothing is collected, and the callers emit no edge for it.
    if (expression.empty())
        return expression;
    const VRIX::kind_t kind = expression.get_kind();
    if (kind >= VRIX::LT && kind <= VRIX::GT) {
        // The table is indexed by the distance from LT, so it depends on the six comparison kinds
        // being consecutive in the order LT, LE, EQ, NEQ, GE, GT.
        static constexpr VRIX::kind_t complement[] = {VRIX::GE, VRIX::GT, VRIX::NEQ, VRIX::EQ, VRIX::LT, VRIX::LE};
        const expression_t negated =
            expression_t::create_binary(complement[kind - VRIX::LT], expression.sub(0), expression.sub(1),
                                        VRIX::position_t::unknown(), expression.get_type());
        if (collect)
            negatedAlternatives.push_back(negated);
        return negated;
    }
    if (kind == VRIX::AND && collect) {
        // A conjunction fails as soon as one part does, so each part is collected as an
        // alternative of its own. The result is then only in negatedAlternatives and the returned
        // expression is empty.
        negateGuard(expression.sub(0), true);
        negateGuard(expression.sub(1), true);
        return expression_t();
    }
    if (kind == VRIX::OR) {
        // A disjunction fails only when both sides do, so it stays one alternative: x < 5 || y ==
        // 2 becomes x >= 5 && y != 2. The sides are negated without collecting, or each would
        // wrongly count as a failure by itself.
        const expression_t negated =
            expression_t::create_binary(VRIX::AND, negateGuard(expression.sub(0), false),
                                        negateGuard(expression.sub(1), false), position, expression.get_type());
        if (collect)
            negatedAlternatives.push_back(negated);
        return negated;
    }
    // Any other condition (a boolean variable, a call, a conjunction inside
    // a disjunction): its plain negation, so that a hot condition on it can
    // still fail.
    const expression_t negated =
        expression_t::create_unary(VRIX::NOT, expression, VRIX::position_t::unknown(), expression.get_type());
    if (collect)
        negatedAlternatives.push_back(negated);
    return negated;
}

} // namespace observer
