// Symbols (declared names) and frames (scopes).
//
// A frame owns its symbols in the order they were added and indexes their
// non-empty names; the most recently added symbol of a name wins, and name
// resolution walks from a frame to its enclosing frames.  Ownership runs
// downward only: the back-links (symbol to frame, frame to parent) are weak,
// so that using one after its frame is gone throws std::bad_weak_ptr
// instead of touching freed memory.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/document/counted_ref.h"
#include "model/document/position.h"
#include "model/document/type.h"

namespace VRIX {

class frame_t;

/// get_parent of a root frame.
class NoParentException : public std::exception {};

class symbol_t {
public:
    struct symbol_data;

    symbol_t() = default;

    bool operator==(const symbol_t& o) const noexcept { return data == o.data; }
    bool operator!=(const symbol_t& o) const noexcept { return data != o.data; }
    bool operator<(const symbol_t& o) const noexcept { return std::less<>{}(data.address(), o.data.address()); }
    bool empty() const noexcept { return !data; }
    /// What the comparisons compare: equal symbols give the same address,
    /// so it can key a hash table; null for the empty symbol.
    const void* identity() const noexcept { return data.address(); }

    type_t get_type() const;
    void set_type(type_t type);
    const position_t& get_position() const;
    void* get_data() const;
    const void* get_data_const() const;
    const std::string& get_name() const;
    /// Renames the symbol only; frames that indexed the old name keep it.
    void set_name(std::string name);
    /// The frame the symbol was created in; throws std::bad_weak_ptr when
    /// that frame has been destroyed.
    frame_t get_frame() const;

private:
    friend class frame_t;
    explicit symbol_t(counted_ref<symbol_data> d) : data(std::move(d)) {}
    /// Destroys a symbol whose last handle went (counted_ref.h).
    friend void release(counted_ref<symbol_data>& last) noexcept;
    counted_ref<symbol_data> data;
};

/// Ordered set of symbols by identity, as filled by the collectors.
using symbol_set_t = std::set<symbol_t>;

class frame_t {
public:
    struct frame_data;

    frame_t() = default;

    static frame_t create();
    /// A frame whose parent is `parent` (a root frame when parent is empty).
    static frame_t create_sub(const frame_t& parent);

    bool operator==(const frame_t& o) const noexcept { return data == o.data; }
    bool operator!=(const frame_t& o) const noexcept { return data != o.data; }
    bool operator<(const frame_t& o) const noexcept { return std::less<>{}(data.get(), o.data.get()); }
    bool is_null() const noexcept { return !data; }

    uint32_t get_size() const;
    bool empty() const;
    symbol_t get_symbol(uint32_t i) const;
    symbol_t& operator[](uint32_t i);
    const symbol_t& operator[](uint32_t i) const;
    symbol_t& at(uint32_t i) { return (*this)[i]; }
    const symbol_t& at(uint32_t i) const { return (*this)[i]; }
    std::vector<symbol_t>::const_iterator begin() const;
    std::vector<symbol_t>::const_iterator end() const;

    /// Position of the name in this frame only.
    std::optional<uint32_t> get_index_of(const std::string& name) const;
    /// Position of that very symbol in this frame.
    std::optional<uint32_t> get_index_of_symbol(const symbol_t& symbol) const;

    bool has_parent() const;
    /// Throws NoParentException for a root frame, std::bad_weak_ptr when the
    /// parent has been destroyed.
    frame_t get_parent() const;

    /// Looks the name up here, then in the enclosing frames; `out` is left as
    /// it was when nothing is found.
    bool resolve(std::string_view name, symbol_t& out) const;

    symbol_t add_symbol(const std::string& name, type_t type, position_t position, void* user = nullptr);
    /// The same, telling through `declared` whether this frame had a symbol
    /// of that name already (get_index_of before the addition), found by the
    /// addition's own look-up.
    symbol_t add_symbol(const std::string& name, type_t type, position_t position, void* user, bool& declared);
    /// Appends an existing symbol; its own frame link is not changed.
    uint32_t add(symbol_t symbol);
    void add_all(const frame_t& other);
    /// Moves every symbol into target and empties this frame.
    void move_to(frame_t target);
    /// Takes every occurrence of the symbol out; the rest close up.
    void remove(const symbol_t& symbol);

private:
    friend class symbol_t;
    explicit frame_t(std::shared_ptr<frame_data> d) : data(std::move(d)) {}
    uint32_t add(symbol_t symbol, bool& declared);
    std::shared_ptr<frame_data> data;
};

std::ostream& operator<<(std::ostream& os, const symbol_t& symbol);
std::ostream& operator<<(std::ostream& os, const frame_t& frame);

} // namespace VRIX
