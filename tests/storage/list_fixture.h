#pragma once
// The lists' tests run over the small System of css_fixture.h, with states
// from the System's pool (the lists recycle what they drop), a sink that
// records what reaches it, and the pool's size as the count of states given
// back.

#include <cstdint>
#include <memory>
#include <vector>

#include "dbm/fed.h"
#include "engine/pipeline/connectable.h"
#include "engine/pipeline/keys.h"
#include "storage/css_fixture.h"
#include "system/edge_vector.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace storage_test {

// Records the zones of every successor it receives and recycles its state.
struct RecordingSink : pipeline::Sink<Successor> {
    bool put(Successor* s) override
    {
        zones.push_back(s->state->zone);
        s->state->recycle();
        return true;
    }
    std::vector<dbm::fed_t> zones;
};

// Whether the two federations hold the same valuations.
inline bool sameSet(const dbm::fed_t& a, const dbm::fed_t& b) { return a <= b && b <= a; }

// The cost and priority of a state: its integer.
inline int32_t integerCost(const SymbolicState* s) { return s->integers[0]; }

struct Lists : Store {
    // A pooled state at the locations, with the integer, the meta and the
    // zones; store flag 1, trace index 7.
    SymbolicState* make(const std::vector<int32_t>& at, int32_t integer, dbm::fed_t zone, int32_t meta = 0)
    {
        SymbolicState* s = sys.system->allocateState();
        sys.fill(*s, at, {integer}, {meta});
        s->zone = std::move(zone);
        s->mark = 1;
        s->storeSlot = 7;
        return s;
    }
    // Gives a successor of that state to the sink; returns its answer.
    bool offer(pipeline::Sink<Successor>& sink, SymbolicState* s)
    {
        Successor succ{s, EdgeVector::empty(), nullptr};
        return sink.put(&succ);
    }
    // Puts n new states in the pool, so that counting the pool tells whether
    // states came back.
    void fillPool(size_t n)
    {
        std::vector<SymbolicState*> states;
        for (size_t k = 0; k < n; ++k)
            states.push_back(sys.system->allocateState());
        for (SymbolicState* s : states)
            s->recycle();
    }
    size_t pooled() const { return sys.system->statePool.size(); }
    void attach(pipeline::Connectable& list) { list.set(pipeline::keys::COLOR_STATE_SET, css.get()); }
};

} // namespace storage_test
