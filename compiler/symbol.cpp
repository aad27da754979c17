/*
 * Builds the tree of symbols that layout and lookup work on. Frames, templates and function bodies
 * are fed into addSymbol, which expands a type into nested nodes; a function's node is itself the
 * visitor that walks its body. Nodes hold their first child and next sibling through shared
 * pointers and their parent through a raw one, so lookup and offset sums can climb outwards.
 * Lookups go by symbol identity, with a hash index built lazily for nodes with many children.
 */
#include "compiler/symbol.h"

#include <cstdint>
#include <ostream>
#include <utility>

#include "model/document/declarations.h"
#include "model/document/node_slabs.h"
#include "model/document/statement.h"
#include "system/variable.h"

using VRIX::type_t;

// Takes the sibling chain apart in a loop. Left to the members, each sibling's destructor would
// run inside that of the one before, and a long chain could exhaust the stack.
Symbol::~Symbol()
{
    std::shared_ptr<Symbol> next = std::move(nextSibling);
    // A sibling that someone else still holds keeps the rest of the run alive.
    while (next && next.use_count() == 1) {
        // The rest is detached before next is released, so the node being destroyed has no sibling
        // left to recurse into.
        std::shared_ptr<Symbol> after = std::move(next->nextSibling);
        next.reset();
        next = std::move(after);
    }
}

// ---- Building --------------------------------------------------------------

std::shared_ptr<Symbol> Symbol::addChild(std::string childName, type_t childType)
{
    auto child = VRIX::make_slab_shared<Symbol>();
    child->name = std::move(childName);
    child->type = std::move(childType);
    child->parent = this;
    // Appending at the tail keeps the children in declaration order without walking the chain.
    if (lastChild)
        lastChild->nextSibling = child;
    else
        firstChild = child;
    lastChild = child;
    ++childCount;
    return child;
}

namespace {

// Kinds that become a single node with no children of their own.
bool isPlainKind(const type_t& t)
{
    using namespace VRIX;
    return t.is(INT) || t.is(BOOL) || t.is(PROCESS_VAR) || t.is(LOCATION) || t.is(LOCATION_EXPR) || t.is(CLOCK) ||
           t.is(CHANNEL) || t.is(SCALAR) || t.is(COST) || t.is(DOUBLE) || t.is(STRING);
}

} // namespace

// Adds a node for the type, and below it the nodes of its parts. The result is null for void,
// although a node is added, and for unhandled kinds, where none is; callers must test it before
// filling in index or symbol.
std::shared_ptr<Symbol> Symbol::addSymbol(const std::string& childName, const type_t& childType, void* decl)
{
    using namespace VRIX;
    std::shared_ptr<Symbol> node;
    if (childType.is(REF)) {
        node = addChild(childName, childType);
        node->ref = true;
        // The child gets no declaration, so the initialiser stays with the reference node alone.
        node->addSymbol(childName, removeReferences(childType), nullptr);
        node->declaration = decl;
    } else if (isPlainKind(childType)) {
        node = addChild(childName, childType);
        node->declaration = decl;
    } else if (childType.is(ARRAY)) {
        node = addChild(childName, childType);
        node->declaration = decl;
        // Unlike record fields, elements receive the declaration, so every dimension down to the
        // innermost element can carry the array's initialiser.
        node->addSymbol(std::string(), childType.get_element(), decl);
    } else if (childType.is(RECORD)) {
        node = addChild(childName, childType);
        node->declaration = decl;
        const size_t fields = childType.get_record_size();
        for (size_t i = 0; i < fields; ++i) {
            // get_sub re-applies the record's prefixes to the field.
            if (auto field = node->addSymbol(childType.get_record_label(i), childType.get_sub(i), nullptr))
                field->index = static_cast<int32_t>(i);
        }
    } else if (childType.is(PROCESS) || childType.is(PROCESS_SET)) {
        node = addChild(childName, childType);
        node->declaration = decl;
        if (decl != nullptr) {
            auto& instance = *static_cast<instance_t*>(decl);
            Symbol* level = node.get();
            // One nested node per unbound parameter, with the members under the innermost: two
            // unbound parameters put them two levels below node.
            for (size_t k = 0; k < instance.unbound; ++k) {
                Symbol* inner = level->addChild(childName, childType).get();
                inner->declaration = decl;
                level = inner;
            }
            level->addInstanceMembers(instance);
        }
    } else if (childType.is(FUNCTION) || childType.is(EXTERNAL_FUNCTION)) {
        node = addChild(childName, childType);
        node->declaration = decl;
        node->addSymbol("return value", childType.get_sub(0), nullptr);
        if (decl != nullptr) {
            auto& function = *static_cast<function_t*>(decl);
            if (function.body)
                function.body->accept(*node);
        }
    } else if (childType.is(VOID_TYPE)) {
        addChild(childName, childType);
        return nullptr;
    } else {
        return nullptr;
    }
    // The storage test also guards the cast: processes and functions have no storage, and their
    // declarations are an instance_t and a function_t, not a variable_t.
    if (node->declaration != nullptr && hasStorage(childType)) {
        node->initialise = true;
        node->initialiser = static_cast<variable_t*>(node->declaration)->init;
    }
    return node;
}

// Adds the parameters first and then what the template declares. index is the position in the
// template's frame, or -1 for a parameter that is not found there.
void Symbol::addInstanceMembers(VRIX::instance_t& instance)
{
    VRIX::template_t* templ = instance.templ;
    for (const VRIX::symbol_t& s : instance.parameters) {
        auto member = addSymbol(s.get_name(), s.get_type(), s.get_data());
        if (!member)
            continue;
        const auto position = templ != nullptr ? templ->frame.get_index_of_symbol(s) : std::nullopt;
        member->index = position ? static_cast<int32_t>(*position) : -1;
        member->symbol = s;
        member->initialise = true;
        member->parameter = true;
        member->initialiser = instance.mapping[s];
    }
    if (templ == nullptr)
        return;
    // The frame begins with the parameters, already added above: with 2 parameters and 5 symbols,
    // this adds positions 2 to 4.
    for (uint32_t i = templ->parameters.get_size(); i < templ->frame.get_size(); ++i) {
        const VRIX::symbol_t& s = templ->frame[i];
        auto member = addSymbol(s.get_name(), s.get_type(), s.get_data());
        if (!member)
            continue;
        member->index = static_cast<int32_t>(i);
        member->symbol = s;
        member->parameter = false;
    }
}

// Returns the number of symbols in the frame, including those that got no node. index is the frame
// position, so it can skip numbers among the children.
uint32_t Symbol::addFrame(const VRIX::frame_t& frame)
{
    const uint32_t count = frame.get_size();
    for (uint32_t i = 0; i < count; ++i) {
        const VRIX::symbol_t& s = frame[i];
        if (auto node = addSymbol(s.get_name(), s.get_type(), s.get_data())) {
            node->index = static_cast<int32_t>(i);
            node->symbol = s;
        }
    }
    return count;
}

// The template serves as its own instance. Its members go directly under the node, without the
// nested levels that addSymbol makes for unbound parameters.
std::shared_ptr<Symbol> Symbol::addTemplate(VRIX::template_t& templ)
{
    auto node = addChild(std::string(), type_t::create_process(templ.frame));
    VRIX::instance_t& instance = templ;
    node->declaration = &instance;
    node->addInstanceMembers(instance);
    return node;
}

// Locals of nested blocks all become direct children of the visited node. Equal names do not
// clash, because lookup compares symbols; the base call goes on to the statements inside.
int32_t Symbol::visit_block_statement(VRIX::BlockStatement& block)
{
    addFrame(block.frame);
    return AbstractStatementVisitor::visit_block_statement(block);
}

int32_t Symbol::visit_iteration_statement(VRIX::IterationStatement& loop)
{
    // The loop variable gets neither a declaration nor a frame position, hence no initialiser.
    if (!loop.symbol.empty())
        if (auto node = addSymbol(loop.symbol.get_name(), loop.symbol.get_type(), nullptr))
            node->symbol = loop.symbol;
    return AbstractStatementVisitor::visit_iteration_statement(loop);
}

// ---- Lookup ----------------------------------------------------------------

Symbol* Symbol::find(const VRIX::symbol_t& s)
{
    // Nearest scope first: the children of this node, then those of each ancestor.
    for (Symbol* scope = this; scope != nullptr; scope = scope->parent)
        if (Symbol* c = scope->findChild(s))
            return c;
    return nullptr;
}

Symbol* Symbol::findChild(const VRIX::symbol_t& s)
{
    // Below this many children a walk costs less than hashing.
    constexpr uint32_t indexFrom = 16;
    if (childCount < indexFrom) {
        for (Symbol* c = firstChild.get(); c != nullptr; c = c->nextSibling.get())
            if (c->symbol == s)
                return c;
        return nullptr;
    }
    if (!childIndex)
        childIndex = std::make_unique<ChildIndex>();
    ChildIndex& index = *childIndex;
    // Indexing resumes after the last child filed, so children added since the previous lookup are
    // picked up now. A child is filed once, which means its symbol must be set before a lookup
    // reaches it.
    Symbol* c = index.upTo != nullptr ? index.upTo->nextSibling.get() : firstChild.get();
    for (; c != nullptr; c = c->nextSibling.get()) {
        // The first child of each symbol stays; structural children (no
        // symbol) share the null key, so the empty symbol finds the first.
        index.add(c->symbol.identity(), c);
        index.upTo = c;
    }
    return index.get(s.identity());
}

size_t Symbol::ChildIndex::home(const void* key) const noexcept
{
    // Keys are node addresses, 16-byte aligned: the multiplication spreads
    // their middle bits over the top ones, which pick the slot.
    const uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15u;
    // The mask needs a power of two for the table size, which add keeps by starting at 32 and
    // doubling.
    return static_cast<size_t>(h >> 32) & (slots.size() - 1);
}

void Symbol::ChildIndex::add(const void* key, Symbol* c)
{
    if (key == nullptr) {
        if (structural == nullptr)
            structural = c;
        return;
    }
    // At most half the slots are filled: the 17th key turns 32 slots into 64. This also leaves
    // free slots, without which the probing loops for an absent key would not end.
    if (2 * (used + 1) > slots.size()) {
        std::vector<Slot> old(slots.empty() ? 32 : 2 * slots.size());
        // Swapped before refilling, because home picks slots by the size of the current table.
        old.swap(slots);
        for (const Slot& slot : old)
            if (slot.child != nullptr) {
                size_t k = home(slot.key);
                while (slots[k].child != nullptr)
                    k = (k + 1) & (slots.size() - 1);
                slots[k] = slot;
            }
    }
    size_t k = home(key);
    while (slots[k].child != nullptr) {
        if (slots[k].key == key)
            return;
        k = (k + 1) & (slots.size() - 1);
    }
    slots[k] = Slot{key, c};
    ++used;
}

Symbol* Symbol::ChildIndex::get(const void* key) const noexcept
{
    if (key == nullptr)
        return structural;
    // The two latest hits are kept, newest first, so repeated or alternating lookups skip the
    // table. They stay correct as it grows, since an entry keeps its child once added.
    if (recent[0].key == key)
        return recent[0].child;
    if (recent[1].key == key) {
        std::swap(recent[0], recent[1]);
        return recent[0].child;
    }
    if (slots.empty())
        return nullptr;
    for (size_t k = home(key);; k = (k + 1) & (slots.size() - 1)) {
        if (slots[k].child == nullptr)
            return nullptr;
        if (slots[k].key == key) {
            recent[1] = recent[0];
            recent[0] = slots[k];
            return slots[k].child;
        }
    }
}

Symbol* Symbol::childWithIndex(int32_t i) const
{
    for (Symbol* c = firstChild.get(); c != nullptr; c = c->nextSibling.get())
        if (c->index == i)
            return c;
    return nullptr;
}

// ---- Offsets ---------------------------------------------------------------

int32_t Symbol::absoluteOffset() const
{
    // Offsets are relative to the parent: an array at 10 whose element sits at 0 and has a member
    // at 2 puts that member at 12.
    int32_t sum = 0;
    for (const Symbol* s = this; s != nullptr; s = s->parent)
        sum += s->offset;
    return sum;
}

// The inverse of absoluteOffset: under a parent at 10, an absolute 12 is stored as 2. The
// ancestors' offsets must be final, as moving one later moves this symbol too.
void Symbol::setAbsoluteOffset(int32_t a) { offset = parent != nullptr ? a - parent->absoluteOffset() : a; }

// ---- Declarations ------------------------------------------------------------

const VRIX::position_t& Symbol::declarationPosition() const
{
    return initialiser.empty() ? type.get_position() : initialiser.get_position();
}

type_t Symbol::elementType() const
{
    const Symbol* s = this;
    // Goes through all dimensions, so an array of arrays of int gives int.
    while (s->type.is(VRIX::ARRAY) && s->firstChild)
        s = s->firstChild.get();
    return s->type;
}

// ---- Text ------------------------------------------------------------------

void Symbol::dump(const std::string& indentation, std::ostream& out) const
{
    out << indentation << "name: '" << name << "', array: " << arrayLow << " to " << arrayHigh << ", size: " << size
        << ", offset: " << offset << ", ref: " << (ref ? 1 : 0) << ", type: " << type << std::endl;
    const std::string inner = indentation + "    ";
    for (const Symbol* c = firstChild.get(); c != nullptr; c = c->nextSibling.get())
        c->dump(inner, out);
}

void Symbol::dumpTree(std::ostream& out) const
{
    // Climbs to the root first, so the whole tree is printed whichever node is asked.
    const Symbol* root = this;
    while (root->parent != nullptr)
        root = root->parent;
    root->dump(std::string(), out);
}

void Symbol::printSymbolList(std::ostream& out, const std::vector<Variable*>& variables)
{
    out << '{';
    const char* separator = "";
    for (const Variable* v : variables) {
        out << separator << v->getName();
        separator = ",";
    }
    out << '}';
}

// ---- Types -----------------------------------------------------------------

type_t Symbol::removeReferences(const type_t& t)
{
    using namespace VRIX;
    if (t.empty())
        return t;
    const kind_t kind = t.get_kind();
    if (kind == REF && t.size() > 0)
        return removeReferences(t[0]);
    // Labels are looked through like prefixes, so that every reference below
    // them goes and the caller's recursion on the result ends.
    if (kind == LABEL && t.size() > 0)
        return removeReferences(t[0]).create_label(t.get_label(0), t.get_position());
    // Other prefixes are put back around the result: const over a reference to int becomes const
    // int. References inside an array's element type stay, and are met when addSymbol handles the
    // element.
    if (t.is_prefix() && t.size() > 0)
        return removeReferences(t[0]).create_prefix(kind, t.get_position());
    return t;
}

bool Symbol::hasStorage(const type_t& t)
{
    using namespace VRIX;
    if (t.empty())
        return false;
    switch (t.get_kind()) {
    case RECORD:
        // One field with storage is enough; an empty record has none.
        for (size_t i = 0; i < t.size(); ++i)
            if (hasStorage(t[i]))
                return true;
        return false;
    case PROCESS:
    case PROCESS_SET:
    case INSTANCE:
    case FUNCTION:
    case EXTERNAL_FUNCTION:
    case LSC_INSTANCE: return false;
    case CLOCK:
    case INT:
    case DOUBLE:
    case STRING:
    case BOOL: return true;
    // Arrays, labels and prefixes are judged by their first part, and a kind with nothing beneath
    // it has no storage.
    default: return t.size() > 0 && hasStorage(t[0]);
    }
}
