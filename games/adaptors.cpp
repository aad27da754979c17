/*
 * Decodes each waiting key into a pooled state and splits each multi-zone successor into
 * single-zone ones, handing every state downstream through next->put.
 */
#include "games/adaptors.h"

#include <cassert>

#include "engine/pipeline/keys.h"
#include "system/symbolic_state.h"
#include "system/system.h"

template class JobProgressFilter<murn::waitingkey_t>;
template class JobProgressFilter<const void*>;

namespace murn {

void MurnKey2SymbolicState::set(const char* key, void* value)
{
    if (key == pipeline::keys::SYSTEM)
        system = static_cast<System*>(value);
}

bool MurnKey2SymbolicState::put(waitingkey_t* key)
{
    assert(system != nullptr && "verifier:SYSTEM before the first key");
    SymbolicState* s = system->allocateState();
    stateSet->decode(key->key, s);
    // Assigning replaces any trail the pooled state still holds from earlier use.
    s->attached.assign(key->transitions.begin(), key->transitions.end());
    return next->put(s);
}

bool Serializer::put(Successor* successor)
{
    SymbolicState* incoming = successor->state;
    // An empty federation also leaves here, so the loop below has at least two zones.
    if (incoming->zone.size() <= 1)
        return next->put(successor);
    // The zones are held apart from the federation, which the states below
    // stop sharing and which nobody may walk across a downstream call.
    zones.clear();
    for (const dbm::fed_node_t* n = incoming->zone.head(); n != nullptr; n = n->next)
        zones.push_back(n->zone);
    bool result = true;
    for (size_t k = 0; k < zones.size(); ++k) {
        // Three zones give two clones, then incoming itself; it goes last because the receiver may
        // recycle it, and cloning still reads it.
        SymbolicState* s = k + 1 < zones.size() ? incoming->cloneDiscrete() : incoming;
        s->zone.assignZone(zones[k]);
        successor->state = s;
        if (!next->put(successor))
            result = false;
    }
    zones.clear();
    return result;
}

} // namespace murn
