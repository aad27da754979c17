/*
 * Collects the successors of one expanded state and replays them downstream in another order,
 * shuffled or by cost. The put methods only fill the buffer; after orders it and passes it through
 * emit, which both filters share. A null state marks a buffered successor that has already been
 * handed on, and clear relies on that mark, so a state is either recycled here or given to the
 * sink, not both.
 */
#include "storage/sorting_filter.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <utility>

#include "system/symbolic_state.h"

namespace {

// Hands every successor of the range downstream in order. On an exception
// the successors not yet handed on stay in the caller's buffer, whose clear
// recycles them; the one being handed on belongs downstream.
template <class It, class Get>
void emit(pipeline::Sink<Successor>* next, It first, It last, Get successor)
{
    for (It it = first; it != last; ++it) {
        Successor& s = successor(*it);
        Successor out = std::move(s);
        // Nulled before the call, because put may throw and the caller's clear would then recycle
        // a state that downstream already has.
        s.state = nullptr;
        next->put(&out);
    }
}

} // namespace

// ---- RandomSortingFilter ----------------------------------------------------

bool RandomSortingFilter::put(Successor* s)
{
    buffer.push_back(*s);
    return true;
}

bool RandomSortingFilter::after(bool)
{
    assert(next != nullptr);
    const size_t n = buffer.size();
    // Position i swaps with a draw from 0 to i, so an entry may also stay put: with n = 3 the
    // draws are taken modulo 2, then modulo 3.
    for (size_t i = 1; i < n; ++i) {
        const size_t j = static_cast<size_t>(std::rand()) % (i + 1);
        if (j != i)
            std::swap(buffer[i], buffer[j]);
    }
    try {
        emit(next, buffer.begin(), buffer.end(), [](Successor& s) -> Successor& { return s; });
    } catch (...) {
        clear();
        throw;
    }
    // Every state is null by now, so emptying the vector is enough and nothing needs recycling.
    buffer.clear();
    return true;
}

void RandomSortingFilter::clear()
{
    for (Successor& s : buffer)
        if (s.state != nullptr)
            s.state->recycle();
    buffer.clear();
}

// ---- CostSortingFilter ------------------------------------------------------

void CostSortingFilter::set(const char* key, void* value)
{
    if (key == pipeline::keys::PRUNING)
        cost = reinterpret_cast<StatePriorityFunction>(value);
}

bool CostSortingFilter::put(Successor* s)
{
    assert(cost != nullptr && "a cost-sorting filter needs its cost function");
    const uint32_t tie = static_cast<uint32_t>(std::rand());
    // Computed before push_back, so a throwing cost function leaves the buffer as it was, though
    // the tie draw is already spent.
    const int32_t c = cost(s->state);
    buffer.push_back({c, tie, *s});
    return true;
}

bool CostSortingFilter::after(bool result)
{
    assert(next != nullptr);
    if (buffer.empty())
        return result;
    std::sort(buffer.begin(), buffer.end(), [](const CostSortingEntry& a, const CostSortingEntry& b) {
        return a.cost < b.cost || (a.cost == b.cost && a.tie < b.tie);
    });
    try {
        // The sort is ascending and the walk runs backwards: costs 5, 2, 9 become 2, 5, 9 and
        // leave as 9, 5, 2, so a stack pops 2 first.
        emit(next, buffer.rbegin(), buffer.rend(), [](CostSortingEntry& e) -> Successor& { return e.successor; });
    } catch (...) {
        clear();
        throw;
    }
    buffer.clear();
    return result;
}

void CostSortingFilter::clear()
{
    for (CostSortingEntry& e : buffer)
        if (e.successor.state != nullptr)
            e.successor.state->recycle();
    buffer.clear();
}

std::unique_ptr<SortingFilter> newRandomSortingFilter() { return std::make_unique<RandomSortingFilter>(); }
std::unique_ptr<SortingFilter> newCostSortingFilter() { return std::make_unique<CostSortingFilter>(); }
