/*
 * Checks what a ReadWriteVisitor reports about the variables, clocks and locations that
 * expressions and edges touch. A table visits expressions of different kinds and compares five
 * sets for each, and a second test covers the processes behind location tests and the guard and
 * update of an edge. Findings add up over successive visits, so the tests clear the visitor
 * wherever earlier ones must not count. Constraints name clocks by index, while the expected sets
 * are built from the variables themselves.
 */
#include "system/read_write_visitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/clock_bounds.h"
#include "system/clock_expressions.h"
#include "system/trivial_expressions.h"
#include "system_fixture.h"

using system_test::code;
using system_test::ids;
using system_test::TwoProcesses;

TEST(ReadWriteVisitor, SetsOfEachExpressionKind)
{
    TwoProcesses m;
    const System& s = *m.system;
    const auto& atA = s.findVariable("A");
    const auto& atD = s.findVariable("D");
    const auto& go = s.getVariable(2);  // the constant holding channel go's number
    auto num = [](int32_t v) { return std::make_shared<Constant>(v); };
    const int32_t xi = m.x->getClockIndex(), yi = m.y->getClockIndex();

    // A set given as none is checked as strictly as a filled one: a write that also turned up
    // among the reads would fail its case.
    struct Case {
        const char* name;
        std::shared_ptr<Expression> expression;
        IntervalSet variablesRead, clocksRead, variablesWritten, clocksWritten, locationsTested;
    };
    const IntervalSet none;
    // Interval pairs include both ends, so {{xi, yi}} spans x to y and the sup case expects both
    // clocks. Index 0 is the reference clock, so the constraint over 0 and y yields y alone. A
    // location test yields the location's id, not an entry among the variables read.
    const std::vector<Case> cases = {
        {"integer variable", m.g, ids({m.g}), none, none, none, none},
        {"clock variable", m.x, none, ids({m.x}), none, none, none},
        {"constant", go, none, none, none, none, none},
        {"location test", atD, none, none, none, none, {{m.D->getId(), m.D->getId()}}},
        {"operands of a product", std::make_shared<Product>(m.g, m.n), ids({m.g, m.n}), none, none, none, none},
        // One constraint reading clock x, the variable n and the location test at A.
        {"clock constraint",
         std::make_shared<ClockExpr>(ClockConstraint(num(xi), num(0), m.n, false, {{xi, xi}}, {{0, 0}}, {0, 1},
                                                     ids({m.x, m.n, atA}))),
         ids({m.n}), ids({m.x}), none, none, {{m.A->getId(), m.A->getId()}}},
        {"simple constraint over 0 and y", std::make_shared<SimpleConstraintExpr>(0, yi, 1), none, ids({m.y}), none,
         none, none},
        {"simple constraint x - y", std::make_shared<SimpleConstraintExpr>(xi, yi, 1), none, ids({m.x, m.y}), none,
         none, none},
        {"sup over two clocks", std::make_shared<ClockSupExpr>(m.x, IntervalSet{{xi, yi}}), none, ids({m.x, m.y}),
         none, none, none},
        {"bounds", std::make_shared<ClockBoundsExpr>(m.y, IntervalSet{{yi, yi}}), none, ids({m.y}), none, none, none},
        {"double constraint on constants",
         std::make_shared<DoubleClockExpr>(num(yi), num(0), num(3), false, false), none, ids({m.y}), none, none, none},
        {"double constraint on a variable clock",
         std::make_shared<DoubleClockExpr>(m.x, num(0), num(3), false, false), none, none, none, none, none},
        {"compiled update", code(ids({m.g, atD}), ids({m.n, m.y})), ids({m.g}), none, ids({m.n}), ids({m.y}),
         {{m.D->getId(), m.D->getId()}}},
    };
    ReadWriteVisitor visitor(s);
    // One visitor serves the whole table, so without clear() the g read by the first case would
    // still be there for the clock case, which expects no variables read.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        visitor.clear();
        c.expression->accept(visitor);
        EXPECT_EQ(visitor.getVariablesRead(), c.variablesRead);
        EXPECT_EQ(visitor.getClocksRead(), c.clocksRead);
        EXPECT_EQ(visitor.getVariablesWritten(), c.variablesWritten);
        EXPECT_EQ(visitor.getClocksWritten(), c.clocksWritten);
        EXPECT_EQ(visitor.getLocationsTested(), c.locationsTested);
        // These two queries take the expression themselves and must agree with the visit. The
        // compiled update writes clock y without reading it, so readsClock() has to be false
        // there.
        EXPECT_EQ(visitor.readsClock(*c.expression), !c.clocksRead.empty());
        EXPECT_EQ(visitor.clocksReadBy(*c.expression), c.clocksRead);
    }
}

TEST(ReadWriteVisitor, ProcessesTestedAndEdges)
{
    TwoProcesses m;
    ReadWriteVisitor visitor(*m.system);
    // A condition on P at B and Q at C, visited as two expressions in a row.
    m.system->findVariable("B")->accept(visitor);
    m.system->findVariable("C")->accept(visitor);
    // This reference points into the visitor, as the address check below confirms, so it is
    // compared before clear() is called.
    const IntervalSet& tested = visitor.getProcessesTested();
    EXPECT_EQ(tested, (IntervalSet{{0, 1}}));
    EXPECT_EQ(&visitor.getProcessesTested(), &tested);
    visitor.clear();
    m.system->findVariable("D")->accept(visitor);
    EXPECT_EQ(visitor.getProcessesTested(), (IntervalSet{{1, 1}}));

    // e5: clock guard y <= 5, update y := 0.
    visitor.collectEdge(*m.e5, false);
    // With false, only the guard's read of y may appear. Passing true adds the update, and y then
    // counts as written.
    EXPECT_EQ(visitor.getClocksRead(), ids({m.y}));
    EXPECT_TRUE(visitor.getClocksWritten().empty());
    visitor.collectEdge(*m.e5, true);
    EXPECT_EQ(visitor.getClocksWritten(), ids({m.y}));
    // e1: its guard reads g, its update writes n.
    visitor.collectEdge(*m.e1, true);
    EXPECT_EQ(visitor.getVariablesRead(), ids({m.g}));
    EXPECT_EQ(visitor.getVariablesWritten(), ids({m.n}));
}
