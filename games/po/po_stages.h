// The small stages of the partial-observability pipelines.
//
// Four sit inside an action filter and route successors back to it:
// POFilterActions (lets through the transitions whose action is one of the
// filter's current choices), POFilterActionsAfterDelay (asks the filter to
// refine a delayed state for the choices not yet always enabled),
// POGoBackToActionFilter and SimpleDelayFilter. Two split symbolic states by
// the observation formulas (the job's property entries): POPartitionFilter
// a state, PostDelayFilter the time successors of a state. Three sit in the
// local reachability of one observation set: POStateWaitingList (the local
// queue of passed/waiting nodes) and the fork POPidFork with its condition
// POPidCheck, which keeps successors of the set's observation inside the
// set.
//
// A stage that receives a POSuccessor owns its state and passes it on or
// recycles it. The Successors that POFilterActions and
// POFilterActionsAfterDelay receive share the state of the transition
// filter before them, so these two never recycle the state of a successor
// they stop. Masks are those of games/po/po_items.h: bit i for property
// entry i, at most 32 entries (the partition stages raise Bug for more).
#pragma once

#include <cstdint>
#include <deque>
#include <forward_list>
#include <list>
#include <memory>
#include <vector>

#include "dbm/fed.h"
#include "engine/pipeline/branches.h"
#include "engine/pipeline/buffer.h"
#include "engine/pipeline/filter.h"
#include "games/po/po_items.h"
#include "games/po/po_pw_list.h"
#include "system/edge_vector.h"

class Expression;
class SymbolicState;

namespace murn {

/// What the stages that report back see of their action filter.
class POActionFilterOwner {
public:
    virtual ~POActionFilterOwner() = default;
    /// The choice list under exploration.
    virtual const ChoiceList& actions() const = 0;
    /// Whether the action (0 .. n-1) is listed in the choice list.
    virtual bool inList(int action) const = 0;
    /// Whether the action is enabled everywhere it is looked for already.
    virtual bool alwaysEnabled(int action) const = 0;
    /// A successor of the state under exploration; null ends its transitions.
    virtual int processSuccessor(const Successor* successor) = 0;
    virtual int refineAfterDelay(const Successor* successor) = 0;
    /// Every controllable transition of the state under exploration, chosen
    /// or not, before it is filtered; the state is left as it was.
    virtual void controllableTransition(const Successor&) {}
};

/// Passes a controllable transition exactly when its action is a choice of
/// the owner's list (with the flag set), every other transition, and the
/// end-of-transitions marker, after which it ends the owner's state.
class POFilterActions : public pipeline::AbstractFilter<Successor, Successor> {
public:
    POFilterActions(POActionFilterOwner* owner, bool flag) : owner(owner), flag(flag) {}
    bool put(Successor* successor) override;

private:
    POActionFilterOwner* owner;
    bool flag;
};

/// Passes nothing: asks the owner to refine the delayed state for each
/// controllable transition whose action is a choice and not always enabled.
class POFilterActionsAfterDelay : public pipeline::AbstractFilter<Successor, Successor> {
public:
    POFilterActionsAfterDelay(POActionFilterOwner* owner, bool flag) : owner(owner), flag(flag) {}
    bool put(Successor* successor) override;

private:
    POActionFilterOwner* owner;
    bool flag; // kept, not read
};

class POGoBackToActionFilter : public pipeline::Sink<Successor> {
public:
    explicit POGoBackToActionFilter(POActionFilterOwner* owner) : owner(owner) {}
    bool put(Successor* successor) override;

private:
    POActionFilterOwner* owner;
};

/// Lets time pass in the state and restricts it to the invariants.
class SimpleDelayFilter : public pipeline::AbstractFilter<Successor, Successor> {
public:
    bool put(Successor* successor) override;
};

/// One part of a split state: a federation and the mask of its observation.
struct ObservationPart {
    dbm::fed_t zone;
    int32_t mask;
};

/// The formulas of the job's property entries, shared by the two
/// partition stages ("verifier:JOB").
class ObservationFormulas {
protected:
    void setJob(void* job);
    void dropTemplate() noexcept;
    /// Evaluates formula i on the state (restricting its zone); whether it
    /// holds somewhere.
    bool holds(size_t i, SymbolicState& state) const;
    std::vector<Expression*> formulas;
    size_t formulaCount = 0;
    SymbolicState* templateState = nullptr;
};

/// Splits a state into the parts of its zone on which each formula holds
/// or not; parts come out (get) newest first, each with its mask.
class POPartitionFilter : public pipeline::Buffer<SymbolicState, SymbolicState>, private ObservationFormulas {
public:
    ~POPartitionFilter() override;
    bool put(SymbolicState* state) override;
    uint64_t size() const override { return partCount; }
    bool get(SymbolicState* out) override;
    void clear() override;
    void set(const char* key, void* value) override;
    void clearParts() noexcept;

private:
    std::forward_list<ObservationPart> parts;
    std::forward_list<ObservationPart> spare; // nodes for reuse
    uint64_t partCount = 0;
};

/// Splits the time successors of a (delayed) state: the first part is the
/// region that keeps the observation of the state before the delay, each
/// other one the entry boundary of a region of another observation.
class PostDelayFilter : public pipeline::Buffer<Successor, SymbolicState>, private ObservationFormulas {
public:
    ~PostDelayFilter() override;
    bool put(Successor* successor) override;
    uint64_t size() const override { return partCount; }
    bool get(SymbolicState* out) override;
    void clear() override;
    void set(const char* key, void* value) override;
    const std::list<ObservationPart>& getParts() const noexcept { return parts; }
    void clearParts() noexcept;

private:
    std::list<ObservationPart> parts;
    std::list<ObservationPart> spare; // nodes for reuse
    uint64_t partCount = 0;
};

/// The local queue of passed/waiting nodes of one observation set.
class POStateWaitingList : public pipeline::Buffer<POSuccessor, const void*> {
public:
    /// Splits the state into its zones and adds each with the choices; a
    /// node the passed/waiting list gives back is queued. A removal message
    /// goes to the list as it is. False for null or an empty choice list
    /// (the state is recycled).
    bool put(POSuccessor* successor) override;
    uint64_t size() const override { return count; }
    /// Appends a node; false for null.
    bool push(POStatePWList::Node* node);
    /// The first node (as a POStatePWList::Node*), no longer waiting.
    bool get(const void** out) override;
    /// "murn:POMURNPWLIST" (POStatePWList*, owned by a shared pointer: else
    /// std::bad_weak_ptr); other keys are ignored.
    void set(const char* key, void* value) override;
    /// Forgets the queue and empties the whole passed/waiting list.
    void reset();

private:
    std::shared_ptr<POStatePWList> pwList;
    std::deque<POStatePWList::Node*> nodes;
    uint64_t count = 0;
};

/// The condition goes to POPidCheck, the then-sink to the local waiting
/// list, the else-sink to the set builder.
class POPidFork : public pipeline::IfThenElseFork<POSuccessor> {};

/// True when the state has the mask held in the cell (the mask of the set
/// under exploration, read at every call); the item is not consumed.
class POPidCheck : public pipeline::Sink<POSuccessor> {
public:
    explicit POPidCheck(const int32_t* maskCell) : maskCell(maskCell) {}
    bool put(POSuccessor* successor) override;

private:
    const int32_t* maskCell;
};

} // namespace murn
