#pragma once
// Learned strategies of every kind over tests/models/learning/fast_slow.xml,
// trained on synthetic samples instead of runs: with the clock x as the
// continuous feature, the fast edge is the better action below x = 2.5 and
// the slow one above; without it, the fast edge is better everywhere. The
// discrete key of every state is the constant (1); a second key (2), which
// no state reaches, gives the documents more than one entry.

#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "learning/learning_factory.h"
#include "learning/learning_strategy.h"
#include "tests/learning/learning_fixture.h"
#include "tests/learning/samples.h"

namespace learning_test {

inline FeatureVector key(double v) { return FeatureVector::copyOf(&v, 1); }

struct Trained {
    Model m{"fast_slow.xml"};
    const Edge* fast = m.edge("P", "Start", 0);
    const Edge* slow = m.edge("P", "Start", 1);

    /// Whether fast is the better action at x.
    static bool fastIsBetter(double x, bool withPoint) { return !withPoint || x < 2.5; }

    /// A strategy of the method (minimizing for the value learners, which
    /// learn costs), trained.
    std::shared_ptr<AbstractLearningStrategy> make(int method, bool withPoint, uint32_t seed = 1)
    {
        const bool minimize = method >= 4;
        auto s = makeLearningStrategy(*m.system, nullptr, method, minimize, !withPoint);
        if (withPoint)
            s->setContinuousFeatures({m.variable("x")}, {"x"});
        train(*s, method, withPoint, seed);
        return s;
    }

    void train(AbstractLearningStrategy& s, int method, bool withPoint, uint32_t seed)
    {
        if (method == 3) {
            SampleList one, two;
            for (int k = 0; k < 3; ++k)
                one.add({}, fast, 0, 0, false);
            one.add({}, slow, 0, 0, false);
            two.add({}, slow, 0, 0, false);
            s.updateDistribution(key(1), one);
            s.updateDistribution(key(2), two);
            return;
        }
        if (method == 1) {
            const ActionIndex index{{fast, 0}, {slow, 1}};
            const size_t low[] = {6, 1}, high[] = {1, 6};
            static_cast<SplitCloud*>(s.learnerFor(key(1)))->split(0, 2.5, index, low, high);
            s.learnerFor(key(2));
            return;
        }
        if (method != 4 && method != 5)
            throw std::logic_error("no training for method " + std::to_string(method));
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> where(1, 4);
        for (int k = 0; k < 3000; ++k) {
            const double x = where(random);
            const Edge* e = random() % 2 ? fast : slow;
            LearningSample sample;
            sample.from = key(k % 10 == 0 ? 2 : 1);
            sample.fromPoint = withPoint ? point({x}) : FeatureVector{};
            sample.label = reinterpret_cast<ActionLabel>(e);
            sample.cost = (e == fast) == fastIsBetter(x, withPoint) ? 1.0 : 5.0;
            s.addSample(sample);
        }
    }

    /// The share of a grid of x in [1, 4) at Start on which the strategy's
    /// best actions are exactly the better action.
    double rightOnGrid(AbstractLearningStrategy& s, bool withPoint)
    {
        int right = 0, n = 0;
        for (double x = 1; x < 4; x += 0.03, ++n) {
            auto state = m.at(x);
            const ActionCandidates& best = s.bestActions(*state);
            right += best.size() == 1 && best[0].edge == (fastIsBetter(x, withPoint) ? fast : slow);
        }
        return static_cast<double>(right) / n;
    }
};

} // namespace learning_test
