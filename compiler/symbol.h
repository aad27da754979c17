// Symbol: a node of the compiler's symbol tree.
//
// While it compiles a model the compiler mirrors every declared name in a
// tree of these nodes: the root holds the global declarations; a function
// holds its return value, its parameters and the locals of all its blocks;
// a template or process holds its parameters and local declarations; and
// compound types are spelt out below their declaration (one element node
// under an array, one node per field under a record, the referenced type
// under a reference). The compiler looks nodes up by the document symbol
// they stand for (`find`) and stores in them where their storage lies.
//
// Storage: `offset` is relative to the parent, so the absolute offset (the
// sum of the offsets up to the root) of a node with storage is the index of
// its first variable in the System's variable table; `size` is the number
// of variables it spans; an array node keeps its index range. The tree only
// records what the compiler fills in: addSymbol leaves offsets, sizes and
// array bounds at 0.
//
// Ownership: nodes are held by shared pointers. A node owns its first and
// last child and its next sibling, so releasing a root releases its whole
// subtree; the parent link and the declaration record own nothing and must
// outlive the node (the document keeps the records).
//
// A node is also a statement visitor: visiting a function body with the
// function's node adds the body's local declarations to it.
#pragma once

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "model/document/expression.h"
#include "model/document/statement_visitor.h"
#include "model/document/symbols.h"
#include "model/document/templates.h"
#include "model/document/type.h"

class Variable;

class Symbol : public VRIX::AbstractStatementVisitor, public std::enable_shared_from_this<Symbol> {
public:
    Symbol() = default;
    Symbol(const Symbol&) = delete;
    Symbol& operator=(const Symbol&) = delete;
    /// Releases the run of next siblings one by one, so that a scope with
    /// very many declarations does not nest one destructor call per node.
    ~Symbol() override;

    // ---- Building ------------------------------------------------------------

    /// A new node appended after the last child; its parent is this node.
    std::shared_ptr<Symbol> addChild(std::string name, VRIX::type_t type);

    /// The node for a declaration of `name` with `type`, by the kind of the
    /// type (prefixes, labels, references and ranges looked through):
    ///  - reference: a node with `ref` set, holding the node of the
    ///    referenced type (no declaration);
    ///  - int, bool, process variable, location, clock, channel, scalar,
    ///    cost, double, string: a plain node;
    ///  - array: a node holding one element node (same declaration);
    ///  - record: a node holding one node per field, `index` the field number;
    ///  - process or process set (declaration: its instance record): a node,
    ///    one nested level per unbound parameter, and at the innermost level
    ///    the instance's parameters (with their arguments as initialisers)
    ///    and the template's local declarations;
    ///  - function or external function (declaration: its function record):
    ///    a node holding "return value" and the locals of its body;
    ///  - void: a node is added but null is returned;
    ///  - anything else: nothing is added, null is returned.
    /// A node with a declaration record whose type has storage is marked for
    /// initialisation with the declaration's initialiser; the record must then
    /// be a variable record.
    std::shared_ptr<Symbol> addSymbol(const std::string& name, const VRIX::type_t& type, void* declaration);

    /// One node per symbol of the frame, in frame order, each with `index`
    /// its position and `symbol` the symbol; returns the number of symbols.
    uint32_t addFrame(const VRIX::frame_t& frame);

    /// The node of a template: an empty name, a process type over the
    /// template's frame, its parameters (with the template's own argument
    /// bindings, empty when it has none) and its local declarations.
    std::shared_ptr<Symbol> addTemplate(VRIX::template_t& templ);

    // ---- Lookup --------------------------------------------------------------

    /// The first child whose `symbol` is `s`, else the first such child of
    /// the parent, and so on up to the root; null when there is none.
    /// A scope with many children keeps a hash index of them, made by the
    /// first search that reaches it and extended by later searches with the
    /// children appended since, so a child's `symbol` must be set before
    /// its scope is first searched (addSymbol's callers set it at once).
    Symbol* find(const VRIX::symbol_t& s);
    /// The first child whose `index` is i; null when there is none.
    Symbol* childWithIndex(int32_t i) const;

    // ---- Offsets -------------------------------------------------------------

    /// The sum of the offsets of this node and of all its ancestors.
    int32_t absoluteOffset() const;
    /// Sets `offset` so that the absolute offset becomes a.
    void setAbsoluteOffset(int32_t a);

    // ---- Declarations ----------------------------------------------------------

    /// Where errors of the declaration point: its initialiser, or its type
    /// when it has none.
    const VRIX::position_t& declarationPosition() const;
    /// The type of the innermost element of an array node (the node's own
    /// type for any other node).
    VRIX::type_t elementType() const;

    // ---- Text ----------------------------------------------------------------

    /// One line per node of this subtree, depth first, each child indented by
    /// four more blanks than its parent:
    /// "name: 'x', array: 0 to 0, size: 1, offset: 3, ref: 0, type: (int)".
    void dump(const std::string& indentation, std::ostream& out = std::cerr) const;
    /// dump of the root of this node's tree, without indentation.
    void dumpTree(std::ostream& out = std::cerr) const;
    /// "{a,b,c}": the variables' names between braces, separated by commas.
    static void printSymbolList(std::ostream& out, const std::vector<Variable*>& variables);

    // ---- Types ---------------------------------------------------------------

    /// The type with every reference layer removed; prefixes (const and the
    /// like) and labels above them stay.
    static VRIX::type_t removeReferences(const VRIX::type_t& type);
    /// Whether a variable of the type occupies variable slots.
    static bool hasStorage(const VRIX::type_t& type);

    // ---- Walking function bodies ---------------------------------------------

    /// Adds the block's declarations, then walks its statements.
    int32_t visit_block_statement(VRIX::BlockStatement& block) override;
    /// Adds the loop variable, then walks the body.
    int32_t visit_iteration_statement(VRIX::IterationStatement& loop) override;

    // ---- Fields ----------------------------------------------------------------

    std::string name; ///< empty for array elements and templates
    VRIX::type_t type; ///< the declared type
    VRIX::expression_t initialiser; ///< may be empty
    bool initialise = false; ///< the compiler emits an initialisation
    bool parameter = false; ///< a function, template or process parameter
    bool ref = false; ///< a reference
    int32_t arrayLow = 0; ///< index range of an array node
    int32_t arrayHigh = 0;
    int32_t returnIndex = 0; ///< function nodes: their return variable
    int32_t size = 0; ///< variable slots the node spans
    int32_t index = -1; ///< position in its frame or record; -1 when none
    VRIX::symbol_t symbol; ///< the document symbol; empty for structural nodes
    int32_t offset = 0; ///< relative to the parent's absolute offset
    void* declaration = nullptr; ///< the declaration record; not owned
    std::shared_ptr<Symbol> firstChild;
    std::shared_ptr<Symbol> lastChild;
    std::shared_ptr<Symbol> nextSibling;
    Symbol* parent = nullptr; ///< null at the root

private:
    void addInstanceMembers(VRIX::instance_t& instance);
    /// The first child whose `symbol` is `s`, or null.
    Symbol* findChild(const VRIX::symbol_t& s);

    // The children by symbol identity (the first child of each symbol),
    // covering the run of children up to `upTo`: an open-addressing table
    // (a power of two of slots, at most half full, probed linearly; an
    // empty slot holds no child), and apart from it the first structural
    // child, whose key is the null identity. One block for a scope of
    // thousands of locations, where a node per child had to be allocated
    // and freed.
    struct ChildIndex {
        struct Slot {
            const void* key = nullptr;
            Symbol* child = nullptr;
        };
        std::vector<Slot> slots;
        size_t used = 0;
        Symbol* structural = nullptr;
        Symbol* upTo = nullptr;
        // The last two children found, newest first: an expression's names
        // are looked up again by each step of its compilation. Children are
        // only ever appended and the first of each symbol stays, so a child
        // once found stays the answer.
        mutable Slot recent[2];

        size_t home(const void* key) const noexcept;
        /// Adds c under key unless key has a child already.
        void add(const void* key, Symbol* c);
        Symbol* get(const void* key) const noexcept;
    };
    // Made by the first search of a node with many children; absent while
    // the node has few, where a walk is as quick (and in every leaf, so that
    // a leaf does not carry an empty table).
    std::unique_ptr<ChildIndex> childIndex;
    uint32_t childCount = 0;
};
