// The direct forms of an edge's clock guard and update (Edge::DirectGuard,
// Edge::DirectUpdate) applied inline to a symbolic state: the successor
// computation applies one of each per edge of every transition, and only
// the general forms need a call. Edge::applyClockGuard and
// Edge::applyUpdate are these functions out of line.
#pragma once

#include <cstddef>

#include "system/edge.h"
#include "system/symbolic_state.h"

/// Edge::applyClockGuard: the same result, zone and errors.
inline bool applyClockGuardOf(const Edge& e, SymbolicState& state)
{
    switch (e.getDirectGuard()) {
    case Edge::DirectGuard::none: return true;
    case Edge::DirectGuard::constraints: {
        const dbm::clock_constraint_t* c = e.getDirectConstraints();
        if (e.getDirectConstraintCount() == 1)
            return state.zone.constrain(c->i, c->j, c->bound);
        return state.zone.constrainMany(c, e.getDirectConstraintCount());
    }
    default: return e.evaluateClockGuard(state);
    }
}

/// Edge::applyUpdate: the same state and errors.
inline void applyUpdateOf(const Edge& e, SymbolicState& state)
{
    switch (e.getDirectUpdate()) {
    case Edge::DirectUpdate::none: return;
    case Edge::DirectUpdate::stores: {
        const Edge::DirectStore* s = e.getDirectStores();
        for (const Edge::DirectStore* end = s + e.getDirectStoreCount(); s != end; ++s) {
            if (s->clock)
                state.SymbolicState::resetClock(s->index, s->value);
            else
                state.integers[s->index] = s->value;
        }
        return;
    }
    default: e.evaluateUpdate(state);
    }
}
