// murn::POStrategy: the strategy of a game solved under partial
// observability, and its text.
//
// The game checker makes one per partial-observability query when a
// strategy is asked for; the game filter gives it the observation-set graph
// (shared) and the checker stores the filter's mode (safety) and answer
// after the search. From the decided graph the builders make a strategy
// graph: one node per observation set reached from the root, each with the
// actions to take there and, per action, the nodes of the sets that may
// follow. A node is recorded before the nodes of its successors are made,
// so a set reached again (along a cycle too) reuses its node; ids count from
// 0 in creation order, which is depth first along the edges. The builders
// walk an explicit stack, so a long chain of sets needs no deep recursion.
//
//   buildWinning    follows each set's winning actions
//   buildNotLosing  follows each set's safe actions
//   buildLosing     counter-strategy: the moves into losing sets
//   buildNotWinning counter-strategy: the moves into sets not winning
//
// The printers check the root set, build from it and write every node in
// creation order; print picks the printer of the mode and the answer. Node
// text:
//
//   Node n° <id>
//     ==> <action>                       per action entry
//       ++ (  <observation>  ...  )      observations the target adds
//       -- (  <observation>  ...  )      observations the target drops
//       GOTO <target id>
//                                        (blank line after each entry)
//     ==> Deadlocks: [all actions except ]<action> ...    (no answer)
//
// and a node without actions "  Observations: <observation>  ...", then
// "\n  End Of Strategy\n\n". Observations are the job's property formulas
// (bit i of a mask is entry i). Nothing prints it over the server.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/intrusive_hash_table.h"
#include "games/po/po_set_graph.h"

class AbstractJob;
class System;

namespace murn {

class POStrategy : public std::enable_shared_from_this<POStrategy> {
public:
    using SetNode = POMurnSetGraph::SetNode;

    struct Node;
    struct ActionEntry {
        int32_t action; // -1: delay
        std::list<Node*> targets;
        int32_t count = 0;
        ActionEntry* next = nullptr;
    };
    struct Node {
        IntrusiveHashNode link; // hash: of the set's address
        SetNode* set;
        int32_t id;
        ActionEntry* entries = nullptr; // newest first
    };

    POStrategy(System& system, std::shared_ptr<AbstractJob> job);
    ~POStrategy();
    POStrategy(const POStrategy&) = delete;
    POStrategy& operator=(const POStrategy&) = delete;

    void setSetGraph(std::shared_ptr<POMurnSetGraph> g) { graph = std::move(g); }
    const std::shared_ptr<POMurnSetGraph>& getSetGraph() const noexcept { return graph; }

    /// The node recorded for the set, or null.
    Node* findNode(const SetNode* set) const;
    Node* buildWinning(SetNode* set);
    Node* buildNotLosing(SetNode* set);
    Node* buildLosing(SetNode* set);
    Node* buildNotWinning(SetNode* set);

    std::ostream& printNode(std::ostream& os, const Node* node) const;
    /// printNode for every node, in creation order.
    void printAll(std::ostream& os) const;
    /// Refused (the text alone, no newline) when the root set is not
    /// winning, is losing, is not losing, is winning respectively; else the
    /// header and every node.
    std::ostream& printWinning(std::ostream& os);
    std::ostream& printNotLosing(std::ostream& os);
    std::ostream& printLosing(std::ostream& os);
    std::ostream& printNotWinning(std::ostream& os);
    /// Mode false: printWinning when the answer is true, else
    /// printNotWinning; mode true: printNotLosing, else printLosing.
    std::ostream& print(std::ostream& os);

    /// The filter's safety mode and answer, stored after the search.
    bool mode = false;
    bool answer = false;

    Node* root() const noexcept { return rootNode; }
    size_t nodeCount() const noexcept { return nodes.size(); }
    const std::list<Node*>& allNodes() const noexcept { return nodes; }

private:
    enum class Follow { winning, safe, losing, notWinning };
    /// One build from set by the rule: returns the set's node.
    Node* build(SetNode* set, Follow rule);
    /// The set's node, made with its action entries and the moves still to
    /// follow (pushed on the stack) when new.
    Node* visit(SetNode* set, Follow rule, bool& made);
    ActionEntry* newEntry(Node* node, int32_t action);
    /// Writes the texts of the observations of bits, each followed by "  ".
    void observations(std::ostream& os, uint32_t bits) const;
    std::ostream& printFrom(std::ostream& os, Follow rule, const char* header);

    struct Move {
        ActionEntry* entry;
        SetNode* target;
    };
    struct Frame {
        std::vector<Move> moves; // in the order they are followed
        size_t next = 0;
    };

    std::shared_ptr<POMurnSetGraph> graph;
    System* system;
    std::shared_ptr<AbstractJob> job;
    int32_t nextId = 0;
    std::list<Node*> nodes;
    std::vector<ActionEntry*> scratch; // n + 1, by action + 1
    Node* rootNode = nullptr;
    IntrusiveHashTable table;
    std::vector<Frame> stack;
    /// The observations' texts, made at the first print.
    mutable std::vector<std::string> texts;
};

} // namespace murn
