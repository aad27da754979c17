// The back-propagation filters of the timed-game search: they serve the
// backward keys, recomputing a record's winning and losing federations from
// its stored successors.
//
// Given one record R of the game state set (games/murn_state_set.h), a
// filter computes from R's outgoing edges the part of R's zone from which
// the controller can force the winning condition (R's winning federation)
// and/or the part from which the opponent can force the losing condition
// (R's losing federation). Each side has an attacker (the player who wants
// that side's federation: the controller for the winning side, the
// opponent for the losing side) and a defender. Per side, with M the side's
// own federation and A the other side's (what the attacker must avoid):
//   - an attacker edge adds to M its predecessors of the target's part of
//     the side (for the winning side, outside A as accumulated so far);
//   - a defender edge adds to A its predecessors of the rest of the target;
//   - where time cannot pass (an invariant boundary, or everywhere in an
//     urgent or committed state for its urgent transitions) a defender edge
//     into the side's part forces it (forced good, FG) and an attacker edge
//     out of it forces the other way (forced bad, FB);
//   - the regions where the conditions hold are cut out, the forced parts
//     are combined in, and M becomes the safe timed predecessors of M
//     avoiding A within R's zone (in a state where time cannot pass, M
//     minus A).
// When a federation grows, the record's predecessors get backward keys; a
// record that is its own predecessor is evaluated again inside the same
// call, until nothing changes. A record whose successor still has a pending
// backward key is put back once (the game filter queues its key again).
//
// Three instances of BackPropagationFilter<propagateWin, propagateLose>:
// <true, false> updates the winning federations (reachability), <false,
// true> the losing ones (safety), <true, true> both in one pass. When a
// strategy is being built ("murn:STORESTRATEGY"), every attacker
// contribution and every side's new federation after the time step go to
// murn::Strategy::add_move: the controller's table for the winning side,
// the counter-strategy table for the losing side; the move id of a
// transition is its interned address shifted right by 2, 0 for waiting.
//
// Items are records (const void* to a murn::MurnStateSet::StateRecord);
// emitted keys are murn::waitingkey_t with an empty transition vector, put
// into the connected sink (its answer ignored). Nothing is kept between
// calls except the scratch below; after warm-up a put allocates nothing on
// the heap: the temporary state comes from the System's pool, federations
// from the DBM pools, and the invariant constraints and the step-back
// record go into scratch of the filter. Single-threaded.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "dbm/bound.h"
#include "dbm/fed.h"
#include "engine/component_registry.h"
#include "engine/pipeline/filter.h"
#include "games/murn_state_set.h"
#include "system/symbolic_eval_context.h"

class Expression;
class System;

namespace base {
class PointerSet;
}

namespace murn {

class Strategy;

class MurnBackwardFilter : public pipeline::AbstractFilter<const void*, waitingkey_t> {
public:
    ~MurnBackwardFilter() override;

    /// "murn:MURNSTATESET", "murn:STORESTRATEGY" (may be null),
    /// "verifier:SYSTEM", "murn:MURNCOOPERATE", "murn:MURNFORCE_EXPLORE_ALL",
    /// "murn:MURNBUCHI" (bool*), "murn:MURNWINCOUNTER" (base::PointerSet*),
    /// "murn:MURNWIN" and "murn:MURNLOSE" (Expression*, shared through its
    /// own weak self-reference: std::bad_weak_ptr, the field unchanged, for
    /// an expression no shared pointer owns) and "verifier:JOB" (the job's
    /// entries 0, losing, and 1, winning, only while neither condition is
    /// set). Other keys are ignored.
    void set(const char* key, void* value) override;

    bool isCooperative() const noexcept { return cooperate; }
    const std::shared_ptr<Expression>& winCondition() const noexcept { return winExpression; }
    const std::shared_ptr<Expression>& loseCondition() const noexcept { return loseExpression; }

protected:
    using StateRecord = MurnStateSet::StateRecord;

    /// Puts the key {record, kind} into the sink, when there is one.
    void emit(StateRecord* record, int32_t kind);
    /// The entry rules of a put: true when the record is to be evaluated
    /// now; otherwise its flags say what happens next (a fresh record gets
    /// its forward key, a record waiting for a successor is put back).
    bool enter(StateRecord* record);
    /// Whether some successor other than the record itself has a backward
    /// key pending.
    static bool successorPending(const StateRecord* record) noexcept;
    /// The backward keys for the record's predecessors after it changed;
    /// true when the record is its own predecessor and its own key is still
    /// pending (it is evaluated again at once).
    bool propagate(StateRecord* record);

    /// Pred(t, x) into out: the valuations of the state from which the
    /// edge's transition (with its extra guard) leads into x, cut to the
    /// zone within when given, reduced; empty for an empty x. The
    /// transition is evaluated once per edge of a pass (see forgetEdge;
    /// within is the same for the whole pass); with within its constraints
    /// are folded into within, so that each zone of x is closed once.
    void predecessors(dbm::fed_t& out, SymbolicState& state, const MurnStateSet::Edge& edge, const dbm::fed_t& x,
                      const dbm::shared_dbm_t* within = nullptr);
    /// Records the step back through the edge (and, with within, stepWithin
    /// and its image) unless it is recorded for this edge in this pass.
    void prepareStep(SymbolicState& state, const MurnStateSet::Edge& edge, const dbm::shared_dbm_t* within);
    /// Whether a predecessor through the edge can lie on the boundary of
    /// its source invariants: false proves that boundary gives nothing for
    /// any predecessors computes through the edge with the same within (all
    /// of them lie in stepWithin); true without within when there is an
    /// invariant at all.
    bool stepReachesBoundary(SymbolicState& state, const MurnStateSet::Edge& edge, const dbm::shared_dbm_t* within);
    /// The predecessors part of predecessors within a zone: out := the
    /// valuations of stepWithin (non-empty, of order d) whose image under
    /// the recorded clock assignments lies in the non-empty x. Needs
    /// recordImage for stepWithin and the assignments.
    void predecessorsWithin(dbm::fed_t& out, const dbm::fed_t& x, uint32_t d);
    /// The part of x where time is stopped by an invariant of the
    /// transition's source locations (MurnStateSet::invariantBoundary).
    void boundary(dbm::fed_t& out, SymbolicState& state, const dbm::fed_t& x, EdgeVector transition);
    /// Whether the edge's source locations put any invariant on the state:
    /// without one, boundary gives nothing. Recorded once per edge of a
    /// pass, like the step back.
    bool hasBoundary(SymbolicState& state, const MurnStateSet::Edge& edge);
    /// Forgets what was recorded for the edges of a pass: a new pass
    /// evaluates in another state, and an edge may have been freed.
    void forgetEdge() noexcept { stepEdge = boundaryEdge = nullptr; }
    /// stepImage := the image of stepWithin under the recorded clock
    /// assignments; imageExact says whether undoing them is that image's
    /// exact inverse, so that predecessors may test against it.
    void recordImage();
    /// rest := zone minus part, reduced, for the record of that zone and a
    /// part of it (a federation the record holds), kept for the record
    /// while the part is the same federation (keptRest, which the caller
    /// asks first): the predecessors of a record that changed ask for it
    /// one after the other.
    void restOf(dbm::fed_t& rest, const StateRecord* record, const dbm::fed_t& zone, const dbm::fed_t& part);
    /// The kept result of restOf into rest, when there is one (the zone is
    /// not needed for it); false, rest unchanged, when there is none.
    bool keptRest(dbm::fed_t& rest, const StateRecord* record, const dbm::fed_t& part);
    /// Lets go of the kept results.
    void clear() override;
    /// Where the condition holds in the state's zone (empty when it holds
    /// nowhere); the state's zone is restored.
    static void conditionRegion(dbm::fed_t& out, SymbolicState& state, Expression& condition);

    bool cooperate = false;
    bool exploreAll = false;
    bool buchi = false;
    base::PointerSet* winCounter = nullptr;
    System* system = nullptr;
    MurnStateSet* stateSet = nullptr;
    Strategy* strategy = nullptr;
    std::shared_ptr<Expression> winExpression;
    std::shared_ptr<Expression> loseExpression;

    /// Scratch: the invariant constraints of a boundary, the record of a
    /// step back, the key emitted.
    std::vector<dbm::clock_constraint_t> invariants;
    StepBackScratch stepBackScratch;
    waitingkey_t out;
    /// The edge stepBackScratch holds the record of, within cut by the
    /// record's constraints and the image of that under the record's clock
    /// assignments; the edge invariants holds the source invariants of.
    const MurnStateSet::Edge* stepEdge = nullptr;
    dbm::shared_dbm_t stepWithin;
    dbm::shared_dbm_t stepImage;
    bool imageExact = false;
    const MurnStateSet::Edge* boundaryEdge = nullptr;
    /// The results of restOf, one slot per hash of the record. A slot holds
    /// the part it was computed from, so that the part's block is not used
    /// for another federation while the slot names it.
    struct KeptRest {
        const StateRecord* record = nullptr;
        storage::StoredZone zone = nullptr;
        dbm::fed_t part;
        dbm::fed_t rest;
    };
    static constexpr uint32_t keptRestBits = 10;
    std::vector<KeptRest> keptRests;
    /// The slot of keptRests that the record hashes to.
    KeptRest& keptRestSlot(const StateRecord* record);

    /// The step-back records of recent pairs of a discrete state and an
    /// edge's transition with its extra guard. A record depends on that
    /// pair alone unless its evaluation read the zone (such a record is not
    /// kept), and a record's passes, like the records of one discrete
    /// state, ask for the same pairs again and again. A slot holds the
    /// discrete part (locations, integers, metas) it was computed for and
    /// answers only for an equal one; the hash only picks the slot. The
    /// slots are part of the filter, of a fixed size, so keeping allocates
    /// nothing; what does not fit is evaluated each time.
    class KeptSteps {
    public:
        /// The kept record of (state, edge) into the scratch's constraints
        /// and assignments; false (the scratch as it was) when none is kept.
        bool find(const SymbolicState& state, const MurnStateSet::Edge& edge, StepBackScratch& scratch);
        /// Keeps the scratch's record of (state, edge) when it fits.
        void keep(const SymbolicState& state, const MurnStateSet::Edge& edge, const StepBackScratch& scratch);
        /// Forgets every slot (and lets go of the guards they hold): for a
        /// new System, or when the filter is cleared.
        void clear();

    private:
        static constexpr uint32_t slotBits = 10;
        static constexpr uint32_t constraintRoom = 16, assignmentRoom = 8, discreteRoom = 32;
        struct Slot {
            EdgeVector transition;
            /// Held, so that no other guard takes its address while kept.
            std::shared_ptr<Expression> guard;
            bool used = false;
            uint8_t constraints = 0, assignments = 0;
            uint32_t locations = 0, integers = 0, metas = 0;
            dbm::clock_constraint_t constraint[constraintRoom];
            std::pair<uint32_t, int32_t> assignment[assignmentRoom];
            /// The discrete part, its vectors one after the other in words.
            uint32_t discrete[discreteRoom];
        };
        /// The slot that (state, edge) hashes to.
        Slot& slotOf(const MurnStateSet::Edge& edge) noexcept;
        std::array<Slot, size_t{1} << slotBits> slots;
    };
    KeptSteps keptSteps;
};

template <bool propagateWin, bool propagateLose>
class BackPropagationFilter : public MurnBackwardFilter {
public:
    /// Back-propagates the record *item; always true.
    bool put(const void** item) override;

private:
    struct Side;
    /// The past of a bad zone, kept for that zone: the time steps of the
    /// passes mostly avoid a zone met before, and the kept past's minimal
    /// graph then serves again.
    struct PastSlot {
        dbm::shared_dbm_t bad, past;
    };
    static constexpr uint32_t pastSlotBits = 10;
    std::array<PastSlot, size_t{1} << pastSlotBits> pastSlots;
    /// The past of bad, from its slot when kept there.
    const dbm::shared_dbm_t& pastOfBad(const dbm::shared_dbm_t& bad);
    /// One evaluation: passes until nothing changes or no pass asks for
    /// another.
    void evaluate(StateRecord* record);
    /// One pass; true when another is needed at once.
    bool pass(StateRecord* record, SymbolicState& state);
};

extern template class BackPropagationFilter<true, false>;
extern template class BackPropagationFilter<false, true>;
extern template class BackPropagationFilter<true, true>;

/// The registry factories ("murn-auntil-backward", "murn-aweak-backward");
/// the registry is not used.
pipeline::Connectable* newWinBackPropagationFilter(ComponentRegistry* registry);
pipeline::Connectable* newLoseBackPropagationFilter(ComponentRegistry* registry);
pipeline::Connectable* newFullBackPropagationFilter(ComponentRegistry* registry);

} // namespace murn
