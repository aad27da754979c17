#pragma once
// A page system for tests: maps through the real one, refuses mappings or
// huge-page advice on request, and keeps the live mapped ranges, so that a
// test can see every page go back exactly once.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

#include "base/page_memory.h"

namespace page_test {

class FakePageSystem {
public:
    // Installs the fake for the lifetime of the object.
    explicit FakePageSystem(bool refuseMap = false, bool refuseAdvice = false)
    {
        state() = State{};
        state().refuseMap = refuseMap;
        state().refuseAdvice = refuseAdvice;
        previous = base::setPageSystem(&calls);
    }
    ~FakePageSystem() { base::setPageSystem(previous); }
    FakePageSystem(const FakePageSystem&) = delete;
    FakePageSystem& operator=(const FakePageSystem&) = delete;

    // Ranges still mapped, start -> bytes.
    const std::map<uintptr_t, size_t>& live() const { return state().live; }
    size_t liveBytes() const
    {
        size_t n = 0;
        for (const auto& [start, bytes] : state().live)
            n += bytes;
        return n;
    }
    // Advised ranges, in order, as offsets from nothing (absolute addresses).
    const std::vector<std::pair<uintptr_t, size_t>>& advised() const { return state().advised; }
    size_t maps() const { return state().maps; }
    // Unmaps of a range not wholly inside one live range.
    size_t badUnmaps() const { return state().badUnmaps; }

private:
    struct State {
        bool refuseMap = false;
        bool refuseAdvice = false;
        std::map<uintptr_t, size_t> live;
        std::vector<std::pair<uintptr_t, size_t>> advised;
        size_t maps = 0;
        size_t badUnmaps = 0;
    };
    static State& state()
    {
        static State s;
        return s;
    }

    static void* map(size_t bytes)
    {
        if (state().refuseMap)
            return nullptr;
        void* p = base::realPageSystem().map(bytes);
        if (p != nullptr) {
            state().live[reinterpret_cast<uintptr_t>(p)] = bytes;
            ++state().maps;
        }
        return p;
    }
    static void unmap(void* start, size_t bytes)
    {
        const auto a = reinterpret_cast<uintptr_t>(start);
        auto& live = state().live;
        auto it = live.upper_bound(a);
        if (it == live.begin() || bytes == 0) {
            ++state().badUnmaps;
            return;
        }
        --it;
        const uintptr_t from = it->first;
        const uintptr_t to = from + it->second;
        if (a + bytes > to) {
            ++state().badUnmaps;
            return;
        }
        live.erase(it);
        if (from < a)
            live[from] = a - from;
        if (a + bytes < to)
            live[a + bytes] = to - (a + bytes);
        base::realPageSystem().unmap(start, bytes);
    }
    static bool adviseHuge(void* start, size_t bytes)
    {
        if (state().refuseAdvice)
            return false;
        state().advised.emplace_back(reinterpret_cast<uintptr_t>(start), bytes);
        return true;
    }

    static constexpr base::PageSystem calls = {&map, &unmap, &adviseHuge};
    const base::PageSystem* previous;
};

} // namespace page_test
