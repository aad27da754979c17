// murn::POStatePWList: the passed/waiting list of the local exploration of
// one observation set, one node per stored state.
//
// A node holds a stored state (an entry of murn::POMurnStateStorage, with
// one reference), the set of choices already requested for it (known) and
// the choices still to explore from it (pending, a choice list of
// games/po/po_items.h). Known ⊇ pending always holds.
//
// Known set. Per-action membership bytes (constant-time membership) and the
// known list (the actions whose byte is 1, in the order they were added).
// When complemented is clear the known set is exactly the listed actions;
// when it is set it is the delay choice and every action but the listed
// ones (the list then holds the exceptions). Bytes are indexed by action
// 0 .. n-1 (n from "verifier:SYSTEM"); any other index, or a delay choice
// (-2) anywhere but at the front of a list, raises Bug.
//
// add(s, A). A removal message (-3 first) takes the rest from the pending
// lists of every node and returns null. Otherwise the nodes of the state's
// hash are walked: a node whose zone includes s's zone (same discrete part)
// takes its known set from what A asks for; once nothing is left, null.
// Without a node of exactly s's zone a new node is made knowing and pending
// what is left (the flag waiting set) and returned. With one, what is left
// becomes known to it and pending; it is returned unless it already waits.
// So a returned node has new pending choices and must be explored again;
// null means the choices asked for are covered by a stored state whose zone
// includes s's, or the node already waits. The state always goes back to
// its pool.
//
// Moves inside the set. While recording, every add of a successor of the
// node named by recordMovesFrom files which node takes which of its choices
// (a node whose zone includes the successor's takes what it knows; the new
// or equal node takes the rest). cyclicChoices then names the choices under
// which these moves close a cycle: a play under such a choice may stay in
// the set for ever, by the controller repeating its action or by the
// opponent moving, so it makes no progress towards leaving the set. The
// record lives until clearAll; it grows by reusing its buffers.
//
// Set operations make one pass per list, marking with the scratch array
// (all 1 between operations). Destruction frees the nodes still held and
// releases their entries. Single-threaded.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "base/intrusive_hash_table.h"
#include "engine/pipeline/connectable.h"
#include "games/po/po_items.h"
#include "games/po/po_state_storage.h"

namespace murn {

class POStatePWList : public std::enable_shared_from_this<POStatePWList>, public pipeline::Connectable {
public:
    using Entry = POMurnStateStorage::Entry;

    enum Flag : int32_t {
        /// Handed out for (re)exploration and not taken back yet.
        waiting = 0x1,
    };

    struct Node {
        IntrusiveHashNode link; // chain link and state hash
        int32_t flags = 0;
        bool complemented = false;
        Entry* entry = nullptr;
        std::vector<uint8_t> members;
        ChoiceList pending;
        std::list<int> known;
        /// Scratch of cyclicChoices: the node's place in its walk.
        int32_t order = -1;
    };

    POStatePWList() = default;
    ~POStatePWList() override;

    /// Sizes the scratch array (n bytes, all 1).
    void prepare() override;
    /// "murn:POMURNSTATESTORAGE" (POMurnStateStorage*, owned by a shared
    /// pointer: else std::bad_weak_ptr), "verifier:SYSTEM" (System*: n is
    /// its action count); other keys are ignored.
    void set(const char* key, void* value) override;

    virtual void clearPending(Node* node) { node->pending.clear(); }
    /// See above; the state is always recycled.
    virtual Node* add(POSuccessor* successor);
    virtual ChoiceList& pendingActions(Node* node) { return node->pending; }
    virtual void clearWaiting(Node* node) { node->flags &= ~waiting; }
    /// Removes and frees every node, releasing its entry.
    virtual void clearAll();
    /// A new node of the entry (one more reference) that knows every choice
    /// and has every choice pending, not waiting; no search for an equal one.
    virtual Node* insertEntry(Entry* entry);
    /// list := list minus the node's known set, keeping the list's form as
    /// the cases below say.
    virtual void subtractKnown(Node* node, ChoiceList& list);
    /// Known-set membership; delayChoice answers the complemented flag.
    virtual bool contains(const Node* node, int action) const;
    /// For delayChoice sets the complemented flag, else the action's byte.
    virtual void setMember(Node* node, int action, bool value);
    virtual SymbolicState* makeState(Node* node);

    /// pending := pending minus the choices of list.
    void restrictPending(Node* node, const ChoiceList& list);
    /// Drops the first element of the list (a removal message's -3) and
    /// restricts the pending list of every node by the rest.
    void restrictAll(const ChoiceList& list);

    /// Starts (or stops) recording the moves inside the set; stopping
    /// forgets them.
    void setRecording(bool on);
    /// The node whose successors are added from now on (null: none, e.g.
    /// the entries of the set).
    void recordMovesFrom(Node* from) noexcept { moveSource = from; }
    /// cyclic[0] for the delay choice, cyclic[a + 1] for action a: 1 when
    /// the recorded moves of that choice close a cycle (n + 1 bytes).
    void cyclicChoices(std::vector<uint8_t>& cyclic);

    /// Nodes in the list.
    uint64_t size() const noexcept { return nodes.count; }
    uint32_t actionCount() const noexcept { return n; }
    const std::shared_ptr<POMurnStateStorage>& getStorage() const noexcept { return storage; }
    /// Calls visit(node) for every node.
    template <typename Visit>
    void forEachNode(Visit visit) const
    {
        IntrusiveHashTable::Iterator it;
        it.begin(nodes);
        for (IntrusiveHashNode* e = nullptr; it.next(e);)
            visit(fromLink(e));
    }

private:
    static Node* fromLink(IntrusiveHashNode* e) noexcept { return reinterpret_cast<Node*>(e); }
    /// The action as an index of the byte arrays; Bug unless 0 <= a < n.
    uint32_t index(int a) const;
    bool knows(const Node* node, int a) const { return (node->members[index(a)] != 0) != node->complemented; }
    /// Marks (0) the scratch bytes of the actions of [first, last).
    void mark(ChoiceList::const_iterator first, ChoiceList::const_iterator last);
    /// Sets the scratch bytes of [first, last) back to 1.
    void unmark(ChoiceList::const_iterator first, ChoiceList::const_iterator last);
    bool marked(int a) const { return scratch[index(a)] == 0; }
    Node* newNode(Entry* entry, uint32_t hash);
    /// The choices of list become known to the node and pending (list is
    /// the part the node does not know yet).
    void extend(Node* node, ChoiceList& list);
    void freeNode(Node* node) noexcept;
    /// bits[0] := whether the delay choice is a choice of list, bits[a + 1]
    /// whether action a is (n + 1 bytes).
    void choiceBits(const ChoiceList& list, uint8_t* bits) const;
    /// Files the move from moveSource to the node under the choices of
    /// taken that are not choices of left (null: none left).
    void recordMove(Node* to, const uint8_t* taken, const ChoiceList* left);

    struct Move {
        Node* from;
        Node* to;
        size_t label; // offset of its n + 1 choice bytes in labels
    };

    /// Few buckets to begin with: the list holds the states of one set and
    /// is emptied after each, which walks every bucket.
    IntrusiveHashTable nodes{4};
    std::shared_ptr<POMurnStateStorage> storage;
    uint32_t n = 0;
    std::vector<uint8_t> scratch;

    bool recording = false;
    Node* moveSource = nullptr;
    std::vector<Move> moves;
    std::vector<uint8_t> labels;
    std::vector<uint8_t> takenBits, leftBits;
    // Walk scratch of cyclicChoices.
    std::vector<Node*> walkNodes;
    std::vector<uint32_t> firstMove, walkMoves, walkStack, cursor;
    std::vector<uint8_t> colour;
};

} // namespace murn
