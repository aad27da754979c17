// The waiting lists of the timed-game search: buffers of waiting keys
// (games/murn_state_set.h) whose order of service is the solver's search
// strategy.
//
// A forward key asks for the successors of a record to be explored, a
// backward key for the record to be evaluated again from its successors.
// Each list keeps one or two normal lists, from which get always takes the
// back: a direction served first-in first-out (breadth first) puts its
// keys at the front, one served last-in first-out (depth first) at the
// back. Defaults: forward keys first-in first-out, backward keys last-in
// first-out.
//
// General lists (murn::GeneralWaitingList and below) serve the game of full
// observation. They add two urgent lanes for keys of records that changed
// since they were queued (flag changed when the key is put): urgent forward
// keys are served before everything else, then urgent backward keys, then
// the normal lists in the list's order. They cooperate with the state set
// ("murn:MURNSTATESET", needed before the first key):
//   - a backward key of kind 0 served from the urgent lane, or from the
//     backward list while backward keys are served last-in first-out,
//     turns its record's flag changed into evaluate, so that the
//     back-propagation evaluates it at once;
//   - a key that leaves the list unserved (clear, dropBackwardKeys,
//     pruning) is released to the set (releaseForwardKey for kind 1,
//     releaseBackwardKey for the others), which may free its record;
//   - pruning: when a put leaves count / 4 (integer division) below the
//     set's pendingFree, every key whose record has left the table is
//     dropped that way, so that the set can free the records only keys
//     still held.
// Destruction frees the keys silently: the set may be gone.
//
// Set lists (murn::SetWaitingList and below) serve the game under partial
// observation: plain ordered buffers, without urgent lanes, flags or
// pruning; clear and dropBackwardKeys do nothing.
//
// The order a list serves (the "priority-order" option, 0 to 4):
//
//   order  general list                          set list
//   0      automatic single list                 automatic single set list
//   1      one mixed list                        one mixed set list
//   2      forward list first                    forward list first
//   3      backward list first                   backward list first
//   4      alternate, backward list to start     alternate, the same
//
// An automatic single list follows the objective ("murn:MURNDEFAULTSEARCH":
// 1 serves backward keys first-in first-out, anything else last-in
// first-out) and ignores the explicit orders; the others follow
// "murn:MURNFORWARDSEARCH" (only code 1 serves forward keys last-in
// first-out) and "murn:MURNBACKWARDSEARCH" (only code 0 serves backward
// keys first-in first-out). An alternate list exchanges the list it serves
// first with the other on every get while the other holds keys, so both
// lists take turns. The registry factories are in the two tables below.
//
// Keys are copied into list nodes and copied back out on get: nodes come
// from a free list of the list's own and keep their vectors' capacity, so
// after warm-up put and get allocate nothing (given an out key whose vector
// is large enough). A list never looks for duplicates.
//
// Telemetry: "verifier:TELEMETRY" registers id 2, ("Waiting set", "Load",
// "states") for general lists and ("POWaiting set", "Load", "sets") for set
// lists: the keys held. Single-threaded.
#pragma once

#include <cstdint>
#include <utility>

#include "engine/component_registry.h"
#include "engine/pipeline/buffer.h"
#include "engine/telemetry.h"
#include "games/murn_state_set.h"

class System;

namespace murn {

class WaitingList : public pipeline::Buffer<waitingkey_t, waitingkey_t> {
public:
    /// Drops the backward keys held, and the forward keys of records that
    /// have left the table (general lists; set lists keep everything).
    virtual void dropBackwardKeys() = 0;
};

namespace detail {

// A doubly linked list of key nodes with its length; nodes come from and go
// back to a KeyNodes pool.
struct KeyNode {
    KeyNode* prev = nullptr;
    KeyNode* next = nullptr;
    waitingkey_t key;
};

struct KeyList {
    KeyNode* front = nullptr;
    KeyNode* back = nullptr;
    uint64_t length = 0;

    bool empty() const noexcept { return length == 0; }
    void pushFront(KeyNode* n) noexcept;
    void pushBack(KeyNode* n) noexcept;
    void unlink(KeyNode* n) noexcept;
};

// The free nodes of one list, each keeping its vector's capacity; a node
// that must grow grows to the longest trail seen.
class KeyNodes {
public:
    KeyNodes() = default;
    KeyNodes(const KeyNodes&) = delete;
    KeyNodes& operator=(const KeyNodes&) = delete;
    ~KeyNodes();

    /// A node holding a copy of key.
    KeyNode* take(const waitingkey_t& key);
    void give(KeyNode* n) noexcept;
    /// Gives back every node of the list.
    void giveAll(KeyList& list) noexcept;

private:
    KeyNode* free = nullptr;
    size_t longest = 0;
};

// What both families share: the normal lists, the order flags and the
// targets.
class ListCore {
protected:
    explicit ListCore(int normalLists, bool backwardFirst);

    /// The normal list that receives keys of that kind.
    KeyList& targetOf(int32_t kind) noexcept { return kind == 1 ? *forwardTarget : *backwardTarget; }
    bool fifoOf(int32_t kind) const noexcept { return kind == 1 ? forwardFifo : backwardFifo; }
    /// Takes the node into list at the end its direction's order says.
    void place(KeyList& list, KeyNode* n) noexcept;
    /// Copies a node's key out and gives the node back.
    void serve(KeyList& list, KeyNode* n, waitingkey_t* out);
    void exchangeServedLists() noexcept { std::swap(firstServed, secondServed); }
    /// The answers to the order keys: the explicit orders unless automatic,
    /// the objective's order only when automatic.
    void setOrder(const char* key, const void* value) noexcept;
    /// The telemetry answer: id 2 the keys held, any other Bug "Unknown
    /// statistics ID".
    int32_t load(int32_t id) const;

    uint64_t count = 0;
    bool forwardFifo = true;
    bool backwardFifo = false;
    bool automatic = false;
    KeyList normal[2];
    KeyList* forwardTarget;
    KeyList* backwardTarget;
    KeyList* firstServed;
    KeyList* secondServed;
    KeyNodes nodes;
};

} // namespace detail

class GeneralWaitingList : public WaitingList, public AbstractTelemetryProvider, protected detail::ListCore {
public:
    ~GeneralWaitingList() override;

    /// "verifier:SYSTEM", "murn:MURNSTATESET", "verifier:TELEMETRY" and the
    /// order keys; others are ignored.
    void set(const char* key, void* value) override;
    /// Drops every key, releasing each to the state set.
    void clear() override;
    /// Always true.
    bool put(waitingkey_t* key) override;
    bool get(waitingkey_t* out) override;
    uint64_t size() const override { return count; }
    void dropBackwardKeys() override;
    /// 2: the keys held; any other id raises Bug "Unknown statistics ID".
    int32_t value(int32_t id) const override { return load(id); }

    bool forwardFirstInFirstOut() const noexcept { return forwardFifo; }
    bool backwardFirstInFirstOut() const noexcept { return backwardFifo; }
    /// How many puts pruned the lists.
    uint64_t prunings() const noexcept { return pruneCount; }

protected:
    GeneralWaitingList(int normalLists, bool backwardFirst);

    /// get of the single and double lists.
    bool serveNext(waitingkey_t* out);

private:
    /// Removes the node from list and releases its key to the set.
    void drop(detail::KeyList& list, detail::KeyNode* n) noexcept;
    void prune() noexcept;

    System* system = nullptr;
    MurnStateSet* stateSet = nullptr;
    detail::KeyList urgentForward;
    detail::KeyList urgentBackward;
    uint64_t pruneCount = 0;
};

/// One normal list for both kinds; automatic follows the objective.
class SingleWaitingList : public GeneralWaitingList {
public:
    explicit SingleWaitingList(bool automatic);
    bool isAutomatic() const noexcept { return automatic; }
};

/// A forward and a backward list, served forward first or backward first.
class DoubleWaitingList : public GeneralWaitingList {
public:
    explicit DoubleWaitingList(bool backwardFirst);
};

/// The two lists in turn.
class AlternateWaitingList : public DoubleWaitingList {
public:
    AlternateWaitingList();
    bool get(waitingkey_t* out) override;
};

class SetWaitingList : public WaitingList, public AbstractTelemetryProvider, protected detail::ListCore {
public:
    ~SetWaitingList() override;

    /// "verifier:TELEMETRY" and the order keys; others are ignored.
    void set(const char* key, void* value) override;
    bool put(waitingkey_t* key) override;
    bool get(waitingkey_t* out) override;
    uint64_t size() const override { return count; }
    void dropBackwardKeys() override {}
    /// 2: the keys held; any other id raises Bug "Unknown statistics ID".
    int32_t value(int32_t id) const override { return load(id); }

protected:
    SetWaitingList(int normalLists, bool backwardFirst);
};

class SingleSetWaitingList : public SetWaitingList {
public:
    explicit SingleSetWaitingList(bool automatic);
};

class DoubleSetWaitingList : public SetWaitingList {
public:
    explicit DoubleSetWaitingList(bool backwardFirst);
};

class AlternateSetWaitingList : public DoubleSetWaitingList {
public:
    AlternateSetWaitingList();
    bool get(waitingkey_t* out) override;
};

// Registry factories ("murn-waiting-list" and "PO-murn-waiting-list"); the
// registry is not used.
pipeline::Connectable* newAutomaticSingleWaitingList(ComponentRegistry* registry);
pipeline::Connectable* newSingleWaitingList(ComponentRegistry* registry);
pipeline::Connectable* newDoubleWaitingList(ComponentRegistry* registry);
pipeline::Connectable* newBackwardFirstDoubleWaitingList(ComponentRegistry* registry);
pipeline::Connectable* newAlternateWaitingList(ComponentRegistry* registry);
pipeline::Connectable* newAutomaticSingleSetWaitingList(ComponentRegistry* registry);
pipeline::Connectable* newSingleSetWaitingList(ComponentRegistry* registry);
pipeline::Connectable* newDoubleSetWaitingList(ComponentRegistry* registry);
pipeline::Connectable* newBackwardFirstDoubleSetWaitingList(ComponentRegistry* registry);
pipeline::Connectable* newAlternateSetWaitingList(ComponentRegistry* registry);

/// The factories by "priority-order" value.
inline constexpr ComponentRegistry::Factory waitingListFactories[] = {
    newAutomaticSingleWaitingList, newSingleWaitingList, newDoubleWaitingList, newBackwardFirstDoubleWaitingList,
    newAlternateWaitingList};
inline constexpr ComponentRegistry::Factory setWaitingListFactories[] = {
    newAutomaticSingleSetWaitingList, newSingleSetWaitingList, newDoubleSetWaitingList,
    newBackwardFirstDoubleSetWaitingList, newAlternateSetWaitingList};

} // namespace murn
