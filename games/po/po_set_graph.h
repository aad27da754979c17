// murn::POMurnSetGraph: the graph of observation sets of a game solved
// under partial observability.
//
// A set (SetNode) is a collection of stored states (entries of
// murn::POMurnStateStorage, one reference each) that the controller cannot
// tell apart: they share one observation mask, which is also the set's
// hash in the table. The states are kept in the groups the set-building
// stage gave. Edges are labelled by choices (delayEdge for the delay
// choice); every addEdge makes a new edge, so parallel edges with different
// actions stay apart. An edge is owned by its source's outgoing list and
// listed by pointer on its target's incoming list. Each set carries its
// verdict bits, the choices removed during its exploration (deadlock
// actions), the winning and safe actions the back-propagation writes and
// its covers.
//
// Destroying a set releases its entries and frees its groups and edges;
// edges into it and out of it also leave the lists of the sets at their
// other ends. Destroying the graph frees every set that is left.
// Single-threaded.
#pragma once

#include <cstdint>
#include <forward_list>
#include <list>
#include <memory>
#include <vector>

#include "base/intrusive_hash_table.h"
#include "engine/pipeline/connectable.h"
#include "games/po/po_items.h"
#include "games/po/po_state_storage.h"

class SymbolicState;

namespace murn {

struct waitingkey_t;

class POMurnSetGraph : public std::enable_shared_from_this<POMurnSetGraph>, public pipeline::Connectable {
public:
    using Entry = POMurnStateStorage::Entry;
    struct SetNode;

    struct Edge {
        SetNode* source;
        SetNode* target;
        /// An action index, or delayEdge.
        int32_t action;
    };

    enum Flag : int32_t {
        forwardQueued = 0x8,
        backwardQueued = 0x10,
        winning = 0x100,
        losing = 0x200,
    };

    using Group = std::forward_list<Entry*>;
    using EntryLists = std::list<std::list<Entry*>>;
    using ActionList = std::forward_list<int>;

    struct SetNode {
        IntrusiveHashNode link; // chain link; hash = mask
        int32_t flags = 0;
        int32_t mask = 0;
        std::forward_list<Group> groups;
        std::forward_list<Edge> outgoing;
        std::forward_list<Edge*> incoming;
        ActionList deadlockActions;
        ActionList winningActions;
        ActionList safeActions;
        SetNode* winningCover = nullptr;
        SetNode* losingCover = nullptr;
    };

    POMurnSetGraph() = default;
    ~POMurnSetGraph() override;

    /// "murn:POMURNSTATESTORAGE" (POMurnStateStorage*, owned by a shared
    /// pointer: else std::bad_weak_ptr); other keys are ignored.
    void set(const char* key, void* value) override;

    /// The set of the initial state alone (interned), recorded as root.
    virtual SetNode* createRoot(SymbolicState* state);
    /// Prepends every set of that mask to list; returns list.
    virtual std::forward_list<SetNode*>& collectByMask(int32_t mask, std::forward_list<SetNode*>& list);
    /// Appends every set of that mask to sets, in the order the list form
    /// gives them; allocates nothing once sets has grown.
    void collectByMask(int32_t mask, std::vector<SetNode*>& sets) const;
    virtual void destroySet(SetNode* set);
    /// A new edge from source to target; returns it (as listed by the target).
    virtual Edge* addEdge(SetNode* source, SetNode* target, int32_t action);
    /// A new set of one group per inner list, in order (each entry gains a
    /// reference); mask and hash from the first entry. The lists must not
    /// be empty.
    virtual SetNode* createSet(const EntryLists& groups);
    /// Bit forwardQueued for a forward key (kind 1), else backwardQueued,
    /// on the key's set (the key's record field is the set).
    virtual SetNode* markQueued(const waitingkey_t& key);
    virtual void clearQueued(const waitingkey_t& key);
    virtual bool isQueued(const waitingkey_t& key);
    /// Copies of the actions, in order, in front of the set's deadlock actions.
    virtual void addDeadlockActions(SetNode* set, const std::list<int>& actions);
    virtual int32_t observationMask(const SetNode* set) const noexcept { return set->mask; }
    virtual std::forward_list<Edge*>& incomingEdges(SetNode* set) { return set->incoming; }
    virtual std::forward_list<Edge>& outgoingEdges(SetNode* set) { return set->outgoing; }
    virtual ActionList& deadlockActions(SetNode* set) { return set->deadlockActions; }
    /// Appends one list of entries per group (no reference taken).
    virtual void partition(SetNode* set, EntryLists& out);
    virtual bool isWinning(const SetNode* set) const noexcept { return (set->flags & winning) != 0; }
    virtual bool isLosing(const SetNode* set) const noexcept { return (set->flags & losing) != 0; }
    virtual void setWinning(SetNode* set) noexcept { set->flags |= winning; }
    virtual void setLosing(SetNode* set) noexcept { set->flags |= losing; }
    virtual bool isRoot(const SetNode* set) const noexcept { return set == rootSet; }
    virtual void setWinningCover(SetNode* set, SetNode* cover) noexcept { set->winningCover = cover; }
    virtual void setLosingCover(SetNode* set, SetNode* cover) noexcept { set->losingCover = cover; }
    virtual SetNode* root() const noexcept { return rootSet; }
    virtual void setWinningActions(SetNode* set, const ActionList& actions);
    virtual ActionList& winningActions(SetNode* set) { return set->winningActions; }
    virtual void setSafeActions(SetNode* set, const ActionList& actions);
    virtual ActionList& safeActions(SetNode* set) { return set->safeActions; }

    /// Sets in the graph.
    uint64_t size() const noexcept { return sets.count; }
    const std::shared_ptr<POMurnStateStorage>& getStorage() const noexcept { return storage; }

private:
    static SetNode* fromLink(IntrusiveHashNode* e) noexcept { return reinterpret_cast<SetNode*>(e); }
    static SetNode* setOf(const waitingkey_t& key) noexcept;
    static int32_t queuedBit(const waitingkey_t& key) noexcept;
    SetNode* newSet(int32_t mask);
    /// Releases the set's entries and frees it; edges are not unlinked.
    void freeSet(SetNode* set) noexcept;

    IntrusiveHashTable sets;
    std::shared_ptr<POMurnStateStorage> storage;
    SetNode* rootSet = nullptr;
};

} // namespace murn
