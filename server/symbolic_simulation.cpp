// The engine session's symbolic simulation: the initial symbolic state and
// the successors of a state (server/session.h, server/symbolic_simulation.h).
#include "server/symbolic_simulation.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include "base/exceptions.h"
#include "checkers/deadlock.h"
#include "engine/component_registry.h"
#include "engine/copy_filters.h"
#include "engine/job.h"
#include "engine/model_checker.h"
#include "engine/pipeline/keys.h"
#include "server/engine_checker.h"
#include "server/model_errors.h"
#include "server/session.h"
#include "system/evaluation_errors.h"
#include "system/location.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace keys = pipeline::keys;

bool successor_source_filter::put(Successor* item)
{
    if (item == nullptr)
        return next->put(nullptr);
    SymbolicState* state = item->state;
    bool accepted = false;
    try {
        Successor out;
        // The interned transition is shared by the items passed on and by the entries added to
        // results, which outlive item.
        out.transition = EdgeVector::intern(item->transition.data());
        out.guard = item->guard;
        for (const dbm::fed_node_t* zone = state->zone.head(); zone != nullptr; zone = zone->next) {
            // Each zone gets a state of its own, which goes on with the item; this method recycles
            // only the state it received.
            SymbolicState* part = state->cloneDiscrete();
            part->zone.assignZone(zone->zone);
            // Emptied before each put: a part left over from the previous zone would make a
            // refused zone look as if its guards had held.
            recorded->zone.makeEmpty();
            out.state = part;
            // A zone ends in one of three ways: taken by the next stage, refused after a part was
            // recorded and then listed here without target, or refused with nothing recorded and
            // then not listed at all.
            if (next->put(&out))
                accepted = true;
            else if (!recorded->zone.isEmpty())
                results->emplace_back(recorded->clone(), out.transition, nullptr);
        }
    } catch (...) {
        // The state is given back on the throwing path too. On either path this comes after the
        // loop, which walks the state's own zone list.
        state->recycle();
        throw;
    }
    state->recycle();
    return accepted;
}

namespace {

// The stages of one successor computation, owned, in chain order.
class successor_pipeline {
public:
    // Creates the stages and links them in order. If this throws, the destructor does not run, but
    // the stages vector still deletes what it holds by then.
    successor_pipeline(ComponentRegistry& registry, System& system, TransitionRecords& results)
    {
        using successor_stage = pipeline::Filter<Successor, Successor>;
        // This stage is the entry of the chain, so its absence is an error, whereas missing
        // successor or delay stages are just skipped below.
        transitions = take<pipeline::Filter<SymbolicState, Successor>>(registry.create("transition-filter"));
        if (transitions == nullptr)
            throw Bug("Symbolic simulation needs a transition filter");
        // The copy of the state is handed over to it.
        transitions->set(keys::HANDOVER, nullptr);
        // The source filter gives the states it receives back to their
        // pool: each transition needs a state of its own.
        successor_stage* copies = take<successor_stage>(registry.create("copy-filter"));
        // The lazy copy filter steps in when the registry has no copy filter or gives one of
        // another type.
        if (copies == nullptr)
            copies = take<successor_stage>(lazyCopyFilterNew(&registry));
        auto* source = new successor_source_filter(system, &results);
        own(source);
        successor_stage* successors = take<successor_stage>(registry.create("successor-filter"));
        successor_stage* delay = take<successor_stage>(registry.create("delay-filter"));
        // The sink and the source filter get the same results vector, so entries with and without
        // a target end up in one list.
        auto* sink = new PrintTransitionSink(&results, source);
        own(sink);
        recorded = source->getRecorded();

        transitions->connect(copies);
        copies->connect(source);
        pipeline::Generator<Successor>* last = source;
        // last advances only over stages that exist. Without a delay filter the chain runs source,
        // successor filter, sink; without either, the source feeds the sink directly.
        for (successor_stage* stage : {successors, delay})
            if (stage != nullptr) {
                last->connect(stage);
                last = stage;
            }
        last->connect(sink);
    }
    ~successor_pipeline()
    {
        // Stages are cleared while all of them still exist; the vector deletes them only after
        // this body has finished.
        for (auto& stage : stages)
            stage->clear();
    }

    void configure(System& system, StrategyInterface* strategy)
    {
        // Two passes, so that no stage is prepared while another still lacks its settings.
        for (auto& stage : stages) {
            stage->set(keys::RECORD_SOURCE, recorded);
            stage->set(keys::STRATEGY, strategy);
            stage->set(keys::SYSTEM, &system);
        }
        for (auto& stage : stages)
            stage->prepare();
    }

    // The entry point for the state to expand. It is owned through stages and valid only as long
    // as this object.
    pipeline::Filter<SymbolicState, Successor>* transitions = nullptr;

private:
    // Owns made and answers it as T; null (and nothing kept) when it is
    // missing or of another kind.
    template <class T>
    T* take(pipeline::Connectable* made)
    {
        // A dynamic_cast of null gives null and deleting null does nothing, so a missing component
        // and one of the wrong kind take the same path.
        T* stage = dynamic_cast<T*>(made);
        if (stage == nullptr) {
            delete made;
            return nullptr;
        }
        own(made);
        return stage;
    }
    void own(pipeline::Connectable* made) { stages.emplace_back(made); }

    std::vector<std::unique_ptr<pipeline::Connectable>> stages;
    // Obtained from the source filter and not freed here; configure hands it to the stages as the
    // record source.
    SymbolicState* recorded = nullptr;
};

// CannotEvaluateExpression "Invalid invariant for this state" at the
// invariant of process's location in state.
[[noreturn]] void invalid_invariant(const SymbolicState& state, int32_t process)
{
    // A negative process, a missing location or a location without invariant gives the error
    // without position or text; otherwise both are taken from the invariant.
    const Location* location = process >= 0 ? state.getLocation(static_cast<size_t>(process)) : nullptr;
    if (location == nullptr || !location->getInvariant())
        throw CannotEvaluateExpression("Invalid invariant for this state", SourcePosition(), "");
    throw CannotEvaluateExpression("Invalid invariant for this state", location->getInvariant()->getPosition(),
                                   location->getInvariantText().str());
}

} // namespace

OwnedSymbolicState engine_session::get_initial_symbolic_state() const
{
    System& system = get_model_checker().getSystem();
    try {
        return OwnedSymbolicState(system.getInitialState());
    } catch (const InitialStateUndefinedException& e) {
        throw protocol::error_from_undefined_initial_state(*this, e);
    } catch (const CannotEvaluateExpression& e) {
        VRIX::error_t error = protocol::error_from_evaluation(*this, e);
        // The converted error keeps its other fields; only the message is replaced.
        error.message = "$The_initial_state_with_invalid_invariant";
        throw error;
    }
}

std::vector<symbolic_successor>
engine_session::compute_successors(SymbolicState& state, const std::shared_ptr<StrategyInterface>& strategy) const
{
    ModelChecker& checker = engine_model_checker(get_model_checker());
    System& system = *checker.getSystem();
    ComponentRegistry& registry = checker.getComponents();
    TransitionRecords results;
    try {
        // Local to the try block, so the stages are gone before results is returned. results is
        // declared outside because they write into it.
        successor_pipeline stages(registry, system, results);
        stages.configure(system, strategy.get());

        // Time may pass only if no urgent or committed location and no enabled urgent
        // synchronisation forbids it. The delay changes the caller's state in place, so the
        // invariant check, the transitions and the deadlock test all start from the delayed state.
        if (!state.hasUrgentOrCommitted() && !state.hasEnabledUrgentSync())
            state.delay();
        // Stays -1 unless checkInvariants names a process, and invalid_invariant treats a negative
        // value as having no location.
        int32_t failed = -1;
        {
            SymbolicEvalContext context(state);
            if (!system.checkInvariants(context, &failed))
                invalid_invariant(state, failed);
        }

        // The pipeline takes over what it is given, so it gets a copy; state itself is copied
        // again for the deadlock test.
        stages.transitions->put(state.copy());

        DeadlockExpr deadlock(&registry, &system);
        HeldState stuck(state.copy());
        SymbolicEvalContext context(*stuck);
        if (deadlock.evaluate(context) != 0) {
            // The deadlock entry follows those of the transitions. release comes after the
            // insertion: until then stuck still owns the copy should the insertion throw, and
            // afterwards the entry holds it, so keeping it in both would free it twice.
            results.emplace_back(stuck.get(), EdgeVector::empty(), nullptr);
            stuck.release();
        }
    } catch (const KavrelException& e) {
        // A model condition met while the successors are computed fails
        // this request only.
        throw std::runtime_error(e.what());
    }
    return results;
}
