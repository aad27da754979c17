// The own learners behind the Q-learning and model-learning kinds: value
// records, the sorted regressor, the refinement tree on samples whose best
// action flips at 0, and the model learners on a three-state chain.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "learning/kobrisk/model_learning.h"
#include "learning/kobrisk/q_learning.h"
#include "learning/kobrisk/refinement_tree.h"
#include "learning/kobrisk/simple_regressor.h"

namespace {

using namespace kobrisk;

constexpr label_t A = 0x1000, B = 0x2000;

TEST(Qvar, FoldsObservationsIntoMeanAndVariance)
{
    qvar_t v;
    for (const double x : {1.0, 2.0, 3.0, 6.0})
        v += x;
    EXPECT_DOUBLE_EQ(v.mean, 3.0);
    EXPECT_DOUBLE_EQ(v.count, 4.0);
    EXPECT_DOUBLE_EQ(v.variance, 3.5); // population variance of 1, 2, 3, 6
    qvar_t capped{10, 1, 0};            // one observation's weight
    capped += 20;
    EXPECT_DOUBLE_EQ(capped.mean, 15);
    EXPECT_DOUBLE_EQ(capped.variance, 25);
}

TEST(SimpleRegressor, NewLabelsSortInAndTheCountStaysCappedAtAlpha)
{
    SimpleRegressor r;
    for (const label_t l : {label_t{9}, label_t{2}, label_t{5}})
        r.update(l, 1.0, 2);
    ASSERT_EQ(r.entries().size(), 3u);
    EXPECT_EQ(r.entries()[0].label, 2u);
    EXPECT_EQ(r.entries()[1].label, 5u);
    EXPECT_EQ(r.entries()[2].label, 9u);
    // The first update was handed count 0: the mean is the target itself.
    EXPECT_EQ(r.entries()[1].visits, 1u);
    EXPECT_DOUBLE_EQ(r.entries()[1].value.count, 1.0);

    // With alpha 3 the count handed to += never exceeds 3: after many zeros,
    // a 12 moves the mean by 12 / 4.
    SimpleRegressor s;
    for (int k = 0; k < 50; ++k) {
        s.update(A, 0.0, 3);
        EXPECT_LE(s.find(A)->value.count, 4.0);
    }
    s.update(A, 12.0, 3);
    EXPECT_DOUBLE_EQ(s.lookup(A).mean, 3.0);
    EXPECT_EQ(s.find(A)->visits, 51u);
    EXPECT_TRUE(std::isnan(s.lookup(B).mean));
}

TEST(SimpleRegressor, BestAmongWalksTheAllowedLabels)
{
    SimpleRegressor r;
    r.update(1, 5.0, 2);
    r.update(2, 1.0, 2);
    r.update(3, 3.0, 2);
    r.update(4, std::numeric_limits<double>::infinity(), 2);
    const label_t some[] = {1, 3, 7};
    EXPECT_EQ(r.bestAmong(nullptr, 0, true), 1.0);
    EXPECT_EQ(r.bestAmong(nullptr, 0, false), 5.0); // the infinite mean does not count
    EXPECT_EQ(r.bestAmong(some, 3, true), 3.0);
    EXPECT_EQ(r.bestAmong(some, 3, false), 5.0);
    const label_t none[] = {7, 8};
    EXPECT_TRUE(std::isnan(r.bestAmong(none, 2, true)));
    EXPECT_TRUE(std::isnan(SimpleRegressor().bestAmong(nullptr, 0, true)));
}

// The share of a grid over [-1, 1] on which better(x) says A when x < 0
// and B otherwise.
template <class Better>
double rightOnGrid(Better better)
{
    int right = 0, n = 0;
    for (double x = -1; x <= 1.0001; x += 0.01, ++n)
        right += better(x) == (x < 0 ? A : B);
    return static_cast<double>(right) / n;
}

TEST(RefinementTree, RanksTheActionThatIsBestOnEachSideOfZero)
{
    RefinementTree tree;
    const double x0 = 0.3;
    EXPECT_TRUE(std::isnan(tree.lookup(A, &x0, 1).mean));
    EXPECT_TRUE(std::isnan(tree.getBestQ(&x0, 1, true, nullptr, 0)));

    std::mt19937 random(11);
    std::uniform_real_distribution<double> where(-1, 1), noise(-0.5, 0.5);
    const propts_t options;
    for (int k = 0; k < 4000; ++k) {
        const double x = where(random);
        const label_t a = random() % 2 ? A : B;
        const double cost = ((a == A) == (x < 0) ? 1.0 : 3.0) + noise(random);
        tree.update(a, &x, 1, cost, 0, options);
    }
    EXPECT_GT(tree.leafCount(), 1u);
    EXPECT_GE(rightOnGrid([&](double x) {
                  return tree.lookup(A, &x, 1).mean < tree.lookup(B, &x, 1).mean ? A : B;
              }),
              0.95);
    const label_t both[] = {A, B};
    const double x = -0.8;
    EXPECT_NEAR(tree.getBestQ(&x, 1, true, both, 2), 1.0, 0.6);
    EXPECT_NEAR(tree.getBestQ(&x, 1, false, both, 2), 3.0, 0.6);

    // A copy learns on its own.
    RefinementTree copy = tree;
    for (int k = 0; k < 100; ++k)
        copy.update(A, &x, 1, 100.0, 0, options);
    EXPECT_GT(copy.lookup(A, &x, 1).mean, 50);
    EXPECT_LT(tree.lookup(A, &x, 1).mean, 3);
}

TEST(RefinementTree, AgreeingSamplesDoNotSplit)
{
    RefinementTree tree;
    std::mt19937 random(3);
    std::uniform_real_distribution<double> where(-1, 1), noise(-0.5, 0.5);
    for (int k = 0; k < 2000; ++k) {
        const double x = where(random);
        tree.update(random() % 2 ? A : B, &x, 1, 2.0 + noise(random), 0, propts_t{});
    }
    EXPECT_LE(tree.leafCount(), 3u); // noise may split a little, not refine everywhere
}

// Runs of a three-state chain: in state k (learners 1, 2, 3) action A goes
// on (from 3: ends) at cost 1, action B ends at cost 4, 5, 3. Fed last step
// first, as the trainer does.
template <class L, class Cost>
void learnChain(std::vector<L>& learners, Cost cost, double x, std::mt19937& random)
{
    struct Step {
        size_t from, to;
        label_t label;
        double cost;
    };
    std::vector<Step> run;
    for (size_t s = 1; s <= 3; ++s) {
        const label_t a = random() % 2 ? A : B;
        const size_t to = a == A && s < 3 ? s + 1 : 0;
        run.push_back({s, to, a, cost(s, a, x)});
        if (to == 0)
            break;
    }
    for (auto step = run.rbegin(); step != run.rend(); ++step)
        learners[step->from].addSample(1, &x, &x, nullptr, 0, step->label, step->to, step->cost, learners, true, 0,
                                       propts_t{});
}

TEST(ModelLearning, SimpleModelFindsTheCheapWayAlongTheChain)
{
    std::vector<SimpleMLearning> learners(4);
    const double x = 0;
    EXPECT_TRUE(std::isnan(learners[1].lookup(A, &x, 1).mean));
    EXPECT_TRUE(std::isnan(learners[1].value(true)));
    std::mt19937 random(5);
    const auto cost = [](size_t s, label_t a, double) { return a == A ? 1.0 : s == 1 ? 4.0 : s == 2 ? 5.0 : 3.0; };
    for (int k = 0; k < 300; ++k)
        learnChain(learners, cost, 0, random);
    for (size_t s = 1; s <= 3; ++s)
        EXPECT_LT(learners[s].lookup(A, &x, 1).mean, learners[s].lookup(B, &x, 1).mean) << "state " << s;
    // Q(1, A) = 1 + 0.99 (1 + 0.99 × 1).
    EXPECT_NEAR(learners[1].lookup(A, &x, 1).mean, 1 + 0.99 * (1 + 0.99), 1e-9);
}

TEST(ModelLearning, PointModelRanksTheRightActionOnEachSideOfZero)
{
    // In states 1 and 2, A costs 0 below x = 0 and 10 above; B costs 8 and 7.
    std::vector<MLearning> learners(4);
    std::mt19937 random(9);
    std::uniform_real_distribution<double> where(-1, 1);
    const auto cost = [](size_t s, label_t a, double x) {
        if (s == 3)
            return a == A ? 1.0 : 2.0;
        return a == A ? (x < 0 ? 0.0 : 10.0) : 9.0 - static_cast<double>(s);
    };
    for (int k = 0; k < 6000; ++k)
        learnChain(learners, cost, where(random), random);
    for (size_t s = 1; s <= 2; ++s) {
        SCOPED_TRACE(s);
        EXPECT_GE(rightOnGrid([&](double x) {
                      return learners[s].lookup(A, &x, 1).mean < learners[s].lookup(B, &x, 1).mean ? A : B;
                  }),
                  0.95);
    }
    const double x = 0.5;
    EXPECT_TRUE(std::isnan(MLearning().lookup(A, &x, 1).mean));
}

TEST(QLearning, NamesItsValueLearner)
{
    static_assert(std::is_same_v<QLearning<SimpleRegressor>::Learner, SimpleRegressor>);
    QLearning<RefinementTree> q;
    const double x = 0;
    EXPECT_TRUE(std::isnan(q.lookup(A, &x, 1).mean));
}

} // namespace
