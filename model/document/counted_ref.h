// Handles to shared nodes that count their handles themselves.
//
// Expression nodes, types and symbols are shared nodes: a model has
// hundreds of thousands of expression nodes, each holding its operands, its
// type and its symbol through handles.  A shared pointer is two words (the
// object and its control block); a counted_ref is one, the count living in
// the node (counted_node, its first four bytes).  There are no weak handles
// to such nodes.
//
// The last handle to go calls release(handle), found by argument-dependent
// look-up (a friend of the class the node's type is declared in), which
// destroys the node and frees its memory.
// Counts are atomic once the process has threads, as shared pointers count.
#pragma once

#include <ext/atomicity.h>

#include <functional>
#include <type_traits>
#include <utility>

namespace VRIX {

/// The count of a node's handles: 1 for a node just made.
struct counted_node {
    mutable _Atomic_word references = 1;
};

/// A counted handle to a Node (derived from Head, itself counted_node or
/// derived from it).  Copying, moving, comparing and dropping handles need
/// not see the node's type complete; making one from a node and reaching
/// the node (get) do.  The head's fields (head) are read without it.
template <typename Node, typename Head = counted_node>
class counted_ref {
public:
    counted_ref() noexcept = default;
    /// Takes over a node just made, whose count is 1.
    explicit counted_ref(Node* adopted) noexcept : node(adopted) {}
    counted_ref(const counted_ref& other) noexcept : node(other.node)
    {
        if (node != nullptr)
            __gnu_cxx::__atomic_add_dispatch(&node->references, 1);
    }
    counted_ref(counted_ref&& other) noexcept : node(std::exchange(other.node, nullptr)) {}
    /// From a handle to a non-const node, for a handle to a const one.
    template <typename Other, typename = std::enable_if_t<std::is_same_v<const Other, Node>>>
    counted_ref(counted_ref<Other, Head>&& other) noexcept : node(other.node)
    {
        other.node = nullptr;
    }
    counted_ref& operator=(const counted_ref& other) noexcept
    {
        counted_ref(other).swap(*this);
        return *this;
    }
    counted_ref& operator=(counted_ref&& other) noexcept
    {
        counted_ref(std::move(other)).swap(*this);
        return *this;
    }
    ~counted_ref()
    {
        if (node != nullptr && __gnu_cxx::__exchange_and_add_dispatch(&node->references, -1) == 1)
            release(*this);
    }
    void swap(counted_ref& other) noexcept { std::swap(node, other.node); }

    Node* get() const noexcept { return static_cast<Node*>(const_cast<Head*>(node)); }
    /// The node's head, complete where the node need not be.
    const Head* head() const noexcept { return node; }
    Node* operator->() const noexcept { return get(); }
    Node& operator*() const noexcept { return *get(); }
    explicit operator bool() const noexcept { return node != nullptr; }
    /// The node's identity, for ordering and hashing.
    const void* address() const noexcept { return node; }
    friend bool operator==(const counted_ref& a, const counted_ref& b) noexcept { return a.node == b.node; }

private:
    template <typename, typename>
    friend class counted_ref;

    const Head* node = nullptr;
};

} // namespace VRIX
