/*
 * Checks how a System numbers what is added to it and finds it again. Adding a variable gives it
 * an id in one common table, a slot or clock index of its own kind and a place in the lists and id
 * sets; the tests read these back through lookups, filters and the text dump. reset and
 * eraseVariablesFrom must take entries out of all of these together, after which the freed ids are
 * given out again. Further tests cover update chaining, the life cycle, the location limit and the
 * search for an edge, which runs on a constructed System.
 */
#include "system/system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "system/discrete_state.h"
#include "system/evaluation_context.h"
#include "system/process.h"
#include "system/system_clock_accessor.h"
#include "system_fixture.h"
#include "test_states.h"

using system_test::code;
using system_test::TwoProcesses;

namespace {

std::string dump(const System& s)
{
    std::ostringstream os;
    s.dumpVariables(os);
    return os.str();
}

// Gives back the message of a standard exception, or an empty text when nothing is thrown.
// Comparing with a non-empty message therefore also fails if the call succeeds.
std::string raisedText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(System, BitArraysShareIntegerSlots)
{
    System s;
    // The plain integer takes slot 0, so the bits start at slot 1 and bit k lies in slot 1 + k /
    // 32.
    s.addIntVariable("i", 0, 1, 0, false);
    std::vector<bool> bits(40, false);
    bits[0] = bits[33] = true;
    // The second argument is the lower bound of the array index and affects just the names:
    // element 0 is flag[2] and element 39 is flag[41].
    const auto flags = s.addBitVariable("flag", 2, bits);
    ASSERT_EQ(flags.size(), 40u);
    EXPECT_EQ(s.getIntCount(), 3u);  // i, then two slots for the 40 bits
    for (size_t k = 0; k < 40; ++k) {
        EXPECT_EQ(flags[k]->getIndex(), k < 32 ? 1u : 2u) << k;
        // The shift is done unsigned because bit 31 falls on the sign bit of the slot, and is
        // converted to int32_t afterwards.
        EXPECT_EQ(flags[k]->getMask(), int32_t(1u << (k % 32))) << k;
        EXPECT_EQ(flags[k]->getInitialValue(), bits[k] ? 1 : 0) << k;
        // Each bit has an id of its own although up to 32 of them share a slot, so ids and slots
        // cannot be derived from one another by a fixed offset.
        EXPECT_EQ(flags[k]->getId(), int32_t(k + 1));
    }
    EXPECT_EQ(flags[0]->getName(), "flag[2]");
    EXPECT_EQ(flags[39]->getName(), "flag[41]");
    EXPECT_EQ(s.getStateVariableIds(), (IntervalSet{{0, 40}}));
    EXPECT_EQ(s.getStateVariables().size(), 41u);
    EXPECT_EQ(s.getIntVariables().size(), 41u);

    // Meta bits are counted in their own slots, starting at 0 again. Of the 33 bits, 32 fill slot
    // 0 and the last one stands alone in slot 1 with mask 1.
    const auto metas = s.addMetaBitVariable("m", 0, std::vector<bool>(33, true));
    EXPECT_EQ(s.getMetaCount(), 2u);
    EXPECT_EQ(metas[32]->getIndex(), 1u);
    EXPECT_EQ(metas[32]->getMask(), 1);
}

TEST(System, ClockIndexesAndNames)
{
    // Three ordinary clocks, then two hybrid ones, compiled with base 0 and
    // again with base 5 as the model checker does.
    for (int64_t base : {0, 5}) {
        SCOPED_TRACE(base);
        System s;
        s.setHybridClockBase(base);
        auto t0 = s.addClock("#t(0)", 0, false, false);
        auto time = s.addClock("#time", 0, false, false);
        auto x = s.addClock("x", 0, false, false);
        auto h1 = s.addClock("h1", 0.5, false, true);
        auto h2 = s.addClock("h2", 0, true, true);
        auto d = s.addClock("d", 0, true, false);
        EXPECT_EQ(x->getClockIndex(), 2);
        // Hybrid clocks count downwards from the base: with base 5 they get 4 and 3, with base 0
        // they get -1 and -2. That h2 is dynamic makes no difference to this.
        EXPECT_EQ(h1->getClockIndex(), base - 1);
        EXPECT_EQ(h2->getClockIndex(), base - 2);
        EXPECT_TRUE(h1->isHybrid() && h2->isHybrid() && !x->isHybrid());
        // Five clocks were added before d, so it gets index 5 whichever base is set.
        EXPECT_EQ(d->getClockIndex(), 5);
        EXPECT_EQ(s.getClocks().size(), 3u);
        EXPECT_EQ(s.getHybridClocks().size(), 2u);
        EXPECT_EQ(s.getDynamicClocks().size(), 1u);
        // The look-up goes by position in the order of adding, not by clock index: h1 is at
        // position 3, while its index is 4 or -1 depending on the base.
        EXPECT_EQ(s.getClockVariable(3), h1.get());
        EXPECT_EQ(s.getClockVariable(5), d.get());
        EXPECT_EQ(s.getClockVariable(6), nullptr);
        EXPECT_EQ(s.getClockIds(), (IntervalSet{{0, 5}}));
        // Positions beyond the last clock are dropped, so the range 4 to 9 shrinks to 4 to 5.
        EXPECT_EQ(s.clockIdsAt(IntervalSet{{1, 2}, {4, 9}}), (IntervalSet{{1, 2}, {4, 5}}));

        DiscreteState state;
        SystemClockAccessor names(s, state);
        EXPECT_EQ(names.getClockName(2), "x");
        EXPECT_EQ(names.getClockName(1), "#time");
        if (base == 5) {
            EXPECT_EQ(names.getClockName(4), "h1");  // index 4 is at position 3
            EXPECT_EQ(names.getClockName(3), "h2");
            // Ids 2, 3 and 4 are x, h1 and h2. With base 5 their indexes are 2, 4 and 3, which
            // join into one range; with base 0 they are 2, -1 and -2, which stay two ranges.
            EXPECT_EQ(s.filterClockIds(IntervalSet{{2, 4}}), (IntervalSet{{2, 4}}));
        } else {
            // Negative indexes leave their entries 0.
            EXPECT_EQ(names.getClockName(3), "#t(0)");
            EXPECT_EQ(s.filterClockIds(IntervalSet{{2, 4}}), (IntervalSet{{-2, -1}, {2, 2}}));
        }
        EXPECT_EQ(names.getClockName(99), "");
    }
}

// filterClockIds gives the clock index of every clock among the ids, for
// ids and clocks in ranges of any shape (an oracle asks each id).
TEST(System, FilterClockIdsMatchesAnIdByIdLookUp)
{
    std::mt19937 random(70);
    for (int round = 0; round < 50; ++round) {
        System s;
        for (int k = 0; k < 40; ++k) {
            // About one entry in three is a clock, so the clock ids form short runs broken up by
            // integer variables. This lets a query range begin, end or lie wholly between such
            // runs.
            if (random() % 3 == 0)
                s.addClock("c" + std::to_string(k), 0, false, false);
            else
                s.addIntVariable("v" + std::to_string(k), 0, 9, 0, false);
        }
        const auto count = static_cast<int32_t>(s.getVariables().size());
        for (int query = 0; query < 20; ++query) {
            IntervalSet ids;
            for (int r = static_cast<int>(random() % 4); r > 0; --r) {
                // With 40 entries the lower end runs from -2 to 41 and the upper end to at most
                // 48, so ranges also reach past both ends of the table. The cast comes before the
                // subtraction, which would wrap around in unsigned arithmetic.
                const auto low = static_cast<int32_t>(random() % (count + 4)) - 2;
                ids.insert(low, low + static_cast<int32_t>(random() % 8));
            }
            IntervalSet expected;
            // The oracle clips each range to the ids that exist and asks the table one id at a
            // time. The cast gives null for integer variables, so just the clocks add their index.
            for (const IntervalSet::Interval& r : ids)
                for (int64_t id = std::max(r.low, 0); id <= std::min(r.high, count - 1); ++id)
                    if (const auto* clock = dynamic_cast<const ClockVariable*>(s.getVariable(int32_t(id)).get()))
                        expected.insert(clock->getClockIndex());
            EXPECT_EQ(s.filterClockIds(ids), expected) << "round " << round << " ids " << ids;
        }
    }
}

TEST(System, IdsTablesAndLookups)
{
    System s;
    auto c = s.addConstant(7, false);
    auto g = s.addIntVariable("g", -1, 9, 3, false);
    auto d = s.addDoubleVariable("d", 0.5, false);
    auto sm = s.addSystemMetaVariable("sm", false, 0, 4, 0, false);
    auto quiet = s.addSystemMetaDouble("quiet", true, 1.0, false);
    auto arr = s.addSystemMetaArray("a", false, 0, {true, false});
    // Reuses the name g for a dynamic variable, so that the search by name below has two
    // candidates to choose between.
    auto dynInt = s.addIntVariable("g", 0, 1, 0, true);
    auto dynDouble = s.addDoubleVariable("dd", 0, true);
    auto dynOnly = s.addIntVariable("onlyDynamic", 0, 1, 0, true);

    EXPECT_EQ(c->getName(), "7");
    EXPECT_EQ(c->getId(), 0);
    EXPECT_EQ(dynInt->getId(), 7);  // after the 7 static entries
    EXPECT_TRUE(dynInt->isDynamic() && !g->isDynamic());
    EXPECT_EQ(g->getIndex(), 0u);
    // There is one static integer slot, held by g, so dynamic integers start at 1. Doubles have
    // slots of their own, where dynDouble follows d in the same way.
    EXPECT_EQ(dynInt->getIndex(), 1u);  // intCount + dynamicIntCount
    EXPECT_EQ(dynOnly->getIndex(), 2u);
    EXPECT_EQ(dynDouble->getIndex(), 1u);
    // The set covers static and dynamic variables alike; the constant with id 0 is not in it.
    EXPECT_EQ(s.getStateVariableIds(), (IntervalSet{{1, 9}}));
    // quiet has an id in the set above, yet it is in neither this list nor the next one.
    EXPECT_EQ(s.getSystemMetaVariables(), (std::vector<Variable*>{sm.get(), arr[0].get(), arr[1].get()}));
    EXPECT_EQ(s.getStateVariables(), (std::vector<Variable*>{g.get(), d.get()}));
    EXPECT_EQ(s.getDynamicStateVariables(), (std::vector<Variable*>{dynInt.get(), dynDouble.get(), dynOnly.get()}));
    EXPECT_EQ(arr[1]->getName(), "a[1]");
    EXPECT_EQ(arr[0]->getMax(), 1);

    EXPECT_EQ(s.getVariable(1), g);
    EXPECT_EQ(s.getVariable(8), dynDouble);
    EXPECT_EQ(s.getVariable(10), nullptr);
    EXPECT_EQ(s.getVariable(-1), nullptr);
    EXPECT_EQ(s.findVariable("g"), g);                 // the static one
    EXPECT_EQ(s.findVariable("onlyDynamic"), nullptr);  // not searched
    EXPECT_EQ(s.findVariable("quiet"), quiet);

    // reset drops the dynamic part; the next dynamic id is again the static size.
    s.reset();
    EXPECT_TRUE(s.getDynamicVariables().empty());
    EXPECT_TRUE(s.getDynamicStateVariables().empty());
    EXPECT_EQ(s.getDynamicIntCount(), 0u);
    // Ids 7 to 9 went with the dynamic variables, while the static ids 1 to 6 stay as they were.
    EXPECT_EQ(s.getStateVariableIds(), (IntervalSet{{1, 6}}));
    EXPECT_EQ(g->getId(), 1);
    EXPECT_EQ(s.addConstant(1, true)->getId(), 7);
    // The dynamic integer count went back to 0, so this variable takes the slot that dynInt had
    // before.
    EXPECT_EQ(s.addIntVariable("again", 0, 1, 0, true)->getIndex(), 1u);
}

TEST(System, ResetAndEraseLeaveNoStalePointers)
{
    System s;
    auto x = s.addClock("x", 0, false, false);
    // The hybrid and system meta lists hold static and dynamic entries together as plain pointers.
    // Clearing just the table of dynamic variables would leave pointers in them to entries the
    // System no longer has.
    auto dh = s.addClock("dh", 0, true, true);          // dynamic hybrid clock
    auto dm = s.addSystemMetaVariable("dm", false, 0, 1, 0, true);
    s.reset();
    EXPECT_TRUE(s.getHybridClocks().empty());
    EXPECT_TRUE(s.getSystemMetaVariables().empty());
    EXPECT_EQ(s.getClockIds(), (IntervalSet{{0, 0}}));
    EXPECT_EQ(s.totalClockCount(), 1u);

    // Temporaries of a constant evaluation: the table, the lists and the
    // id sets lose them; earlier entries stay.
    const int32_t mark = int32_t(s.variableCount());
    auto tmp = s.addIntVariable("return", 0, 5, 0, false);
    auto tmpClock = s.addClock("c", 0, false, false);
    // Removes the ids from mark upwards. The mark is 1 here, as x is the only entry left, so the
    // integer at 1 and the clock at 2 go and x stays.
    s.eraseVariablesFrom(mark);
    EXPECT_EQ(s.variableCount(), size_t(mark));
    EXPECT_EQ(s.getIntVariables().size(), 0u);
    EXPECT_EQ(s.getStateVariables().size(), 0u);
    EXPECT_EQ(s.getClocks(), (std::vector<ClockVariable*>{x.get()}));
    EXPECT_TRUE(s.getStateVariableIds().empty());
    EXPECT_EQ(s.getClockIds(), (IntervalSet{{0, 0}}));
    auto next = s.addIntVariable("n", 0, 1, 0, false);
    // The id freed by the erase is given out again, so an id noted before an erase may later name
    // another variable.
    EXPECT_EQ(next->getId(), mark);
    EXPECT_EQ(s.getStateVariableIds(), (IntervalSet{{mark, mark}}));

    // Erasing dynamic entries only.
    s.addConstant(0, true);
    auto dyn = s.addIntVariable("dyn", 0, 1, 0, true);
    // The static table holds x and n, so the dynamic constant has id 2 and dyn has id 3. Erasing
    // from 3 takes away dyn alone and leaves the constant and both static entries.
    s.eraseVariablesFrom(dyn->getId());
    EXPECT_EQ(s.getDynamicVariables().size(), 1u);
    EXPECT_TRUE(s.getDynamicIntVariables().empty());
    EXPECT_EQ(s.getVariables().size(), size_t(mark + 1));
}

TEST(System, UpdatesDepthAndDistance)
{
    TwoProcesses m;  // for a state the updates can run on
    System& s = *m.system;
    auto a = s.addIntVariable("a", 0, 100, 0, false);
    auto b = s.addIntVariable("b", 0, 100, 0, false);
    s.setBeforeUpdate(std::make_shared<IncrementVariable>(a));
    // A second before update does not replace the first. The two are joined in a comma expression
    // that evaluates the earlier one first.
    s.setBeforeUpdate(std::make_shared<IncrementVariable>(b));
    const auto* comma = dynamic_cast<const CommaExpression*>(s.getBeforeUpdate().get());
    ASSERT_NE(comma, nullptr);
    // The cast is to a reference, so an expression of another type throws and fails the test at
    // this point instead of giving a null pointer.
    auto target = [](const std::shared_ptr<Expression>& e) {
        return dynamic_cast<const IncrementVariable&>(*e).getTarget();
    };
    EXPECT_EQ(target(comma->getFirst()), a);
    EXPECT_EQ(target(comma->getSecond()), b);

    EXPECT_EQ(s.getAfterUpdate(), nullptr);
    // Adding the depth or the distance variable again has no effect: it gives neither a second
    // variable nor a second increment in the after update.
    s.addDepthVariable();
    s.addDepthVariable();
    s.addDistanceVariable();
    s.addDistanceVariable();
    int depths = 0, dists = 0;
    for (const auto& v : s.getVariables()) {
        depths += v->getName() == "#depth";
        dists += v->getName() == "#dist";
    }
    EXPECT_EQ(depths, 1);
    EXPECT_EQ(dists, 1);
    const auto& depth = s.findVariable("#depth");
    EXPECT_EQ(depth->getMax(), INT_MAX);
    EXPECT_EQ(s.findVariable("#dist")->getMin(), INT_MIN);
    const auto* increment = dynamic_cast<const IncrementVariable*>(s.getAfterUpdate().get());
    ASSERT_NE(increment, nullptr);  // one increment, not a comma of two
    EXPECT_EQ(increment->getTarget(), depth);

    // This state is not built from the System, so its vectors are sized by hand. That must happen
    // after the last variable is added, or the updates would write past the end.
    DiscreteState state;
    state.integers.assign(s.getIntCount(), 0);
    state.metas.assign(s.getMetaCount(), 0);
    system_test::RecordingClocks clocks;
    EvaluationContext ctx(state, clocks);
    s.getBeforeUpdate()->evaluate(ctx);
    s.getAfterUpdate()->evaluate(ctx);
    EXPECT_EQ(state.integers[a->getIndex()], 1);
    EXPECT_EQ(state.integers[b->getIndex()], 1);
    // Depth is kept among the metas. One run of the after update gives 1, and a doubled increment
    // would give 2.
    EXPECT_EQ(state.metas[depth->getIndex()], 1);
}

TEST(System, DumpVariablesAndNames)
{
    TwoProcesses m;
    System& s = *m.system;
    s.addDoubleVariable("w", 0.25, false);
    s.addSystemMetaVariable("sm", false, 0, 3, 0, false);
    s.addMetaVariable("mv", 0, 9, 2);
    EXPECT_EQ(dump(s), "0:clock:0:#t(0)\n"
                       "1:clock:1:#time\n"
                       "2:const:1\n"
                       "3:const:2\n"
                       "4:const:3\n"
                       "5:var:0:10:0:0:g\n"
                       "6:const:0\n"
                       "7:clock:2:P.x\n"
                       "8:var:0:1:0:1:P.n\n"
                       "9:location::A\n"
                       "10:location:committed:B\n"
                       "11:const:1\n"
                       "12:clock:3:Q.y\n"
                       "13:location::C\n"
                       "14:location::D\n"
                       "15:fpvar:0.25:0:w\n"
                       "16:sys_meta:0:3:sm\n"
                       "17:meta:0:9:2:0:mv\n");
    // Locations take ids from the same table as variables. The gap between the two ranges is the
    // constant 11 and the clock 12 of Q, which were added between the locations of P and those of
    // Q.
    EXPECT_EQ(s.getLocationVariableIds(), (IntervalSet{{9, 10}, {13, 14}}));
    EXPECT_EQ(s.findProcess("Q"), m.Q.get());
    EXPECT_EQ(s.findProcess("R"), nullptr);
    EXPECT_EQ(s.getProcess(1), m.Q.get());
    EXPECT_EQ(s.getProcess(2), nullptr);

    // The pairs are given out of order, and the number in each one decides the place in the list,
    // so stop with 0 comes first.
    s.setActionNames({{"go", 1}, {"stop", 0}});
    EXPECT_EQ(s.getActionNames(), (std::vector<std::string>{"stop", "go"}));
    EXPECT_TRUE(s.hasHiddenClock());
    EXPECT_EQ(s.getHiddenClock(), 1);
    EXPECT_EQ(System::noExpression(), nullptr);
}

TEST(System, ConstructAndDestructRunTheirFunctions)
{
    // Life-cycle functions that count their runs.
    struct Counter : system_test::FixedCode {
        // Points to a count outside the System. The count has to outlive it, because the
        // destructor of the System may still run this function.
        int* runs;
        explicit Counter(int* r): FixedCode({}, {}), runs(r) {}
        int32_t evaluate(EvaluationContext&) override { return ++*runs; }
    };
    int constructs = 0, destructs = 0;
    {
        TwoProcesses m;
        m.system->onConstruct.push_back(std::make_shared<Counter>(&constructs));
        m.system->onDestruct.push_back(std::make_shared<Counter>(&destructs));
        m.system->destruct();  // not constructed: nothing runs
        EXPECT_EQ(destructs, 0);
        m.system->construct();
        EXPECT_TRUE(m.system->isConstructed());
        EXPECT_EQ(constructs, 1);
        m.system->destruct();
        // The second call finds the System no longer constructed and runs nothing, so the count
        // stays at 1.
        m.system->destruct();
        EXPECT_EQ(destructs, 1);
        // Constructs once more so that the end of the block has something to destruct, which
        // brings the count to 2.
        m.system->construct();
    }
    EXPECT_EQ(destructs, 2);  // the destructor destructs a constructed System
}

TEST(System, LocationReservationLimit)
{
    System s;
    // The limit is 2 to the power of 24 and is itself allowed. One location more is refused before
    // anything is reserved, as the 0 for the other System shows.
    s.reserveLocations(16777216);
    EXPECT_EQ(s.getLocations().reserved(), 16777216u);
    System t;
    EXPECT_EQ(raisedText([&] { t.reserveLocations(16777217); }),
              "Cannot handle systems with more than 16777216 locations");
    EXPECT_EQ(t.getLocations().reserved(), 0u);
}

TEST(System, FindEdge)
{
    TwoProcesses m;
    m.system->construct();
    // e3 of Q also comes through a branch point: parts (7, {1, 2}) and (3, {}).
    m.e3->addPart(7, {1, 2});

    struct Case {
        std::vector<ClientEdgePart> entries;
        Edge* found;  // null: "Invalid edge received"
    };
    // The first entry names the process to search, so an index outside 0 and 1 is an error,
    // including negative and extreme ones. An edge matches only if its parts and the given entries
    // agree in number, id and select values. e3 has two parts, so either one alone does not find
    // it.
    const std::vector<Case> cases = {
        {{{0, 1, {}}}, m.e1.get()},
        {{{1, 5, {}}}, m.e5.get()},
        {{{1, 3, {}}, {1, 7, {1, 2}}}, m.e3.get()},
        {{{1, 7, {1, 2}}, {1, 3, {}}}, m.e3.get()},  // any order
        {{{1, 7, {1, 2}}, {0, 3, {}}}, m.e3.get()},  // later process indexes are not compared
        {{{1, 3, {}}}, nullptr},                    // a part missing
        {{{1, 3, {}}, {1, 7, {1, 2}}, {1, 4, {}}}, nullptr},  // one too many
        {{{1, 3, {}}, {1, 7, {1}}}, nullptr},       // other select values
        {{{0, 3, {}}}, nullptr},                    // not an edge of P
        {{}, nullptr},
        {{{-1, 1, {}}}, nullptr},
        {{{INT_MIN, 1, {}}}, nullptr},
        {{{2, 1, {}}}, nullptr},
        {{{INT_MAX, 1, {}}}, nullptr},
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(k);
        const Case& c = cases[k];
        if (c.found != nullptr) {
            EXPECT_EQ(m.system->findEdge(c.entries).get(), c.found);
        } else {
            EXPECT_EQ(raisedText([&] { m.system->findEdge(c.entries); }), "Invalid edge received");
        }
    }
    EXPECT_THROW(m.system->findEdge({}), std::logic_error);

    // A dynamic process is found past the static ones.
    auto dynamic = std::make_shared<Process>("Dyn", 1);
    m.system->addProcess(dynamic, true);
    auto e = TwoProcesses::edge(m.A, m.A, 9);
    dynamic->setEdges({e});
    dynamic->prepare(*m.system, true);
    // The new process follows P and Q and gets index 2, the same index that was refused in the
    // cases above before it was added.
    EXPECT_EQ(m.system->findEdge({{2, 9, {}}}), e);
}
