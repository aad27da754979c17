/*
 * Builds, reads, compares, copies and analyses expression trees whose nodes live in slab blocks.
 * The create functions end up in make_node, which picks a node layout from the number of
 * sub-expressions; release picks the layout again from the stored sub_count, so that count must
 * stay fixed for the life of a node. The rewriting functions change clones and leave the
 * receiver's nodes alone. The analyses recurse over the sub-expressions, either filling symbol
 * sets or stopping at the first hit. For calls they read the depends and changes sets of the
 * callee's function record, so their answers are as complete as those sets are at that moment.
 */
#include "model/document/expression.h"

#include <cassert>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "model/document/declarations.h"
#include "model/document/expression_data.h"
#include "model/document/node_slabs.h"

namespace VRIX {

namespace {

// A node with N sub-expressions stored after its fields, where
// expression_data::sub_data looks for them.
template <size_t N>
struct inline_node : expression_t::expression_data {
    static_assert(N <= inline_subs);
    expression_t storage[N];

    inline_node()
    {
        sub_count = N;
        // The sub-expressions are found by address alone, so no padding may lie between the base
        // fields and the first of them.
        assert(reinterpret_cast<char*>(storage) ==
               reinterpret_cast<char*>(static_cast<expression_data*>(this)) + sizeof(expression_data));
    }
};

// A node with more sub-expressions than the inline forms hold: the pointer
// to their array follows the fields.
struct list_node : expression_t::expression_data {
    // Owned by the node: allocated in the constructor and deleted with it.
    expression_t* storage;

    explicit list_node(size_t count) : storage(new expression_t[count])
    {
        assert(count > inline_subs);
        sub_count = static_cast<uint32_t>(count);
        assert(reinterpret_cast<char*>(&storage) ==
               reinterpret_cast<char*>(static_cast<expression_data*>(this)) + sizeof(expression_data));
    }
    // A copied node would hold the same array pointer, and both destructors would delete it.
    list_node(const list_node&) = delete;
    list_node& operator=(const list_node&) = delete;
    ~list_node() { delete[] storage; }
};

// Allocation and construction are separate steps, so a constructor that throws, as list_node can
// when its array allocation fails, must have its block handed back before the exception goes on.
template <typename Node, typename... Arguments>
expression_t::expression_data* make_slab_node(Arguments... arguments)
{
    void* const block = node_slabs::allocate(sizeof(Node));
    try {
        return new (block) Node(arguments...);
    } catch (...) {
        node_slabs::deallocate(block);
        throw;
    }
}

// The cases suit an inline_subs of exactly 4: inline_node<4> asserts 4 <= inline_subs, and
// list_node with 5 sub-expressions asserts 5 > inline_subs. Changing that constant means changing
// this switch and the one in release together.
expression_t::expression_data* allocate_node(size_t count)
{
    switch (count) {
    case 0: return make_slab_node<expression_t::expression_data>();
    case 1: return make_slab_node<inline_node<1>>();
    case 2: return make_slab_node<inline_node<2>>();
    case 3: return make_slab_node<inline_node<3>>();
    case 4: return make_slab_node<inline_node<4>>();
    default: return make_slab_node<list_node>(count);
    }
}

} // namespace

// Checked only where pointers are 8 bytes wide; on other platforms the first operand is true and
// the size is free.
static_assert(sizeof(void*) != 8 || sizeof(expression_t::expression_data) == 48,
              "a leaf is 48 bytes, three blocks of sixteen (expression_data.h)");

// Undoes make_slab_node: runs the destructor, then returns the block. The cast to the exact layout
// matters because the sub-expressions belong to the derived node, and destroying it as a plain
// expression_data would leave them undestroyed.
void release(expression_t::node_ref& last) noexcept
{
    using expression_data = expression_t::expression_data;
    expression_data* const d = last.get();
    switch (d->sub_count) {
    case 0: d->~expression_data(); break;
    case 1: static_cast<inline_node<1>*>(d)->~inline_node(); break;
    case 2: static_cast<inline_node<2>*>(d)->~inline_node(); break;
    case 3: static_cast<inline_node<3>*>(d)->~inline_node(); break;
    case 4: static_cast<inline_node<4>*>(d)->~inline_node(); break;
    default: static_cast<list_node*>(d)->~list_node(); break;
    }
    node_slabs::deallocate(d);
}

// Sets just the position and kind. Type, value, symbol and sub-expressions are left for the caller
// to fill in.
expression_t expression_t::make_node(kind_t kind, const position_t& position, size_t count)
{
    assert(count <= UINT32_MAX);
    expression_t e(node_ref(allocate_node(count)));
    e.data->position = position;
    e.data->kind = kind;
    return e;
}

// Makes a leaf with no room for sub-expressions, so a form with operands has to call make_node
// with its count instead.
expression_t::expression_t(kind_t kind, const position_t& position) : expression_t(make_node(kind, position, 0)) {}

expression_t expression_t::create_constant(int32_t value, position_t position)
{
    expression_t e(CONSTANT, position);
    e.data->set_value(value);
    e.data->type = type_t::create_primitive(INT);
    return e;
}

// Differs from create_constant in its kind alone, yet that is enough for is_true to answer false
// for it even when the value is 1.
expression_t expression_t::create_ref_constant(int32_t value, position_t position)
{
    expression_t e(REF_CONSTANT, position);
    e.data->set_value(value);
    e.data->type = type_t::create_primitive(INT);
    return e;
}

// Doubles, strings and integers share the kind CONSTANT; the type and the stored value tell them
// apart, so a reader must check the type before choosing an accessor.
expression_t expression_t::create_double(double value, position_t position)
{
    expression_t e(CONSTANT, position);
    e.data->set_value(value);
    e.data->type = type_t::create_primitive(DOUBLE);
    return e;
}

expression_t expression_t::create_string(string_ref_t value, position_t position)
{
    expression_t e(CONSTANT, position);
    e.data->set_value(std::move(value));
    e.data->type = type_t::create_primitive(STRING);
    return e;
}

expression_t expression_t::create_identifier(const symbol_t& symbol, position_t position)
{
    expression_t e(IDENTIFIER, position);
    e.data->symbol = symbol;
    // An identifier without a symbol is allowed and simply keeps the default type.
    if (!symbol.empty())
        e.data->type = symbol.get_type();
    return e;
}

expression_t expression_t::create_unary(kind_t kind, expression_t sub, position_t position, type_t type)
{
    expression_t e = make_node(kind, position, 1);
    e.data->sub_data()[0] = std::move(sub);
    e.data->type = std::move(type);
    return e;
}

expression_t expression_t::create_binary(kind_t kind, expression_t left, expression_t right, position_t position,
                                         type_t type)
{
    expression_t e = make_node(kind, position, 2);
    e.data->sub_data()[0] = std::move(left);
    e.data->sub_data()[1] = std::move(right);
    e.data->type = std::move(type);
    return e;
}

expression_t expression_t::create_ternary(kind_t kind, expression_t first, expression_t second, expression_t third,
                                          position_t position, type_t type)
{
    expression_t e = make_node(kind, position, 3);
    e.data->sub_data()[0] = std::move(first);
    e.data->sub_data()[1] = std::move(second);
    e.data->sub_data()[2] = std::move(third);
    e.data->type = std::move(type);
    return e;
}

expression_t expression_t::create_nary(kind_t kind, std::vector<expression_t> subs, position_t position, type_t type)
{
    expression_t e = make_node(kind, position, subs.size());
    // Kinds without a fixed arity have their count read back from the value by get_sub_count, so
    // three sub-expressions must store 3 here. Moving the elements out afterwards does not change
    // the size of the vector.
    e.data->set_value(static_cast<int32_t>(subs.size()));
    std::move(subs.begin(), subs.end(), e.data->sub_data());
    e.data->type = std::move(type);
    return e;
}

expression_t expression_t::create_dot(expression_t base, int32_t index, position_t position, type_t type)
{
    expression_t e = make_node(DOT, position, 1);
    // The value slot holds the index, which lets equal tell two different members of the same base
    // apart.
    e.data->set_value(index);
    e.data->sub_data()[0] = std::move(base);
    e.data->type = std::move(type);
    return e;
}

// The direction goes into the value slot, where get_sync_kind reads it. No type is given, so the
// node keeps its default one.
expression_t expression_t::create_sync(expression_t channel, synchronisation_t direction, position_t position)
{
    expression_t e = make_node(SYNC, position, 1);
    e.data->set_value(direction);
    e.data->sub_data()[0] = std::move(channel);
    return e;
}

expression_t expression_t::create_deadlock(position_t position)
{
    expression_t e(DEADLOCK, position);
    e.data->type = type_t::create_primitive(CONSTRAINT);
    return e;
}

expression_t expression_t::create_exit(position_t position)
{
    expression_t e(EXIT, position);
    e.data->type = type_t::create_primitive(VOID_TYPE);
    return e;
}

const position_t& expression_t::get_position() const { return data->position; }
uint32_t expression_t::get_depth() const noexcept { return data->depth; }
void expression_t::set_depth(uint32_t depth) noexcept
{
    // The field has 16 bits: 65535 is kept, while 65536 is stored as 0 rather than wrapping to a
    // misleading small depth.
    data->depth = depth <= UINT16_MAX ? static_cast<uint16_t>(depth) : 0;
}
type_t expression_t::get_type() const { return data->type; }
// Returns a reference into the node, valid only while the node lives, and set_type changes what it
// shows. Use get_type for a copy to keep.
const type_t& expression_t::peek_type() const noexcept { return data->type; }
void expression_t::set_type(type_t type) { data->type = std::move(type); }

// Values of a type other than INT are reduced to 0 or 1: a stored 5 reads as 5 with type INT but
// as 1 with type BOOL. get_int_value gives the stored number unchanged.
int32_t expression_t::get_value() const
{
    int32_t v = data->value_as<int32_t>();
    if (data->type.is(INT))
        return v;
    return v != 0 ? 1 : 0;
}

int32_t expression_t::get_int_value() const { return data->value_as<int32_t>(); }
double expression_t::get_double_value() const { return data->value_as<double>(); }
synchronisation_t expression_t::get_sync_kind() const { return data->value_as<synchronisation_t>(); }
std::string_view expression_t::get_string_value() const { return data->value_as<string_ref_t>().text(); }
uint64_t expression_t::get_string_index() const { return data->value_as<string_ref_t>().index; }
expression_t::value_t expression_t::get_raw_value() const { return data->value(); }

// Gives the arity that the kind implies, not the number of slots stored in the node; for kinds
// without a fixed arity the value must therefore hold the count, as create_nary arranges.
size_t expression_t::get_sub_count() const
{
    if (!data)
        return 0;
    if (auto n = kind_sub_count(data->kind))
        return *n;
    return static_cast<size_t>(data->value_as<int32_t>());
}

std::span<const expression_t> stored_subs(const expression_t& e) { return std::as_const(*e.data).subs(); }

// Writing through this reference alters the node itself, and so what any other handle to the same
// node sees. Clone first when that is not wanted.
expression_t& expression_t::sub(size_t i)
{
    assert(data && i < data->subs().size());
    return data->sub_data()[i];
}
const expression_t& expression_t::sub(size_t i) const
{
    assert(data && i < data->subs().size());
    return data->sub_data()[i];
}
expression_t expression_t::sub_value(size_t i) const { return data->sub_data()[i]; }

// Follows the operand that names the object until it meets an identifier: a[i].f goes from DOT to
// ARRAY to a. For INLINE_IF it takes only the first branch, so c ? x : y gives x. The expression
// itself must not be empty, since the first node is read without a test.
symbol_t expression_t::get_symbol() const
{
    const expression_data* d = data.get();
    for (;;) {
        const kind_t k = d->kind;
        if (k == IDENTIFIER)
            return d->symbol;
        size_t next;
        if (is_assignment(k) || k == SCENARIO || k == ARRAY || k == PRE_INCREMENT || k == PRE_DECREMENT || k == DOT ||
            k == SYNC || k == FUNCALL || k == FUNCALL_EXT)
            next = 0;
        else if (k == INLINE_IF || k == COMMA)
            next = 1;
        else
            return symbol_t();
        // A missing or empty operand ends the walk with an empty symbol instead of following a
        // null node.
        if (d->subs().size() <= next || d->sub_data()[next].empty())
            return symbol_t();
        d = d->sub_data()[next].data.get();
    }
}

// Relies on the order of the kinds: those from SPAWN to SUM_DYNAMIC must stay contiguous, and a
// new dynamic kind belongs between them.
bool expression_t::is_dynamic() const noexcept { return data && data->kind >= SPAWN && data->kind <= SUM_DYNAMIC; }

// Looks strictly below this node, so a lone SPAWN answers false here and true in is_dynamic.
bool expression_t::has_dynamic() const noexcept
{
    if (!data)
        return false;
    for (const auto& s : data->subs())
        if (s.is_dynamic() || s.has_dynamic())
            return true;
    return false;
}

bool expression_t::uses_double() const noexcept
{
    if (!data)
        return false;
    // The kind range starts after FN_ABS, so FN_ABS counts only when its type or an operand is a
    // double. The remaining kinds up to FN_RANDOM_WEIBULL count whatever their type.
    if (data->type.is(DOUBLE) || (data->kind > FN_ABS && data->kind <= FN_RANDOM_WEIBULL))
        return true;
    for (const auto& s : data->subs())
        if (s.uses_double())
            return true;
    return false;
}

// Judges by the types found in the tree. A call is seen through its own type and its arguments,
// not through what the body of the function uses.
bool expression_t::uses_clock() const noexcept
{
    if (!data)
        return false;
    if (data->type.is(CLOCK))
        return true;
    for (const auto& s : data->subs())
        if (s.uses_clock())
            return true;
    return false;
}

bool expression_t::uses_hybrid_clock() const noexcept
{
    if (!data)
        return false;
    if (data->type.is(HYBRID))
        return true;
    for (const auto& s : data->subs())
        if (s.uses_hybrid_clock())
            return true;
    return false;
}

bool expression_t::contains_deadlock() const noexcept
{
    // Optional parts of query forms are empty sub-expressions: skip them.
    if (!data)
        return false;
    if (data->kind == DEADLOCK)
        return true;
    for (const auto& s : data->subs())
        if (s.contains_deadlock())
            return true;
    return false;
}

// Recognises a literal truth without evaluating anything, so an expression such as 1 == 1 is not
// reported. An empty expression counts as true, which makes an absent condition no restriction.
bool expression_t::is_true() const
{
    if (!data)
        return true;
    const type_t& t = data->type;
    if (data->kind != CONSTANT)
        return false;
    const auto* v = data->value_if<int32_t>();
    if (!v)
        return false;
    // An INT must be exactly 1, so a literal 2 answers false, whereas for the types below any
    // value but 0 will do.
    if (t.is(INT))
        return *v == 1;
    if (t.is(BOOL) || t.is(PROCESS_VAR) || t.is(LOCATION) || t.is(LOCATION_EXPR))
        return *v != 0;
    return false;
}

// Compares structure: kind, value, symbol and sub-expressions in order. Position and type are left
// out, so the same text at two places is equal. Two empty expressions match on the first test, and
// one empty side never matches a node.
bool expression_t::equal(const expression_t& o) const
{
    if (data == o.data)
        return true;
    if (!data || !o.data)
        return false;
    if (get_sub_count() != o.get_sub_count() || data->kind != o.data->kind)
        return false;
    if (!data->same_value(*o.data))
        return false;
    if (data->symbol != o.data->symbol)
        return false;
    if (data->subs().size() != o.data->subs().size())
        return false;
    for (size_t i = 0; i < data->subs().size(); ++i)
        if (!data->sub_data()[i].equal(o.data->sub_data()[i]))
            return false;
    return true;
}

int expression_t::get_precedence() const { return VRIX::get_kind_precedence(data->kind); }
// Yields -1 for a kind that has no precedence.
int expression_t::get_precedence_or_none() const { return kind_precedence(data->kind).value_or(-1); }

// Copies one node and takes over its sub-expression handles as they are. The slot count comes from
// sub_count, so the copy has the same layout; the recorded depth is not carried over. Must not be
// called on an empty expression.
expression_t expression_t::clone() const
{
    expression_t e = make_node(data->kind, data->position, data->sub_count);
    e.data->copy_value(*data);
    e.data->symbol = data->symbol;
    e.data->type = data->type;
    std::copy(data->sub_data(), data->sub_data() + data->sub_count, e.data->sub_data());
    return e;
}

expression_t expression_t::deep_clone() const
{
    expression_t e = clone();
    // The clone's slots are replaced one by one, so the source keeps its own sub-expressions.
    for (auto& s : e.data->subs())
        if (!s.empty()) // optional parts of query forms
            s = s.deep_clone();
    return e;
}

// Compares the symbol of each node, whatever its kind. The types stay as they were, even when the
// new symbol has a different one.
expression_t expression_t::rename_symbol(const symbol_t& from, const symbol_t& to) const
{
    expression_t e = clone();
    if (e.data->symbol == from)
        e.data->symbol = to;
    for (auto& s : e.data->subs())
        if (!s.empty())
            s = s.rename_symbol(from, to);
    return e;
}

expression_t expression_t::rebind_symbols(const frame_t& frame, const frame_t& fallback) const
{
    expression_t e = clone();
    if (!e.data->symbol.empty()) {
        symbol_t found;
        // The name may refer into the old symbol, which is why that symbol is replaced only after
        // both look-ups are done.
        const std::string& name = e.data->symbol.get_name();
        // The first frame wins and the fallback is asked only when it fails. A name found in
        // neither leaves the node with an empty symbol rather than a stale one.
        if (!(frame.is_null() ? false : frame.resolve(name, found)) &&
            !(fallback.is_null() ? false : fallback.resolve(name, found)))
            found = symbol_t();
        e.data->symbol = found;
    }
    for (auto& s : e.data->subs())
        if (!s.empty())
            s = s.rebind_symbols(frame, fallback);
    return e;
}

// Untouched leaves come back as they are, and the replacement is put in without being cloned.
// Replacing x by 3 in x + y clones the sum, puts the 3 in the first slot and keeps the y node.
// Empty sub-expressions need no test in the loop because the first check returns them.
expression_t expression_t::subst(const symbol_t& symbol, const expression_t& replacement) const
{
    if (!data)
        return *this;
    if (data->kind == IDENTIFIER && data->symbol == symbol)
        return replacement;
    if (data->subs().empty())
        return *this;
    expression_t e = clone();
    for (auto& s : e.data->subs())
        s = s.subst(symbol, replacement);
    return e;
}

// Finds the variables an expression designates, not those it reads: a[i] adds a but not i. Both
// branches of an INLINE_IF are followed, so c ? a : b adds a and b, where get_symbol would give a
// alone.
void collect_lvalue_symbols(const expression_t& start, symbol_set_t& set)
{
    const expression_t* e = &start;
    while (!e->empty()) {
        const kind_t k = e->get_kind();
        if (k == IDENTIFIER) {
            set.insert(e->get_symbol());
            return;
        }
        if (is_assignment(k) || k == ARRAY || k == PRE_INCREMENT || k == PRE_DECREMENT || k == DOT || k == SYNC)
            e = &e->sub(0);
        else if (k == COMMA)
            e = &e->sub(1);
        else if (k == INLINE_IF) {
            collect_lvalue_symbols(e->sub(1), set);
            e = &e->sub(2);
        } else
            return;
    }
}

// The function record behind a callee symbol, when its type says it has one.
static const function_t* function_record(const symbol_t& callee)
{
    if (callee.empty())
        return nullptr;
    const type_t type = callee.get_type();
    // The kind of the type is the only evidence that the symbol's data is a function_t, so it has
    // to be tested before the unchecked cast.
    if (type.get_kind() != FUNCTION && type.get_kind() != EXTERNAL_FUNCTION)
        return nullptr;
    return static_cast<const function_t*>(callee.get_data_const());
}

void expression_t::collect_dependencies(symbol_set_t& set, bool include_random) const
{
    if (!data)
        return;
    for (const auto& s : data->subs())
        s.collect_dependencies(set, false);
    const kind_t k = data->kind;
    if (k == IDENTIFIER)
        set.insert(data->symbol);
    else if (k == FUNCALL && !data->subs().empty() && !data->sub_data()[0].empty()) {
        // What the callee depends on is added to what the loop above already gathered from the
        // arguments and from the callee identifier itself.
        if (const function_t* f = function_record(data->sub_data()[0].get_symbol()))
            set.insert(f->depends.begin(), f->depends.end());
    } else if (include_random && is_random_builtin(k))
        set.insert(symbol_t());
}

void expression_t::collect_changes(symbol_set_t& set) const
{
    if (!data)
        return;
    // Operands are visited as well, since changes can be nested: a = b++ adds b here and a below.
    for (const auto& s : data->subs())
        s.collect_changes(set);
    const kind_t k = data->kind;
    if (is_assignment(k) || (k >= POST_INCREMENT && k <= PRE_DECREMENT)) {
        if (!data->subs().empty())
            collect_lvalue_symbols(data->sub_data()[0], set);
    } else if ((k == FUNCALL || k == FUNCALL_EXT) && !data->subs().empty() && !data->sub_data()[0].empty()) {
        const symbol_t callee = data->sub_data()[0].get_symbol();
        if (const function_t* f = function_record(callee)) {
            set.insert(f->changes.begin(), f->changes.end());
            const type_t type = callee.get_type();
            // Slot 0 of the call is the callee, so argument i pairs with type[i] from 1 on: in
            // f(x, b[j]) with a non-constant reference as second parameter, i = 2 adds b. Testing
            // both sizes copes with a call whose argument count differs from the declaration.
            for (size_t i = 1; i < type.size() && i < data->subs().size(); ++i) {
                const type_t param = type[i];
                if (param.is(REF) && !param.is_constant())
                    collect_lvalue_symbols(data->sub_data()[i], set);
            }
        }
    }
}

// Whether collect_lvalue_symbols would add a symbol.
static bool has_lvalue_symbol(const expression_t& start)
{
    const expression_t* e = &start;
    while (!e->empty()) {
        const kind_t k = e->get_kind();
        if (k == IDENTIFIER)
            return true;
        // These cases must stay in step with collect_lvalue_symbols; otherwise
        // changes_any_variable and collect_changes would disagree on the same expression.
        if (is_assignment(k) || k == ARRAY || k == PRE_INCREMENT || k == PRE_DECREMENT || k == DOT || k == SYNC)
            e = &e->sub(0);
        else if (k == COMMA)
            e = &e->sub(1);
        else if (k == INLINE_IF) {
            if (has_lvalue_symbol(e->sub(1)))
                return true;
            e = &e->sub(2);
        } else
            return false;
    }
    return false;
}

// The same walk as collect_changes, ending at the first symbol it would add.
bool expression_t::changes_any_variable() const
{
    if (!data)
        return false;
    // The node itself first: an update is mostly assignments, each found
    // here without a walk of its operands.
    const kind_t k = data->kind;
    if ((is_assignment(k) || (k >= POST_INCREMENT && k <= PRE_DECREMENT)) && data->sub_count != 0 &&
        has_lvalue_symbol(data->sub_data()[0]))
        return true;
    for (const auto& s : data->subs())
        if (s.changes_any_variable())
            return true;
    // The target and the operands have already been searched without a hit, and the rest concerns
    // calls only.
    if (is_assignment(k) || (k >= POST_INCREMENT && k <= PRE_DECREMENT))
        return false;
    if ((k == FUNCALL || k == FUNCALL_EXT) && data->sub_count != 0 && !data->sub_data()[0].empty()) {
        const symbol_t callee = data->sub_data()[0].get_symbol();
        if (const function_t* f = function_record(callee)) {
            // One recorded change settles the answer, so the arguments are examined only for a
            // function that changes nothing by itself.
            if (!f->changes.empty())
                return true;
            const type_t type = callee.get_type();
            for (size_t i = 1; i < type.size() && i < data->sub_count; ++i) {
                const type_t param = type[i];
                if (param.is(REF) && !param.is_constant() && has_lvalue_symbol(data->sub_data()[i]))
                    return true;
            }
        }
    }
    return false;
}

// Looks up each given symbol in the found set; if either set is empty the answer is false.
static bool intersects(const symbol_set_t& given, const symbol_set_t& found)
{
    for (const auto& s : given)
        if (found.count(s))
            return true;
    return false;
}

// Reads made inside called functions count too, through the depends set of each callee.
bool expression_t::depends_on(const symbol_set_t& set) const
{
    symbol_set_t s;
    collect_dependencies(s, false);
    return intersects(set, s);
}

bool expression_t::changes_variable(const symbol_set_t& set) const
{
    symbol_set_t s;
    collect_changes(s);
    return intersects(set, s);
}

// Asks what the expression designates: a[i] is a reference to a but not to i, although depends_on
// reports both.
bool expression_t::is_reference_to(const symbol_set_t& set) const
{
    symbol_set_t s;
    collect_lvalue_symbols(*this, s);
    return intersects(set, s);
}

} // namespace VRIX
