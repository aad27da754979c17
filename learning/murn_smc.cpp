// MurnSMC: keys, query reading, set-up and the learning loop.
#include "learning/murn_smc.h"

#include <algorithm>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <typeinfo>

#include "base/exceptions.h"
#include "concrete/simulation_run.h"
#include "engine/job.h"
#include "engine/options.h"
#include "engine/pipeline/keys.h"
#include "learning/abstract_learning_strategy.h"
#include "learning/learning_factory.h"
#include "learning/trainer.h"
#include "learning/value_run_monitor.h"
#include "model/document/kinds.h"
#include "system/concrete_state.h"
#include "system/evaluation_context.h"
#include "system/expression.h"
#include "system/process.h"
#include "system/system.h"
#include "system/variable.h"

namespace keys = pipeline::keys;

namespace {

bool isList(const VRIX::expression_t& e) { return !e.empty() && e.get_type().is(VRIX::LIST); }

// A system name ("#t(0)", "#time", "#...") that no default feature takes.
bool isSystemName(const std::string& name) { return !name.empty() && name[0] == '#'; }

// The variable is already owned by a shared_ptr, which shared_from_this joins; a fresh shared_ptr
// made from the raw pointer would start a second count and delete the variable twice.
std::shared_ptr<Expression> shared(Variable* v) { return v->shared_from_this(); }

} // namespace

MurnSMC* newMurnSMC(const VerificationOptions& learning, const VerificationOptions& simulation,
                    std::shared_ptr<StrategyInterface>* learnedStrategySlot, std::shared_ptr<StrategyInterface> under)
{
    return new MurnSMC(learning, simulation, learnedStrategySlot, std::move(under));
}

MurnSMC::MurnSMC(const VerificationOptions& learning, const VerificationOptions& simulation,
                 std::shared_ptr<StrategyInterface>* learnedStrategySlot, std::shared_ptr<StrategyInterface> under) :
    learning(&learning), simulation(&simulation), underStrategy(std::move(under)),
    learnedStrategySlot(learnedStrategySlot)
{
}

MurnSMC::~MurnSMC() = default;

// ---- Keys ------------------------------------------------------------------------

void MurnSMC::set(const char* key, void* value)
{
    if (key == keys::SYSTEM) {
        system = static_cast<System*>(value);
        boundSystem = system;
    } else if (key == keys::SILENT) {
        silent = *static_cast<bool*>(value);
    } else if (key == keys::JOB) {
        // The query is read before the job is stored, so a throw from readQuery leaves the
        // previous job in place. The system key has to come first, because readQuery looks up
        // clocks and default features in it.
        std::shared_ptr<AbstractJob> j = static_cast<AbstractJob*>(value)->shared_from_this();
        readQuery(*j);
        job = std::move(j);
    } else if (key == keys::STOP) {
        // Both flags are needed: the generator's ends the run in progress, this one ends the batch
        // and the loop. Before the first learnLoop there is no generator, and the flag alone keeps
        // the loop from starting. Nothing here clears it again.
        stopRequested = true;
        if (generator)
            generator->stopRequested = true;
    } else if (key == keys::FEEDBACK) {
        feedback = static_cast<std::string*>(value);
    } else if (key == keys::STRATEGY) {
        if (value != nullptr) {
            std::shared_ptr<StrategyInterface> s = static_cast<StrategyInterface*>(value)->shared_from_this();
            auto learned = std::dynamic_pointer_cast<AbstractLearningStrategy>(s);
            if (!learned)
                throw Bug("Imitation strategy type not supported");
            imitationStrategy = std::move(learned);
        }
    }
    CompoundFilter::set(key, value);
}

// Turns the job's numbered entries into goal, bound, value expression and features. It must run
// before prepare, which reads kind and whether there are continuous features. The feature lists
// are emptied first, so a second job does not add to those of the first.
void MurnSMC::readQuery(AbstractJob& j)
{
    if (system == nullptr)
        throw Bug("The learner is given the system before the job");
    goal = j.getProperty(1);
    boundLimit = j.boundValue;
    kind = j.property.kind;
    clockBounded = j.boundKind != 0;
    // d is the index of the value expression, and the later entries are counted from it. With a
    // bound clock d is 3: the lists are entries 5 and 6, and their elements start at entry 7.
    // Without one d is 2, and they are entries 4 and 5, then 6 onwards.
    size_t d = 2;
    if (j.boundKind == 2) {
        boundClock = j.getProperty(2);
        clockExpression = boundClock;
        d = 3;
    }
    valueExpression = j.getProperty(d);
    const Expression& value = *valueExpression;
    // A clock is exempt from the replacement even if it reports itself constant. Otherwise a query
    // over a clock would be rated by global time.
    if (value.isConstant() && typeid(value) != typeid(ClockVariable)) {
        const int32_t hidden = system->getHiddenClock();
        for (ClockVariable* c : system->getClocks())
            if (c->getClockIndex() == hidden)
                valueExpression = shared(c);
    }

    discreteFeatures.clear();
    discreteNames.clear();
    continuousFeatures.clear();
    continuousNames.clear();
    // A job without the list entries takes the model's features.
    if (j.propertyCount() > d + 3 && isList(j.getFormula(d + 2)) && isList(j.getFormula(d + 3))) {
        const size_t nd = j.getFormula(d + 2).get_sub_count();
        const size_t nc = j.getFormula(d + 3).get_sub_count();
        // The lists give only the lengths; the expressions are separate entries, so they must all
        // be present before being indexed. With d = 3, two discrete and one continuous feature, 10
        // entries are needed: 7 and 8 are discrete, 9 is continuous. A shorter job falls through
        // to the default features.
        if (j.propertyCount() >= d + 4 + nd + nc) {
            discreteFeatures.reserve(nd);
            discreteNames.reserve(nd);
            continuousFeatures.reserve(nc);
            continuousNames.reserve(nc);
            for (size_t i = 0; i < nd + nc; ++i) {
                const AbstractJob::PropertyEntry& e = j.properties[d + 4 + i];
                (i < nd ? discreteFeatures : continuousFeatures).push_back(e.expression);
                (i < nd ? discreteNames : continuousNames).push_back(e.formula.str());
            }
            return;
        }
    }
    defaultFeatures();
}

void MurnSMC::defaultFeatures()
{
    for (const auto& p : system->getProcesses()) {
        discreteFeatures.push_back(p->getLocationExpression());
        discreteNames.push_back(p->getName() + ".location");
    }
    for (Variable* v : system->getIntVariables())
        if (!isSystemName(v->getName())) {
            discreteFeatures.push_back(shared(v));
            discreteNames.push_back(v->getName());
        }
    for (ClockVariable* c : system->getClocks())
        if (!isSystemName(c->getName())) {
            continuousFeatures.push_back(shared(c));
            continuousNames.push_back(c->getName());
        }
    // Unlike integers and clocks, double variables are taken without a name test.
    for (Variable* v : system->getDoubleVariables()) {
        continuousFeatures.push_back(shared(v));
        continuousNames.push_back(v->getName());
    }
}

// ---- Set-up --------------------------------------------------------------------------

void MurnSMC::prepare()
{
    CompoundFilter::prepare();
    // The counter has to be set before the generator below and before the trainer and strategy are
    // made, since they draw their seeds from it. Moving it down would make results depend on what
    // ran earlier.
    base::RandomGenerator::setSeedCounter(static_cast<uint32_t>(learning->seed));
    random = base::RandomGenerator();
    // The loop prefers the lower average for every kind but maxE, which it
    // negates; the learners must pull the same way.
    const bool minimize = kind != 37;
    trainer = makeTrainer(*learning, minimize);
    // The clouds weigh actions by the good samples the filters kept, larger
    // being better in either direction: a minimizing cloud strategy would
    // rate every action without samples +inf and take exactly the actions
    // the filters found worst. Only the filters minimize.
    const int method = learning->learnMethod;
    const bool cloud = method >= 0 && method <= 3;
    // Trainer and strategy can be given different directions. For kind 36, method 2 gives a
    // minimizing trainer with a non-minimizing strategy, while method 4 minimizes in both; for
    // kind 37 neither minimizes.
    std::shared_ptr<AbstractLearningStrategy> s = makeLearningStrategy(
        *system, underStrategy, method, minimize && !cloud, continuousFeatures.empty());
    trainer->setStrategy(std::move(s));
}

void MurnSMC::clear() { CompoundFilter::clear(); }

bool MurnSMC::put(ConcreteState* initial)
{
    std::vector<std::unique_ptr<ConcreteState>> starts;
    // The loop works on a list of starts, so the single state is copied into a list of one that
    // lives until learning ends.
    starts.push_back(std::make_unique<ConcreteState>(*initial));
    return learn(starts);
}

bool MurnSMC::learn(const std::vector<std::unique_ptr<ConcreteState>>& starts)
{
    if (clockBounded)
        return learnLoop(starts, smc::ClockBound{clockIndex(), boundLimit});
    // Checked before the cast below, where a bound of -1 would wrap to 18446744073709551615 steps
    // and the runs would be practically unbounded.
    if (boundLimit < 0)
        throw std::logic_error("Step bounds cannot have negative numbers");
    return learnLoop(starts, smc::StepBound{static_cast<uint64_t>(boundLimit), 0});
}

int32_t MurnSMC::value(int32_t id) const
{
    switch (id) {
    case 4: return static_cast<int32_t>(learning->maxIterations - iteration);
    case 5: return static_cast<int32_t>(learning->maxResetLearning - resets);
    case 6: return static_cast<int32_t>(iterationsInReset);
    case 7: return static_cast<int32_t>(static_cast<int64_t>(learning->totalRuns) - runsLeftInBatch);
    default: return 0;
    }
}

// ---- The learning loop -------------------------------------------------------------

const ConcreteState& MurnSMC::drawStart(const std::vector<std::unique_ptr<ConcreteState>>& starts)
{
    // The list must not be empty: size() - 1 would wrap and the index would lie outside it.
    // Training and evaluation both draw here, so runsSimulated counts the runs of both.
    const auto k = random.uniformUpTo(static_cast<uint32_t>(starts.size() - 1));
    ++runsSimulated;
    return *starts[k];
}

void MurnSMC::restart()
{
    // The trainer gets a copy, so that later training leaves the saved strategy as it was for the
    // next restart.
    if (savedStrategy)
        trainer->setStrategy(std::shared_ptr<AbstractLearningStrategy>(savedStrategy->copy()));
    else
        trainer->restart();
    // Only the progress of the current reset is forgotten. The best strategy and its rating live
    // on in learnLoop, and an infinite localValue lets any finite average improve on it.
    ++resets;
    goodRunsStored = 0;
    iterationsInReset = 0;
    stall = 0;
    localGood = 0;
    localValue = std::numeric_limits<double>::infinity();
}

// Runs the trainer's strategy in exploring mode until goodRuns runs have reached the goal,
// totalRuns runs are used up or a stop is seen. Returns the number of good runs; the trainer
// records each run and is told to accept or reject it.
template <class Bound>
size_t MurnSMC::runBatch(const std::vector<std::unique_ptr<ConcreteState>>& starts, ValueRunMonitor<Bound>& monitor)
{
    trainer->setExploit(false);
    if (imitationStrategy)
        imitationStrategy->setExploit(true);
    runsLeftInBatch = static_cast<int64_t>(learning->totalRuns);
    if (stopRequested)
        return 0;
    size_t good = 0;
    while (runsLeftInBatch > 0) {
        // During the imitation phase the two strategies alternate by the parity of the runs left.
        // With totalRuns = 4 the imitation strategy drives at 4 and 2, the trainer's own at 3 and
        // 1.
        const bool imitate = imitationStrategy && iteration < learning->maxImitation && runsLeftInBatch % 2 == 0;
        const std::shared_ptr<AbstractLearningStrategy>& driving = imitate ? imitationStrategy : trainer->strategy();
        trainer->setDrivingStrategy(driving);
        generator->setStrategy(driving);
        const ConcreteState& start = drawStart(starts);
        trainer->beginRun(start, good, learning->totalRuns);
        // Set again for training because the evaluation in learnLoop clears the recorder.
        monitor.recorder = trainer.get();
        generator->checkValueRun(start, monitor);
        if (monitor.goalReached) {
            // Capacity is the number of good runs that can still come before the end or a reset.
            // With goodRuns 10, resetNoBetter 20, maxIterations 100 and iteration 95, it is 10 ×
            // min(5, 21) = 50.
            const double iterationsLeft = static_cast<double>(learning->maxIterations - iteration);
            const double capacity =
                static_cast<double>(learning->goodRuns) *
                std::min(iterationsLeft, static_cast<double>(learning->resetNoBetter) + 1.0);
            trainer->acceptRun(*generator->getState(), monitor.value, static_cast<size_t>(capacity), goodRunsStored);
            ++goodRunsStored;
            if (++good >= learning->goodRuns)
                return good;
        } else {
            trainer->rejectRun();
        }
        --runsLeftInBatch;
        if (stopRequested)
            return good;
    }
    return good;
}

template <class Bound>
bool MurnSMC::learnLoop(const std::vector<std::unique_ptr<ConcreteState>>& starts, Bound bound)
{
    bestValue = 0;
    bestGoodRuns = 0;
    resets = 0;
    iterationsInReset = 0;
    trainer->setValueExpression(valueExpression);
    generator = std::make_unique<TraceGenerator>(*system, *simulation);
    ValueRunMonitor<Bound> monitor(*system, goal, bound, valueExpression);
    monitor.listener = job;
    monitor.silent = silent;

    struct AtBest {
        size_t resets = 0, iteration = 0, iterationsInReset = 0;
    } atBest;
    std::shared_ptr<AbstractLearningStrategy> best;
    iteration = 0;
    const size_t maxIterations = learning->maxIterations;
    const size_t maxImitation = learning->maxImitation;

    if (!stopRequested) {
        localGood = 0;
        localValue = std::numeric_limits<double>::infinity();
        stall = 0;
        for (;;) {
            if (iteration >= maxIterations)
                break;
            // Features are set in every iteration because a restart or the end of imitation may
            // have put another strategy into the trainer.
            AbstractLearningStrategy& current = *trainer->strategy();
            current.setDiscreteFeatures(discreteFeatures, discreteNames);
            current.setContinuousFeatures(continuousFeatures, continuousNames);
            ++iterationsInReset;
            const size_t good = runBatch(starts, monitor);
            // Without a good run there is nothing to learn from, so the strategy is given up at
            // once and a reset is spent, without waiting for the stall count.
            if (good == 0) {
                restart();
            } else {
                trainer->learn();
                trainer->setExploit(true);
                generator->setStrategy(trainer->strategy());
                size_t successes = 0;
                double sum = 0;
                if (!stopRequested) {
                    // Evaluation runs must not become training samples, so nothing records them.
                    monitor.recorder = nullptr;
                    for (uint64_t k = 0; k < learning->evalRuns; ++k) {
                        const ConcreteState& start = drawStart(starts);
                        generator->checkValueRun(start, monitor);
                        if (monitor.goalReached) {
                            ++successes;
                            sum += monitor.value;
                        }
                        if (stopRequested)
                            break;
                    }
                }
                double avg = 0;
                if (successes > 0) {
                    avg = sum / static_cast<double>(successes);
                    // Negation lets one comparison serve both directions: averages 8 and 12 become
                    // -8 and -12, and the lower one is the larger original.
                    if (kind == 37)
                        avg = -avg;
                }
                // Reliability ranks before value: 95 successes averaging 30 beat 90 averaging 10,
                // and the average decides only between equal counts. The initial bestValue of 0 is
                // never compared, since the first success already exceeds a bestGoodRuns of 0.
                if (successes > 0 &&
                    (successes > bestGoodRuns || (successes == bestGoodRuns && avg < bestValue))) {
                    bestValue = avg;
                    bestGoodRuns = successes;
                    // A copy is kept because the trainer goes on changing its own strategy in
                    // later iterations.
                    best = std::shared_ptr<AbstractLearningStrategy>(trainer->strategy()->copy());
                    atBest = {resets, iteration, iterationsInReset};
                }
                // The same ranking, measured against the current reset only. A strategy that still
                // improves on itself is kept going even while it is behind the overall best.
                if (successes == 0) {
                    ++stall;
                } else if (successes > localGood) {
                    localGood = successes;
                    localValue = avg;
                    stall = 0;
                } else if (successes == localGood && avg < localValue) {
                    localValue = avg;
                    stall = 0;
                } else {
                    ++stall;
                }
            }

            {
                // True in the last iteration that imitates: with maxImitation = 5, iterations 0 to
                // 4 imitate and this holds at 4.
                const bool imitationEnds = imitationStrategy && iteration + 1 == maxImitation;
                if (stall >= learning->resetNoBetter) {
                    if (imitationStrategy && iteration + 1 < maxImitation) {
                        // No reset during the imitation phase.
                    } else if (!imitationEnds) {
                        restart();
                    }
                }
                if (imitationEnds) {
                    goodRunsStored = 0;
                    iterationsInReset = 0;
                    // Training continues from the best strategy so far, and later restarts return
                    // to it. No reset is counted for this switch.
                    if (best) {
                        savedStrategy = std::shared_ptr<AbstractLearningStrategy>(best->copy());
                        trainer->setStrategy(std::shared_ptr<AbstractLearningStrategy>(savedStrategy->copy()));
                    } else {
                        trainer->restart();
                    }
                    stall = 0;
                    localGood = 0;
                    localValue = std::numeric_limits<double>::infinity();
                }
            }
            if (resets >= learning->maxResetLearning)
                break;
            ++iteration;
            if (stopRequested)
                break;
        }
    }

    if (feedback != nullptr) {
        std::ostringstream text;
        text << "(" << runsSimulated << " runs)\n"
             << "Learning statistics for best strategy: \n"
             << "\tNumber of resets: " << atBest.resets << "\n"
             << "\tNumber of iterations in last reset: " << atBest.iterationsInReset << "\n"
             << "\tNumber of iterations in total: " << (atBest.iteration + 1) << "\n\n";
        *feedback = text.str();
    }
    const bool result = best != nullptr;
    // The slot is written only on success; otherwise it keeps what it held. Exploit mode is
    // switched on before delivery, as it was for the evaluation.
    if (best) {
        trainer->setStrategy(best);
        trainer->setExploit(true);
        *learnedStrategySlot = best;
    }
    imitationStrategy.reset();
    savedStrategy.reset();
    // The next stage receives a pointer to this local, valid only during the call.
    bool verdict = result;
    if (next != nullptr)
        next->put(&verdict);
    return result;
}

template bool MurnSMC::learnLoop(const std::vector<std::unique_ptr<ConcreteState>>&, smc::ClockBound);
template bool MurnSMC::learnLoop(const std::vector<std::unique_ptr<ConcreteState>>&, smc::StepBound);
