// Node and edge counts, marks and the dump of the store.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "strategy/cdd/cdd_fixture.h"

namespace {

// Checks the walks over a diagram, which count its nodes and edges or mark them, and the dump of
// the whole store as text. The walks use a mark bit inside the nodes themselves, so the tests also
// look at that bit before and after each kind of walk.
class CddTraversal : public cdd_test::CddTest {};

raw_t le(int v) { return dbm::bound_le(v); }

TEST_F(CddTraversal, CountsAndMarks)
{
    start(3);
    EXPECT_EQ(cdd_nodecount(cdd_true()), 0);
    EXPECT_EQ(cdd_nodecount(cdd_false()), 0);
    const cdd one = cdd_interval(0, le(1), le(4));
    EXPECT_EQ(cdd_nodecount(one.handle()), 1);
    EXPECT_EQ(cdd_edgecount(one.handle()), 3);
    // Shared below two intervals of the level above: counted once.
    const cdd shared = cdd_interval(1, le(0), le(2));
    // Both outer intervals lead to the same node, which still adds its three edges only once: 3 +
    // 3 = 6.
    const cdd_elem e[3] = {{shared.handle(), le(1), 0}, {cdd_false(), le(3), 0}, {shared.handle(), cdd_infinity, 0}};
    const cdd top = cdd_make_node(0, e, 3);
    EXPECT_EQ(cdd_nodecount(top.handle()), 2);
    EXPECT_EQ(cdd_edgecount(top.handle()), 6);
    // Bit 30 of the word is the mark. Counting must leave it clear, while cdd_mark leaves it set
    // until cdd_unmark_all.
    EXPECT_EQ(cdd_node_of(top.handle())->word & (1u << 30), 0u);
    EXPECT_EQ(cdd_node_of(shared.handle())->word & (1u << 30), 0u);
    cdd_mark(top.handle());
    EXPECT_NE(cdd_node_of(shared.handle())->word & (1u << 30), 0u);
    cdd_unmark_all(top.handle());
    EXPECT_EQ(cdd_node_of(shared.handle())->word & (1u << 30), 0u);

    testing::internal::CaptureStderr();
    EXPECT_EQ(cdd_nodecount(0), -18);
    EXPECT_EQ(cdd_edgecount(0), -18);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "CDD Error: -18\nCDD Error: -18\n");
}

TEST_F(CddTraversal, DumpGoesToTheGivenStream)
{
    start(2);
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    cdd_dump_nodes(out);
    std::fclose(out);
    // The buffer is complete only after fclose and belongs to the caller, so it is copied and then
    // freed before the pointer is used again.
    std::string fresh(text, size);
    std::free(text);
    EXPECT_EQ(std::count(fresh.begin(), fresh.end(), '\n'), 1);
    EXPECT_NE(fresh.find("[true]"), std::string::npos);

    const cdd a = cdd_interval(0, le(1), le(4));
    out = open_memstream(&text, &size);
    cdd_dump_nodes(out);
    std::fclose(out);
    std::string one(text, size);
    std::free(text);
    EXPECT_NE(one.find("[level 0 : 1-0]"), std::string::npos);
    EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), 2);
}

}   // namespace
