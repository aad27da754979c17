// DelayFilter: which states may let time pass, the cut to the invariants,
// dropped states back in the pool, strategies.
#include "engine/delay_filter.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/exceptions.h"
#include "dbm/fed_oracle.h"
#include "dbm/random_zones.h"
#include "dbm/transform.h"
#include "engine/extrapolation.h"
#include "engine/pipeline/keys.h"
#include "engine/strategy_interface.h"
#include "search_doubles.h"
#include "system/process.h"
#include "system/system.h"
#include "system/system_fixture.h"

using dbm::bound_le;
using system_test::TwoProcesses;

namespace {

// TwoProcesses: clocks #t(0), #time, x (2), y (3); invariants A x <= 3,
// B (committed) y <= 2, C y <= 5, D x <= 4; go is an urgent channel that
// A sends and C receives on, both guards holding.
struct DelayModel {
    TwoProcesses m;

    DelayModel() { m.system->construct(); }

    // All clocks equal, in [lo, hi].
    SymbolicState* state(const Location* p, const Location* q, int32_t lo, int32_t hi)
    {
        SymbolicState* s = m.system->allocateState();
        s->setLocation(0, p);
        s->setLocation(1, q);
        s->zone = dbm::fed_t::fromMatrix(equalClocks(lo, hi).data(), 4);
        return s;
    }

    static dbm_test::Matrix equalClocks(int32_t lo, int32_t hi)
    {
        return dbm_test::make_zone(4, {{1, 2, bound_le(0)},
                                       {2, 1, bound_le(0)},
                                       {2, 3, bound_le(0)},
                                       {3, 2, bound_le(0)},
                                       {2, 0, bound_le(hi)},
                                       {0, 2, bound_le(-lo)}});
    }
};

class CountingStrategy : public StrategyInterface {
public:
    explicit CountingStrategy(bool stable) : stable(stable) {}
    bool is_zone_stable() const override { return stable; }
    bool strat_allows(SymbolicState&, EdgeVector) override { return true; }
    void constrain_delay(SymbolicState&) override { ++delays; }

    bool stable;
    int delays = 0;
};

} // namespace

TEST(DelayFilter, DelaysOnlyWhenNothingIsUrgentAndCutsToTheInvariants)
{
    struct Case {
        const char* what;
        bool urgentD;
        int p, q; // 0 A / 1 B, 0 C / 1 D
        int32_t hiAfter; // all clocks equal in [0, hiAfter] afterwards
    };
    const Case cases[] = {
        {"A, D: time passes up to x <= 3", false, 0, 1, 3},
        {"B committed: no delay, cut to y <= 2", false, 1, 1, 2},
        {"A, C: urgent go enabled, no delay", false, 0, 0, 2},
        {"D urgent: no delay", true, 0, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DelayModel model;
        model.m.D->setUrgent(c.urgentD);
        DelayFilter delay;
        engine_test::SuccessorSink sink;
        delay.connect(&sink);
        const Location* p = c.p == 0 ? model.m.A : model.m.B;
        const Location* q = c.q == 0 ? model.m.C : model.m.D;
        // Start with all clocks equal in [0, 2]; a committed B would cut at
        // y <= 2 anyway, so start it above: [0, 3] gives 2 only by the cut.
        const int32_t startHi = c.p == 1 ? 3 : 2;
        Successor s{model.state(p, q, 0, startHi), EdgeVector(), nullptr};
        ASSERT_TRUE(delay.put(&s));
        ASSERT_EQ(sink.items.size(), 1u);
        EXPECT_EQ(sink.items[0].state, s.state);
        const dbm_test::Matrix expected = DelayModel::equalClocks(0, c.hiAfter);
        EXPECT_EQ(s.state->zone.relationToMatrix(expected.data(), 4), dbm::relation_equal);
    }
}

TEST(DelayFilter, AFailingInvariantDropsTheStateIntoThePool)
{
    DelayModel model;
    DelayFilter delay;
    engine_test::SuccessorSink sink;
    delay.connect(&sink);
    // x in [4, 5] at A, whose invariant is x <= 3.
    SymbolicState* state = model.state(model.m.A, model.m.D, 4, 5);
    Successor s{state, EdgeVector(), nullptr};
    EXPECT_FALSE(delay.put(&s));
    EXPECT_TRUE(sink.items.empty());
    EXPECT_EQ(model.m.system->allocateState(), state); // the most recently recycled
    state->recycle();
}

TEST(DelayFilter, AnInvariantThatRaisesGivesTheStateBack)
{
    DelayModel model;
    model.m.C->setInvariant(system_test::run([](EvaluationContext&) -> int32_t { throw std::runtime_error("boom"); }),
                            {});
    DelayFilter delay;
    engine_test::SuccessorSink sink;
    delay.connect(&sink);
    SymbolicState* state = model.state(model.m.A, model.m.C, 0, 0);
    Successor s{state, EdgeVector(), nullptr};
    EXPECT_THROW(delay.put(&s), std::runtime_error);
    EXPECT_EQ(model.m.system->allocateState(), state);
    state->recycle();
}

TEST(DelayFilter, StrategiesRestrictTheDelay)
{
    DelayModel model;
    DelayFilter delay;
    engine_test::SuccessorSink sink;
    delay.connect(&sink);

    CountingStrategy unstable(false);
    try {
        delay.set(pipeline::keys::STRATEGY, &unstable);
        ADD_FAILURE() << "no exception";
    } catch (const UnstableZoneStrategyUnsupported& e) {
        EXPECT_STREQ(e.what(), "$Modelchecking_zone_unstable_strategy_unsupported");
    }
    EXPECT_EQ(delay.getStrategy(), &unstable); // still recorded

    CountingStrategy stable(true);
    delay.set(pipeline::keys::STRATEGY, &stable);
    Successor s{model.state(model.m.A, model.m.D, 0, 0), EdgeVector(), nullptr};
    ASSERT_TRUE(delay.put(&s));
    EXPECT_EQ(stable.delays, 1);
    // The strategy did not let time pass, so the zone stays the point 0.
    const dbm_test::Matrix point = DelayModel::equalClocks(0, 0);
    EXPECT_EQ(s.state->zone.relationToMatrix(point.data(), 4), dbm::relation_equal);

    delay.set(pipeline::keys::STRATEGY, nullptr);
    EXPECT_EQ(delay.getStrategy(), nullptr);
}

namespace {

// Passes successors on, counting them.
class CountingStage : public pipeline::AbstractFilter<Successor, Successor> {
public:
    bool put(Successor* item) override
    {
        ++count;
        return next->put(item);
    }
    int count = 0;
};

void prepareLU(LULocalExtrapolationFilter& lu, System& system, ExtrapolationInfo& info, bool useLU)
{
    for (const auto& p : system.getProcesses())
        p->computeClockBounds(system, info);
    lu.set(pipeline::keys::EXTRAPOLATE_LU, &useLU);
    lu.set(pipeline::keys::SYSTEM, &system);
    lu.set(pipeline::keys::EXPRESSION_INFO, &info);
    lu.prepare();
}

} // namespace

TEST(DelayFilter, OneStepWithTheExtrapolationGivesTheZonesOfTheThreeSteps)
{
    // The same states through delay, invariants and extrapolation in one
    // step and in three; x is bounded only at A and D, #time nowhere, so
    // most states have free clocks.
    for (const bool useLU : {true, false}) {
        SCOPED_TRACE(useLU ? "LU" : "maximal constants");
        DelayModel model;
        System& system = *model.m.system;
        ExtrapolationInfo info;
        LULocalExtrapolationFilter fusedLU, plainLU;
        prepareLU(fusedLU, system, info, useLU);
        prepareLU(plainLU, system, info, useLU);
        DelayFilter fused, plain;
        CountingStage threeSteps;
        engine_test::SuccessorSink fusedOut, plainOut;
        fused.connect(&threeSteps);
        threeSteps.connect(&fusedLU);
        fusedLU.connect(&fusedOut);
        fused.fuseExtrapolation(&fusedLU);
        plain.connect(&plainLU);
        plainLU.connect(&plainOut);

        dbm_test::ZoneGen gen(41, 6);
        int dropped = 0, kept = 0;
        for (int round = 0; round < 400; ++round) {
            model.m.D->setUrgent(round % 7 == 3);
            const Location* p = gen.coin() ? model.m.A : model.m.B;
            const Location* q = gen.coin() ? model.m.C : model.m.D;
            dbm_test::Matrix zone = gen.closed(4);
            for (uint32_t k = 1; k < 4; ++k)
                if (gen.coin(40))
                    dbm::matrix_reset_clock(zone.data(), 4, k, 0);
            Successor items[2];
            for (Successor& item : items) {
                item.state = system.allocateState();
                item.state->setLocation(0, p);
                item.state->setLocation(1, q);
                item.state->zone = dbm::fed_t::fromMatrix(zone.data(), 4);
            }
            const size_t before = fusedOut.items.size();
            const bool fusedAnswer = fused.put(&items[0]);
            const bool plainAnswer = plain.put(&items[1]);
            ASSERT_EQ(fusedAnswer, plainAnswer) << "round " << round;
            ASSERT_EQ(fusedOut.items.size(), plainOut.items.size()) << "round " << round;
            if (fusedOut.items.size() == before) {
                ++dropped;
                continue;
            }
            ++kept;
            const dbm::fed_t& a = fusedOut.items.back().state->zone;
            const dbm::fed_t& b = plainOut.items.back().state->zone;
            ASSERT_EQ(a.size(), 1u);
            ASSERT_EQ(b.size(), 1u);
            const dbm::packed_bound_t* ma = a.head()->zone.matrix();
            const dbm::packed_bound_t* mb = b.head()->zone.matrix();
            ASSERT_EQ(dbm_test::Matrix(ma, ma + 16), dbm_test::Matrix(mb, mb + 16)) << "round " << round;
        }
        EXPECT_GT(dropped, 10);
        EXPECT_GT(kept, 100);
        // The first states evaluate the invariants, which fixes their lists;
        // from then on the one step is taken.
        EXPECT_LT(threeSteps.count, 10);
    }
}
