/*
 * Sends variables of several kinds through a MemoryRegionVisitor and checks which region their
 * cells land in. The variables dispatch through acceptVariableVisitor, and the visitor gathers the
 * cells in its sets, where neighbouring cells merge.
 */
#include "system/memory_region_visitor.h"

#include <gtest/gtest.h>

#include "system/variable.h"

TEST(MemoryRegionVisitor, SortsVariablesIntoMergedRegions)
{
    StateVariable i3(0, 0, 9, "a", 3), i5(0, 0, 9, "b", 5), i4(0, 0, 9, "c", 4);
    StateBitVariable bit("f", 2, false, 7);
    FPVariable d(0.0, "d", 1);
    ClockVariable x("x", 2, 0.0), again("x", 2, 0.0);
    ConstantVariable k(4, false);
    MemoryRegionVisitor regions;
    for (Variable* v : std::initializer_list<Variable*>{&i3, &i5, &i4, &bit, &d, &x, &again, &k})
        v->acceptVariableVisitor(regions);
    // 3, 5 and 4 make one interval, the bit's cell 7 another.
    EXPECT_EQ(2u, regions.integerVariables.size());
    for (int32_t cell : {3, 4, 5, 7})
        EXPECT_TRUE(regions.integerVariables.contains(cell)) << cell;
    EXPECT_FALSE(regions.integerVariables.contains(6));
    EXPECT_TRUE(regions.doubleVariables.contains(1));
    // x and again name the same clock index 2, so the set keeps one entry.
    EXPECT_EQ(1u, regions.clocks.size());
    EXPECT_TRUE(regions.clocks.contains(2));
    EXPECT_TRUE(regions.metaVariables.empty());
    EXPECT_TRUE(regions.processes.empty());
}
