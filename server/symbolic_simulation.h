// Symbolic simulation: the successors of one symbolic state, as the client's
// simulator lists them (engine_session::compute_successors, server/session.h).
//
// The successors are computed by a pipeline made from the checker's
// registry:
//
//   "transition-filter" -> "copy-filter" -> successor_source_filter
//     -> "successor-filter" -> "delay-filter" -> PrintTransitionSink
//
// with "verifier:RECORD_SOURCE" (the source filter's recorded state),
// "verifier:STRATEGY" and "verifier:SYSTEM" handed to every stage. The
// source filter splits each transition's state into its zones; for each
// zone the successor filter records in the recorded state the part of the
// zone where the transition's guards hold, and the sink pairs that part
// with each zone of the successor (engine/source_filter.h). A zone whose
// successor a later stage drops after its guards held is listed by the
// source filter as an entry without target.
#pragma once

#include "engine/source_filter.h"

class successor_source_filter : public SourceFilter {
public:
    using SourceFilter::SourceFilter;

    /// For each zone of item's state, in order: the recorded state's zone
    /// is emptied and the item goes on with a copy of the state holding that
    /// zone alone (and the interned transition); when the next stage refuses
    /// it after the recorded state received a part, that part is listed
    /// with the transition and no target. Then item's state goes back to
    /// its pool. True when the next stage took some zone. Null (the end of
    /// a batch) is passed on.
    bool put(Successor* item) override;
};
