/*
 * Sorts declarations by scalarset value with stacks that work in step. scopeScalarsets and
 * scopeRecords grow and shrink together, one entry per open scope, while valueStack is pushed and
 * popped separately and matched to the scopes by position from the bottom. Recording writes into
 * the map of each open scope; closing a scope appends its map to the scalarset's elements, or
 * drops it when the scope has no scalarset.
 */
#include "compiler/scalarset_info.h"

#include "base/exceptions.h"
#include "compiler/compiler_services.h"

using VRIX::type_t;

namespace {

// The type without reference, const and meta layers.
type_t unwrapped(type_t t)
{
    // The layers can be stacked in any order, so stripping goes on until another kind is on top. A
    // label ends the loop, which keeps the name for the comparison.
    while (!t.empty() && t.size() > 0 &&
           (t.get_kind() == VRIX::REF || t.get_kind() == VRIX::CONSTANT || t.get_kind() == VRIX::SYSTEM_META))
        t = t[0];
    return t;
}

bool sameScalarset(const type_t& a, const type_t& b)
{
    const type_t x = unwrapped(a), y = unwrapped(b);
    return !x.empty() && !y.empty() && x.get_kind() == VRIX::LABEL && y.get_kind() == VRIX::LABEL &&
           x.get_label(0) == y.get_label(0);
}

} // namespace

ScalarsetInfo::Scalarset* ScalarsetInfo::scalarsetOf(const type_t& type)
{
    for (Scalarset& s : scalarsets)
        if (sameScalarset(s.type, type))
            return &s;
    const auto [lower, upper] = type.get_range();
    if (lower.empty() || upper.empty())
        throw Bug("Scalarset without bounds: " + type.str());
    const int64_t low = compiler->evaluateInt(lower);
    const int64_t high = compiler->evaluateInt(upper);
    // A list keeps the addresses of its entries as it grows, which the raw pointers in
    // scopeScalarsets depend on.
    Scalarset& s = scalarsets.emplace_back();
    s.type = type;
    // Both bounds count: 0 to 3 gives 3 - 0 + 1 = 4 elements.
    s.size = high >= low ? static_cast<uint64_t>(high - low + 1) : 0;
    s.elements.resize(s.size);
    for (uint64_t k = 0; k < s.size; ++k)
        s.elements[k].number = static_cast<int32_t>(k);
    return &s;
}

void ScalarsetInfo::addSymbol(const type_t& type)
{
    // An ordinary range still takes a null entry, so that both stacks keep the same height.
    scopeScalarsets.push_back(type.is(VRIX::SCALAR) ? scalarsetOf(type) : nullptr);
    scopeRecords.emplace_back();
}

void ScalarsetInfo::pushValue(int64_t value) { valueStack.push_back(value); }

void ScalarsetInfo::popValue()
{
    if (valueStack.empty())
        throw Bug("ScalarsetInfo::popValue without a value");
    valueStack.pop_back();
}

void ScalarsetInfo::popScope()
{
    if (scopeScalarsets.empty())
        throw Bug("ScalarsetInfo::popScope without a scope");
    if (Scalarset* s = scopeScalarsets.back()) {
        for (auto& [value, record] : scopeRecords.back()) {
            if (value < 0 || static_cast<uint64_t>(value) >= s->size)
                throw Bug("Scalarset value " + std::to_string(value) + " outside its scalarset");
            ElementData& element = s->elements[static_cast<size_t>(value)];
            // Appended, not assigned: several scopes over the same scalarset add to the same
            // elements.
            element.processes.insert(element.processes.end(), record.processes.begin(), record.processes.end());
            element.clocks.insert(element.clocks.end(), record.clocks.begin(), record.clocks.end());
            element.variables.insert(element.variables.end(), record.variables.begin(), record.variables.end());
        }
    }
    scopeScalarsets.pop_back();
    scopeRecords.pop_back();
}

template <typename Add>
void ScalarsetInfo::recordInOpenScopes(Add add)
{
    if (valueStack.size() < scopeRecords.size())
        throw Bug("ScalarsetInfo: an open scope has no value");
    // Scope i goes with value i: with values 1 and 3 pushed for two open scopes, the item is filed
    // under 1 in the outer map and under 3 in the inner one.
    for (size_t i = 0; i < scopeRecords.size(); ++i)
        add(scopeRecords[i][valueStack[i]]);
}

void ScalarsetInfo::addVariable(const type_t& type, Variable* variable)
{
    if (type.is(VRIX::SCALAR))
        scalarsetOf(type)->data.push_back(variable);
    recordInOpenScopes([variable](ElementData& r) { r.variables.push_back(variable); });
}

void ScalarsetInfo::addClockIndex(int32_t clock)
{
    recordInOpenScopes([clock](ElementData& r) { r.clocks.push_back(clock); });
}

void ScalarsetInfo::addProcessIndex(int32_t process)
{
    recordInOpenScopes([process](ElementData& r) { r.processes.push_back(process); });
}
