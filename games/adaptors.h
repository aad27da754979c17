// Small stages that the game solving filter puts between its larger ones.
//
//   MurnKey2SymbolicState  a waiting key back into a symbolic state, at the
//                          head of the forward successor computation;
//   Serializer             a successor whose federation has several zones
//                          into one successor per zone, between the
//                          extrapolation and the forward filter;
//   JobProgressFilter<murn::waitingkey_t>, JobProgressFilter<const void*>
//                          one progress step of the job per forward key and
//                          per backward key (engine/job_progress_filter.h).
//
// The states they hand on belong to the receiving stage, which returns them
// to the System's pool (SymbolicState::recycle). Both take their states from
// that pool, so after warm-up neither allocates (Serializer's scratch keeps
// its capacity). They keep nothing from one item to the next.
#pragma once

#include <vector>

#include "dbm/shared_dbm.h"
#include "engine/job_progress_filter.h"
#include "engine/pipeline/filter.h"
#include "games/murn_state_set.h"

class System;
class SymbolicState;
struct Successor;

namespace murn {

class MurnKey2SymbolicState : public pipeline::AbstractFilter<waitingkey_t, SymbolicState> {
public:
    /// Over the game's state set (not owned).
    explicit MurnKey2SymbolicState(MurnStateSet* stateSet) : stateSet(stateSet) {}

    /// "verifier:SYSTEM" (System*), needed before the first key; other keys
    /// are ignored.
    void set(const char* key, void* value) override;
    /// A state of the System's pool decoded from the key's record, its
    /// transition trail a copy of the key's (empty for a key without one),
    /// to the next stage; its answer.
    bool put(waitingkey_t* key) override;

private:
    System* system = nullptr;
    MurnStateSet* stateSet;
};

class Serializer : public pipeline::AbstractFilter<Successor, Successor> {
public:
    /// A successor with at most one zone goes on unchanged. Otherwise one
    /// successor per zone, in list order: every zone but the last in a
    /// pooled copy of the state's discrete part, the last in the incoming
    /// state, each state's federation that zone alone. All go on whatever
    /// the answers; false when some answer was false. The successor is left
    /// holding the incoming state with the last zone.
    bool put(Successor* successor) override;

private:
    std::vector<dbm::shared_dbm_t> zones;
};

} // namespace murn

extern template class JobProgressFilter<murn::waitingkey_t>;
extern template class JobProgressFilter<const void*>;
