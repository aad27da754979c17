// The declaration form of types: the text in which a type is written back
// into printed declarations.  It must be model source that reads back into
// the same type, so array dimensions and reference marks are kept apart from
// the base text and placed around the declared name.
#include <sstream>

#include "model/document/expression.h"
#include "model/document/type.h"

namespace VRIX {

namespace {

struct parts_t {
    std::string head;   ///< text before the name
    std::string marks;  ///< written right before the name ("&")
    std::string dims;   ///< written right after the name ("[3][2]")
};

const char* declaration_word(kind_t k)
{
    switch (k) {
    case RATE: return "rate";
    case CONSTANT: return "const";
    case UNKNOWN: return "unknown";
    case VOID_TYPE: return "void";
    case CLOCK: return "clock";
    case INT: return "int";
    case DOUBLE: return "double";
    case STRING: return "string";
    case BOOL: return "bool";
    case SCALAR: return "scalar";
    case CHANNEL: return "chan";
    case COST: return "cost";
    case INVARIANT: return "invariant";
    case GUARD: return "guard";
    case DIFF: return "diff";
    case CONSTRAINT: return "constraint";
    case FORMULA: return "formula";
    case RECORD: return "struct";
    case REF: return "ref";
    case URGENT: return "urgent";
    case COMMITTED: return "committed";
    case BROADCAST: return "broadcast";
    case HYBRID: return "hybrid";
    case SYSTEM_META: return "meta";
    case PROCESS: return "process";
    case INSTANCE: return "instance";
    case FUNCTION: return "function";
    case EXTERNAL_FUNCTION: return "external_function";
    default: return nullptr;
    }
}

std::string word_of(kind_t k)
{
    if (const char* w = declaration_word(k))
        return w;
    return "type(" + std::to_string(static_cast<int32_t>(k)) + ")";
}

int32_t bound_value(const expression_t& e)
{
    if (e.empty() || e.get_kind() != CONSTANT || !std::holds_alternative<int32_t>(e.get_raw_value()))
        return 0;
    return e.get_value();
}

// Labels the builders add for their own bookkeeping (scalar set numbers,
// template qualifiers) name no type the model can write.
bool internal_label(const std::string& label)
{
    return (!label.empty() && label[0] == '#') ||
           (label.size() >= 2 && label.compare(label.size() - 2, 2, "::") == 0);
}

// N for an upper bound written as N - 1 (or as a constant).
std::string count_of_upper_bound(const expression_t& upper)
{
    if (upper.get_kind() == MINUS && upper.get_sub_count() == 2 && !upper.sub(1).empty() &&
        upper.sub(1).get_kind() == CONSTANT && bound_value(upper.sub(1)) == 1 && !upper.sub(0).empty())
        return upper.sub(0).str();
    if (upper.get_kind() == CONSTANT && std::holds_alternative<int32_t>(upper.get_raw_value()))
        return std::to_string(static_cast<int64_t>(upper.get_int_value()) + 1);
    return "(" + upper.str() + ") + 1";
}

// The size written between the brackets of an array of the given index type.
std::string array_size_text(const type_t& index)
{
    if (index.empty())
        return {};
    if (index.get_kind() == LABEL && index.size() > 0) {
        if (!internal_label(index.get_label(0)))
            return index.get_label(0);
        return array_size_text(index[0]);
    }
    if (index.strip().get_kind() == SCALAR)
        return index.declaration();
    const auto [lower, upper] = index.get_range();
    if (upper.empty())
        return index.declaration();
    return count_of_upper_bound(upper);
}

parts_t parts(const type_t& t)
{
    if (t.empty())
        return {"unknown", {}, {}};
    if (!t.get_expression().empty())
        return {};
    const kind_t k = t.get_kind();
    switch (k) {
    case ARRAY: {
        parts_t p = parts(t[0]);
        p.dims = "[" + array_size_text(t.size() > 1 ? t[1] : type_t()) + "]" + p.dims;
        return p;
    }
    case RANGE: {
        const auto [lower, upper] = t.get_range();
        if (t[0].get_kind() == SCALAR)
            return {"scalar[" + (upper.empty() ? std::string() : count_of_upper_bound(upper)) + "]", {}, {}};
        parts_t p = parts(t[0]);
        if (!(bound_value(lower) == -32768 && bound_value(upper) == 32767)) {
            p.head += "[";
            p.head += lower.empty() ? std::string() : lower.str();
            p.head += ",";
            p.head += upper.empty() ? std::string() : upper.str();
            p.head += "]";
        }
        return p;
    }
    case LABEL:
        if (t.size() > 0 && internal_label(t.get_label(0)))
            return parts(t[0]);
        return {t.size() > 0 ? t.get_label(0) : std::string(), {}, {}};
    case TYPEDEF:
        return {"typedef " + (t.size() > 0 ? t[0].declaration(t.get_label(0)) : std::string()), {}, {}};
    case REF: {
        parts_t p = parts(t[0]);
        p.marks = "&" + p.marks;
        return p;
    }
    case RECORD: {
        std::string head = "struct { ";
        for (size_t i = 0; i < t.size(); ++i)
            head += t[i].declaration(t.get_label(i)) + "; ";
        head += "}";
        return {head, {}, {}};
    }
    default:
        break;
    }
    if (is_prefix_kind(k) && t.size() == 1 && t.get_label(0).empty()) {
        // "urgent broadcast chan" is read as broadcast around urgent; the
        // language has no "broadcast urgent".
        const type_t inner = t[0];
        if (k == BROADCAST && !inner.empty() && inner.get_kind() == URGENT && inner.size() == 1 &&
            inner.get_label(0).empty()) {
            parts_t p = parts(inner[0]);
            p.head = "urgent broadcast" + (p.head.empty() ? std::string() : " " + p.head);
            return p;
        }
        parts_t p = parts(inner);
        p.head = word_of(k) + (p.head.empty() ? std::string() : " " + p.head);
        return p;
    }
    std::string head = word_of(k);
    for (size_t i = 0; i < t.size(); ++i) {
        head += ' ';
        if (!t.get_label(i).empty())
            head += t.get_label(i) + ":";
        head += t[i].declaration();
    }
    return {head, {}, {}};
}

} // namespace

std::ostream& type_t::print_declaration(std::ostream& os) const
{
    parts_t p = parts(*this);
    return os << p.head << p.marks << p.dims;
}

std::string type_t::declaration() const
{
    std::ostringstream os;
    print_declaration(os);
    return os.str();
}

std::string type_t::declaration(const std::string& name) const
{
    parts_t p = parts(*this);
    std::string out = p.head;
    if (!out.empty())
        out += ' ';
    return out + p.marks + name + p.dims;
}

} // namespace VRIX
