// LearningStrategy over NaiveCloud: the learner table, the choices, and the
// answers to searches and simulations, on tests/models/learning/fast_slow.xml
// (from Start the fast edge to Goal and the slow one to Mid, both from x = 1)
// and choices.xml.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "learning/filter_base.h"
#include "learning/learning_strategy.h"
#include "system/memory_region_visitor.h"
#include "system/read_write_visitor.h"
#include "tests/dbm/alloc_counter.h"
#include "tests/learning/learning_fixture.h"

namespace {

using learning_test::Model;

// Passed to choose_action as its second argument, and also the value expected from
// get_next_allowed for continueAfter and for the upper end of an unrestricted window.
constexpr double largest = std::numeric_limits<double>::max();

/// A filter that keeps what it is given.
class SampleList : public FilterBase {
public:
    // Each listed action becomes one sample with an empty point and value 0, and a null action
    // stands for waiting. Repeating an action is meaningful: {first, first, nullptr} is two
    // samples of first and one of waiting.
    SampleList(std::initializer_list<const Edge*> actions)
    {
        for (const Edge* a : actions)
            kept.push_back({FeatureVector{}, a, 0});
    }
    // Pruning and the capacity given to add are both ignored, so the number of samples per action
    // that a test offers is exactly the number the learner sees.
    void prune(size_t, bool) override {}
    void add(FeatureVector point, const Edge* action, double value, size_t, bool) override
    {
        kept.push_back({std::move(point), action, value});
    }
    const std::vector<Sample>& samples() const override { return kept; }

private:
    std::vector<Sample> kept;
};

/// The key (1.0) that a strategy without discrete features gives every state.
FeatureVector constantKey()
{
    static const double one = 1.0;
    return FeatureVector::copyOf(&one, 1);
}

/// A learner of another type, for swap.
struct OtherCloud : NaiveCloud {};

// The member order matters: the edge pointers are initialised from m, so m has to be declared
// before them. They point into m's system and are valid only as long as this object lives.
struct FastSlow {
    Model m{"fast_slow.xml"};
    const Edge* fast = m.edge("P", "Start", 0);
    const Edge* slow = m.edge("P", "Start", 1);
    const Edge* environment = m.edge("P", "Mid");

    /// Trained on one iteration: k samples of fast and l of slow.
    std::unique_ptr<LearningStrategy<NaiveCloud>> trained(int k, int l, bool minimize = false)
    {
        auto s = std::make_unique<LearningStrategy<NaiveCloud>>(*m.system, nullptr, minimize);
        SampleList samples{};
        // The samples differ only in their action, so the counts k and l alone make the
        // difference: trained(3, 1) leaves fast with weight 3 out of a total of 4.
        for (int i = 0; i < k; ++i)
            samples.add({}, fast, 0, 0, false);
        for (int i = 0; i < l; ++i)
            samples.add({}, slow, 0, 0, false);
        // This is the key the strategy computes for every state while it has no discrete features,
        // so later decisions find this learner wherever the process stands.
        s->updateDistribution(constantKey(), samples);
        return s;
    }
    /// How often choose_action picks fast in n decisions at Start, x = 1.
    int fastChoices(AbstractLearningStrategy& s, int n)
    {
        auto state = m.at(1);
        int count = 0;
        for (int k = 0; k < n; ++k)
            count += s.choose_action(*state, largest).edge == fast;
        return count;
    }
};

void expectFrequency(int count, int n, double p)
{
    EXPECT_NEAR(count, n * p, 3 * std::sqrt(n * p * (1 - p))) << "p = " << p;
}

} // namespace

TEST(LearningStrategy, AFreshStrategyHasNoOpinionAndChoosesUniformly)
{
    base::RandomGenerator::setSeedCounter(21);
    FastSlow f;
    LearningStrategy<NaiveCloud> s(*f.m.system, nullptr, false);
    // The one learner present from the start belongs to the empty key, number 0, so it does not
    // answer for the state's key (1.0).
    EXPECT_EQ(s.getLearners().size(), 1u);
    EXPECT_EQ(s.getLearnerIndex().size(), 1u);
    auto state = f.m.at(1);
    ActionCandidates list;
    // collectActions has to fill the list before evaluateActions can weigh it. NaN is the answer
    // when no learner knows the key, and the candidate's weight is then 1 instead of a learned
    // one.
    s.collectActions(*state, list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(std::isnan(s.evaluateActions(list, *state, list.value)));
    EXPECT_EQ(list[0].weight, 1.0);
    EXPECT_EQ(s.decisionCount, 0u) << "no opinion, nothing counted";

    const int n = 4000;
    expectFrequency(f.fastChoices(s, n), n, 0.5);
    EXPECT_TRUE(s.lastChoice.edge == f.fast || s.lastChoice.edge == f.slow);
    EXPECT_FALSE(s.waited);
}

TEST(LearningStrategy, KeysGetTheNextNumberAndForgetKeepsOnlyTheEmptyKey)
{
    FastSlow f;
    LearningStrategy<NaiveCloud> s(*f.m.system, nullptr, false);
    const double a = 3, b = 4;
    const FeatureVector keyA = FeatureVector::copyOf(&a, 1), keyB = FeatureVector::copyOf(&b, 1);
    // learnerOf adds a learner at the first sight of a key and finds it again afterwards. The
    // empty key holds number 0, so keyA gets 1 and keyB gets 2, and the third call adds nothing.
    s.learnerOf(keyA);
    s.learnerOf(keyB);
    s.learnerOf(keyA);
    EXPECT_EQ(s.getLearnerIndex().at(keyA), 1u);
    EXPECT_EQ(s.getLearnerIndex().at(keyB), 2u);
    EXPECT_EQ(s.getLearners().size(), 3u);
    EXPECT_EQ(s.getLearnerIndex().find(keyA)->first.data(), keyA.data()) << "the key shares the inserted array";

    // A key holding NaN never matches itself: every lookup is a new key.
    const double undefined = std::numeric_limits<double>::quiet_NaN();
    const FeatureVector keyN = FeatureVector::copyOf(&undefined, 1);
    s.learnerOf(keyN);
    s.learnerOf(keyN);
    EXPECT_EQ(s.getLearners().size(), 5u);
    // The two NaN lookups each added a learner, 3 + 2 = 5, yet neither can be found again, even
    // through the very array that was inserted.
    EXPECT_EQ(s.findLearner({keyN.data(), 1}), nullptr);

    s.decisionCount = 9;
    s.forget();
    EXPECT_EQ(s.getLearners().size(), 1u);
    ASSERT_EQ(s.getLearnerIndex().size(), 1u);
    EXPECT_EQ(s.getLearnerIndex().at(FeatureVector{}), 0u);
    EXPECT_EQ(s.decisionCount, 9u);
    // Numbering restarts after forget: keyB was number 2 before and now gets 1, the first number
    // after the empty key.
    s.learnerOf(keyB);
    EXPECT_EQ(s.getLearnerIndex().at(keyB), 1u);
}

TEST(LearningStrategy, SwapExchangesTheLearnedDataOfTheSameKindOnly)
{
    FastSlow f;
    auto learned = f.trained(3, 1);
    LearningStrategy<NaiveCloud> fresh(*f.m.system, nullptr, true);
    learned->setExploit(true);
    learned->decisionCount = 4;
    // The exploit flag and the direction travel with the learners. The two strategies start out
    // different in all three, so each check below would fail if its item stayed behind.
    learned->swap(fresh);
    EXPECT_FALSE(learned->isExploiting());
    EXPECT_TRUE(learned->isMinimizing());
    EXPECT_EQ(learned->getLearners().size(), 1u);
    EXPECT_TRUE(fresh.isExploiting());
    EXPECT_FALSE(fresh.isMinimizing());
    EXPECT_EQ(fresh.getLearners().size(), 2u);
    EXPECT_EQ(learned->decisionCount, 4u) << "the counter stays";

    // OtherCloud adds nothing to NaiveCloud, but the two LearningStrategy instantiations are
    // unrelated types, and swap must refuse on that ground alone. At this point fresh holds the
    // trained learners from the first swap, which is the state that has to survive.
    LearningStrategy<OtherCloud> other(*f.m.system, nullptr, false);
    other.setExploit(true);
    try {
        fresh.swap(other);
        ADD_FAILURE() << "no error";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "Invalid strategy type");
    }
    EXPECT_TRUE(fresh.isExploiting()) << "neither changed";
    EXPECT_EQ(fresh.getLearners().size(), 2u);
    EXPECT_TRUE(other.isExploiting());
    EXPECT_EQ(other.getLearners().size(), 1u);
}

TEST(LearningStrategy, AForcedChoiceLeavesTheRecordAlone)
{
    FastSlow f;
    auto s = f.trained(3, 1);
    // In Mid only the environment moves: waiting is the only candidate.
    auto mid = f.m.at(8, {"P.Mid"});
    // Filled with a recognisable earlier choice, so the checks can tell a cleared record from one
    // that was merely never written.
    s->lastChoice = {0.5, f.fast, 2, 1, 0, 0};
    const StrategyChoice c = s->choose_action(*mid, largest);
    EXPECT_EQ(c.edge, nullptr);
    EXPECT_EQ(c.delay, 0);
    EXPECT_EQ(s->lastChoice.edge, nullptr);
    EXPECT_EQ(s->lastChoice.weight, 0) << "cleared to zero";
    EXPECT_FALSE(s->waited);
    EXPECT_EQ(s->decisionCount, 0u);
}

TEST(LearningStrategy, LearnedWeightsDecideTheChoice)
{
    base::RandomGenerator::setSeedCounter(22);
    FastSlow f;
    auto s = f.trained(3, 1);
    // The temporary key lives until the end of this full expression, so the pointer in the view
    // stays valid during the lookup.
    const NaiveCloud* cloud = s->findLearner({constantKey().data(), 1});
    ASSERT_NE(cloud, nullptr);
    // Four samples were given, but there is one entry per action, not per sample.
    ASSERT_EQ(cloud->entries().size(), 2u);

    const int n = 4000;
    expectFrequency(f.fastChoices(*s, n), n, 0.75);
    EXPECT_EQ(s->decisionCount, static_cast<uint64_t>(n));

    // Exploiting takes the heaviest action instead of drawing, so all 200 decisions are fast. Its
    // weight of 3 is the number of its samples.
    s->setExploit(true);
    EXPECT_EQ(f.fastChoices(*s, 200), 200);
    EXPECT_EQ(s->decisionCount, static_cast<uint64_t>(n)) << "exploiting decisions are not counted";
    EXPECT_EQ(s->lastChoice.edge, f.fast);
    EXPECT_EQ(s->lastChoice.weight, 3.0);

    s->setExploit(false);
    // The flag is off again, but the 4000 decisions counted so far lie below this threshold, and
    // the best action is still taken every time. Weighted draws would give 200 fast choices in a
    // row with a chance of about 1e-25.
    s->exploitThreshold = std::numeric_limits<uint64_t>::max();
    EXPECT_EQ(f.fastChoices(*s, 200), 200);
}

TEST(LearningStrategy, AMinimizingStrategyTriesWhatItDoesNotKnow)
{
    // Unknown actions keep their +inf preset: the weight sum is infinite,
    // and the draw takes the unknown one.
    FastSlow f;
    // Fast is the known action with three samples and slow the unknown one with none. The outcome
    // does not depend on the random numbers, so no seed is set.
    auto s = f.trained(3, 0, true);
    EXPECT_EQ(f.fastChoices(*s, 100), 0);
}

TEST(LearningStrategy, ACopyKeepsTheCounterButNotTheFlagsOrTheDraws)
{
    base::RandomGenerator::setSeedCounter(23);
    FastSlow f;
    auto s = f.trained(1, 1);
    s->setExploit(true);
    // These values differ from the ones expected in the copy, so a copied flag or threshold would
    // show. The threshold of 5 is also already passed by the count of 7, which lets s draw at
    // random further down once its exploit flag is off.
    s->exploitThreshold = 5;
    s->decisionCount = 7;
    const std::unique_ptr<AbstractLearningStrategy> c = s->copy();
    // copy() returns the abstract type. The cast only gives access to the concrete members, and c
    // keeps the ownership.
    auto* copy = dynamic_cast<LearningStrategy<NaiveCloud>*>(c.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->decisionCount, 7u);
    EXPECT_FALSE(copy->isExploiting());
    EXPECT_EQ(copy->exploitThreshold, 0u);
    EXPECT_EQ(copy->getDiscreteFeatures().size(), 1u);
    ASSERT_EQ(copy->getLearners().size(), 2u);
    EXPECT_EQ(copy->getLearners()[1].entries(), s->getLearners()[1].entries());

    // Equal weights: both draw uniformly, from generators of their own.
    s->setExploit(false);
    auto state = f.m.at(1);
    std::string mine, theirs;
    // Two independent sequences of 64 even draws agree with a chance of 2^-64, so equal strings
    // would mean a shared or duplicated generator.
    for (int k = 0; k < 64; ++k) {
        mine += s->choose_action(*state, largest).edge == f.fast ? 'f' : 's';
        theirs += copy->choose_action(*state, largest).edge == f.fast ? 'f' : 's';
    }
    EXPECT_NE(mine, theirs);

    // The copy learns on its own.
    SampleList more{f.fast};
    // The two entry lists were equal above. Only the copy gets this sample, so a difference now
    // proves that the learners do not share storage.
    copy->updateDistribution(constantKey(), more);
    EXPECT_NE(copy->getLearners()[1].entries(), s->getLearners()[1].entries());
}

TEST(LearningStrategy, NoDelayWindows)
{
    FastSlow f;
    LearningStrategy<NaiveCloud> s(*f.m.system, nullptr, false);
    auto state = f.m.at(1);
    double low = 0, high = 0;
    try {
        // Fast can be taken in this state, so the exception concerns the kind of strategy and not
        // the edge asked about. It is a RuntimeException, not the Bug thrown for a mismatched
        // swap.
        s.get_delay_window(*state, f.fast, low, high);
        ADD_FAILURE() << "no error";
    } catch (const RuntimeException& e) {
        EXPECT_STREQ(e.what(), "This type of strategy cannot be used in the `under` syntax of learning (minE, maxE, "
                               "minP, maxP) currently.");
    }
}

TEST(LearningStrategy, ZoneStableUnlessAFeatureReadsAClock)
{
    Model m("choices.xml");
    const struct Case {
        std::vector<std::string> discrete, continuous;
        bool stable;
    } cases[] = {
        {{}, {}, true},
        {{"v"}, {"y", "w + 1"}, true},
        {{"v"}, {"x"}, false},
        {{"x"}, {}, false},
        {{"v"}, {"y + x"}, false},
    };
    for (const Case& c : cases) {
        // Each case starts with a new strategy, so no feature from an earlier case can influence
        // the answer.
        LearningStrategy<NaiveCloud> s(*m.system, nullptr, false);
        std::vector<std::shared_ptr<Expression>> discrete, continuous;
        // Plain names go in as the variable objects and the rest as compiled expressions, so a
        // clock has to be noticed both as a feature itself (x) and inside an expression (y + x).
        for (const std::string& e : c.discrete)
            discrete.push_back(e == "x" || e == "v" ? m.variable(e) : m.expression(e, false));
        for (const std::string& e : c.continuous)
            continuous.push_back(e == "x" || e == "y" ? m.variable(e) : m.expression(e));
        s.setDiscreteFeatures(discrete, c.discrete);
        s.setContinuousFeatures(continuous, c.continuous);
        EXPECT_EQ(s.is_zone_stable(), c.stable) << c.continuous.size();
    }
}

TEST(LearningStrategy, NextAllowedWindows)
{
    FastSlow f;
    auto s = f.trained(3, 1);
    auto state = f.m.at(1);
    // An edge list ends with a null pointer, so {f.fast, nullptr} is a transition of one edge.
    const Edge* fast[] = {f.fast, nullptr};
    const Edge* slow[] = {f.slow, nullptr};
    const Edge* environment[] = {f.environment, nullptr};

    // The answer compares weights, 3 for fast against 1 for slow, and draws nothing. The best edge
    // gets the window [0, 0], which means take it now.
    const StrategyWindow best = s->get_next_allowed(*state, fast);
    EXPECT_TRUE(best.found);
    EXPECT_EQ(best.continueAfter, largest);
    EXPECT_EQ(best.low, 0);
    EXPECT_EQ(best.high, 0);
    EXPECT_FALSE(s->get_next_allowed(*state, slow).found) << "controllable but not best";
    EXPECT_FALSE(s->get_next_allowed(*state, nullptr).found) << "waiting is not a candidate here";
    // This edge leaves Mid while the state is at Start. It belongs to the environment, so the
    // strategy does not restrict it and returns the full window.
    const StrategyWindow other = s->get_next_allowed(*state, environment);
    EXPECT_TRUE(other.found);
    EXPECT_EQ(other.continueAfter, largest);
    EXPECT_EQ(other.low, 0);
    EXPECT_EQ(other.high, largest);
}

TEST(LearningStrategy, SymbolicAnswersFollowTheBestWeights)
{
    Model m("choices.xml");
    const Edge* edge = m.edge("P", "Race");
    const Edge* only[] = {edge, nullptr};
    LearningStrategy<NaiveCloud> s(*m.system, nullptr, false);
    SymbolicState* state = m.symbolic({"P.Race"});

    // An unknown key: every edge, never waiting.
    EXPECT_TRUE(s.strat_allows(*state, EdgeVector::intern(only)));
    EXPECT_FALSE(s.strat_allows(*state, EdgeVector::empty()));

    // A tie of waiting and the edge: the edge wins.
    SampleList tie{edge, nullptr};
    // One sample each gives the edge and waiting equal weight.
    s.updateDistribution(constantKey(), tie);
    EXPECT_TRUE(s.strat_allows(*state, EdgeVector::intern(only)));
    EXPECT_FALSE(s.strat_allows(*state, EdgeVector::empty()));
    // constrain_delay changes the state in place, so the zone before the call is kept for the
    // comparison.
    SymbolicState* kept = state->copy();
    s.constrain_delay(*state);
    EXPECT_EQ(state->zone.relationBySubtraction(kept->zone), dbm::relation_equal) << "no waiting, no delay";

    // Waiting learned better: waiting is allowed, the edge is not, and
    // constrain_delay lets time pass.
    SampleList waits{nullptr, nullptr, nullptr};
    // Three samples of waiting and none of the edge break the tie in favour of waiting.
    s.updateDistribution(constantKey(), waits);
    EXPECT_FALSE(s.strat_allows(*state, EdgeVector::intern(only)));
    EXPECT_TRUE(s.strat_allows(*state, EdgeVector::empty()));

    // From the initial point zone, waiting reaches x = 1.
    SymbolicState* point = m.system->getInitialState();
    // getInitialState returns the zone before any delay, unlike m.symbolic, which delays it.
    // Starting from the undelayed zone makes the effect of constrain_delay visible.
    m.place(*point, "P.Race");
    // The constraint reads 0 - x <= -1, which is x >= 1. It fails while the zone holds only x = 0
    // and can be met once time may pass.
    EXPECT_FALSE(point->satisfies(0, m.clock("x"), dbm::bound_le(-1))) << "x = 0 before";
    s.constrain_delay(*point);
    EXPECT_TRUE(point->satisfies(0, m.clock("x"), dbm::bound_le(-1))) << "x >= 1 reached";
    point->recycle();
    kept->recycle();
    state->recycle();
}

TEST(LearningStrategy, ABranchPointIsOneActionInSearches)
{
    // The controllable edge into the branch point is compiled once per
    // branch; a search's transition may carry any of them, and the strategy
    // answers for the action, which the first branch stands for.
    Model m("choices.xml");
    const Edge* first = m.edge("P", "Branch", 0);
    const Edge* second = m.edge("P", "Branch", 1);
    // Checked before the comparison of the two groups, because two edges with group 0 would
    // compare equal as well.
    ASSERT_NE(first->getBranchGroup(), 0);
    ASSERT_EQ(second->getBranchGroup(), first->getBranchGroup());
    EXPECT_EQ(groupRepresentative(second), first);
    EXPECT_EQ(groupRepresentative(first), first);
    const Edge* plain = m.edge("P", "Race");
    EXPECT_EQ(groupRepresentative(plain), plain);
    // Waiting has no edge, so null must map to itself for callers to pass any choice through.
    EXPECT_EQ(groupRepresentative(nullptr), nullptr);

    LearningStrategy<NaiveCloud> s(*m.system, nullptr, false);
    // The samples name only the first branch, 2 against 1 for waiting. The search then asks with
    // the second branch, which has no samples of its own and is allowed only if it is mapped to
    // the first.
    s.updateDistribution(constantKey(), SampleList{first, first, nullptr});
    SymbolicState* state = m.symbolic({"P.Branch"});
    const Edge* viaSecond[] = {second, nullptr};
    EXPECT_TRUE(s.strat_allows(*state, EdgeVector::intern(viaSecond)));
    EXPECT_FALSE(s.strat_allows(*state, EdgeVector::empty()));
    state->recycle();
}

TEST(LearningStrategy, TheKeyDependsOnWhatTheFeaturesReadAndNothingElse)
{
    Model m("choices.xml");
    LearningStrategy<NaiveCloud> s(*m.system, nullptr, false);
    const std::vector<std::string> names = {"v", "y", "w + 1", "P.Race"};
    std::vector<std::shared_ptr<Expression>> features = {m.variable("v"), m.variable("y"), m.expression("w + 1", false),
                                                         m.expression("P.Race", false)};
    s.setDiscreteFeatures(features, names);

    // The regions of the state the features read.
    ReadWriteVisitor reads(*m.system);
    MemoryRegionVisitor regions;
    // Two passes are needed: the features report which variables and processes they read, then
    // those variables report the regions of the state they occupy. Processes can turn up in either
    // pass, hence the union below.
    for (const auto& e : features)
        e->accept(reads);
    for (const auto& range : reads.getVariablesRead())
        for (int32_t id = range.low; id <= range.high; ++id)
            if (const auto& v = m.system->getVariable(id))
                v->acceptVariableVisitor(regions);
    const IntervalSet processes = IntervalSet::unite(reads.getProcessesTested(), regions.processes);
    // These assertions confirm that the split into read and unread parts used by randomise matches
    // what the features really read. With a wrong split the comparisons of keys below would prove
    // nothing.
    ASSERT_TRUE(regions.integerVariables.contains(static_cast<int32_t>(m.index("v"))));
    ASSERT_TRUE(regions.integerVariables.contains(static_cast<int32_t>(m.index("w"))));
    ASSERT_FALSE(regions.integerVariables.contains(static_cast<int32_t>(m.index("unread"))));
    ASSERT_TRUE(regions.doubleVariables.contains(static_cast<int32_t>(m.index("y"))));
    ASSERT_TRUE(processes.contains(m.process("P").getIndex()));
    ASSERT_FALSE(processes.contains(m.process("Q").getIndex()));

    const std::vector<std::string> places = {"Idle", "Free", "Race", "Open"};
    std::mt19937 random(5);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    auto randomise = [&](ConcreteState& state, bool read, bool unread) {
        if (read) {
            state.integers[m.index("v")] = pick(11);
            state.integers[m.index("w")] = pick(11);
            state.doubles[m.index("y")] = pick(4) * 0.5;
            m.place(state, "P." + places[pick(4)]);
        }
        if (unread) {
            state.integers[m.index("unread")] = pick(11);
            m.place(state, "Q." + places[pick(4)]);
            state.getClocks()[m.clock("x")] = pick(100) * 0.1;
        }
    };
    // The view is copied into a vector, so a later evaluateKey call on the same strategy cannot
    // affect a key already taken.
    auto keyOf = [&](const ConcreteState& state) {
        const FeatureKeyView k = s.evaluateKey(state);
        return std::vector<double>(k.data, k.data + k.size);
    };
    for (int round = 0; round < 200; ++round) {
        auto a = m.at(0);
        randomise(*a, true, true);
        const std::vector<double> key = keyOf(*a);
        // Enters a learner for this key, so the lookups for b have something to find. Without it
        // both could return null and compare equal.
        s.learnerOf(FeatureVector::copyOf(key.data(), key.size()));
        // The unread regions changed: the same key and learner.
        auto b = std::make_unique<ConcreteState>(*a);
        randomise(*b, false, true);
        EXPECT_EQ(keyOf(*b), key);
        const FeatureVector found = FeatureVector::copyOf(key.data(), key.size());
        EXPECT_EQ(s.findLearner(s.evaluateKey(*b)), s.findLearner({found.data(), found.size}));
        // A read integer or double cell changed: another key.
        auto c = std::make_unique<ConcreteState>(*a);
        const size_t cell = m.index(pick(2) == 0 ? "v" : "w");
        // The shift is 1 to 10 modulo 11, so the value always changes and stays within 0 to 10: 7
        // with a pick of 9 becomes 17 % 11 = 6. P's location is not varied here, because a move
        // between two places other than Race leaves P.Race at 0 and the key unchanged.
        c->integers[cell] = (c->integers[cell] + 1 + pick(10)) % 11;
        EXPECT_NE(keyOf(*c), key);
        auto d = std::make_unique<ConcreteState>(*a);
        // y is a multiple of 0.5 and the sum is exact in binary, so the new value always differs.
        d->doubles[m.index("y")] += 0.25;
        EXPECT_NE(keyOf(*d), key);
    }
}

TEST(LearningStrategy, ADecisionAllocatesNothingOnceWarm)
{
    FastSlow f;
    auto s = f.trained(3, 1);
    s->setDiscreteFeatures({f.m.process("P").getLocationExpression()}, {"P.location"});
    s->setContinuousFeatures({f.m.variable("x")}, {"x"});
    const double start = 0;
    // The key is now P's location number instead of the constant 1.0, so the state at Start needs
    // a learner under (0).
    s->updateDistribution(FeatureVector::copyOf(&start, 1), SampleList{f.fast, f.fast, f.slow});
    auto state = f.m.at(1);
    auto mid = f.m.at(9, {"P.Mid"});
    const Edge* slow[] = {f.slow, nullptr};
    // The warm-up takes the same three paths as the measured loop: a learned draw at Start, a
    // forced wait in Mid and a window query. Buffers that grow on first use do so here, before the
    // count is taken.
    for (int k = 0; k < 10; ++k) {
        s->choose_action(*state, largest);
        s->choose_action(*mid, largest);
        s->get_next_allowed(*state, slow);
    }
    const uint64_t before = dbm_test::heap_allocations();
    for (int k = 0; k < 1000; ++k) {
        s->choose_action(*state, largest);
        s->choose_action(*mid, largest);
        s->get_next_allowed(*state, slow);
    }
    EXPECT_EQ(dbm_test::heap_allocations() - before, 0u);
    // Only decisions backed by a learner are counted, so this shows that the measured loop really
    // used the learned weights at Start. The forced choices in Mid add nothing.
    EXPECT_GE(s->decisionCount, 1000u);
}
