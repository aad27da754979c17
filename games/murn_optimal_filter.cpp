#include "games/murn_optimal_filter.h"

#include <algorithm>
#include <cassert>

#include "base/exceptions.h"
#include "dbm/bound.h"
#include "engine/job.h"
#include "engine/pipeline/keys.h"
#include "strategy/zone_strategy.h"
#include "system/expression.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace murn {

namespace keys = pipeline::keys;

namespace {

int64_t evaluateOn(Expression* e, SymbolicState& s)
{
    if (e == nullptr)
        return 0;
    SymbolicEvalContext context(s);
    return e->evaluate(context);
}

} // namespace

// ---- MurnUpperBoundFilter ----------------------------------------------------

void MurnUpperBoundFilter::set(const char* key, void* value)
{
    if (key == keys::SYSTEM) {
        system = static_cast<System*>(value);
        if (system != nullptr)
            timeClock = system->getHiddenClock();
    } else if (key == keys::murn::MURNSTATESET) {
        stateSet = static_cast<MurnStateSet*>(value);
    }
}

bool MurnUpperBoundFilter::put(Successor* successor)
{
    SymbolicState* s = successor->state;
    const int64_t limit = int64_t{bound} - evaluateOn(heuristic.get(), *s);
    bool keep = limit >= 0;
    if (keep && limit < dbm::bound_max_value)
        keep =
            s->zone.constrain(static_cast<uint32_t>(timeClock), 0, dbm::make_bound(static_cast<int32_t>(limit), false));
    if (!keep) {
        s->recycle();
        return false;
    }
    return next->put(successor);
}

// ---- MurnOptimalFilter -------------------------------------------------------

MurnOptimalFilter::MurnOptimalFilter(ComponentRegistry& registry, MurnStateSet& stateSet) :
    MurnFilter(registry, false, stateSet, false)
{
    add(upperBound = new MurnUpperBoundFilter());
}

MurnOptimalFilter::~MurnOptimalFilter() = default;

void MurnOptimalFilter::set(const char* key, void* value)
{
    MurnFilter::set(key, value);
    if (key == keys::murn::MURNFORCE_EXPLORE_ALL) {
        exploreRest = *static_cast<const bool*>(value);
    } else if (key == keys::JOB) {
        const auto* job = static_cast<const AbstractJob*>(value);
        boundExpression = job->getProperty(2);
        upperBound->heuristic = job->getProperty(3);
        upperBound->winExpression = winExpression;
        upperBound->loseExpression = loseExpression;
    } else if (key == keys::TELEMETRY) {
        setCollector(static_cast<TelemetryCollector*>(value));
        publish(1, "MurnOptimalFilter", "Known best", "time units");
    }
}

void MurnOptimalFilter::prepare()
{
    MurnFilter::prepare();
    // Without extrapolation the bound stage follows delay, the one stage of
    // the two that is always there. It hands on to the serializer: the
    // state set stores one zone per record, so a successor whose federation
    // the bound leaves in several zones must be split.
    pipeline::Filter<Successor, Successor>* last = extrapolation != nullptr ? extrapolation : delay;
    last->connect(upperBound);
    upperBound->connect(serializer);
}

int32_t MurnOptimalFilter::value(int32_t id) const
{
    if (id != 1)
        throw Bug("Unknown statistics ID");
    return upperBound->bound;
}

int32_t MurnOptimalFilter::recordBound() const { return initialWins() ? -1 : upperBound->bound; }

void MurnOptimalFilter::sendTime(int32_t time)
{
    if (next != nullptr)
        next->put(&time);
}

void MurnOptimalFilter::tightenBound()
{
    // The latest start of the hidden clock from which the initial state
    // still wins within the bound: the win needs bound minus that.
    dbm::fed_t win = *stateSet->winning(stateSet->initialKey);
    const int32_t latest = win.restrictOtherClocksToZero(static_cast<uint32_t>(upperBound->timeClock));
    const int32_t tighter = upperBound->bound - latest;
    if (tighter >= upperBound->bound)
        return;
    if (strategy != nullptr)
        strategy->release_zones();
    upperBound->bound = tighter;
    waitingList->dropBackwardKeys();
    SingleWaitingList* changed =
        stateSet->restrictToBound(upperBound->timeClock, static_cast<uint32_t>(tighter), upperBound->heuristic.get(),
                                  winExpression.get(), loseExpression.get());
    struct Restore {
        pipeline::Filter<const void*, waitingkey_t>* backward;
        WaitingList* main;
        SingleWaitingList* changed;
        ~Restore()
        {
            backward->connect(main);
            delete changed;
        }
    } restore{backward, waitingList, changed};
    backward->connect(changed);
    drainBackward(changed);
}

bool MurnOptimalFilter::put(SymbolicState* initial)
{
    assert(system != nullptr && initial != nullptr);
    if (stateSet->size() != 0 || stateSet->initialKey != nullptr)
        throw Bug("The time-optimal game needs a state set of its own");

    const int64_t given = evaluateOn(boundExpression.get(), *initial);
    // Below the largest clock value, so that the bound always constrains
    // the hidden clock: an unbounded win would look like a win at any start.
    upperBound->bound = static_cast<int32_t>(std::clamp<int64_t>(given, -1, dbm::bound_max_value - 1));
    boundExpression.reset();
    // Every start of the hidden clock: the stored zones relate it to the
    // time that has passed.
    initial->zone.freeClock(static_cast<uint32_t>(upperBound->timeClock));

    currentSource = nullptr;
    if (!storeInitial(initial))
        return false;

    int32_t best = -1;
    if (initialWins()) {
        if (strategy != nullptr)
            strategy->winning = true;
        tightenBound();
        if (stopRequested)
            return false;
    }

    // The main loop: as MurnFilter::explore, with a bound to tighten
    // whenever the initial record is found winning.
    const auto live = [](const StateRecord* r) {
        return r->has(MurnStateSet::inTable) && !r->has(MurnStateSet::decided);
    };
    system->checkNoStopwatches();
    while (!stopRequested && waitingList->get(&key)) {
        StateRecord* r = key.key;
        if (key.kind == 1) {
            if (live(r))
                expand(&key);
            stateSet->releaseForwardKey(r);
            continue;
        }
        if (live(r)) {
            const void* record = r;
            backwardEntry->put(&record);
            if (r->has(MurnStateSet::evaluate)) {
                waitingList->put(&key);
                continue;
            }
        }
        const bool won = r == stateSet->initialKey && initialWins();
        stateSet->releaseBackwardKey(r);
        if (won) {
            if (strategy != nullptr)
                strategy->winning = true;
            tightenBound();
            best = recordBound();
        }
    }
    if (stopRequested)
        return false;

    dbm::fed_t win = *stateSet->winning(stateSet->initialKey);
    if (!win.isEmpty() && win.restrictOtherClocksToZero(static_cast<uint32_t>(upperBound->timeClock)) != 0) {
        tightenBound();
        best = recordBound();
        if (stopRequested)
            return false;
    }

    if (initialWins()) {
        if (exploreRest)
            explore(false);
        else
            drainBackward(waitingList);
        if (stopRequested)
            return false;
        sendTime(upperBound->bound);
        return true;
    }
    // Collected before the sink hears of the limit: its stop would end the
    // drain and leave the counter-strategy unfinished.
    if (strategy != nullptr) {
        drainBackward(waitingList);
        strategy->collect_moves(1, false);
    }
    if (best >= 0 && !stopRequested)
        sendTime(best);
    return false;
}

MurnOptimalFilter* newMurnOptimalFilter(ComponentRegistry& registry, MurnStateSet& stateSet)
{
    return new MurnOptimalFilter(registry, stateSet);
}

} // namespace murn
