#pragma once
// A colored state set over a small System (two processes of two locations,
// one integer, one meta variable, clocks x1 and x2: zones of dimension 4),
// with states the fixture owns and the zones the tests need.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "base/data_allocator.h"
#include "dbm/fed.h"
#include "dbm/matrix.h"
#include "storage/css.h"
#include "storage/system_shape.h"
#include "system/symbolic_state.h"

namespace storage_test {

constexpr uint32_t cssDimension = 4;

// lo <= x <= hi for the clock (x1 by default), every other clock free.
inline dbm::shared_dbm_t box(int32_t lo, int32_t hi, uint32_t clock = 2)
{
    std::vector<dbm::packed_bound_t> m(cssDimension * cssDimension);
    dbm::matrix_init(m.data(), cssDimension);
    dbm::matrix_constrain(m.data(), cssDimension, clock, 0, dbm::bound_le(hi));
    dbm::matrix_constrain(m.data(), cssDimension, 0, clock, dbm::bound_le(-lo));
    return dbm::shared_dbm_t(m.data(), cssDimension);
}

// A federation of these zones in this order, unpruned, its record unshared.
inline dbm::fed_t fedOf(std::initializer_list<dbm::shared_dbm_t> zones)
{
    dbm::fed_t f(cssDimension);
    for (auto it = std::rbegin(zones); it != std::rend(zones); ++it)
        f.addZoneInFront(*it);
    return f;
}

// The priority of a state is its first meta variable.
inline int32_t metaPriority(const SymbolicState* s) { return s->metas[0]; }

// Installs a state-priority function for a scope.
struct PriorityScope {
    explicit PriorityScope(SymbolicState::PriorityFunction f) { SymbolicState::setPriorityFunction(f); }
    ~PriorityScope() { SymbolicState::setPriorityFunction(nullptr); }
    PriorityScope(const PriorityScope&) = delete;
    PriorityScope& operator=(const PriorityScope&) = delete;
};

struct Store {
    explicit Store(int discreteKind = 1, bool compactZones = true) :
        discrete(storage::createDiscreteStorage(sys.system, discreteKind)),
        css(std::make_shared<CSS>(compactZones, allocator, discrete))
    {
    }

    // A state with its processes at the location numbers given, the integer
    // and the meta value, and the federation.
    SymbolicState& state(const std::vector<int32_t>& at, int32_t integer, int32_t meta, dbm::fed_t zone)
    {
        states.push_back(std::make_unique<SymbolicState>(*sys.system));
        SymbolicState& s = *states.back();
        sys.fill(s, at, {integer}, {meta});
        s.zone = std::move(zone);
        return s;
    }

    // Stores every zone of the state's federation with the color, each in
    // an entry without payload whose hold is released at once, as a passed
    // list does; under the key's hashes when one is given.
    void insertAll(SymbolicState& s, uint32_t color, const CSSKey* key = nullptr)
    {
        const CSSKey k = key != nullptr ? *key : CSSKey(&s);
        for (const dbm::fed_node_t* n = s.zone.head(); n != nullptr; n = n->next) {
            void* payload = nullptr;
            css->insert(k, n->zone, color, payload);
            css->releaseHold(payload);
        }
    }

    ShapedSystem sys{SystemShape{{2, 2}, 1, 1, 2}};
    std::shared_ptr<base::DataAllocator> allocator = std::make_shared<base::DataAllocator>();
    std::shared_ptr<storage::DiscreteStorage> discrete;
    std::shared_ptr<CSS> css;
    std::vector<std::unique_ptr<SymbolicState>> states;
};

} // namespace storage_test
