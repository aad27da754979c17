// SuccessorFilterBroadcast: successors of broadcast transitions whose
// receiving edges have clock guards.
//
// The transition filter decides by the integer guards alone which
// processes receive a broadcast. A receiving edge with a clock guard takes
// part only where its guard holds, so this filter splits the source zone:
// for each collected broadcast transition it builds partial successors
// (BroadcastHelper), each the set of edges that take part together with
// the part of the zone where exactly those receivers' guards hold, and
// keeps them until the end of the state's batch. The flush then removes
// the partial successors that another choice of receiving edges of the
// same sending edge covers, and applies each remaining one as a successor
// (the strategy is asked first, as on the immediate paths).
//
// A partial successor that leaves out receivers carries as its guard the
// conjunction of their negated clock guards (and the guard the item
// brought), so that replaying the transition restricts the zone the same
// way. Everything that is not broadcast (keys, strategy, applying a
// transition) is SuccessorFilter's.
//
// Allocation: partial successors, their deques and the batch's vectors are
// kept for the next batch and reused, and each receiving edge's negated
// clock guard is made once and shared; what a split still allocates is the
// conjunction of a negated guard with an earlier guard of the same partial
// successor. Items that need no split go through without allocating.
#pragma once

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <memory>
#include <vector>

#include "dbm/fed.h"
#include "engine/successor_filter.h"

class Edge;
class Expression;

/// One partial successor of a collected broadcast transition.
class BroadcastHelper : public std::enable_shared_from_this<BroadcastHelper> {
public:
    explicit BroadcastHelper(size_t capacity) : edges(new const Edge*[capacity]()) {}

    /// No edges, no guard (the zone is overwritten by its next user).
    void reset() noexcept
    {
        count = 0;
        edges[0] = nullptr;
        guard.reset();
    }
    /// Appends e; the edge list stays null-terminated.
    void add(const Edge* e)
    {
        edges[count++] = e;
        edges[count] = nullptr;
    }

    /// The part of the source zone this partial successor covers.
    dbm::fed_t zone;
    /// Sender first, then the taking-part receivers in transition order.
    std::unique_ptr<const Edge*[]> edges;
    uint64_t count = 0;
    /// What the source state must satisfy for this successor, or null.
    std::shared_ptr<Expression> guard;
};

class SuccessorFilterBroadcast : public SuccessorFilter {
public:
    ~SuccessorFilterBroadcast() override;

    /// "verifier:SYSTEM" (System*) sizes the partial successors' edge
    /// lists; it must come before the first item. Then as SuccessorFilter.
    void set(const char* key, void* value) override;
    /// A null item or one with an empty transition ends the batch and runs
    /// the flush (false). A broadcast transition with receivers is collected
    /// (true, nothing passed on); any other item is handled as by
    /// SuccessorFilter::put.
    bool put(Successor* item) override;
    /// Gives the collected source states back without applying anything.
    void clear() override;

    /// Number of transitions collected in the current batch.
    size_t collected() const noexcept { return live; }

private:
    using Helpers = std::deque<std::shared_ptr<BroadcastHelper>>;

    bool flush();
    void reduce();
    /// A partial successor from the spares, or a new one.
    std::shared_ptr<BroadcastHelper> makeHelper();
    /// The negation of f's clock guard, made once per edge and shared.
    const std::shared_ptr<Expression>& negatedGuard(const Edge* f);
    /// Empties the first count deques into the spares and the vectors.
    void release(size_t count);

    /// The first `live` deques are the collected transitions'; the others
    /// are empty and kept for reuse.
    std::vector<Helpers> pending;
    size_t live = 0;
    Helpers scratch;
    std::vector<std::shared_ptr<BroadcastHelper>> spareHelpers;
    std::unordered_map<const Edge*, std::shared_ptr<Expression>> negations;
    std::vector<SymbolicState*> sources;
    std::vector<int32_t> channels;
    /// The sending edge of each collected transition: the flush compares
    /// the partial successors of one sending edge only.
    std::vector<const Edge*> senders;
    int32_t edgeCapacity = 0;
    Successor out;
};

pipeline::Connectable* successorFilterBroadcastNew(ComponentRegistry* registry);
