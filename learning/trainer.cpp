/*
 * Turns simulated runs into training samples for a strategy. During a run recordTransition stores
 * the transitions that follow a pending choice; acceptRun, once the final value is known, walks
 * that list from its end and derives the costs. SMCTrainer hands its steps directly to the
 * strategy, with online samples on the way, while FilterTrainer gathers samples per discrete key
 * in filters that learn prunes and passes to the clouds. Keys and points are interned, so equal
 * vectors share one array. makeTrainer picks the kind from the options.
 */
#include "learning/trainer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/exceptions.h"
#include "engine/options.h"
#include "learning/action_candidates.h"
#include "learning/feature_evaluation.h"
#include "learning/learning_strategy.h"
#include "system/concrete_state.h"
#include "system/edge.h"
#include "system/expression.h"

namespace {

constexpr uint64_t allExploit = std::numeric_limits<uint64_t>::max();

// Features are read, never written: the evaluation contexts take the state
// by reference only because updates run in them too.
ConcreteState& readable(const ConcreteState& state) noexcept { return const_cast<ConcreteState&>(state); }

ActionLabel labelOf(const Edge* e) noexcept { return reinterpret_cast<ActionLabel>(e); }

// Both edges stand for the action of one branch point.
bool sameGroup(const Edge* a, const Edge* b) noexcept
{
    // Group 0 means no group, and equal group numbers in different processes do not match.
    return a != nullptr && b != nullptr && a->getBranchGroup() != 0 && a->getBranchGroup() == b->getBranchGroup() &&
           a->getProcess() == b->getProcess();
}

// Every edge of the null-terminated transition is the controller's; an
// empty transition counts as controllable.
bool controllable(const Edge* const* edges) noexcept
{
    if (edges == nullptr)
        return true;
    for (const Edge* const* e = edges; *e != nullptr; ++e)
        if (!(*e)->isControllable())
            return false;
    return true;
}

} // namespace

void fillFeatureVector(FeatureVector& vector, const ConcreteState& state,
                       std::span<const std::shared_ptr<Expression>> expressions)
{
    // An array that has another owner, such as the intern table, must not be overwritten: a stored
    // key would change under its hash. The scratch array is reused only while the vector is its
    // sole owner and the length fits.
    if (vector.size != expressions.size() || (vector.values && vector.values.use_count() > 1)) {
        vector = FeatureVector::zeros(expressions.size());
    }
    if (expressions.empty())
        return;
    evaluateFeatures(readable(state), expressions, vector.values.get());
}

FeatureVector internKey(InternTable& table, const FeatureVector& vector)
{
    // When an equal vector is already in the table, insert returns that one, and the caller's
    // array stays unshared for the next fill.
    return *table.insert(vector).first;
}

// ---- Trainer -------------------------------------------------------------------

Trainer::Trainer(const VerificationOptions& options) : options(&options) {}

Trainer::~Trainer() = default;

void Trainer::restart() { trained->forget(); }

// ---- SMCTrainer -----------------------------------------------------------------

Step makeStep(Trainer& trainer, InternTable& table, FeatureVector& keyScratch, FeatureVector& pointScratch,
              const ConcreteState& state)
{
    const AbstractLearningStrategy& s = *trainer.strategy();
    Step step;
    step.value = evaluateFeature(state, *trainer.getValueExpression());
    fillFeatureVector(pointScratch, state, s.getContinuousFeatures());
    step.point = internKey(table, pointScratch);
    fillFeatureVector(keyScratch, state, s.getDiscreteFeatures());
    step.key = internKey(table, keyScratch);
    return step;
}

SMCTrainer::SMCTrainer(const VerificationOptions& options) : Trainer(options) {}

void SMCTrainer::recordTransition(const Edge* const* edges, const ConcreteState& state)
{
    const Edge* first = edges != nullptr ? edges[0] : nullptr;
    // The first edge alone decides here, and an empty transition is not recorded, whereas
    // FilterTrainer checks all edges and accepts an empty one.
    if (first == nullptr || !first->isControllable() || !hasChoice())
        return;
    Step step = makeStep(*this, interned, keyScratch, pointScratch, state);
    AbstractLearningStrategy& s = *trained;
    s.collectActions(state, candidates);
    // The choice comes from the driving strategy, which need not be the trained one; the taken
    // action comes from the transition itself.
    step.chosen = groupRepresentative(driving->lastChoice.edge);
    step.taken = groupRepresentative(first);
    // All steps share one flat list of actions, and each step keeps its start and count. With 3
    // actions stored and 2 candidates, the step gets start 3 and count 2, which stay valid when
    // the vector grows.
    const size_t mark = actions.size();
    if (s.needsEnabledActions()) {
        for (const ActionCandidate& c : candidates)
            actions.push_back(groupRepresentative(c.edge));
        // Sorts only this step's part; std::less gives a total order on pointers, which the
        // built-in comparison does not promise.
        std::sort(actions.begin() + static_cast<std::ptrdiff_t>(mark), actions.end(), std::less<const Edge*>());
    }
    step.actionsBegin = mark;
    step.actionsCount = actions.size() - mark;
    // Edges of one branch group are one action, so both labels become equal and the step does not
    // look like a deviation from the choice.
    if (sameGroup(step.chosen, step.taken))
        step.taken = step.chosen;
    // The previous step can be sent only now, since its sample needs this step as successor. Its
    // cost is the growth of the value between the two.
    if (!steps.empty()) {
        const Step& previous = steps.back();
        try {
            s.addOnlineSample(sampleOf(previous, &step, step.value - previous.value, indifference.mean));
        } catch (...) {
            // Takes back this step's actions; the step is not stored and the choice not consumed
            // yet, so the lists still fit together.
            actions.resize(mark);
            throw;
        }
    }
    consumeChoice();
    steps.push_back(step);
}

// Fills the one sample member and returns a reference to it, so the result has to be used before
// the next call. A null successor marks the end of the run: empty key, empty point and no next
// labels.
const LearningSample& SMCTrainer::sampleOf(const Step& s, const Step* successor, double cost, double mean)
{
    sample.from = s.key;
    sample.fromPoint = s.point;
    sample.to = successor != nullptr ? successor->key : FeatureVector{};
    sample.toPoint = successor != nullptr ? successor->point : FeatureVector{};
    sample.nextLabels.clear();
    if (successor != nullptr)
        for (const Edge* e : enabledActionsOf(*successor))
            sample.nextLabels.push_back(labelOf(e));
    sample.label = labelOf(s.chosen);
    sample.taken = labelOf(s.taken);
    sample.spare = 0;
    sample.cost = cost;
    sample.indifference = mean;
    sample.options = options;
    return sample;
}

// Rises linearly from 0 at R to mean at D. With R = 50, D = 100, a mean of 10 and n = 75 the
// result is 5; below 50 it is 0, above 100 the maximum.
uint64_t SMCTrainer::exploitThresholdFor(double n, double c, double randomLimit, double deterministicLimit,
                                         double mean) noexcept
{
    const double R = randomLimit * c;
    const double D = deterministicLimit * c;
    if (n < R)
        return 0;
    // The negated test also catches equal or NaN limits, so the division below has a positive
    // divisor.
    if (n > D || !(D > R))
        return allExploit;
    const double t = std::floor((n - R) / (D - R) * mean);
    if (!(t > 0))
        return 0;
    // Converting a double beyond the range of uint64_t is undefined; this bound lies just below
    // 2^64.
    if (t >= 1.8e19)
        return allExploit;
    return static_cast<uint64_t>(t);
}

void SMCTrainer::acceptRun(const ConcreteState&, double V, size_t capacity, size_t stored)
{
    if (steps.empty())
        return;
    AbstractLearningStrategy& s = *trained;
    const Step& last = steps.back();
    s.addOnlineSample(sampleOf(last, nullptr, V - last.value, indifference.mean));

    double hi = V - last.value, lo = hi;
    for (const Step& step : steps) {
        const double d = last.value - step.value;
        hi = std::max(hi, d);
        lo = std::min(lo, d);
    }
    const double spread = (hi - lo) / static_cast<double>(steps.size());
    // The capped count turns the mean into a moving one: with a smoothing of 9, a new run weighs
    // at least 1/10 however many came before. A count of 0, at the first run or without smoothing,
    // takes the spread as it is.
    const double k = std::min(indifference.count, static_cast<double>(options->indifferenceSmoothing));
    if (k == 0) {
        indifference.mean = spread;
        indifference.count = 1;
    } else {
        indifference.count = k + 1;
        indifference.mean += (spread - indifference.mean) / indifference.count;
    }

    // Each step leaves the list before it is handed over, so an error of
    // the strategy leaves exactly the steps not yet handed over.
    Step successor = steps.back();
    steps.pop_back();
    s.addSample(sampleOf(successor, nullptr, V - successor.value, indifference.mean));
    // Walks backwards, so that each step's successor is at hand. With recorded values 0, 4, 7 and
    // V = 10 the costs handed over are 3, 3 and 4, which add up to V minus the first value.
    while (!steps.empty()) {
        Step step = steps.back();
        steps.pop_back();
        s.addSample(sampleOf(step, &successor, successor.value - step.value, indifference.mean));
        successor = step;
    }
    // Cleared only after the loop, because sampleOf reads the successors' enabled actions from
    // this list.
    actions.clear();

    // The mean of the decision count over the runs accepted since the last learn; it scales the
    // threshold below.
    const double x = static_cast<double>(s.decisionCount);
    if (decisionMeanCount == 0) {
        decisionMean = x;
        decisionMeanCount = 1;
    } else {
        decisionMeanCount += 1;
        decisionMean += (x - decisionMean) / decisionMeanCount;
    }
    // When another strategy drives the runs, the trained one gets the maximum instead of a
    // computed threshold.
    s.exploitThreshold = driving != trained ? allExploit
                                            : exploitThresholdFor(static_cast<double>(stored),
                                                                  static_cast<double>(capacity),
                                                                  options->randomSearchLimit,
                                                                  options->deterministicSearchLimit, decisionMean);
}

void SMCTrainer::rejectRun()
{
    if (!steps.empty()) {
        const Step& last = steps.back();
        try {
            // A rejected run has no final value, so the cost is NaN. Only the online sample is
            // sent; the stored steps are dropped without addSample, also when this call throws.
            trained->addOnlineSample(
                sampleOf(last, nullptr, std::numeric_limits<double>::quiet_NaN(), indifference.mean));
        } catch (...) {
            dropSteps();
            throw;
        }
    }
    dropSteps();
}

void SMCTrainer::learn()
{
    // Vectors held elsewhere keep their arrays, since ownership is shared; clearing only ends the
    // sharing with later ones.
    interned.clear();
    trained->updateDistribution();
    decisionMean = 0;
    decisionMeanCount = 0;
}

void SMCTrainer::restart()
{
    trained->forget();
    interned.clear();
    dropSteps();
    indifference.count = 0;
}

// ---- FilterTrainer ---------------------------------------------------------------

namespace {

// Lets acceptRun and learn choose at compile time between a flat filter and a tree that mirrors a
// cloud.
template <class F>
inline constexpr bool isSplit = false;
template <class G>
inline constexpr bool isSplit<SplitFilter<G>> = true;

} // namespace

template <class F>
FilterTrainer<F>::FilterTrainer(const VerificationOptions& options, bool minimize, bool usePoint) :
    Trainer(options), minimize(minimize), usePoint(usePoint)
{
}

template <class F>
void FilterTrainer<F>::recordTransition(const Edge* const* edges, const ConcreteState& state)
{
    if (!controllable(edges) || !hasChoice())
        return;
    const AbstractLearningStrategy& s = *trained;
    fillFeatureVector(keyScratch, state, s.getDiscreteFeatures());
    PendingSample p;
    p.key = internKey(interned, keyScratch);
    if (usePoint) {
        fillFeatureVector(pointScratch, state, s.getContinuousFeatures());
        p.point = internKey(interned, pointScratch);
    }
    p.value = options->learnFilter == 2 ? 0.0 : evaluateFeature(state, *valueExpression);
    p.action = groupRepresentative(driving->lastChoice.edge);
    // Consumed even if the sample is dropped for an empty key, so that the next transition cannot
    // use the same choice.
    consumeChoice();
    if (p.key.size > 0)
        pending.push_back(std::move(p));
}

template <class F>
void FilterTrainer<F>::acceptRun(const ConcreteState&, double V, size_t, size_t)
{
    const bool global = options->learnFilter == 2;
    const size_t capacity = options->runsPerState;
    while (!pending.empty()) {
        PendingSample p = std::move(pending.back());
        pending.pop_back();
        // With V = 10 and a value of 4 at the transition, the sample gets the remaining 6, or the
        // full 10 when learnFilter is 2.
        const double value = global ? V : V - p.value;
        F& filter = filters.try_emplace(p.key).first->second;
        if constexpr (isSplit<F>) {
            // Needs a strategy over SplitCloud, because the cast itself checks nothing.
            auto* root = static_cast<SplitCloud*>(trained->learnerFor(p.key));
            filter.add(root, std::move(p.point), p.action, value, capacity, minimize);
        } else {
            filter.add(std::move(p.point), p.action, value, capacity, minimize);
        }
    }
}

template <class F>
void FilterTrainer<F>::learn()
{
    const size_t capacity = options->runsPerState;
    if constexpr (isSplit<F>) {
        auto* split = dynamic_cast<LearningStrategy<SplitCloud>*>(trained.get());
        if (split == nullptr)
            throw Bug("Invalid strategy type");
        // The filters stay after this call, as their shape has to go on matching the clouds; the
        // flat filters below start empty in each iteration.
        updateSplitClouds(filters, capacity, minimize, *split, random);
    } else {
        for (auto& [key, filter] : filters) {
            filter.prune(capacity, minimize);
            trained->updateDistribution(key, filter);
        }
        filters.clear();
    }
}

template <class F>
void FilterTrainer<F>::restart()
{
    trained->forget();
    // Split filters record addresses of cloud nodes, so they must not outlive the learners the
    // strategy forgets.
    filters.clear();
    interned.clear();
}

template class FilterTrainer<HeapFilter>;
template class FilterTrainer<SweepFilter>;
template class FilterTrainer<SplitFilter<HeapFilter>>;
template class FilterTrainer<SplitFilter<SweepFilter>>;

// ---- Factory ---------------------------------------------------------------------------

std::shared_ptr<Trainer> makeTrainer(const VerificationOptions& options, bool minimize)
{
    const bool sweep = options.learnFilter == 1;
    switch (options.learnMethod) {
    case 0:
    case 2:
    case 3: {
        // Methods 0 and 2 get the same trainer; method 3 leaves the points empty.
        const bool point = options.learnMethod != 3;
        if (sweep)
            return std::make_shared<FilterTrainer<SweepFilter>>(options, minimize, point);
        return std::make_shared<FilterTrainer<HeapFilter>>(options, minimize, point);
    }
    case 1:
        if (sweep)
            return std::make_shared<FilterTrainer<SplitFilter<SweepFilter>>>(options, minimize, true);
        return std::make_shared<FilterTrainer<SplitFilter<HeapFilter>>>(options, minimize, true);
    // Any other method learns without filters, so learnFilter and minimize have no effect on this
    // choice.
    default:
        return std::make_shared<SMCTrainer>(options);
    }
}
