/*
 * Fills a strategy from the state set of a solved game, answers which edge to take and how long to
 * wait in a concrete state, and prints the moves as text. The tables themselves belong to the
 * derived kinds, reached through calls such as add_move, print_moves and swap_tables. Filling has
 * to come before the choices and the printing, which work on what was filed. The choices draw from
 * one shared generator, so adding, dropping or moving a draw changes every later result of a run.
 */
#include "strategy/zone_strategy.h"

#include <cassert>
#include <cmath>
#include <limits>
#include <ostream>

#include "base/exceptions.h"
#include "concrete/simulation_errors.h"
#include "storage/discrete_storage.h"
#include "system/concrete_eval_context.h"
#include "system/concrete_state.h"
#include "system/edge.h"
#include "system/location.h"
#include "system/process.h"
#include "system/symbolic_state.h"
#include "system/system.h"
#include "system/system_clock_accessor.h"

namespace murn {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// The synchronisation value of e in the context: +c sends on c, -c receives,
// 0 none.
int32_t syncValue(const Edge& e, EvaluationContext& context)
{
    return e.getSync() ? e.getSync()->evaluate(context) : 0;
}

bool onUrgentChannel(const System& system, int32_t value) noexcept
{
    // Widened to 64 bits before the negation, because the lowest 32-bit value has no positive
    // counterpart. The range test then keeps 0 and unknown numbers away from getChannel.
    const int64_t c = value < 0 ? -int64_t{value} : int64_t{value};
    return c >= 1 && c <= static_cast<int64_t>(system.getChannelCount()) &&
           system.getChannel(static_cast<int32_t>(c)).urgent;
}

// Every outgoing edge of the location receives (the last synchronisation
// value is negative): the process only moves with a sender.
bool onlyReceives(const Location& location) noexcept
{
    const IntervalSet& values = location.getSyncValues();
    return !values.empty() && values[values.size() - 1].high < 0;
}

} // namespace

// The storage is asked for through the member stateSet, since the parameter has been moved from by
// then. This relies on stateSet being declared before keyStorage.
Strategy::Strategy(std::shared_ptr<StrategyStateSet> set, System& sys, bool permissive, uint8_t mode, bool noGoal) :
    stateSet(std::move(set)), keyStorage(stateSet->discreteStorage()), system(sys.shared_from_this()),
    permissive(permissive), mode(mode), noGoal(noGoal)
{
}

Strategy::~Strategy() = default;

Strategy::PooledState::~PooledState() { state->recycle(); }

uint64_t Strategy::moveId(EdgeVector transition)
{
    if (transition.isNull() || transition[0] == nullptr)
        return 0;
    // Interning gives equal transitions one address, so equal ids mean equal transitions. The
    // shift drops two bits that pointer alignment leaves zero, and transitionOf shifts back:
    // address 0x1000 becomes id 0x400 and returns as 0x1000.
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(EdgeVector::intern(transition.data()).data())) >> 2;
}

void Strategy::collect_moves(int32_t kind, int32_t option)
{
    stateSet->forEachKey([&](const void* key) {
        const std::shared_ptr<StrategyMoves> moves = stateSet->movesOf(key, kind, option, !permissive);
        if (!moves)
            return;
        // The order of the moves matters: unless the strategy is permissive, a zone filed earlier
        // keeps the valuations it shares with a later one.
        for (const auto& [transition, zone] : moves->moves)
            add_move(moves->locationHandle, moves->integerHandle, moves->hash, zone, moveId(transition), kind != 1);
    });
}

// ---- Concrete choices -------------------------------------------------------------

const std::vector<std::shared_ptr<Edge>>& Strategy::outgoing(const Location& location) const
{
    const Process* process = system->getProcess(location.getProcessIndex());
    return process->getOutgoing()[static_cast<size_t>(location.getNumber())];
}

double Strategy::exponentialRate(ConcreteState& state, size_t process, const Location& location) const
{
    const std::shared_ptr<Expression>& rate = location.getExponentialRate();
    const std::string& name = system->getProcess(static_cast<int64_t>(process))->getName();
    if (!rate)
        throw MissingInvariantAndRate(location.getPosition(), name + "." + location.getName());
    ConcreteEvalContext context(state);
    // NaN marks that no double was produced: if it is still there after the evaluation, the rate
    // is the integer result.
    context.doubleResult = std::numeric_limits<double>::quiet_NaN();
    const int32_t value = rate->evaluate(context);
    const double r = std::isnan(context.doubleResult) ? value : context.doubleResult;
    if (r < 0)
        throw NegativeExponentialRate(location.getPosition(), formatRateDetail(r, name, location.getName()));
    return r;
}

double Strategy::exponentialTime(double lo, double hi, double rate)
{
    // With lo 2, hi 5 and a draw of 7.5, fmod gives 1.5 and the result is 3.5. An infinite hi
    // leaves the draw unreduced. Equal bounds would also give NaN, so callers settle lo == hi
    // before coming here.
    const double d = rate == 0 ? infinity : rng.exponential(rate);
    return lo + std::fmod(d, hi - lo);
}

StrategyChoice Strategy::choose_action(const ConcreteState& s, double horizon)
{
    // The evaluations below read the state; ConcreteEvalContext only wants
    // it writable for updates, which are not run here.
    ConcreteState& state = const_cast<ConcreteState&>(s);
    ConcreteEvalContext context(state);
    const bool urgentState = state.isUrgentOrCommitted();
    const bool committedState = state.isCommitted();
    StrategyChoice choice;
    // Counts the processes that share the best delay so far. For offers 3, 5, 3, 1 the first is
    // taken, 5 is passed over, the second 3 replaces the first with chance one half, and 1 wins
    // outright and resets the count to 1.
    uint32_t ties = 0;
    for (size_t p = 0; p < state.locations.size(); ++p) {
        const Location* L = state.getLocation(p);
        if (L == nullptr)
            continue;
        candidates.clear();
        windows.clear();
        for (const auto& edge : outgoing(*L)) {
            const Edge& e = *edge;
            if (!e.isControllable())
                continue;
            const int32_t sync = syncValue(e, context);
            double low = 0, high = 0;
            // A receiving edge is left to its sender. The horizon test is written as a negation so
            // that a NaN bound is rejected too.
            if (sync < 0 || !get_delay_window(state, &e, low, high) || !(low <= horizon))
                continue;
            // No time may pass in an urgent state, so a window must include 0 and shrinks to that
            // point; if the state is committed, only processes at a committed location may move.
            // On an urgent channel the edge goes at its earliest moment: [2, 6] becomes [2, 2].
            if (urgentState) {
                if (low > 0 || (committedState && !L->isCommitted()))
                    continue;
                high = 0;
            } else if (onUrgentChannel(*system, sync)) {
                high = low;
            }
            if (low > high)
                continue;
            windows.unionInsert(low, high);
            candidates.push_back(Candidate{&e, low, high});
        }
        if (candidates.empty())
            continue;
        const double lo = windows.front().start, hi = windows[windows.size() - 1].finish;
        double t;
        // A single point needs no draw and no rate, so a location lacking both invariant and rate
        // raises nothing here. Urgent states always end in this case, with time 0.
        if (lo == hi)
            t = lo;
        else if (!L->hasTrueInvariant())
            t = rng.uniformReal(lo, hi);
        else
            t = exponentialTime(lo, hi, exponentialRate(state, p, *L));
        // A process at a location without invariant and with rate 0 never
        // moves by itself: it offers nothing (its time would be NaN).
        if (std::isnan(t))
            continue;

        const Edge* pick = nullptr;
        // Number of candidates seen so far whose window holds t. The k-th of them replaces the
        // pick with chance 1/k, which makes the choice uniform in one pass.
        uint32_t inside = 0;
        for (const Candidate& c : candidates)
            if (c.low <= t && t <= c.high && rng.uniformUpTo(inside++) == 0)
                pick = c.edge;
        if (pick == nullptr)
            pick = candidates.front().edge;

        if (ties > 0 && t < choice.delay) {
            ties = 1;
            choice = StrategyChoice{t, pick};
        } else if (t > choice.delay && choice.edge != nullptr) {
            continue;
        } else if (rng.uniformUpTo(ties++) == 0) {
            choice = StrategyChoice{t, pick};
        }
    }
    return choice;
}

double Strategy::choose_delay(const ConcreteState& s)
{
    double low = 0, high = 0;
    // The null edge asks for the window of waiting instead of that of a transition.
    if (!get_delay_window(s, nullptr, low, high))
        return 0;
    if (low == high)
        return low;
    ConcreteState& state = const_cast<ConcreteState&>(s);
    // Starts at the end of the window, so processes without a usable sample cannot lengthen or
    // spoil the result. In a window [1, 6], samples of 4 and NaN together with a process that only
    // receives give 4.
    double d = high;
    for (size_t p = 0; p < state.locations.size(); ++p) {
        const Location* L = state.getLocation(p);
        if (L == nullptr)
            continue;
        double c = !L->hasTrueInvariant() ? rng.uniformReal(low, high)
                                          : exponentialTime(low, high, exponentialRate(state, p, *L));
        // Such a process must not shorten the wait. Its sample is still drawn first, so the
        // generator advances and a missing rate raises even for it.
        if (onlyReceives(*L))
            c = high;
        if (!std::isnan(c))
            d = std::min(d, c);
    }
    return d;
}

bool Strategy::is_goal_reached(const ConcreteState& s)
{
    if (noGoal || !goal)
        return false;
    ConcreteEvalContext context(const_cast<ConcreteState&>(s));
    return goal->evaluate(context) != 0;
}

// ---- Text form ----------------------------------------------------------------------

void Strategy::print_strategy(std::ostream& os)
{
    if (showInitialState) {
        os << "Initial state:\n";
        PooledState initial(system->getInitialState());
        initial.state->print(os);
    } else {
        os << "No valid strategy can be generated.\n";
    }
    // Passed by reference so that it is right even when printBody throws between an exchange and
    // its end; both ways out then restore the tables.
    bool swapped = false;
    try {
        printBody(os, swapped);
    } catch (...) {
        if (swapped)
            swap_tables();
        throw;
    }
    if (swapped)
        swap_tables();
}

void Strategy::printMove(std::ostream& os, bool& first, SymbolicState& key, uint64_t id, const dbm::fed_t& zone,
                         const char* waitLead) const
{
    // Returning before first is touched keeps an entry that has only empty zones from printing a
    // state line.
    if (zone.isEmpty())
        return;
    // A private copy: the merge rewrites the list it works on.
    dbm::fed_t merged = zone;
    merged.makeUnshared();
    merged.mergeByConvexHull(0, 2);
    if (first) {
        // The discrete part alone (not the state's zone), on a line of its own.
        os << "\nState: ";
        key.DiscreteState::print(os) << '\n';
        first = false;
    }
    const SystemClockAccessor names(*system, key);
    if (id != 0) {
        os << "When you are in " << merged.toConstraintString(names) << ", take transition ";
        EdgeVector::borrow(transitionOf(id)).print(os);
    } else {
        os << waitLead << merged.toConstraintString(names) << ", wait.\n";
    }
}

void Strategy::printBody(std::ostream& os, bool& swapped)
{
    // Exchanging also sets the cooperative flag, which changes nothing here because both uses are
    // reached only when it is already set.
    const auto exchange = [&] {
        swap_tables();
        swapped = !swapped;
    };
    bool lost = allPaths && !winning;
    if (mode != 0 && !lost)
        os << "Note: The 'strategy' is not guaranteed to be a strategy.\n";
    if (!lost) {
        // Here allPaths implies winning, as the lost case is excluded. The current table is
        // printed as the cooperative part, then the other one under the main heading below.
        if (allPaths && cooperative) {
            os << "\nCooperative strategy:\n";
            print_moves(os);
            exchange();
        }
        if (avoidLosing)
            os << (winning ? (stateSet->maybeWin() ? "\nStragegy to avoid losing and maybe win:\n"
                                                   : "\nStrategy to avoid losing:\n")
                           : "\nCounter strategy to lose:\n");
        else
            os << (winning ? "\nStrategy to win:\n"
                           : (stateSet->maybeLose() ? "\nCounter strategy to prevent from winning and maybe lose:\n"
                                                    : "\nCounter strategy to prevent from winning:\n"));
        print_moves(os);
        return;
    }
    os << "\nAll paths lead to states without winning strategy:\n";
    if (cooperative) {
        os << "All paths lead to losing states.\n";
        exchange();
    } else {
        os << "Winning states are unreachable.\n";
    }
}

} // namespace murn
