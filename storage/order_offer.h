// Offering a new waiting entry to a waiting order on behalf of a list that
// keeps its waiting states in the colored state set.
#pragma once

#include "dbm/shared_dbm.h"
#include "storage/css.h"
#include "storage/state_order.h"
#include "system/symbolic_state.h"

namespace storage {

/// Puts entry (standing for the stored zone of q whose payload is given) into
/// the order: with q itself for an order that ignores states or a state of
/// one zone, else with a pooled clone of q's discrete part holding only that
/// zone, recycled at once. When the order throws, the new entry is erased and
/// its hold released (nothing would ever hand it out), and the exception
/// passes on.
template <class T>
void offerToOrder(StateOrder<T>& order, CSS& css, SymbolicState* q, const dbm::shared_dbm_t& zone, const T& entry,
                  void* payload)
{
    try {
        if (!order.usesState() || q->zone.size() == 1) {
            order.put(q, entry);
        } else {
            SymbolicState* c = q->cloneDiscrete();
            c->zone.assignZone(zone);
            try {
                order.put(c, entry);
            } catch (...) {
                c->recycle();
                throw;
            }
            c->recycle();
        }
    } catch (...) {
        css.setColor(CSSEntry::fromPayload(payload), 0);
        css.releaseHold(payload);
        throw;
    }
}

} // namespace storage
