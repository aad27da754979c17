// The contexts of concrete simulation built on ConcreteEvalContext: the
// write log of a transition and the delay window across clock resets.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "concrete/rate_reset_context.h"
#include "concrete/write_log_context.h"
#include "concrete_models.h"
#include "system/edge.h"
#include "system/process.h"

using concrete_test::CompiledModel;
using concrete_test::compileModel;

namespace {

// Intervals print with both ends included, so {[3, 5]} stands for the cells 3, 4 and 5.
std::string text(const IntervalSet& s)
{
    std::ostringstream os;
    os << s;
    return os.str();
}

// Eight integers, two doubles, clocks #t(0), #time, x, y, and the system
// meta variables m (integer) and f (double).
struct Cells {
    System system;
    std::shared_ptr<SystemMetaVariable> m;
    std::shared_ptr<SystemMetaFPVariable> f;

    Cells()
    {
        // The order of these calls fixes the clock indices; the tests below write 2 for x and 3
        // for y.
        system.addClock("#t(0)", 0, false, false);
        system.addClock("#time", 0, false, false);
        system.addClock("x", 0, false, false);
        system.addClock("y", 0, false, false);
        for (int k = 0; k < 8; ++k)
            system.addIntVariable("i" + std::to_string(k), -10, 10, 0, false);
        system.addDoubleVariable("d0", 0, false);
        system.addDoubleVariable("d1", 0, false);
        m = system.addSystemMetaVariable("m", false, 0, 9, 0, false);
        f = system.addSystemMetaDouble("f", false, 0, false);
    }
};

} // namespace

TEST(ConcreteDWLogCtx, RecordsChangedCellsAndEveryClockWrite)
{
    Cells c;
    ConcreteState s(c.system);
    ConcreteDWLogCtx log(s);
    EXPECT_EQ(log.getConcreteState(), &s);
    EXPECT_TRUE(log.writtenIntegers.empty() && log.writtenDoubles.empty() && log.writtenClocks.empty() &&
                log.writtenSystemMeta.empty());

    // Cell 5 leaves a gap after 3, and 4 then closes it, so the log must end as one interval. The
    // second log, with 7 before 6, covers growth at the lower end.
    for (size_t cell : {3, 5, 4})
        EXPECT_EQ(log.setInteger(cell, 1, nullptr), 1);
    EXPECT_EQ(text(log.writtenIntegers), "{[3, 5]}");
    ConcreteDWLogCtx next(s);
    for (size_t cell : {7, 6})
        next.setInteger(cell, 2, nullptr);
    EXPECT_EQ(text(next.writtenIntegers), "{[6, 7]}");
    EXPECT_EQ(s.integers[6], 2);

    // This relies on cell 6 still holding the 2 written through the previous log: the writes go
    // into the shared state, while each context starts with empty sets.
    ConcreteDWLogCtx same(s);
    EXPECT_EQ(same.setInteger(6, 2, nullptr), 2); // the current value: nothing
    EXPECT_EQ(same.setDouble(1, 0.0, nullptr), 0.0);
    EXPECT_EQ(same.setDouble(1, -0.0, nullptr), -0.0); // equal under ==
    EXPECT_TRUE(same.writtenIntegers.empty());
    EXPECT_TRUE(same.writtenDoubles.empty());
    same.setDouble(0, 0.25, nullptr);
    EXPECT_EQ(s.doubles[0], 0.25);
    EXPECT_EQ(text(same.writtenDoubles), "{[0, 0]}");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    ConcreteDWLogCtx nans(s);
    nans.setDouble(1, nan, nullptr);
    // Writing the same cell twice must not list it twice.
    nans.setDouble(1, nan, nullptr);
    EXPECT_EQ(text(nans.writtenDoubles), "{[1, 1]}");
    ConcreteDWLogCtx again(s);
    again.setDouble(1, nan, nullptr); // NaN is never the current value
    EXPECT_EQ(text(again.writtenDoubles), "{[1, 1]}");

    ConcreteDWLogCtx clocks(s);
    // Clock writes are recorded without comparing values, unlike those to integers and doubles.
    clocks.resetClock(2, 0); // x is 0 already: still recorded
    EXPECT_EQ(text(clocks.writtenClocks), "{[2, 2]}");
    ConcreteDWLogCtx copy(s);
    // This write goes straight to the state and not through the log, so the copy below records
    // just its target, clock 2, and not the source.
    s.setClockValue(3, 4.5, nullptr);
    copy.copyClock(2, 3); // x := y
    EXPECT_EQ(text(copy.writtenClocks), "{[2, 2]}");
    EXPECT_EQ(s.getClockValue(2), 4.5);
    ConcreteDWLogCtx set(s);
    set.setClockValue(3, 4.5, nullptr);
    EXPECT_EQ(text(set.writtenClocks), "{[3, 3]}");
}

TEST(ConcreteDWLogCtx, SystemMetaWritesOfBothKinds)
{
    Cells c;
    ConcreteState s(c.system);
    ConcreteDWLogCtx log(s);
    c.m->setValue(log, 4, nullptr);
    c.f->setDoubleValue(log, 0.5, nullptr);
    EXPECT_EQ(log.writtenSystemMeta, (IntervalSet{{c.m->getId(), c.m->getId()}, {c.f->getId(), c.f->getId()}}));
    // Reading is not writing: the ids 40 and 41 must not enter the set. Its size is 1 if m and f
    // have neighbouring ids, which merge into one interval, and 2 otherwise.
    log.onSystemMetaGet(40);
    log.onSystemMetaDoubleGet(41);
    EXPECT_EQ(log.writtenSystemMeta.size(), c.f->getId() == c.m->getId() + 1 ? 1u : 2u);
}

TEST(ConcreteDWLogCtx, ACompiledTransition)
{
    const CompiledModel m = compileModel("writes.xml");
    ASSERT_TRUE(m.system);
    auto s = makeInitialConcreteState(*m.system);
    ConcreteDWLogCtx log(*s);
    const Edge* edges[] = {m.process("W").getEdges().at(0).get(), nullptr};
    m.system->applyTransitionUpdates(log, edges);
    const auto a = static_cast<int32_t>(m.index("a[0]"));
    // Array elements occupy consecutive cells, so the expected interval covers a[3] to a[5],
    // counted from the cell of a[0].
    EXPECT_EQ(log.writtenIntegers, (IntervalSet{{a + 3, a + 5}}));
    EXPECT_TRUE(log.writtenDoubles.empty()); // d = d
    const auto x = static_cast<int32_t>(m.clock("x"));
    EXPECT_EQ(log.writtenClocks, (IntervalSet{{x, x}}));
    EXPECT_EQ(s->integers[m.index("a[5]")], 2);
}

TEST(RateResetContext, WrittenClocksStopForTheTargetInvariant)
{
    Cells c;
    ConcreteState s(c.system);
    s.setClockValue(2, 4, nullptr);
    s.setClockValue(3, 1, nullptr);
    std::vector<double> rates{0, 1, 1, 1};
    // Passing the same vector twice makes a clock write change the very rates that the delay
    // window is computed with. Here x is 4 and runs at rate 1, so x <= 5 leaves 5 - 4 = 1.
    RateResetContext context(s, rates, rates);
    EXPECT_TRUE(context.tightenDouble(2, 0, 5, false, nullptr)); // x <= 5 before the update: 1 more
    EXPECT_EQ(context.getMaxDelay(), 1.0);

    // Clears the window; the limit of 1 found before the update would otherwise remain in force.
    context.reset();
    context.setClockValue(2, 0, nullptr); // x = 0
    EXPECT_EQ(rates[2], 0.0);
    // A stopped clock at 0 satisfies x <= 5 for however long the delay is, so no limit arises. y
    // is at 1 and still runs, which gives 5 - 1 = 4.
    EXPECT_TRUE(context.tightenDouble(2, 0, 5, false, nullptr));
    EXPECT_TRUE(context.isUnbounded());
    EXPECT_TRUE(context.tightenDouble(3, 0, 5, false, nullptr)); // y still moves
    EXPECT_EQ(context.getMaxDelay(), 4.0);

    // Assigning into the vector puts the rates back for the context too, since it works on this
    // same vector.
    rates = {0, 1, 1, 1};
    context.resetClock(3, 0);
    EXPECT_EQ(rates[3], 0.0);
    EXPECT_EQ(s.getClockValue(3), 0.0);
    // Only the target of a copy stops; the source, clock 2, keeps its rate of 1.
    context.copyClock(1, 2);
    EXPECT_EQ(rates[1], 0.0);
    EXPECT_EQ(rates[2], 1.0);

    // Separate vectors: only the reset rates change.
    std::vector<double> fixed{0, 1, 1, 1}, reset{0, 1, 1, 1};
    RateResetContext apart(s, fixed, reset);
    apart.setClockValue(2, 0, nullptr);
    EXPECT_EQ(fixed[2], 1.0);
    EXPECT_EQ(reset[2], 0.0);
}
