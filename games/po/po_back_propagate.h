// POBackPropagateFilter: decides one observation set of a game under
// partial observability from the verdicts of its successor sets.
//
// The game filter (games/po/po_murn_filter.h) hands it a set (as const
// void*) whenever the set may have become decided. Per action of the set's
// outgoing edges (delay as -1) it asks whether every target is winning and
// whether some target is losing. The set becomes winning when some action
// leads only to winning sets (those actions become its winning actions),
// losing when every action may lead to a losing set; otherwise nothing
// changes. Besides, the actions that lead to no losing set become its safe
// actions. A set without outgoing edges stays as it is.
//
// When the set has been decided, every predecessor that is neither winning
// nor losing nor already queued for back-propagation gets a backward key
// (kind 0) at the output (the set waiting list). The predecessor is not
// marked queued here: the set builder marks what it queues, and a second
// key for the same set only evaluates it again.
//
// Per-action scratch (verdict pairs and seen marks, n + 1 entries indexed by
// action + 1) is sized by prepare and is back to its neutral state after
// every put, so a put allocates only the action lists it stores on the set.
// Single-threaded.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/pipeline/filter.h"
#include "games/murn_state_set.h"
#include "games/po/po_set_graph.h"

namespace murn {

class POBackPropagateFilter : public pipeline::AbstractFilter<const void*, waitingkey_t> {
public:
    using SetNode = POMurnSetGraph::SetNode;

    static POBackPropagateFilter* create() { return new POBackPropagateFilter(); }

    /// Sizes the per-action arrays (n + 1 entries, all neutral).
    void prepare() override;
    /// Frees the arrays; a second clear does nothing.
    void clear() override;
    /// "murn:POMURNSETGRAPH" (owned by a shared pointer, else
    /// std::bad_weak_ptr) and "verifier:SYSTEM" (its action count n);
    /// other keys are ignored.
    void set(const char* key, void* value) override;
    /// Back-propagates the set *item (a POMurnSetGraph::SetNode*). Needs
    /// prepare and the set graph. True.
    bool put(const void** item) override;

private:
    struct Verdict {
        uint8_t allWinning = 1;
        uint8_t someLosing = 0;
    };
    /// The array index of an edge's action (-1 .. n-1); Bug outside.
    size_t index(int32_t action) const;

    std::shared_ptr<POMurnSetGraph> graph;
    int32_t actionCount = 0;
    std::vector<Verdict> verdicts;
    std::vector<uint8_t> seen;
    /// The indexes marked in seen, in the order they were met.
    std::vector<size_t> seenList;
    POMurnSetGraph::ActionList winningList;
    POMurnSetGraph::ActionList safeList;
    waitingkey_t out;
};

} // namespace murn
