/*
 * Implements scopes as a list of symbols plus a name index that holds positions in that list.
 * Every addition goes through the private add, which keeps the two in step, while moving and
 * removing empty both and add the symbols again. Handles share their data, so a change made
 * through one symbol_t or frame_t is seen through all its copies. Lookups search the index of one
 * frame and follow the weak parent links outward until the name is found or a root is reached.
 */
#include "model/document/symbols.h"

#include <cassert>
#include <new>
#include <string_view>

#include "model/document/name_table.h"
#include "model/document/node_slabs.h"

namespace VRIX {

struct frame_t::frame_data {
    std::weak_ptr<frame_data> parent;
    std::vector<symbol_t> symbols;
    name_table_t<uint32_t> index; // the last symbol of each name
};

// A symbol is a block of the node slabs, as many as the locations of a
// model are.
struct symbol_t::symbol_data : counted_node {
    // Set by add_symbol, move_to and remove, but not by add, so a symbol appended to a second
    // frame still names its first one.
    std::weak_ptr<frame_t::frame_data> frame;
    type_t type;
    void* user = nullptr;
    std::string name;
    position_t position;
};

// The node was built by placement new in a slab block, so its destructor is run by hand before the
// block goes back; a plain delete would give the memory to the wrong allocator.
void release(counted_ref<symbol_t::symbol_data>& last) noexcept
{
    symbol_t::symbol_data* const node = last.get();
    node->~symbol_data();
    node_slabs::deallocate(node);
}

type_t symbol_t::get_type() const { return data->type; }
void symbol_t::set_type(type_t type) { data->type = std::move(type); }
const position_t& symbol_t::get_position() const { return data->position; }
void* symbol_t::get_data() const { return data->user; }
const void* symbol_t::get_data_const() const { return data->user; }
const std::string& symbol_t::get_name() const { return data->name; }
void symbol_t::set_name(std::string name) { data->name = std::move(name); }

// Converting through the shared_ptr constructor throws when the frame is gone; lock() would return
// a null frame instead.
frame_t symbol_t::get_frame() const { return frame_t(std::shared_ptr<frame_t::frame_data>(data->frame)); }

frame_t frame_t::create() { return frame_t(make_slab_shared<frame_data>()); }

frame_t frame_t::create_sub(const frame_t& parent)
{
    auto d = make_slab_shared<frame_data>();
    // An empty parent leaves the link unset, which is what has_parent later reads as a root frame.
    d->parent = parent.data;
    return frame_t(std::move(d));
}

uint32_t frame_t::get_size() const { return static_cast<uint32_t>(data->symbols.size()); }
bool frame_t::empty() const { return data->symbols.empty(); }
symbol_t frame_t::get_symbol(uint32_t i) const { return data->symbols[i]; }
// The index is not told when a symbol is replaced through this reference. The bound is checked by
// the assert only, which NDEBUG builds drop.
symbol_t& frame_t::operator[](uint32_t i)
{
    assert(i < data->symbols.size());
    return data->symbols[i];
}
const symbol_t& frame_t::operator[](uint32_t i) const
{
    assert(i < data->symbols.size());
    return data->symbols[i];
}
std::vector<symbol_t>::const_iterator frame_t::begin() const { return data->symbols.cbegin(); }
std::vector<symbol_t>::const_iterator frame_t::end() const { return data->symbols.cend(); }

std::optional<uint32_t> frame_t::get_index_of(const std::string& name) const
{
    const uint32_t* position = data->index.find(name);
    if (position == nullptr)
        return std::nullopt;
    return *position;
}

std::optional<uint32_t> frame_t::get_index_of_symbol(const symbol_t& symbol) const
{
    // Compares identity, not names, and gives the first position if the symbol was added more than
    // once.
    for (uint32_t i = 0; i < data->symbols.size(); ++i)
        if (data->symbols[i] == symbol)
            return i;
    return std::nullopt;
}

// A default weak_ptr and one whose frame has gone both report expired();
// owner_before against an empty weak_ptr tells them apart.
static bool weak_is_set(const std::weak_ptr<frame_t::frame_data>& w)
{
    std::weak_ptr<frame_t::frame_data> none;
    return w.owner_before(none) || none.owner_before(w);
}

bool frame_t::has_parent() const { return weak_is_set(data->parent); }

frame_t frame_t::get_parent() const
{
    if (!has_parent())
        throw NoParentException();
    return frame_t(std::shared_ptr<frame_data>(data->parent));
}

bool frame_t::resolve(std::string_view name, symbol_t& out) const
{
    // Hashed once and reused for every frame on the way out.
    const size_t hash = name_table_t<uint32_t>::hash_of(name);
    const frame_data* f = data.get();
    std::shared_ptr<frame_data> hold;
    for (;;) {
        if (const uint32_t* position = f->index.find(name, hash)) {
            out = f->symbols[*position];
            return true;
        }
        if (!weak_is_set(f->parent))
            return false;
        // The parent is locked before the old hold is released, so the frame whose link is being
        // read stays alive during the step. An ancestor that has been destroyed makes this throw
        // std::bad_weak_ptr rather than end the search.
        hold = std::shared_ptr<frame_data>(f->parent);
        f = hold.get();
    }
}

symbol_t frame_t::add_symbol(const std::string& name, type_t type, position_t position, void* user)
{
    bool declared = false;
    return add_symbol(name, std::move(type), position, user, declared);
}

symbol_t frame_t::add_symbol(const std::string& name, type_t type, position_t position, void* user, bool& declared)
{
    static_assert(sizeof(symbol_t::symbol_data) <= node_slabs::max_block_bytes && alignof(symbol_t::symbol_data) <= 16);
    void* const block = node_slabs::allocate(sizeof(symbol_t::symbol_data));
    counted_ref<symbol_t::symbol_data> d(new (block) symbol_t::symbol_data);
    // The frame link and the name must be set before add is called: add leaves the link alone and
    // indexes the name it finds.
    d->frame = data;
    d->type = std::move(type);
    d->user = user;
    d->name = name;
    d->position = position;
    symbol_t s(std::move(d));
    add(s, declared);
    return s;
}

uint32_t frame_t::add(symbol_t symbol)
{
    bool declared = false;
    return add(std::move(symbol), declared);
}

// Adding a, b and a again returns 0, 1 and 2. The third call finds the entry holding 0, overwrites
// it with 2 and sets declared, while both symbols named a stay in the list.
uint32_t frame_t::add(symbol_t symbol, bool& declared)
{
    auto pos = static_cast<uint32_t>(data->symbols.size());
    const std::string& name = symbol.get_name();
    declared = false;
    // Unnamed symbols are never indexed, so any number of them can coexist without counting as
    // duplicates. The name refers into the symbol, so it is used before the symbol is moved away.
    if (!name.empty()) {
        const auto [entry, added] = data->index.try_emplace(name, pos);
        *entry = pos;
        declared = !added;
    }
    data->symbols.push_back(std::move(symbol));
    return pos;
}

void frame_t::add_all(const frame_t& other)
{
    // Copy first: other may be this frame.
    std::vector<symbol_t> copy = other.data->symbols;
    // Adding a frame holding a and b to itself gives a, b, a, b, with the index pointing at
    // positions 2 and 3.
    for (auto& s : copy)
        add(s);
}

void frame_t::move_to(frame_t target)
{
    if (target.data == data)
        return;
    std::vector<symbol_t> moved;
    moved.swap(data->symbols);
    data->index.clear();
    for (auto& s : moved) {
        target.add(s);
        // add does not touch the link, so it is redirected here and get_frame then returns the
        // target.
        s.data->frame = target.data;
    }
}

void frame_t::remove(const symbol_t& symbol)
{
    std::vector<symbol_t> copy;
    // Removal shifts later positions, so the list and index are rebuilt. Swapping keeps a
    // reference to an element valid, so the argument may come from this very frame. Removing the
    // second a from a, b, a makes the name resolve to position 0 again.
    copy.swap(data->symbols);
    data->index.clear();
    for (auto& s : copy) {
        if (s == symbol)
            continue;
        add(s);
        // Also relinks symbols that add had brought in from another frame; the removed symbol
        // keeps its old link.
        s.data->frame = data;
    }
}

std::ostream& operator<<(std::ostream& os, const symbol_t& symbol)
{
    return os << symbol.get_type() << ' ' << symbol.get_name();
}

std::ostream& operator<<(std::ostream& os, const frame_t& frame)
{
    os << '{';
    bool first = true;
    for (const auto& s : frame) {
        if (!first)
            os << ", ";
        first = false;
        os << s;
    }
    return os << '}';
}

} // namespace VRIX
