/*
 * Turns a decided observation-set graph into a strategy graph and prints it. The printers go
 * through printFrom, which tests the root set against the rule, has build create the nodes and
 * then writes them. build and visit share a stack of frames: visit makes a set's node and pushes
 * the moves still to follow, and build takes these one by one and links the targets. The nodes
 * list owns the nodes until destruction; the table only finds them by set.
 */
#include "games/po/po_strategy.h"

#include <algorithm>

#include "engine/job.h"
#include "model/document/expression.h"
#include "system/system.h"

namespace murn {

namespace {

/// A set's address mixed into the top bits, which pick the bucket.
uint32_t addressHash(const void* set) noexcept
{
    const auto p = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(set));
    return static_cast<uint32_t>((p * 0x9E3779B97F4A7C15ull) >> 32);
}

} // namespace

// Action -1 is the delay, so scratch has one slot more than there are actions: with actionCount 3,
// slots 0 to 3 serve actions -1 to 2. The System is held by bare pointer and must stay alive while
// nodes are printed.
POStrategy::POStrategy(System& system, std::shared_ptr<AbstractJob> job) :
    system(&system), job(std::move(job)), scratch(static_cast<size_t>(std::max(system.actionCount, 0)) + 1, nullptr)
{
}

POStrategy::~POStrategy()
{
    for (Node* n : nodes) {
        // Target lists only refer to nodes, so cycles do not matter: a node is freed through the
        // nodes list alone.
        for (ActionEntry* e = n->entries; e != nullptr;) {
            ActionEntry* next = e->next;
            delete e;
            e = next;
        }
        delete n;
    }
}

POStrategy::Node* POStrategy::findNode(const SetNode* set) const
{
    const uint32_t h = addressHash(set);
    for (IntrusiveHashNode* e = table.buckets[table.bucketOf(h)]; e != nullptr; e = e->next) {
        // The cast relies on link being the first member of Node.
        Node* n = reinterpret_cast<Node*>(e);
        if (e->hash == h && n->set == set)
            return n;
    }
    return nullptr;
}

// Prepending reverses the order: actions 1 and then 4 give the chain 4, 1, which is also how
// printNode writes them.
POStrategy::ActionEntry* POStrategy::newEntry(Node* node, int32_t action)
{
    auto* e = new ActionEntry{action, {}, 0, node->entries};
    node->entries = e;
    return e;
}

POStrategy::Node* POStrategy::visit(SetNode* set, Follow rule, bool& made)
{
    made = false;
    // A known set pushes no frame, which is what ends the walk on a cycle.
    if (Node* known = findNode(set))
        return known;
    made = true;
    auto* n = new Node{{nullptr, addressHash(set)}, set, nextId, nullptr};
    try {
        nodes.push_back(n);
    } catch (...) {
        delete n;
        throw;
    }
    ++nextId;
    table.insert(&n->link);

    Frame& frame = stack.emplace_back();
    std::vector<Move>& moves = frame.moves;
    // Maps an action to its entry in the node being made. The slots must be null again afterwards,
    // or the next set would add its moves to this node's entries.
    const auto slot = [this](int32_t a) -> ActionEntry*& { return scratch.at(static_cast<size_t>(a + 1)); };
    std::forward_list<POMurnSetGraph::Edge>& edges = graph->outgoingEdges(set);
    if (rule == Follow::winning || rule == Follow::safe) {
        POMurnSetGraph::ActionList& actions =
            rule == Follow::winning ? graph->winningActions(set) : graph->safeActions(set);
        // Entries come from the action list, so an edge with an unlisted action finds a null slot
        // and is skipped, while a listed action without edges keeps an entry with no targets.
        for (int a : actions)
            slot(a) = newEntry(n, a);
        for (const POMurnSetGraph::Edge& e : edges)
            if (ActionEntry* entry = slot(e.action))
                moves.push_back({entry, e.target});
        for (int a : actions)
            slot(a) = nullptr;
    } else {
        for (const POMurnSetGraph::Edge& e : edges) {
            const bool follow =
                rule == Follow::losing ? graph->isLosing(e.target) : !graph->isWinning(e.target);
            if (!follow)
                continue;
            ActionEntry*& entry = slot(e.action);
            // Here the first qualifying edge makes the entry, so an action whose edges all fail
            // the test gets none.
            if (entry == nullptr)
                entry = newEntry(n, e.action);
            moves.push_back({entry, e.target});
        }
        for (const POMurnSetGraph::Edge& e : edges)
            slot(e.action) = nullptr;
    }
    // The moves are followed newest first, as they were remembered.
    std::reverse(moves.begin(), moves.end());
    return n;
}

// If node 0 has followed edges to A and then B, both new, the reversed moves give B id 1, and the
// sets B leads to are numbered before the walk returns to A.
POStrategy::Node* POStrategy::build(SetNode* set, Follow rule)
{
    stack.clear();
    bool made = false;
    Node* top = visit(set, rule, made);
    // Each frame follows its moves in order; a move into a new set opens
    // that set's frame first, as the recursive form would.
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.moves.size()) {
            stack.pop_back();
            continue;
        }
        // visit may grow the stack and move its frames, which ends the use of f; so the move is
        // copied and next advanced before the call. The entry is a separate heap object and stays
        // put.
        const Move m = f.moves[f.next++];
        Node* target = visit(m.target, rule, made);
        m.entry->targets.push_back(target);
        ++m.entry->count;
    }
    return top;
}

POStrategy::Node* POStrategy::buildWinning(SetNode* set) { return build(set, Follow::winning); }
POStrategy::Node* POStrategy::buildNotLosing(SetNode* set) { return build(set, Follow::safe); }
POStrategy::Node* POStrategy::buildLosing(SetNode* set) { return build(set, Follow::losing); }
POStrategy::Node* POStrategy::buildNotWinning(SetNode* set) { return build(set, Follow::notWinning); }

void POStrategy::observations(std::ostream& os, uint32_t bits) const
{
    // The limit of 32 is the width of the mask and keeps the shift below defined. Bits 5, for
    // example, writes texts 0 and 2.
    if (texts.empty() && job) {
        const size_t count = std::min<size_t>(job->propertyCount(), 32);
        for (size_t i = 0; i < count; ++i)
            texts.push_back(job->getFormula(i).str());
    }
    for (size_t i = 0; i < texts.size(); ++i)
        if (((bits >> i) & 1u) != 0)
            os << texts[i] << "  ";
}

std::ostream& POStrategy::printNode(std::ostream& os, const Node* node) const
{
    os << "Node n\u00b0 " << node->id << "\n";
    const auto m = static_cast<uint32_t>(node->set->mask);
    if (node->entries == nullptr) {
        os << "  Observations: ";
        observations(os, m);
        return os << "\n  End Of Strategy\n\n";
    }
    for (const ActionEntry* e = node->entries; e != nullptr; e = e->next) {
        os << "  ==> " << system->getActionName(e->action) << "\n";
        for (const Node* t : e->targets) {
            // With m = 3 and c = 6, bit 2 is added (c & ~m = 4) and bit 0 dropped (m & ~c = 1);
            // equal masks print neither part.
            const auto c = static_cast<uint32_t>(t->set->mask);
            if ((c & ~m) != 0) {
                os << "    ++ (  ";
                observations(os, c & ~m);
                os << ")\n";
            }
            if ((m & ~c) != 0) {
                os << "    -- (  ";
                observations(os, m & ~c);
                os << ")\n";
            }
            os << "    GOTO " << t->id << "\n";
        }
        os << "\n";
    }
    const POMurnSetGraph::ActionList& deadlocks = node->set->deadlockActions;
    if (!answer && !deadlocks.empty()) {
        os << "  ==> Deadlocks: ";
        auto a = deadlocks.begin();
        // The delay marker is recognised only at the front of the list, where it turns the
        // remaining actions into exceptions.
        if (*a == delayChoice) {
            os << "all actions except ";
            ++a;
        }
        for (; a != deadlocks.end(); ++a)
            os << system->getActionName(*a) << " ";
        os << "\n\n";
    }
    return os;
}

void POStrategy::printAll(std::ostream& os) const
{
    for (const Node* n : nodes)
        printNode(os, n);
}

std::ostream& POStrategy::printFrom(std::ostream& os, Follow rule, const char* header)
{
    // Indexed by Follow, so the texts must keep the order of its enumerators. A missing graph or
    // root gets the same text as a failed test.
    static const char* const refusals[] = {"Initset is not winning.", "Initset is losing.", "Initset is not losing.",
                                           "Initset is winning."};
    SetNode* r = graph ? graph->root() : nullptr;
    bool refused = r == nullptr;
    if (r != nullptr) {
        switch (rule) {
        case Follow::winning: refused = !graph->isWinning(r); break;
        case Follow::safe: refused = graph->isLosing(r); break;
        case Follow::losing: refused = !graph->isLosing(r); break;
        case Follow::notWinning: refused = graph->isWinning(r); break;
        }
    }
    if (refused)
        return os << refusals[static_cast<int>(rule)];
    rootNode = build(r, rule);
    os << header;
    printAll(os);
    return os;
}

std::ostream& POStrategy::printWinning(std::ostream& os)
{
    return printFrom(os, Follow::winning, "Displaying the strategies to win:\n\n");
}

std::ostream& POStrategy::printNotLosing(std::ostream& os)
{
    return printFrom(os, Follow::safe, "Displaying the strategies to not lose:\n\n");
}

std::ostream& POStrategy::printLosing(std::ostream& os)
{
    return printFrom(os, Follow::losing, "Displaying strategies that you lose:\n\n");
}

std::ostream& POStrategy::printNotWinning(std::ostream& os)
{
    return printFrom(os, Follow::notWinning, "Displaying strategies that you can't win:\n\n");
}

std::ostream& POStrategy::print(std::ostream& os)
{
    // printNode reads answer too, to decide on the deadlock lines, so both fields must be set
    // before printing.
    if (!mode)
        return answer ? printWinning(os) : printNotWinning(os);
    return answer ? printNotLosing(os) : printLosing(os);
}

} // namespace murn
