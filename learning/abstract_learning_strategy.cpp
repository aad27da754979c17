/*
 * Lists the actions a controller may take in a state and chooses among them for a learned
 * strategy. A state passes through collectActions, which gathers controllable edges and possibly
 * waiting, then evaluateActions, and finally choose or bestCandidates. Discrete features give the
 * state's key and continuous features its point, each written to a buffer of the object. An
 * optional under-strategy limits the delay windows until its goal is reached, and reset must clear
 * that mark before another run. Candidate lists and buffers are reused, so a result lasts only
 * until the next call that fills them.
 */
#include "learning/abstract_learning_strategy.h"

#include <limits>
#include <ostream>

#include "base/exceptions.h"
#include "learning/feature_evaluation.h"
#include "learning/strategy_export.h"
#include "system/concrete_eval_context.h"
#include "system/concrete_state.h"
#include "system/edge.h"
#include "system/expression.h"
#include "system/location.h"
#include "system/process.h"
#include "system/read_write_visitor.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "system/system.h"
#include "system/trivial_expressions.h"

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double largest = std::numeric_limits<double>::max();

const char* const multiLevel = "Verification of multi-level strategies not supported.";

// The outgoing edges of a current location, in the location's order.
const std::vector<std::shared_ptr<Edge>>& outgoing(const System& system, const Location& l)
{
    // Location numbers index the outgoing lists of their own process, so the process has to be
    // looked up first.
    return system.getProcess(l.getProcessIndex())->getOutgoing()[static_cast<size_t>(l.getNumber())];
}

// An edge without synchronisation gives 0. The collecting methods skip an edge whose channel
// evaluates to a negative number.
int32_t channelOf(const Edge& e, EvaluationContext& context) { return e.getSync() ? e.getSync()->evaluate(context) : 0; }

// Puts the zone back when the guard test is done, also when it raises.
struct KeptZone {
    explicit KeptZone(SymbolicState& state) : state(state), zone(state.zone) {}
    ~KeptZone() { state.zone = zone; }
    SymbolicState& state;
    dbm::fed_t zone;
};

} // namespace

AbstractLearningStrategy::AbstractLearningStrategy(System& system, std::shared_ptr<StrategyInterface> under,
                                                   bool minimize) :
    minimize(minimize), underStrategy(std::move(under)), system(&system)
{
    // A key with a value from the start, so that learner 0 (the empty key)
    // never answers for a state, also before the features are set.
    AbstractLearningStrategy::setDiscreteFeatures({}, {});
}

// The copy gets value buffers of its own, so evaluating features in one object does not overwrite
// the other's key or point. The candidate lists are not taken over, since they are refilled for
// each state. The source's discrete features already include the constant put in for an empty
// list, so it is not added twice.
AbstractLearningStrategy::AbstractLearningStrategy(const AbstractLearningStrategy& source) :
    SMCStrategy(),
    continuousFeatures(source.continuousFeatures),
    continuousNames(source.continuousNames),
    continuousValues(FeatureVector::zeros(source.continuousFeatures.size())),
    minimize(source.minimize),
    goalReached(source.goalReached),
    underStrategy(source.underStrategy),
    system(source.system)
{
    AbstractLearningStrategy::setDiscreteFeatures(source.discreteFeatures, source.discreteNames);
}

AbstractLearningStrategy::~AbstractLearningStrategy() = default;

// ---- StrategyInterface -------------------------------------------------------------

void AbstractLearningStrategy::constrain_delay(SymbolicState& state)
{
    // When the empty edge vector is refused, the zone stays as it is and no delay is added.
    if (!strat_allows(state, EdgeVector::empty()))
        return;
    if (underStrategy)
        underStrategy->constrain_delay(state);
    else
        state.delay();
}

// collectActions asks its under-strategy for this window, so a learned strategy placed under
// another one raises here instead of giving a window.
bool AbstractLearningStrategy::get_delay_window(const ConcreteState&, const Edge*, double&, double&)
{
    throw RuntimeException("This type of strategy cannot be used in the `under` syntax of learning (minE, maxE, "
                           "minP, maxP) currently.");
}

StrategyChoice AbstractLearningStrategy::choose_action(const ConcreteState& state, double)
{
    collectActions(state, candidates);
    const double sum = evaluateActions(candidates, state, candidates.value);
    return choose(candidates, candidates.value, sum);
}

// goalReached stays true once set, and collectActions then stops consulting the under-strategy.
// Left uncleared, it would lift the limits from the start of the next run.
void AbstractLearningStrategy::reset() { goalReached = false; }

bool AbstractLearningStrategy::is_goal_reached(const ConcreteState&) { return false; }

// Points of one zone differ only in their clocks, so features that read no clock have the same
// values throughout the zone.
bool AbstractLearningStrategy::is_zone_stable() const
{
    return readsNoClock(*system, discreteFeatures) && readsNoClock(*system, continuousFeatures);
}

void AbstractLearningStrategy::print(std::ostream& os) { exportLearningStrategy(os); }

void AbstractLearningStrategy::exportLearningStrategy(std::ostream& os)
{
    ExportActionMap numbers = exportActionNumbers(*system);
    os << "{\"version\":1.0,\"type\":\"state->regressor\",\"representation\":\"map\",\"actions\":{";
    for (const auto& process : system->getProcesses())
        for (const auto& edge : process->getEdges())
            if (isNumberedAction(*edge)) {
                os << "\n\t\t\"" << numbers.at(edge.get()) << "\":";
                writeJsonString(os, edge->toString(0));
                // A comma can follow every edge because the WAIT entry, stored under the null
                // edge, always comes last.
                os << ',';
            }
    os << "\n\t\t\"" << numbers.at(nullptr) << "\":\"WAIT\"";
    const auto names = [&os](const std::vector<std::string>& list) {
        for (size_t k = 0; k < list.size(); ++k) {
            os << (k == 0 ? "\n\t\t" : ",\n\t\t");
            writeJsonString(os, list[k]);
        }
    };
    os << "\n\t},\"statevars\":[";
    // The constant that stands in for an empty feature list has no name, so "statevars" can be
    // empty although each key holds one value.
    names(discreteNames);
    os << "\n\t],\"pointvars\":[";
    names(continuousNames);
    os << "\n\t],\"locationnames\":{";
    bool firstProcess = true;
    for (const auto& process : system->getProcesses()) {
        os << (firstProcess ? "\n\t\t" : ",\n\t\t");
        firstProcess = false;
        writeJsonString(os, process->getName() + ".location");
        os << ":{";
        const auto& locations = process->getLocations();
        for (size_t k = 0; k < locations.size(); ++k) {
            os << (k == 0 ? "\n\t\t\t\"" : ",\n\t\t\t\"") << k << "\":";
            writeJsonString(os, locations[k]->getName());
        }
        os << "\n\t\t}";
    }
    os << "\n\t},\"regressors\":{";
    // The regressors get the same number map as the "actions" table above, so both refer to an
    // action by the same number.
    printRegressors(os, numbers);
    os << "\n\t}\n}";
}

// Only the first edge of the null-terminated transition is looked up among the best actions; a
// null pointer or an empty transition looks up waiting. If the lookup fails, a wholly controllable
// transition gets the default window, while one uncontrollable edge is enough for the widest one.
// For example, a controllable edge followed by an uncontrollable one, with the first not among the
// best, gives {largest, 0, largest, true}.
StrategyWindow AbstractLearningStrategy::get_next_allowed(const ConcreteState& state, const Edge* const* transition)
{
    const Edge* first = transition != nullptr ? transition[0] : nullptr;
    if (const ActionCandidate* c = bestActions(state).find(first))
        return {largest, 0, c->delay, true};
    bool controllable = true;
    for (const Edge* const* e = transition; e != nullptr && *e != nullptr; ++e)
        controllable = controllable && (*e)->isControllable();
    if (controllable)
        return {};
    return {largest, 0, largest, true};
}

// ---- Learning interface ---------------------------------------------------------------

void AbstractLearningStrategy::swap(AbstractLearningStrategy& other)
{
    std::swap(exploit, other.exploit);
    std::swap(minimize, other.minimize);
    std::swap(system, other.system);
}

void AbstractLearningStrategy::setContinuousFeatures(std::vector<std::shared_ptr<Expression>> expressions,
                                                     std::vector<std::string> names)
{
    continuousFeatures = std::move(expressions);
    continuousNames = std::move(names);
    // evaluatePoint writes through a bare pointer into this buffer, so its size must change
    // together with the feature list.
    continuousValues = FeatureVector::zeros(continuousFeatures.size());
}

void AbstractLearningStrategy::setDiscreteFeatures(std::vector<std::shared_ptr<Expression>> expressions,
                                                   std::vector<std::string> names)
{
    discreteFeatures = std::move(expressions);
    discreteNames = std::move(names);
    if (discreteFeatures.empty())
        discreteFeatures.push_back(std::make_shared<Constant>(1));
    // Sized after the constant may have been added: with no features given, the buffer holds one
    // value, not zero.
    discreteValues = FeatureVector::zeros(discreteFeatures.size());
}

// Both overloads write into discreteValues and return its address and size, so a key needed after
// the next evaluation has to be copied.
FeatureKeyView AbstractLearningStrategy::evaluateKey(const ConcreteState& state)
{
    evaluateFeatures(const_cast<ConcreteState&>(state), discreteFeatures, discreteValues.values.get());
    return {discreteValues.data(), discreteValues.size};
}

FeatureKeyView AbstractLearningStrategy::evaluateKey(SymbolicState& state)
{
    evaluateFeatures(state, discreteFeatures, discreteValues.values.get());
    return {discreteValues.data(), discreteValues.size};
}

void AbstractLearningStrategy::evaluatePoint(const ConcreteState& state)
{
    evaluateFeatures(const_cast<ConcreteState&>(state), continuousFeatures, continuousValues.values.get());
}

void AbstractLearningStrategy::evaluatePoint(SymbolicState& state)
{
    evaluateFeatures(state, continuousFeatures, continuousValues.values.get());
}

bool AbstractLearningStrategy::readsNoClock(const System& system,
                                            const std::vector<std::shared_ptr<Expression>>& expressions)
{
    ReadWriteVisitor reads(system);
    for (const auto& e : expressions)
        if (reads.readsClock(*e))
            return false;
    return true;
}

// ---- Candidates --------------------------------------------------------------------------

bool AbstractLearningStrategy::urgentChannel(int32_t channel) const noexcept
{
    // Channels count from 1, and 0 means no synchronisation. With three channels, 3 is looked up
    // while 0 and 4 are answered false without touching the table.
    return channel > 0 && static_cast<size_t>(channel) <= system->getChannelCount() &&
           system->getChannel(channel).urgent;
}

void AbstractLearningStrategy::collectActions(const ConcreteState& s, ActionCandidates& out)
{
    // The guards are only tested: ConcreteEvalContext wants the state
    // writable for updates, and none is run here. A clock test may snap a
    // clock onto a bound it misses by rounding, as every test on the state does.
    ConcreteState& state = const_cast<ConcreteState&>(s);
    // The under-strategy is asked only until it first reports its goal; from then on the answer is
    // remembered.
    if (!goalReached && underStrategy)
        goalReached = underStrategy->is_goal_reached(state);
    ConcreteEvalContext context(state);
    const bool committed = state.isCommitted();
    out.clear();
    bool uncontrollableSeen = false, urgentSeen = false;
    double low = 0, high = 0;
    for (const Location* l : state.locations) {
        if (l == nullptr)
            continue;
        for (const auto& edge : outgoing(*system, *l)) {
            const Edge& e = *edge;
            if (!e.isControllable()) {
                // Noted before any guard is tested: the mere presence of an uncontrollable edge
                // keeps waiting under consideration below.
                uncontrollableSeen = true;
                continue;
            }
            // In a committed state only edges that leave a committed location may fire.
            if (!e.satisfiesIntegerGuard(context) || (committed && !l->isCommitted()))
                continue;
            // Both bounds are set afresh for each edge, because allowedWindow can return without
            // writing them and would otherwise leave those of the edge before.
            low = 0;
            high = infinity;
            const int32_t channel = channelOf(e, context);
            if (channel < 0)
                continue;
            if (goalReached || allowedWindow(state, &e, low, high)) {
                // The list holds what can be done now, so an edge that opens only later is left
                // out. A window from 2 to 5 is dropped; one from 0 to 5 is kept and raises
                // out.value to at least 5.
                if (low > 0)
                    continue;
                out.push_back({low, &e, 1.0, 0, 0, channel});
                if (high > out.value)
                    out.value = high;
            }
            urgentSeen = urgentSeen || urgentChannel(channel);
        }
    }
    // Waiting is not offered when edges were found and either no uncontrollable edge leaves the
    // current locations or the invariants are trivial. An urgent channel rules it out even with an
    // empty list.
    if ((!uncontrollableSeen && !out.empty()) || urgentSeen || (!out.empty() && state.hasTrivialInvariants()))
        return;
    low = 0;
    // Waiting must last at least as long as the longest window among the edges kept. If that is 5,
    // a waiting bound of 3 is refused and one of 5 is accepted.
    if (allowedWindow(state, nullptr, low, high) && high >= out.value && high > 0)
        out.push_back({0, nullptr, 1.0, 0, 0, 0});
}

void AbstractLearningStrategy::collectActionsSymbolic(SymbolicState& state, ActionCandidates& out)
{
    // Delay windows of an under-strategy are asked for concrete states only, so the symbolic path
    // refuses to run with one.
    if (underStrategy)
        throw Bug(multiLevel);
    SymbolicEvalContext context(state);
    const bool committed = state.hasCommitted();
    out.clear();
    bool uncontrollableSeen = false, urgentSeen = false;
    double high = 0;
    for (const Location* l : state.locations) {
        if (l == nullptr)
            continue;
        for (const auto& edge : outgoing(*system, *l)) {
            const Edge& e = *edge;
            if (!e.isControllable()) {
                uncontrollableSeen = true;
                continue;
            }
            if (!e.satisfiesIntegerGuard(context) || (committed && !l->isCommitted()))
                continue;
            high = infinity;
            const int32_t channel = channelOf(e, context);
            if (channel < 0)
                continue;
            if (allowedSymbolic(state, &e)) {
                out.push_back({0, &e, 1.0, 0, 0, channel});
                // No delay bound is computed for a symbolic state, so any edge kept counts as open
                // without limit.
                out.value = infinity;
            }
            urgentSeen = urgentSeen || urgentChannel(channel);
        }
    }
    if ((!uncontrollableSeen && !out.empty()) || urgentSeen || (!out.empty() && state.hasTrivialInvariants()))
        return;
    if (allowedSymbolic(state, nullptr) && high >= out.value && high > 0)
        out.push_back({0, nullptr, 1.0, 0, 0, 0});
}

// Once the goal is reached, this returns true with low and high untouched, so callers must set
// them first. Otherwise high starts at 0 in an urgent or committed state and at infinity
// elsewhere, and an under-strategy may then change both bounds. Without one, an edge is judged by
// its clock guard at the present moment, and a null edge, meaning waiting, by whether a positive
// delay is possible.
bool AbstractLearningStrategy::allowedWindow(const ConcreteState& s, const Edge* edge, double& low, double& high)
{
    if (goalReached)
        return true;
    ConcreteState& state = const_cast<ConcreteState&>(s);
    high = state.isUrgentOrCommitted() ? 0 : infinity;
    if (underStrategy)
        return underStrategy->get_delay_window(state, edge, low, high);
    if (edge == nullptr)
        return hasPositiveDelay(state, rates);
    ConcreteEvalContext context(state);
    return edge->satisfiesClockGuard(context);
}

bool AbstractLearningStrategy::allowedSymbolic(SymbolicState& state, const Edge* edge)
{
    if (underStrategy)
        throw Bug(multiLevel);
    if (edge != nullptr) {
        // applyClockGuard works on the state's own zone. The destructor restores it after the
        // result has been computed, so the next edge is tested against the full zone.
        KeptZone kept(state);
        return edge->applyClockGuard(state);
    }
    return !state.hasUrgentOrCommitted() && !state.hasEnabledUrgentSync();
}

// The reference is to a member that the next call overwrites. The call also refills candidates,
// the list choose_action works on, so neither result should be held across the other call.
const ActionCandidates& AbstractLearningStrategy::bestActions(const ConcreteState& state)
{
    collectActions(state, candidates);
    evaluateActions(candidates, state, candidates.value);
    bestCandidates(candidates, best);
    return best;
}
