// Sorting filters: reorder the successors of one explored state before they
// reach a depth-first passed-waiting list.
//
// The reachability search puts the filter in its successor chain before the
// stages that lead to the list, and wraps the expansion of each state in a
// pipeline::ObservableFilter whose observer is the filter. put buffers every
// successor (the filter owns its state and holds a reference to its guard
// until it hands it on) and answers true; after, which runs when the
// expansion is complete, hands the whole buffer downstream in the filter's
// order, ignoring the sink's answers, and empties it.
//  - RandomSortingFilter shuffles (search order 2): n - 1 draws of the C
//    library's rand() for n >= 2 successors, none otherwise; after answers
//    true whatever the expansion answered.
//  - CostSortingFilter sorts by cost (search order 4): put draws a tie key
//    from rand() and computes the cost (pipeline::keys::PRUNING gives the
//    function, its pointer being the value); after hands the successors on
//    from the highest cost to the lowest, a larger tie key first among equal
//    costs, so that a stack explores the cheapest first; it passes the
//    expansion's answer on.
//
// clear empties the buffer, recycling the buffered states: a search ended by
// an exception or a stop leaves nothing behind. The buffer keeps its capacity
// from expansion to expansion.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/pipeline/filter.h"
#include "engine/pipeline/keys.h"
#include "engine/pipeline/observable_filter.h"
#include "storage/state_order.h"
#include "system/edge_vector.h"

class SortingFilter : public pipeline::AbstractFilter<Successor, Successor>,
                      public pipeline::ObservableFilter<SymbolicState>::Observer {
public:
    /// Hands the buffer downstream in the filter's order and empties it.
    bool after(bool result) override = 0;
};

class RandomSortingFilter : public SortingFilter {
public:
    ~RandomSortingFilter() override { clear(); }

    bool put(Successor* s) override;
    bool after(bool result) override;
    void clear() override;

    size_t buffered() const noexcept { return buffer.size(); }

private:
    std::vector<Successor> buffer;
};

struct CostSortingEntry {
    int32_t cost;
    uint32_t tie;
    Successor successor;
};

class CostSortingFilter : public SortingFilter {
public:
    ~CostSortingFilter() override { clear(); }

    /// PRUNING installs the cost function.
    void set(const char* key, void* value) override;
    /// Needs the cost function; its exceptions pass out with nothing buffered.
    bool put(Successor* s) override;
    bool after(bool result) override;
    void clear() override;

    size_t buffered() const noexcept { return buffer.size(); }

private:
    std::vector<CostSortingEntry> buffer;
    StatePriorityFunction cost = nullptr;
};

std::unique_ptr<SortingFilter> newRandomSortingFilter();
std::unique_ptr<SortingFilter> newCostSortingFilter();
