/*
 * Replays a trace symbolically, step by step, and links the states reached into chains of Path
 * records that lead back to the initial state. expandTrace drives the steps: expandStep feeds the
 * records of one step through ReplayPipeline, AppendPaths adds the resulting successors to the
 * back of the same list, and prune thins them out. The front of that list is shared state:
 * AppendPaths reads the parent from it, so the record being expanded must stand there while the
 * pipeline runs. A step without successors can be tried once more with the clocks freed, if the
 * caller gave a list for the retracted records.
 */
#include "engine/symbolic_trace.h"

#include <string>

#include "base/exceptions.h"
#include "dbm/fed.h"
#include "engine/component_registry.h"
#include "engine/pipeline/compound_filter.h"
#include "engine/pipeline/function_sink.h"
#include "engine/pipeline/keys.h"
#include "engine/successor_filter.h"
#include "engine/trace.h"
#include "system/expression.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "system/system.h"

// The record takes over the state reference and shares its parent, so holding the last record of a
// chain keeps the whole chain alive.
Path::Path(std::shared_ptr<Path> parent, EdgeVector transition, SymbolicState* state) noexcept :
    parent(std::move(parent)), transition(transition), state(state)
{
}

Path::~Path()
{
    if (state != nullptr)
        state->recycle();
}

// Splits a zone made of several parts into one record per part. With three parts, the loop clones
// the discrete state for the first two and the incoming state itself carries the third; with none,
// the state is recycled and no record is added.
bool AppendPaths::operator()(Successor* s) const
{
    SymbolicState* state = s->state;
    const dbm::fed_node_t* node = state->zone.head();
    if (node == nullptr) {
        state->recycle();
        return true;
    }
    // Read before the first push_back: in an empty list, the first new record would otherwise
    // become the parent of the second.
    const std::shared_ptr<Path> parent = target->empty() ? nullptr : target->front();
    for (; node->next != nullptr; node = node->next) {
        SymbolicState* part = state->cloneDiscrete();
        part->zone.assignZone(node->zone);
        target->push_back(std::make_shared<Path>(parent, s->transition, part));
    }
    // Taken out first, because node belongs to the zone that assignZone is about to replace.
    const dbm::shared_dbm_t last = node->zone;
    state->zone.assignZone(last);
    target->push_back(std::make_shared<Path>(parent, s->transition, state));
    return true;
}

namespace {

const char cannotGenerate[] = "Cannot generate the trace";

// The private stages of one replay, deleted with it.
class ReplayPipeline {
public:
    // With priorities or clock guards on broadcast receivers, the chain is transitions, copy if
    // there is one, successor, selector, delay. Otherwise it is only successor and delay, and the
    // wanted transition is fired directly.
    ReplayPipeline(ComponentRegistry& registry, System& system, PathList& paths) :
        full(system.hasPriorities || system.clockGuardOnBroadcastReceiver)
    {
        try {
            delay = make<pipeline::Filter<Successor, Successor>>(registry, "delay-filter");
            successor = make<pipeline::Filter<Successor, Successor>>(registry, "successor-filter");
            if (full) {
                copy = make<pipeline::Filter<Successor, Successor>>(registry, "copy-filter", false);
                transitions = make<pipeline::Filter<SymbolicState, Successor>>(registry, "transition-filter");
                selector = new FilterSuccessorByTransition();
                members.push_front(selector);
                // Each state to expand is a copy handed over to it, which the
                // copy filter then takes.
                if (copy != nullptr)
                    transitions->set(pipeline::keys::HANDOVER, nullptr);
            }
            delay->installAdapter(pipeline::makeSinkAdapter<Successor>(AppendPaths(paths)));
            pipeline::forwardSet(members, pipeline::keys::SYSTEM, &system);
            pipeline::forwardPrepare(members);
            if (full) {
                pipeline::Generator<Successor>* last = transitions;
                if (copy != nullptr) {
                    last->connect(copy);
                    last = copy;
                }
                last->connect(successor);
                // The selector comes after the successor filter, so unwanted successors are
                // computed but recycled before they reach the delay stage.
                successor->connect(selector);
                selector->connect(delay);
            } else {
                successor->connect(delay);
            }
        } catch (...) {
            // The destructor does not run for an object whose constructor throws, so the stages
            // made so far are destroyed here.
            pipeline::forwardDestroy(members);
            throw;
        }
    }
    ReplayPipeline(const ReplayPipeline&) = delete;
    ReplayPipeline& operator=(const ReplayPipeline&) = delete;
    ~ReplayPipeline() { pipeline::forwardDestroy(members); }

    /// The delayed successors of a copy of state along transition, appended
    /// to the paths list.
    void expand(const SymbolicState& state, EdgeVector transition)
    {
        if (full) {
            selector->wanted = transition;
            // The pipeline receives a clone, so the caller's state stays unchanged and remains the
            // caller's to recycle.
            transitions->put(state.clone());
            return;
        }
        Successor item{state.clone(), transition, nullptr};
        successor->put(&item);
        successor->put(nullptr);
    }

    /// The delayed initial state.
    void start(const SymbolicState& initial)
    {
        // No transition leads to the initial state, so it enters at the delay stage and its
        // records carry the empty transition.
        Successor item{initial.clone(), EdgeVector::empty(), nullptr};
        delay->put(&item);
    }

private:
    template <class T>
    T* make(ComponentRegistry& registry, const char* name, bool required = true)
    {
        pipeline::Connectable* made = registry.create(name);
        // Added to members before the cast is checked, so that a component of the wrong type is
        // still destroyed.
        if (made != nullptr)
            members.push_front(made);
        T* stage = dynamic_cast<T*>(made);
        if (stage == nullptr && required)
            throw Bug(std::string("Trace generation needs the component ") + name);
        return stage;
    }

    bool full;
    pipeline::MemberList members;
    pipeline::Filter<Successor, Successor>* delay = nullptr;
    pipeline::Filter<Successor, Successor>* successor = nullptr;
    pipeline::Filter<Successor, Successor>* copy = nullptr;
    pipeline::Filter<SymbolicState, Successor>* transitions = nullptr;
    FilterSuccessorByTransition* selector = nullptr;
};

// Removes every record whose state another record of the list includes;
// of equal states the first stays.
void prune(PathList& paths)
{
    // Records already erased on behalf of a need no second look if a later b includes a, since
    // that b then includes them too.
    for (auto a = paths.begin(); a != paths.end();) {
        bool dropA = false;
        for (auto b = std::next(a); b != paths.end();) {
            const int32_t relation = (*a)->state->relation(*(*b)->state);
            // Results 1 and 3 erase b, 2 erases a, and any other value leaves both in the list.
            if (relation == 1 || relation == 3) {
                b = paths.erase(b);
            } else if (relation == 2) {
                dropA = true;
                break;
            } else {
                ++b;
            }
        }
        a = dropA ? paths.erase(a) : std::next(a);
    }
}

// The successors along transition of every record before the null entry at
// the back, which goes too; each expanded record moves to kept when given.
void expandStep(ReplayPipeline& pipeline, PathList& paths, EdgeVector transition, PathList* kept)
{
    // The null separates this step's records from their successors. From A, B the list becomes A,
    // B, null; expanding A gives B, null, A1, A2; expanding B gives null, A1, A2, B1; removing the
    // null leaves the successors alone.
    paths.push_back(nullptr);
    while (paths.front() != nullptr) {
        pipeline.expand(*paths.front()->state, transition);
        if (kept != nullptr)
            kept->push_back(paths.front());
        // Popped only after the expansion, because AppendPaths takes the front record as parent.
        paths.pop_front();
    }
    paths.pop_front();
}

} // namespace

void expandTrace(ComponentRegistry& registry, const SymbolicState& initial, Trace& trace, PathList& paths,
                 PathList* retracted, PathList* reopened)
{
    ReplayPipeline pipeline(registry, *initial.system, paths);
    try {
        paths.push_back(nullptr);
        pipeline.start(initial);
        paths.remove(nullptr);

        if (reopened != nullptr)
            reopened->clear();
        trace.rewind();
        bool retried = false;
        while (!trace.atEnd()) {
            const EdgeVector transition = EdgeVector::borrow(static_cast<const Edge* const*>(trace.current()));
            // Until a retry, retracted is refilled at each step and so holds the records just
            // expanded. After a retry it stays as it was at the step that failed.
            const bool keep = retracted != nullptr && !retried;
            if (keep)
                retracted->clear();
            expandStep(pipeline, paths, transition, keep ? retracted : nullptr);
            // Suppose step 3 of 5 finds no successor. With retracted given, step 3 is repeated
            // from its records with free clocks, and steps 4 and 5 go on from the result. If step
            // 5 then fails as well, the function returns with paths empty and, if given, reopened
            // empty too.
            if (paths.empty()) {
                if (retracted == nullptr)
                    throw Bug(cannotGenerate);
                if (retried)
                    return;
                // Once more from the discrete parts of the step's states,
                // with every clock valuation allowed.
                // Each record stands at the front while it is expanded, so
                // that its successors take it as their parent.
                for (const std::shared_ptr<Path>& p : *retracted) {
                    SymbolicState* open = p->state->cloneDiscrete();
                    open->zone = p->state->zone;
                    open->zone.setToUnconstrained();
                    paths.push_front(p);
                    try {
                        pipeline.expand(*open, transition);
                    } catch (...) {
                        open->recycle();
                        paths.pop_front();
                        throw;
                    }
                    // expand worked on its own clone, so open is given back here as it is on the
                    // error path.
                    open->recycle();
                    // New successors go to the back, so this removes exactly p even when those of
                    // earlier records are already in the list.
                    paths.pop_front();
                }
                retried = true;
                if (paths.empty())
                    return;
            }
            prune(paths);
            trace.next();
        }
        // Moving the records empties paths, so after a retry generateSymbolicTrace returns null
        // and the caller finds the end records in reopened. Without reopened they stay in paths.
        if (retried && reopened != nullptr)
            reopened->splice(reopened->end(), paths);
    } catch (...) {
        // An error in the middle of a step leaves the null separator in the list, and code that
        // walks the records dereferences each of them.
        paths.remove(nullptr);
        throw;
    }
}

std::shared_ptr<Path> generateSymbolicTrace(ComponentRegistry& registry, const SymbolicState& initial, Trace& trace,
                                            const std::shared_ptr<Expression>& goal, PathList* retracted,
                                            PathList* reopened)
{
    PathList paths;
    expandTrace(registry, initial, trace, paths, retracted, reopened);
    // Without a goal, the first remaining record stands for the trace.
    if (goal == nullptr)
        return paths.empty() ? nullptr : paths.front();
    for (const std::shared_ptr<Path>& p : paths) {
        // Evaluating the goal may narrow the zone, so it is done on a clone and the recorded state
        // keeps its full zone.
        SymbolicState* copy = p->state->clone();
        int32_t holds = 0;
        try {
            SymbolicEvalContext context(*copy);
            holds = goal->evaluate(context);
        } catch (...) {
            copy->recycle();
            throw;
        }
        copy->recycle();
        // The first record in which the goal holds somewhere wins. Its parent links keep the chain
        // alive after the local list is gone.
        if (holds != 0)
            return p;
    }
    return nullptr;
}
