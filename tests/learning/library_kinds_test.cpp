// The kinds that learn step by step (Q-learning and model learning), the
// factory that makes every kind, and the external kind nothing binds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <typeinfo>

#include "base/exceptions.h"
#include "engine/options.h"
#include "learning/external_learning.h"
#include "tests/learning/trained_strategies.h"

namespace {

using namespace learning_test;

using Regressor = LearningStrategy<kobrisk::QLearning<kobrisk::SimpleRegressor>>;
using Tree = LearningStrategy<kobrisk::QLearning<kobrisk::RefinementTree>>;

// The method number picks the learner family, and the no-features flag matters only for methods 4
// and 5, where it selects the simple variant: 4 gives the regressor without features and the
// refinement tree with them. Methods 0 to 3 must give the same kind for both flag values. The rows
// compare dynamic types, so a wrong template argument fails here even if the strategy would behave
// alike.
TEST(LearningFactory, MakesTheKindOfEveryMethod)
{
    Model m("fast_slow.xml");
    const struct Case {
        int method;
        bool noFeatures;
        const std::type_info& kind;
    } cases[] = {
        {0, true, typeid(LearningStrategy<CovarianceCloud>)},
        {0, false, typeid(LearningStrategy<CovarianceCloud>)},
        {1, true, typeid(LearningStrategy<SplitCloud>)},
        {1, false, typeid(LearningStrategy<SplitCloud>)},
        {2, true, typeid(LearningStrategy<LogisticRegressionCloud>)},
        {2, false, typeid(LearningStrategy<LogisticRegressionCloud>)},
        {3, true, typeid(LearningStrategy<NaiveCloud>)},
        {3, false, typeid(LearningStrategy<NaiveCloud>)},
        {4, true, typeid(Regressor)},
        {4, false, typeid(Tree)},
        {5, true, typeid(LearningStrategy<kobrisk::SimpleMLearning>)},
        {5, false, typeid(LearningStrategy<kobrisk::MLearning>)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "method " << c.method << (c.noFeatures ? "" : " with features"));
        const auto s = makeLearningStrategy(*m.system, nullptr, c.method, true, c.noFeatures);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(typeid(*s), c.kind);
        EXPECT_TRUE(s->isMinimizing());
        // Only the Q-learning kinds ask for the enabled actions, because their target takes the
        // best over the labels enabled in the successor.
        EXPECT_EQ(s->needsEnabledActions(), c.method == 4);
        // This holds only if the factory hands the object to a shared_ptr that owns it; on an
        // unowned object shared_from_this throws.
        EXPECT_EQ(s->shared_from_this(), s);
    }
    // Method -1 must raise for both flag values, and with exactly this message. Method 6, one past
    // the last kind, only has to raise a Bug.
    for (const bool noFeatures : {true, false})
        try {
            makeLearningStrategy(*m.system, nullptr, -1, false, noFeatures);
            ADD_FAILURE() << "no error";
        } catch (const Bug& e) {
            EXPECT_STREQ(e.what(), "External learning methods are currently only supported on linux");
        }
    EXPECT_THROW(makeLearningStrategy(*m.system, nullptr, 6, false, true), Bug);
}

// A regressor fed by hand, one sample at a time, so that each test can work out the learned mean
// itself. The base is constructed first, which is why the strategy can take the model from it.
// Edge pointers serve as labels by their identity alone.
struct QSamples : Trained {
    Regressor s{*m.system, nullptr, true};
    const ActionLabel f = reinterpret_cast<ActionLabel>(fast);
    const ActionLabel w = reinterpret_cast<ActionLabel>(slow);
    VerificationOptions options;

    // A NaN target leaves the successor key empty, which marks a last step. The sample points at
    // the fixture's options, so a change to them between two calls applies from the next sample
    // on.
    void add(double from, double to, ActionLabel label, double cost, std::vector<ActionLabel> next = {})
    {
        LearningSample sample;
        sample.from = key(from);
        if (!std::isnan(to))
            sample.to = key(to);
        sample.label = label;
        sample.cost = cost;
        sample.nextLabels = std::move(next);
        sample.options = &options;
        s.addSample(sample);
    }
    // Ask only for a state that was already added, as the result is dereferenced unchecked. The
    // temporary key lives until the end of the return expression, long enough for the search.
    const kobrisk::SimpleRegressor& at(double k) { return *s.findLearner({key(k).data(), 1}); }
};

// Each sample starts from a state of its own, so the mean read back is the bare target and not an
// average with earlier ones.
TEST(QLearningKind, TargetsAreTheCostPlusTheDiscountedBestOfTheSuccessor)
{
    QSamples q;
    // A last step (no successor) learns its own cost, whatever the learners hold.
    q.add(2, NAN, q.f, 3.0);
    EXPECT_EQ(q.at(2).lookup(q.f).mean, 3.0);
    // State 2 already holds 3 for this label, so the target is 1 + 0.99 * 3 = 3.97.
    q.add(1, 2, q.w, 1.0, {q.f});
    EXPECT_DOUBLE_EQ(q.at(1).lookup(q.w).mean, 1.0 + 0.99 * 3.0);
    // Only the actions enabled in the successor count; none known: the cost.
    q.add(3, 2, q.w, 1.0, {q.w});
    EXPECT_EQ(q.at(3).lookup(q.w).mean, 1.0);
    // A discount of 0 ignores the successor.
    q.options.discount = 0;
    q.add(4, 2, q.w, 1.0, {q.f});
    EXPECT_EQ(q.at(4).lookup(q.w).mean, 1.0);
}

// Alpha bounds how much the past weighs: once the count is folded down to alpha, a new cost moves
// the mean by a fixed share however many samples came before.
TEST(QLearningKind, NewLabelsStartUnvisitedAndTheCountStaysWithinAlpha)
{
    QSamples q;
    q.options.qlearningAlpha = 3;
    // Twenty samples are well beyond alpha, so the bound is really reached.
    for (int k = 0; k < 20; ++k) {
        q.add(1, NAN, q.w, 0.0);
        EXPECT_LE(q.at(1).find(q.w)->value.count, 4.0); // at most alpha before the fold
    }
    // The second label enters a learner whose first label is long saturated. Had it inherited that
    // count of 3, its mean would be 8 / 4 = 2 and not 8.
    q.add(1, NAN, q.f, 8.0);
    const auto& entries = q.at(1).entries();
    ASSERT_EQ(entries.size(), 2u);
    // Entries are ordered by label, not by arrival, and which pointer is lower is not fixed, so
    // only their relation is checked.
    EXPECT_LT(entries[0].label, entries[1].label);
    EXPECT_EQ(q.at(1).find(q.f)->visits, 1u);
    EXPECT_EQ(q.at(1).lookup(q.f).mean, 8.0); // its first fold was handed count 0
    // The twenty zero costs now weigh as three: (3 * 0 + 12) / 4 = 3.
    q.add(1, NAN, q.w, 12.0);
    EXPECT_DOUBLE_EQ(q.at(1).lookup(q.w).mean, 3.0); // 12 / (3 + 1)
}

TEST(QLearningKind, EvaluationCountsDecisionsAndWeighsTheCheaperAction)
{
    Trained t;
    auto s = t.make(4, false);
    auto state = t.m.at(1);
    ActionCandidates one;
    one.push_back({0, t.fast, 1.0, 0, 0, 0});
    // With a single candidate there is nothing to weigh: the answer is NaN, the preset weight
    // stays and no decision is counted.
    EXPECT_TRUE(std::isnan(s->evaluateActions(one, *state, 0)));
    EXPECT_EQ(one[0].weight, 1.0);
    EXPECT_EQ(s->decisionCount, 0u);

    const ActionCandidates& best = s->bestActions(*state);
    ASSERT_EQ(best.size(), 1u);
    EXPECT_EQ(best[0].edge, t.fast);
    EXPECT_EQ(s->decisionCount, 1u);
    // Updating the distribution starts the decision count afresh. The overload with a key and no
    // samples merely has to run through.
    s->updateDistribution();
    EXPECT_EQ(s->decisionCount, 0u);
    s->updateDistribution(key(1), SampleList());
    EXPECT_EQ(typeid(*s->copy()), typeid(Regressor));
}

// The two methods with and without a point cover all four step-by-step kinds. At least 95 percent
// of the grid must be ranked correctly.
TEST(LibraryKinds, RankTheBetterActionOnAGrid)
{
    for (const int method : {4, 5})
        for (const bool withPoint : {false, true}) {
            SCOPED_TRACE(testing::Message() << "method " << method << (withPoint ? " with x" : ""));
            Trained t;
            auto s = t.make(method, withPoint);
            s->setExploit(true);
            EXPECT_GE(t.rightOnGrid(*s, withPoint), 0.95);
            // A fresh strategy of the kind has no opinion anywhere.
            auto fresh = makeLearningStrategy(*t.m.system, nullptr, method, true, !withPoint);
            auto state = t.m.at(2);
            ActionCandidates list;
            fresh->collectActions(*state, list);
            EXPECT_TRUE(std::isnan(fresh->evaluateActions(list, *state, 0)));
        }
}

// Entry points of a stand-in external learner: the weights it returns by
// action number.
double externalWeights[4];
size_t createdActions = 0;
// Records how many actions the strategy announces. The handle is the address of a static, so there
// is nothing to free, and the lookup ignores it.
void* externalCreate(bool, size_t, size_t, size_t actions)
{
    createdActions = actions;
    return &createdActions;
}
// The action number indexes the four weights unchecked, so a model used here must keep the numbers
// it looks up below 4.
double externalLookup(void*, bool, size_t action, const double*, const double*) { return externalWeights[action]; }

TEST(ExternalLearning, NumbersTheActionsAndCountsUnusableWeightsAsZero)
{
    Model m("choices.xml");
    ExternalLearning s(*m.system, nullptr, false);
    s.entry.create = externalCreate;
    s.entry.lookup = externalLookup;
    auto state = m.at(0, {"P.Race"});
    ActionCandidates list;
    s.collectActions(*state, list);
    ASSERT_EQ(list.size(), 2u); // the edge and waiting
    // The other weights are zero from static initialisation and -1 counts as 0, so the evaluation
    // as a whole gives 0.
    externalWeights[0] = -1;
    EXPECT_EQ(s.evaluateActions(list, *state, 0), 0.0);
    EXPECT_EQ(s.decisionCount, 1u);
    EXPECT_GT(createdActions, 1u);
    // Waiting and the first numbered edge share number 0.
    EXPECT_EQ(s.getActionNumbers().at(nullptr), 0u);
    for (const double w : {std::numeric_limits<double>::infinity(), std::nan(""), 2.5}) {
        externalWeights[0] = w;
        s.evaluateActions(list, *state, 0);
        // Only candidates numbered 0 read the weight being varied: infinity and NaN must arrive as
        // 0, while 2.5 passes unchanged.
        for (const ActionCandidate& c : list)
            if (s.getActionNumbers().at(c.edge) == 0) {
                EXPECT_EQ(c.weight, std::isfinite(w) ? w : 0.0);
            }
    }
}

// The two strategies differ in direction and in the exploit flag, so a swap that exchanged
// anything before checking the type would show in one of them.
TEST(ExternalLearning, SwapWithAnotherKindRaisesBeforeExchanging)
{
    Model m("fast_slow.xml");
    ExternalLearning external(*m.system, nullptr, true);
    LearningStrategy<NaiveCloud> naive(*m.system, nullptr, false);
    naive.setExploit(true);
    try {
        external.swap(naive);
        ADD_FAILURE() << "no error";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "Invalid strategy type");
    }
    EXPECT_TRUE(external.isMinimizing());
    EXPECT_FALSE(external.isExploiting());
    EXPECT_TRUE(naive.isExploiting());
    // Between two external strategies the entry points travel along with the direction, leaving
    // the other side with the null entry it received.
    ExternalLearning other(*m.system, nullptr, false);
    other.entry.create = externalCreate;
    external.swap(other);
    EXPECT_FALSE(external.isMinimizing());
    EXPECT_EQ(external.entry.create, externalCreate);
    EXPECT_EQ(other.entry.create, nullptr);
}

} // namespace
