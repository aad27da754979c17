/*
 * Checks how each class of variable reads, writes, prints and reports itself to visitors. A
 * fixture supplies a small discrete state, recording clocks and a recording context, and variables
 * are addressed into it by index or bit. Writes go through the context to the integers, metas,
 * doubles or clocks, and tests compare those stores afterwards. System meta variables are
 * different: they hold their own value and tell the context about reads and changes unless they
 * are silent.
 */
#include "system/variable.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "system/expression_visitor.h"
#include "test_states.h"

using system_test::bugText;

using system_test::RecordingClocks;
using system_test::RecordingContext;

namespace {

// A state of three integers, two metas and two doubles; process 0 is at the
// urgent location `here`, process 1 at `there`.
struct Fixture {
    // The state and clocks come before ctx because ctx is built from them, and members are
    // initialised in the order of their declaration.
    DiscreteState state;
    RecordingClocks clocks;
    Location here{0, 0, "here", {}, false, false, 0};
    Location there{1, 0, "there", {}, false, false, 1};
    Location committed{2, 1, "committed", {}, false, false, 1};
    RecordingContext ctx{state, clocks};

    Fixture()
    {
        here.setUrgent(true);
        committed.setCommitted(true);
        // In integers[1] bits 1 and 3 are set, and in metas[1] only bit 2 is. The bit variable
        // tests rely on this pattern.
        state.integers = {0, 0b1010, 5};
        state.metas = {3, 0b100};
        state.doubles = {2.75, -1.5};
        // Indexed by process. The pointers refer to members of this same Fixture, so a copied
        // Fixture would still point at the locations of the first one.
        state.locations = {&here, &there};
    }
};

// Builds a variable of class T and gives it an id, which becomes the leading number of its printed
// form.
template <class T, class... Args>
std::shared_ptr<Variable> make(int32_t id, Args&&... args)
{
    auto v = std::make_shared<T>(std::forward<Args>(args)...);
    v->setId(id);
    return v;
}

// Writes each call as op(i,value) with a space after it. The value is cut to an int, so 2.5 shows
// as 2, and j and strictness are left out.
std::string clockOps(const RecordingClocks& clocks)
{
    std::string s;
    for (const auto& c : clocks.calls) s += c.op + "(" + std::to_string(c.i) + "," + std::to_string(int(c.value)) + ") ";
    return s;
}

} // namespace

TEST(Variables, ReadsKindsAndPrintForms)
{
    Fixture f;
    // A fraction that differs from the clock's index 3, so that the two reads of a clock cannot be
    // confused.
    f.clocks.clockValue = 4.25;
    struct Case {
        std::shared_ptr<Variable> v;
        int32_t kind;
        int32_t value;
        double doubleValue;
        bool constant;
        const char* text;
    };
    // A clock's integer value is its index, 3, while its double value is the clock reading, 4.25.
    // Bits of 0b1010 read as 1 at position 1 and 0 at position 2. The doubles 2.75 and -1.5 read
    // as 2 and -1 when taken as integers. The two integer constants differ in their last argument,
    // which alone decides whether isConstant holds. A location variable gives 1 only if its
    // process is at that location: process 0 is at `here`, so `committed` gives 0.
    const std::vector<Case> cases = {
        {make<ConstantVariable>(1, -4, false), constantKind, -4, -4.0, true, "1:const:-4"},
        {make<ConstantVariable>(2, 9, true), constantKind, 9, 9.0, false, "2:const:9"},
        {make<ConstantFPVariable>(3, 0.5), constantFPKind, 0, 0.5, true, "3:const:0.5"},
        {make<ClockVariable>(4, "x", 3, 0.0), clockKind, 3, 4.25, true, "4:clock:3:x"},
        {make<StateVariable>(5, 1, -2, 7, "a", 2), stateKind, 5, 5.0, false, "5:var:-2:7:1:2:a"},
        {make<StateMetaVariable>(6, 0, 0, 9, "m", 0), stateKind, 3, 3.0, false, "6:meta:0:9:0:0:m"},
        {make<StateBitVariable>(7, "b[1]", 1, true, 1), stateBitKind, 1, 1.0, false, "7:var:0:1:1:1:b[1]"},
        {make<StateBitVariable>(8, "b[2]", 2, false, 1), stateBitKind, 0, 0.0, false, "8:var:0:1:0:1:b[2]"},
        {make<StateMetaBitVariable>(9, "mb[2]", 2, false, 1), stateMetaBitKind, 1, 1.0, false, "9:meta:0:1:0:1:mb[2]"},
        {make<FPVariable>(10, 0.25, "d", 0), fpKind, 2, 2.75, false, "10:fpvar:0.25:0:d"},
        {make<FPVariable>(11, 1.0, "e", 1), fpKind, -1, -1.5, false, "11:fpvar:1:1:e"},
        {make<LocationVariable>(12, "P.here", 0, &f.here), locationKind, 1, 1.0, false, "12:location:urgent:P.here"},
        {make<LocationVariable>(13, "P.c", 0, &f.committed), locationKind, 0, 0.0, false, "13:location:committed:P.c"},
        {make<LocationVariable>(14, "Q.there", 1, &f.there), locationKind, 1, 1.0, false, "14:location::Q.there"},
        {make<SystemMetaVariable>(15, 2, 1, 8, "s", true), systemMetaKind, 1, 1.0, false, "15:sys_meta:1:8:s"},
        {make<SystemMetaFPVariable>(16, 1.5, "sd", true), systemMetaFPKind, 1, 1.5, false, "16:sys_meta_fpvar:1.5:sd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.v->getKind(), c.kind);
        EXPECT_EQ(c.v->getValue(f.ctx, nullptr), c.value);
        // Evaluating a variable must give the same integer as reading it.
        EXPECT_EQ(c.v->evaluate(f.ctx), c.value);
        EXPECT_EQ(c.v->getDoubleValue(f.ctx, nullptr), c.doubleValue);
        EXPECT_EQ(c.v->isConstant(), c.constant);
        EXPECT_EQ(c.v->toString(), c.text);
        EXPECT_TRUE(c.v->isTrivial());
        EXPECT_FALSE(c.v->hasClocks());
    }
    EXPECT_TRUE(f.ctx.notes.empty());  // all system meta variables above are silent
}

// Each row performs one integer write and then compares every store, so a refused write that
// changed something, or an accepted one that touched a neighbour, shows up.
TEST(Variables, WritesAreRangeCheckedBeforeAnythingChanges)
{
    struct Case {
        const char* label;
        std::function<std::shared_ptr<Variable>(Fixture&)> v;
        int32_t value;
        bool ok;
        std::vector<int32_t> integers;
        std::vector<int32_t> metas;
        std::vector<double> doubles;
        std::string clocks;
    };
    // The fixture's starting values, which rows use for the stores that must stay unchanged.
    const std::vector<int32_t> ints = {0, 0b1010, 5}, metas = {3, 0b100};
    const std::vector<double> doubles = {2.75, -1.5};
    auto state = [](Fixture&) { return std::make_shared<StateVariable>(1, -2, 7, "a", 2); };
    auto meta = [](Fixture&) { return std::make_shared<StateMetaVariable>(0, 0, 9, "m", 0); };
    auto clock = [](Fixture&) { return std::make_shared<ClockVariable>("x", 3, 0.0); };
    // The hybrid flag lifts the ban on negative values: -1 is refused by the normal clock but
    // reaches resetClock here.
    auto hybrid = [](Fixture&) {
        auto c = std::make_shared<ClockVariable>("h", 4, 0.0);
        c->setHybrid(true);
        return c;
    };
    // For the variable with range -2 to 7 both limits are accepted and one step beyond is refused.
    // A nonzero value of either sign sets a bit: 5 into bit 2 turns 0b1010 into 0b1110, and -1
    // into bit 0 turns 0b100 into 0b101. Clearing bit 3 leaves 0b0010. Bit 31 is the sign bit, so
    // setting it in 0 gives INT_MIN.
    const std::vector<Case> cases = {
        {"min - 1", state, -3, false, ints, metas, doubles, ""},
        {"max + 1", state, 8, false, ints, metas, doubles, ""},
        {"min", state, -2, true, {0, 0b1010, -2}, metas, doubles, ""},
        {"max", state, 7, true, {0, 0b1010, 7}, metas, doubles, ""},
        {"meta max + 1", meta, 10, false, ints, metas, doubles, ""},
        {"meta in range", meta, 9, true, ints, {9, 0b100}, doubles, ""},
        {"bit set by 5", [](Fixture&) { return std::make_shared<StateBitVariable>("b", 2, false, 1); }, 5, true,
         {0, 0b1110, 5}, metas, doubles, ""},
        {"bit cleared by 0", [](Fixture&) { return std::make_shared<StateBitVariable>("b", 3, false, 1); }, 0, true,
         {0, 0b0010, 5}, metas, doubles, ""},
        {"bit 31", [](Fixture&) { return std::make_shared<StateBitVariable>("b", 31, false, 0); }, 1, true,
         {INT_MIN, 0b1010, 5}, metas, doubles, ""},
        {"meta bit cleared", [](Fixture&) { return std::make_shared<StateMetaBitVariable>("mb", 2, false, 1); }, 0,
         true, ints, {3, 0}, doubles, ""},
        {"meta bit set by -1", [](Fixture&) { return std::make_shared<StateMetaBitVariable>("mb", 0, false, 1); }, -1,
         true, ints, {3, 0b101}, doubles, ""},
        {"double from int", [](Fixture&) { return std::make_shared<FPVariable>(0.0, "d", 1); }, 4, true, ints, metas,
         {2.75, 4.0}, ""},
        {"clock reset", clock, 6, true, ints, metas, doubles, "resetClock(3,6) "},
        {"negative on a normal clock", clock, -1, false, ints, metas, doubles, ""},
        {"negative on a hybrid clock", hybrid, -1, true, ints, metas, doubles, "resetClock(4,-1) "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Writes change the state, so each row starts from a new fixture.
        Fixture f;
        auto v = c.v(f);
        EXPECT_EQ(v->setValue(f.ctx, c.value, nullptr), c.ok);
        EXPECT_EQ(f.state.integers, c.integers);
        EXPECT_EQ(f.state.metas, c.metas);
        EXPECT_EQ(f.state.doubles, c.doubles);
        EXPECT_EQ(clockOps(f.clocks), c.clocks);
    }
}

TEST(Variables, DoublesTruncateTowardZeroAndNeverConvertOutOfRange)
{
    Fixture f;
    auto d = std::make_shared<FPVariable>(0.0, "d", 0);
    // Its range covers all of int32_t, so the range check accepts each converted value, INT_MIN
    // included, and the loop tests the conversion alone.
    auto a = std::make_shared<StateVariable>(0, INT_MIN, INT_MAX, "a", 0);
    struct Case {
        double value;
        int32_t asInteger;
    };
    // The fraction is dropped before the fit is judged: 2147483647.9 becomes INT_MAX and
    // -2147483648.9 becomes INT_MIN, both valid. From 2147483648.0 upward, and for NaN and
    // infinity, no int32_t fits and INT_MIN stands in. Converting such values with a plain cast
    // would be undefined behaviour in C++.
    const std::vector<Case> cases = {
        {2.75, 2}, {-2.75, -2}, {2147483647.9, INT_MAX}, {-2147483648.9, INT_MIN},
        {2147483648.0, INT_MIN}, {-1e300, INT_MIN}, {std::nan(""), INT_MIN}, {INFINITY, INT_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // A double variable keeps the full number and converts on reading, while the integer
        // variable below converts on writing. Both must agree.
        d->setDoubleValue(f.ctx, c.value, nullptr);
        EXPECT_EQ(d->getValue(f.ctx, nullptr), c.asInteger);
        // An integer variable given a double stores its truncation.
        EXPECT_TRUE(a->setDoubleValue(f.ctx, c.value, nullptr));
        EXPECT_EQ(f.state.integers[0], c.asInteger);
    }
    // The double write reports a refused integer write.
    auto small = std::make_shared<StateVariable>(0, 0, 3, "s", 2);
    // 3.5e9 does not fit and becomes INT_MIN, which is below the minimum 0, so the write is
    // refused. 3.9 is cut to 3 first and then meets the maximum 3 exactly.
    EXPECT_FALSE(small->setDoubleValue(f.ctx, 3.5e9, nullptr));
    EXPECT_TRUE(small->setDoubleValue(f.ctx, 3.9, nullptr));
    EXPECT_EQ(f.state.integers[2], 3);
}

TEST(Variables, ClockDoublesAndLocationsGoThroughTheContext)
{
    Fixture f;
    auto x = std::make_shared<ClockVariable>("x", 3, 1.5);
    const SourcePosition pos(7, 8);
    // A double write goes to setClockValue, whereas the integer write tested above goes to
    // resetClock.
    EXPECT_TRUE(x->setDoubleValue(f.ctx, 2.5, &pos));
    // The recorder logs the write but does not store it, so the value for the next read has to be
    // set by hand.
    f.clocks.clockValue = 2.5;
    EXPECT_EQ(x->getDoubleValue(f.ctx, &pos), 2.5);
    // The 2 is 2.5 cut by clockOps, and the 0 is the default of a read, which carries no value.
    EXPECT_EQ(clockOps(f.clocks), "setClockValue(3,2) getClockValue(3,0) ");
    // The initial value comes from the constructor and is not altered by the write of 2.5.
    EXPECT_EQ(x->getFPInitial(), 1.5);

    auto at = std::make_shared<LocationVariable>("Q.there", 1, &f.there);
    EXPECT_EQ(at->getValue(f.ctx, nullptr), 1);
    // Moving process 1 changes the answer although the variable itself is untouched, as it looks
    // up the process's current location on each read.
    f.state.locations[1] = &f.here;
    EXPECT_EQ(at->getValue(f.ctx, nullptr), 0);
    f.state.locations[1] = nullptr;  // an inactive process is nowhere
    EXPECT_EQ(at->getValue(f.ctx, nullptr), 0);
}

TEST(Variables, SystemMetaValuesNotifyOncePerChange)
{
    Fixture f;
    auto m = std::make_shared<SystemMetaVariable>(2, 1, 8, "m", false);
    // The id is what the notifications carry, so it ties each note to its variable.
    m->setId(4);
    EXPECT_EQ(m->getValue(f.ctx, nullptr), 1);  // starts at min, not at the initial value
    EXPECT_EQ(m->getInitialValue(), 2);
    EXPECT_TRUE(m->setValue(f.ctx, 5, nullptr));
    // Writing the value already held succeeds but sends no second note.
    EXPECT_TRUE(m->setValue(f.ctx, 5, nullptr));
    // 9 and 0 lie just outside the range 1 to 8. Both writes are refused, send no note and leave 5
    // in place.
    EXPECT_FALSE(m->setValue(f.ctx, 9, nullptr));
    EXPECT_FALSE(m->setValue(f.ctx, 0, nullptr));
    EXPECT_EQ(m->getValue(f.ctx, nullptr), 5);
    EXPECT_EQ(f.ctx.notes, (std::vector<std::string>{"get 4", "set 4=5", "get 4"}));

    // The last argument makes the variable silent: it still stores and returns values, but adds
    // nothing to the notes.
    auto silent = std::make_shared<SystemMetaVariable>(0, 0, 8, "q", true);
    EXPECT_TRUE(silent->setValue(f.ctx, 6, nullptr));
    EXPECT_EQ(silent->getValue(f.ctx, nullptr), 6);

    // NaN compares unequal to everything, so the first write counts as a change. The repeated 1.5
    // does not.
    auto d = std::make_shared<SystemMetaFPVariable>(std::nan(""), "d", false);
    d->setId(5);
    EXPECT_TRUE(d->setDoubleValue(f.ctx, 1.5, nullptr));  // NaN before: a change
    EXPECT_TRUE(d->setDoubleValue(f.ctx, 1.5, nullptr));
    // An integer write to a double variable is announced as a double set, hence "dset 5=2.000000".
    EXPECT_TRUE(d->setValue(f.ctx, 2, nullptr));
    // The kind of read decides the note: an integer read gives "get 5" and a double read gives
    // "dget 5".
    EXPECT_EQ(d->getValue(f.ctx, nullptr), 2);
    EXPECT_EQ(d->getDoubleValue(f.ctx, nullptr), 2.0);
    auto quiet = std::make_shared<SystemMetaFPVariable>(0.0, "e", true);
    quiet->setDoubleValue(f.ctx, 3.0, nullptr);
    EXPECT_EQ(quiet->getDoubleValue(f.ctx, nullptr), 3.0);
    // The notes add up over the whole test, so the list begins with the three from the integer
    // variable.
    EXPECT_EQ(f.ctx.notes, (std::vector<std::string>{"get 4", "set 4=5", "get 4", "dset 5=1.500000",
                                                     "dset 5=2.000000", "get 5", "dget 5"}));
    EXPECT_EQ(f.state.integers, (std::vector<int32_t>{0, 0b1010, 5}));  // no state touched
}

TEST(Variables, OverridesIncrementsAndInternalErrors)
{
    Fixture f;
    auto c = std::make_shared<ConstantVariable>(3, false);
    // Overriding replaces a constant's value and moves both of its limits along, so the range
    // stays the single value 7.
    EXPECT_TRUE(c->overrideValue(f.ctx, 7));
    EXPECT_EQ(c->getValue(f.ctx, nullptr), 7);
    EXPECT_EQ(c->getMin(), 7);
    EXPECT_EQ(c->getMax(), 7);
    auto cd = std::make_shared<ConstantFPVariable>(0.5);
    EXPECT_TRUE(cd->overrideDouble(f.ctx, 2.5));
    EXPECT_EQ(cd->getDoubleValue(f.ctx, nullptr), 2.5);
    auto s = std::make_shared<StateVariable>(0, 0, 9, "s", 0);
    EXPECT_TRUE(s->overrideValue(f.ctx, 4));
    // A state variable keeps its range under an override: 10 exceeds 9, so it is refused and the
    // earlier 4 remains.
    EXPECT_FALSE(s->overrideValue(f.ctx, 10));
    EXPECT_EQ(f.state.integers[0], 4);

    auto depth = std::make_shared<StateMetaVariable>(0, 0, INT_MAX, "#depth", 0);
    // Each evaluation adds one to the target and returns 0, not the new count. Two evaluations
    // take metas[0] from 3 to 5.
    IncrementVariable step(depth);
    EXPECT_EQ(step.evaluate(f.ctx), 0);
    EXPECT_EQ(step.evaluate(f.ctx), 0);
    EXPECT_EQ(f.state.metas[0], 5);
    // Prints as its target does. The leading 0 is the id, which was not set here.
    EXPECT_EQ(step.toString(), "0:meta:0:2147483647:0:0:#depth");
    EXPECT_FALSE(step.isConstant());
    f.state.metas[0] = INT_MAX;  // the sum does not fit: refused, not wrapped
    EXPECT_FALSE(depth->addValue(f.ctx, 1));
    EXPECT_EQ(f.state.metas[0], INT_MAX);

    // The same text covers the integer, double, override and add paths, so a constant or location
    // variable reports each forbidden write alike.
    const std::string noSet = "Variable::setValue() should never be called.";
    const std::string noInitial = "Variable::getFPInitial() should never be called.";
    auto at = std::make_shared<LocationVariable>("P.here", 0, &f.here);
    EXPECT_EQ(bugText([&] { c->setValue(f.ctx, 1, nullptr); }), noSet);
    EXPECT_EQ(bugText([&] { c->setDoubleValue(f.ctx, 1.0, nullptr); }), noSet);
    EXPECT_EQ(bugText([&] { cd->setValue(f.ctx, 1, nullptr); }), noSet);
    EXPECT_EQ(bugText([&] { cd->overrideValue(f.ctx, 1); }), noSet);
    EXPECT_EQ(bugText([&] { at->setValue(f.ctx, 1, nullptr); }), noSet);
    EXPECT_EQ(bugText([&] { at->addValue(f.ctx, 1); }), noSet);
    // Only variables with a floating-point initial value answer this call. Integer state variables
    // and integer constants raise a Bug.
    EXPECT_EQ(bugText([&] { s->getFPInitial(); }), noInitial);
    EXPECT_EQ(bugText([&] { c->getFPInitial(); }), noInitial);
    EXPECT_EQ(std::make_shared<FPVariable>(0.75, "d", 0)->getFPInitial(), 0.75);
}

TEST(Variables, VisitorsSeeEachClassThroughTheGenericVisit)
{
    Location l{0, 0, "L", {}, false, false, 0};
    // The clock variable has to stay last, because the increment below takes its target from the
    // end of the list.
    const std::vector<std::shared_ptr<Variable>> all = {
        std::make_shared<ConstantVariable>(1, false),      std::make_shared<ConstantFPVariable>(1.0),
        std::make_shared<StateVariable>(0, 0, 1, "s", 0),  std::make_shared<StateBitVariable>("b", 0, false, 0),
        std::make_shared<FPVariable>(0.0, "d", 0),         std::make_shared<StateMetaVariable>(0, 0, 1, "m", 0),
        std::make_shared<StateMetaBitVariable>("mb", 0, false, 0),
        std::make_shared<SystemMetaFPVariable>(0.0, "sd", false),
        std::make_shared<SystemMetaVariable>(0, 0, 1, "sm", false),
        std::make_shared<LocationVariable>("L", 0, &l),    std::make_shared<ClockVariable>("x", 1, 0.0),
    };
    struct Generic : ExpressionVisitorDefault {
        std::vector<Variable*> seen;
        void visitVariable(Variable* v) override { seen.push_back(v); }
    } generic;
    for (const auto& v : all) v->accept(generic);
    ASSERT_EQ(generic.seen.size(), all.size());
    // Comparing addresses shows that the visitor receives the variables themselves, in order, and
    // not copies.
    for (size_t k = 0; k < all.size(); ++k) EXPECT_EQ(generic.seen[k], all[k].get());

    // A per-class visit takes precedence; the increment shows its target.
    struct Clocks : ExpressionVisitorDefault {
        // Separates variables that arrive at the clock visit from those that fall back to the
        // generic one.
        int clocks = 0, others = 0;
        void visitVariable(Variable*) override { ++others; }
        void visitClockVariable(ClockVariable*) override { ++clocks; }
    } perClass;
    for (const auto& v : all) v->accept(perClass);
    IncrementVariable(all.back()).accept(perClass);
    // One visit comes from the clock variable in the list and one from the increment, which passes
    // on its clock target. The other ten of the eleven variables reach the generic visit.
    EXPECT_EQ(perClass.clocks, 2);
    EXPECT_EQ(perClass.others, 10);
}
