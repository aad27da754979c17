/*
 * Builds and queries types as trees of reference-counted nodes. A create function fills a fresh
 * node and hands it to a type_t, after which it is read-only and can be shared by many types;
 * rename and subst therefore build new trees. What a child means depends on its position, the
 * first being the wrapped, base, element or return type where there is one. Queries mostly descend
 * through first children but differ in which kinds they look through, so is, strip and get_range
 * can stop at different nodes of the same type.
 */
#include "model/document/type.h"

#include <array>
#include <cassert>
#include <sstream>

#include "model/document/expression.h"
#include "model/document/symbols.h"

namespace VRIX {

struct type_t::type_data : counted_node {
    kind_t kind;
    position_t position;
    // Used for the bounds of a range, which are child nodes of kind UNKNOWN carrying the bound
    // here.
    expression_t expr;
    std::vector<child_t> children;
};

namespace {

// The test of is_prefix_kind, which type_t::is makes at every level.
constexpr bool prefix_kind(int32_t k) noexcept
{
    // Prefix kinds are whatever these tests do not exclude, so the result depends on the numeric
    // order of the kinds. A new kind outside the listed ranges counts as a prefix.
    if (k == RATE || k == FRACTION || k == ARRAY)
        return false;
    if (k >= UNKNOWN && k <= BRANCHPOINT)
        return false;
    if (k >= INSTANCE_LINE && k <= REF)
        return false;
    if (k >= TYPEDEF && k <= INSTANCE)
        return false;
    if (k >= FUNCTION && k <= LSC_INSTANCE)
        return false;
    if (k >= DISCRETE_INTERVAL && k <= INTERVAL_LIST)
        return false;
    return true;
}

constexpr kind_t kind_214 = static_cast<kind_t>(214);

// Whether type_t::is looks through a node of this kind to its first child:
// the prefix kinds and RANGE, LABEL and REF, but not PROCESS_VAR and kind
// 214, which only match themselves.  One table load per level in place of
// the range tests of prefix_kind.
constexpr std::array<bool, last_kind_code + 1> walk_table = [] {
    std::array<bool, last_kind_code + 1> table{};
    for (int32_t k = 0; k <= last_kind_code; ++k)
        table[k] = k != PROCESS_VAR && k != kind_214 && (prefix_kind(k) || k == RANGE || k == LABEL || k == REF);
    return table;
}();

// The unsigned cast turns negative codes into large ones, so one comparison covers both ends and
// the table is never indexed out of bounds.
constexpr bool walks_through(kind_t k) noexcept
{
    // A code outside the table counts as a prefix kind, as in prefix_kind.
    return static_cast<uint32_t>(k) > static_cast<uint32_t>(last_kind_code) || walk_table[k];
}

} // namespace

bool is_prefix_kind(int32_t k) noexcept { return prefix_kind(k); }

// The last handle to a node still being made (make_node's).
static void release(counted_ref<type_t::type_data>& last) noexcept { delete last.get(); }

namespace {

// The node is still mutable here so that the create functions can add children and expressions; do
// that before wrapping it in a type_t.
counted_ref<type_t::type_data> make_node(kind_t kind, position_t position)
{
    counted_ref<type_t::type_data> d(new type_t::type_data);
    d->kind = kind;
    d->position = position;
    return d;
}

} // namespace

// Deleting a node drops its handles to its children, which may free them in turn.
void release(counted_ref<const type_t::type_data>& last) noexcept { delete last.get(); }

type_t::type_t(kind_t kind, const position_t& position, size_t count)
{
    auto d = make_node(kind, position);
    d->children.resize(count);
    data = std::move(d);
}

type_t type_t::create_primitive(kind_t kind, position_t position)
{
    // Nodes are immutable, so every primitive without a position can be one
    // shared node per kind: the checker and the constants of a large model
    // would otherwise make a node per expression.  The table is never
    // destroyed, so handles held by static objects stay valid at exit.
    static const auto* const shared = [] {
        auto* table = new std::array<type_t, last_kind_code + 1>();
        // Builds the nodes directly: calling create_primitive here would re-enter the
        // initialisation of this static.
        for (int32_t k = 0; k <= last_kind_code; ++k)
            (*table)[k] = type_t(make_node(static_cast<kind_t>(k), position_t::unknown()));
        return table;
    }();
    // The position is part of the node, so a primitive with a known position needs its own. Kinds
    // outside the table also get a fresh node.
    if (position.is_unknown() && kind >= 0 && kind <= last_kind_code)
        return (*shared)[kind];
    return type_t(make_node(kind, position));
}

type_t type_t::create_prefix(kind_t kind, position_t position) const
{
    auto d = make_node(kind, position);
    d->children.push_back({std::string(), *this});
    return type_t(std::move(d));
}

type_t type_t::create_label(std::string name, position_t position) const
{
    auto d = make_node(LABEL, position);
    // The name is kept on the child entry, not on the node, which is where rename looks for it.
    d->children.push_back({std::move(name), *this});
    return type_t(std::move(d));
}

type_t type_t::create_typedef(std::string name, type_t type, position_t position)
{
    // TYPEDEF is not a prefix kind, so is and strip stop at this node instead of reaching the
    // named type.
    auto d = make_node(TYPEDEF, position);
    d->children.push_back({std::move(name), std::move(type)});
    return type_t(std::move(d));
}

type_t type_t::create_range(type_t base, expression_t lower, expression_t upper, position_t position)
{
    // The bounds are wrapped in nodes because children are types. For 0 to 5 over INT the children
    // are INT, a node holding 0 and a node holding 5; get_range relies on that order.
    auto lo = make_node(UNKNOWN, position);
    lo->expr = std::move(lower);
    auto hi = make_node(UNKNOWN, position);
    hi->expr = std::move(upper);
    auto d = make_node(RANGE, position);
    d->children.push_back({std::string(), std::move(base)});
    d->children.push_back({std::string(), type_t(std::move(lo))});
    d->children.push_back({std::string(), type_t(std::move(hi))});
    return type_t(std::move(d));
}

type_t type_t::create_array(type_t element, type_t size, position_t position)
{
    auto d = make_node(ARRAY, position);
    // The element comes first, where strip_array and get_element look, and the size second, where
    // get_array_size looks.
    d->children.push_back({std::string(), std::move(element)});
    d->children.push_back({std::string(), std::move(size)});
    return type_t(std::move(d));
}

type_t type_t::create_record(const std::vector<type_t>& types, const std::vector<std::string>& labels,
                             position_t position, const std::vector<position_t>& field_positions)
{
    auto d = make_node(RECORD, position);
    // The types decide the number of fields. Three types with one label give one labelled field
    // and two with empty labels; missing positions become unknown.
    for (size_t i = 0; i < types.size(); ++i)
        d->children.push_back({i < labels.size() ? labels[i] : std::string(), types[i],
                               i < field_positions.size() ? field_positions[i] : position_t::unknown()});
    return type_t(std::move(d));
}

type_t type_t::create_function(type_t ret, const std::vector<type_t>& params, const std::vector<std::string>& labels,
                               position_t position)
{
    auto d = make_node(FUNCTION, position);
    // The return type is child 0, so parameter i is child i + 1.
    d->children.push_back({std::string(), std::move(ret)});
    for (size_t i = 0; i < params.size(); ++i)
        d->children.push_back({i < labels.size() ? labels[i] : std::string(), params[i]});
    return type_t(std::move(d));
}

type_t type_t::create_external_function(type_t ret, const std::vector<type_t>& params,
                                        const std::vector<std::string>& labels, position_t position)
{
    auto d = make_node(EXTERNAL_FUNCTION, position);
    d->children.push_back({std::string(), std::move(ret)});
    for (size_t i = 0; i < params.size(); ++i)
        d->children.push_back({i < labels.size() ? labels[i] : std::string(), params[i]});
    return type_t(std::move(d));
}

type_t type_t::create_process_set(position_t position) const
{
    auto d = make_node(PROCESS_SET, position);
    d->children = data->children;
    return type_t(std::move(d));
}

// Takes a snapshot: renaming a symbol or changing its type later does not alter a type already
// built from the frame.
static std::vector<type_t::child_t> children_of_frame(const frame_t& frame)
{
    std::vector<type_t::child_t> children;
    children.reserve(frame.get_size());
    for (const auto& s : frame)
        children.push_back({s.get_name(), s.get_type()});
    return children;
}

type_t type_t::create_instance(const frame_t& frame, position_t position)
{
    auto d = make_node(INSTANCE, position);
    d->children = children_of_frame(frame);
    return type_t(std::move(d));
}

type_t type_t::create_lsc_instance(const frame_t& frame, position_t position)
{
    auto d = make_node(LSC_INSTANCE, position);
    d->children = children_of_frame(frame);
    return type_t(std::move(d));
}

type_t type_t::create_process(const frame_t& frame, position_t position)
{
    auto d = make_node(PROCESS, position);
    d->children = children_of_frame(frame);
    return type_t(std::move(d));
}

kind_t type_t::get_kind() const noexcept { return data ? data->kind : UNKNOWN; }
bool type_t::unknown() const noexcept { return !data || data->kind == UNKNOWN; }
bool type_t::is_prefix() const noexcept { return data && is_prefix_kind(data->kind); }
// Unlike get_kind, unknown and is_prefix above, this needs a non-empty type, as do get_expression
// and get_position.
size_t type_t::size() const { return data->children.size(); }
type_t type_t::operator[](size_t i) const
{
    assert(data && i < data->children.size());
    return data->children[i].type;
}
type_t type_t::get(size_t i) const { return (*this)[i]; }
const std::string& type_t::get_label(size_t i) const
{
    assert(data && i < data->children.size());
    return data->children[i].label;
}
const position_t& type_t::get_child_position(size_t i) const
{
    assert(data && i < data->children.size());
    return data->children[i].position;
}
expression_t type_t::get_expression() const { return data->expr; }
const position_t& type_t::get_position() const { return data->position; }

// As is does for one kind, each level of prefixes, ranges, labels and
// references looked at once whatever the number of kinds.
bool type_t::is_one_of(const type_t& t, const kind_t* kinds, size_t count) noexcept
{
    // Raw pointers suffice for the walk, since each node owns its children and the argument keeps
    // the root alive.
    const type_data* d = t.data.get();
    const auto among = [&](kind_t k) {
        for (size_t i = 0; i < count; ++i)
            if (kinds[i] == k)
                return true;
        return false;
    };
    for (;;) {
        // An empty type, at the top or as a child, counts as UNKNOWN.
        if (!d)
            return among(UNKNOWN);
        const kind_t own = d->kind;
        if (among(own))
            return true;
        // Prefix kinds such as LIST are made without children.
        if (!walks_through(own) || d->children.empty())
            return false;
        d = d->children[0].type.data.get();
    }
}

bool type_t::is(kind_t k) const noexcept
{
    const type_data* d = data.get();
    for (;;) {
        if (!d)
            return k == UNKNOWN;
        const kind_t own = d->kind;
        // The node's own kind is tested before looking through it, so a range over INT answers
        // true to both RANGE and INT.
        if (own == k)
            return true;
        // Prefix kinds such as LIST are made without children.
        if (!walks_through(own) || d->children.empty())
            return false;
        d = d->children[0].type.data.get();
    }
}

bool type_t::is_integral() const noexcept { return is_any({INT, BOOL, PROCESS_VAR, LOCATION, LOCATION_EXPR}); }

bool type_t::is_guard() const noexcept
{
    // The kinds of is_integral plus GUARD and INVARIANT, since an integral expression can serve as
    // a guard; a kind added there belongs here too.
    return is_any({GUARD, INVARIANT, INT, BOOL, PROCESS_VAR, LOCATION, LOCATION_EXPR});
}

bool type_t::is_constant() const
{
    // A record is constant when all its fields are, which an empty record satisfies. Other types
    // are decided by their first child, so an array follows its elements and a range its base; a
    // node without children is not constant.
    switch (data->kind) {
    case RECORD:
        for (const auto& c : data->children)
            if (!c.type.is_constant())
                return false;
        return true;
    case CONSTANT: return true;
    case PROCESS:
    case INSTANCE:
    case FUNCTION:
    case EXTERNAL_FUNCTION:
    case LSC_INSTANCE: return false;
    default:
        if (data->children.empty() || data->children[0].type.empty())
            return false;
        return data->children[0].type.is_constant();
    }
}

bool type_t::is_non_constant() const
{
    // Not the negation of is_constant. A record with one constant and one plain field is neither,
    // as are functions and processes, while an empty record is both.
    switch (data->kind) {
    case CONSTANT:
    case PROCESS:
    case INSTANCE:
    case FUNCTION:
    case EXTERNAL_FUNCTION:
    case LSC_INSTANCE: return false;
    case RECORD:
        for (const auto& c : data->children)
            if (!c.type.is_non_constant())
                return false;
        return true;
    default:
        if (data->children.empty() || data->children[0].type.empty())
            return true;
        return data->children[0].type.is_non_constant();
    }
}

type_t type_t::strip() const
{
    type_t t = *this;
    // Uses the plain prefix test, without the two exclusions of walk_table, and also goes through
    // ranges, so the bounds are lost. A node without children ends the walk and is returned
    // itself.
    while (t.data && !t.data->children.empty() &&
           (is_prefix_kind(t.data->kind) || t.data->kind == RANGE || t.data->kind == LABEL || t.data->kind == REF))
        t = t.data->children[0].type;
    return t;
}

type_t type_t::strip_array() const
{
    type_t t = strip();
    // Stripping again after each array removes wrappers between dimensions: an array of constant
    // arrays of INT ends at INT.
    while (t.data && t.data->kind == ARRAY)
        t = t.data->children[0].type.strip();
    return t;
}

// Goes through prefix kinds, labels and references while there is a child.
static type_t through_prefix_label_ref(type_t t)
{
    // Ranges are not looked through here, unlike in strip.
    while (!t.empty() && t.size() > 0 && (t.is_prefix() || t.get_kind() == LABEL || t.get_kind() == REF))
        t = t[0];
    return t;
}

type_t type_t::get_sub(size_t i) const
{
    const kind_t k = data->kind;
    if ((k == LABEL || k == REF) && !data->children.empty())
        return data->children[0].type.get_sub(i);
    if (is_prefix_kind(k) && !data->children.empty()) {
        type_t inner = data->children[0].type.get_sub(i);
        // Prefixes are put back around the result, so field 0 of a constant record with an INT
        // field is a constant INT. Labels and references are dropped. With an index out of range,
        // a prefixed type gives the prefix around an empty type, not an empty type.
        return inner.create_prefix(k, position_t::unknown());
    }
    if (i < data->children.size())
        return data->children[i].type;
    return type_t();
}

type_t type_t::get_element() const { return get_sub(0); }

type_t type_t::get_array_size() const
{
    type_t t = through_prefix_label_ref(*this);
    // Fewer than two children means there is no size, and the result is empty.
    if (t.size() > 1)
        return t[1];
    return type_t();
}

size_t type_t::get_record_size() const { return through_prefix_label_ref(*this).size(); }

static const std::string& location_label()
{
    static const std::string* text = new std::string("location");
    return *text;
}

const std::string& type_t::get_record_label(size_t i) const
{
    // This reserved index is answered before any child is looked at, so it works for types without
    // such a field.
    if (i == location_member_index)
        return location_label();
    type_t t = through_prefix_label_ref(*this);
    // The label lives in a node that this type keeps alive, so the reference outlasts the local
    // handle t.
    if (i < t.size())
        return t.get_label(i);
    static const std::string* none = new std::string();
    return *none;
}

std::optional<uint32_t> type_t::find_index_of(const std::string& name) const
{
    type_t t = strip();
    // The first match wins when labels repeat.
    for (size_t i = 0; i < t.size(); ++i)
        if (t.get_label(i) == name)
            return static_cast<uint32_t>(i);
    return std::nullopt;
}

std::pair<expression_t, expression_t> type_t::get_range() const
{
    const type_data* d = data.get();
    // Follows the first child of any kind, not only prefixes, so an array of integers from 0 to 5
    // reports the range of its elements. The outermost range found is used, and without one both
    // expressions are empty.
    while (d && d->kind != RANGE) {
        if (d->children.empty())
            return {};
        d = d->children[0].type.data.get();
    }
    if (!d || d->children.size() < 3)
        return {};
    return {d->children[1].type.get_expression(), d->children[2].type.get_expression()};
}

bool has_default_int_range(const type_t& t)
{
    if (t.empty() || !t.is_integral())
        return false;
    const auto [lower, upper] = t.get_range();
    auto literal = [](const expression_t& e, int32_t v) {
        // The kind and type are checked before the value is read. Bounds must be literal
        // constants: a plain INT without a range has empty bounds and fails, as does a bound still
        // written as a computation.
        return !e.empty() && e.get_kind() == CONSTANT && e.get_type().is(INT) && e.get_int_value() == v;
    };
    return literal(lower, -32768) && literal(upper, 32767);
}

type_t type_t::rename(const std::string& from, const std::string& to) const
{
    auto d = make_node(data->kind, data->position);
    d->expr = data->expr;
    d->children.reserve(data->children.size());
    for (const auto& c : data->children)
        d->children.push_back({c.label, c.type.empty() ? c.type : c.type.rename(from, to), c.position});
    // Only the name of a LABEL node changes, at whatever depth; a record field called the same
    // keeps its label. Expressions are carried over as they are.
    if (d->kind == LABEL && !d->children.empty() && d->children[0].label == from)
        d->children[0].label = to;
    return type_t(std::move(d));
}

type_t type_t::subst(const symbol_t& symbol, const expression_t& expr) const
{
    auto d = make_node(data->kind, data->position);
    d->children.reserve(data->children.size());
    for (const auto& c : data->children)
        d->children.push_back({c.label, c.type.empty() ? c.type : c.type.subst(symbol, expr), c.position});
    // Substitutes in the bounds held by nested nodes: a range from 0 to N with N replaced by 5
    // becomes 0 to 5. The tree is rebuilt even where the symbol does not occur, so shared nodes
    // are never altered.
    if (!data->expr.empty())
        d->expr = data->expr.subst(symbol, expr);
    return type_t(std::move(d));
}

} // namespace VRIX
