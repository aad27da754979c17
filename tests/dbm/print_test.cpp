// Golden texts of the bound, matrix and federation printers.
#include "dbm/print.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <sstream>

#include "dbm/fed.h"
#include "dbm/fed_oracle.h"

using namespace dbm;
using namespace dbm_test;

namespace {
// Runs a printer on a string stream and returns what it wrote, so that an expectation can compare
// the complete text.
template <typename F>
std::string text(F f)
{
    std::ostringstream os;
    f(os);
    return os.str();
}
} // namespace

TEST(Print, Bounds)
{
    // A packed bound is twice its value, plus one when it is non-strict: 6 is <3, 1 is <=0 and -4
    // is <-2. INT_MIN lies below the packed minus infinity and is no bound.
    const std::vector<std::pair<packed_bound_t, std::string>> cases = {
        {bound_infinity, "<INF"}, {1, "<=0"},           {6, "<3"}, {-4, "<-2"}, {-0x7ffffffe, "<-INF"},
        {INT_MIN, "<illegal"},    {bound_le(7), "<=7"},
    };
    for (const auto& [b, want] : cases)
        EXPECT_EQ(text([&](std::ostream& os) { printBound(os, b); }), want) << b;
    // 1073741823 stands for infinity; one step further in either direction is illegal.
    const std::vector<std::pair<int32_t, std::string>> values = {
        {1073741823, "INF"}, {-1073741823, "-INF"}, {7, "7"}, {1073741824, "illegal"}, {-1073741824, "illegal"}};
    for (const auto& [v, want] : values)
        EXPECT_EQ(text([&](std::ostream& os) { printBoundValue(os, v); }), want);
}

TEST(Print, ArraysAndConstraints)
{
    const clock_constraint_t c{1, 0, bound_le(5)};
    EXPECT_EQ(text([&](std::ostream& os) { printConstraintArray(os, &c, 1); }), "(1)-(0)<=5");
    const clock_constraint_t two[] = {{1, 0, bound_le(5)}, {0, 2, bound_lt(-1)}};
    EXPECT_EQ(text([&](std::ostream& os) { printConstraintArray(os, two, 2); }), "(1)-(0)<=5 (0)-(2)<-1");
    EXPECT_EQ(text([&](std::ostream& os) { printConstraintArray(os, two, 0); }), "");
    EXPECT_EQ(text([&](std::ostream& os) { printClockConstraint(os, c); }), "x1-x0<=5");
    // With a count of 0 there is no element to read, so a null pointer is accepted.
    EXPECT_EQ(text([&](std::ostream& os) { printBoundArray(os, nullptr, 0); }), "[]");
    const packed_bound_t bs[] = {1, bound_infinity};
    EXPECT_EQ(text([&](std::ostream& os) { printBoundArray(os, bs, 2); }), "[<=0 <INF]");
    const int32_t vs[] = {3, 1073741823};
    EXPECT_EQ(text([&](std::ostream& os) { printValueArray(os, vs, 2); }), "[3 INF]");
}

TEST(Print, Federations)
{
    fed_t empty(3);
    EXPECT_EQ(text([&](std::ostream& os) { printFederation(os, empty); }), "0 DBM 3x3{}");
    fed_t one(1);
    one.setToZeroPoint();
    EXPECT_EQ(text([&](std::ostream& os) { printFederation(os, one); }), "1 DBM 1x1 {\n<=0\n}");
    // The second zone is x > 2 without an upper bound, which the -1 asks for; its cells print as
    // <-2 and <INF.
    const fed_t two = fed_of(2, {interval(0, 1), interval(2, -1, true)});
    EXPECT_EQ(text([&](std::ostream& os) { printFederation(os, two); }),
              "2 DBMs 2x2 {\n<=0\t<=0\t\\\n<=1\t<=0\t\\\n,\n<=0\t<-2\t\\\n<INF\t<=0\t\\\n}");

    // Format and row prefix are global state. They are set back at the end of the test, because
    // other printer tests in the same process expect the defaults.
    setMatrixFormat(1);
    setRowPrefix("# ");
    EXPECT_EQ(text([&](std::ostream& os) { printFederation(os, empty); }), "Fed(3) {}");
    // The single cell of a 1x1 matrix is printed without the row prefix, although one is set.
    EXPECT_EQ(text([&](std::ostream& os) { printFederation(os, one); }), "Fed(1) { matrix\\\n<=0 }");
    EXPECT_EQ(
        text([&](std::ostream& os) { printFederation(os, two); }),
        "Fed(2) {[\n#  matrix\\\n# <=0\t<=0\t\\\n# <=1\t<=0\t\\\n# ,matrix\\\n# <=0\t<-2\t\\\n# <INF\t<=0\t\\\n# ]}");
    setMatrixFormat(0);
    // A null prefix is stored as the empty string, not as a null pointer.
    setRowPrefix(nullptr);
    EXPECT_STREQ(print_row_prefix, "");
}

TEST(Print, MatrixDiffs)
{
    const packed_bound_t a[] = {1, 1, bound_le(3), 1};
    const packed_bound_t b[] = {1, bound_le(-1), bound_le(3), 1};
    // Both matrices are printed in full, and a star marks the differing cell in each: here (0, 1),
    // with <=0 against <=-1.
    EXPECT_EQ(text([&](std::ostream& os) { printMatrixDiff(os, a, b, 2); }),
              "DBM diff 2x2:\n<=0\t<=0*\n<=3\t<=0\n\n<=0\t<=-1*\n<=3\t<=0\n");
    // x1 >= 4 and x1 <= 3 contradict.
    const packed_bound_t bad[] = {1, bound_le(-4), bound_le(3), 1};
    const std::string t = text([&](std::ostream& os) { printMatrixClosureDiff(os, bad, 2); });
    // rfind from position 0 tests for a prefix, so only the warning and the heading are pinned
    // down, not the cells that follow.
    EXPECT_EQ(t.rfind("Warning: empty DBM! DBM diff 2x2:\n", 0), 0u) << t;
    EXPECT_EQ(text([&](std::ostream& os) { printMatrixDiff(os, a, b, 0); }), "DBM diff 0x0:\n\n");
}

TEST(Print, FileFormsWriteThroughTheFile)
{
    char buf[256] = {};
    FILE* f = fmemopen(buf, sizeof buf, "w");
    ASSERT_NE(f, nullptr);
    printBoundToFile(f, 6);
    const packed_bound_t m[] = {1, 1, 1, 1};
    printMatrixToFile(f, m, 2);
    printMatrixToFile(f, nullptr, 2);
    // Closing flushes the stream into buf, so the text can be compared only after this line. The
    // null matrix adds nothing to it.
    std::fclose(f);
    EXPECT_STREQ(buf, "<3<=0\t<=0\t\\\n<=0\t<=0\t\\\n");
}
