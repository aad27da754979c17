// The signature tree of a discrete part against a plain scan: after every
// insert and removal, collect must give exactly the places whose signatures
// may relate to a probe (storage::mayRelate), for signatures shaped as the
// store makes them: the clock orders of zones of dimension d (both cells of
// a clock pair, one of them, or neither), clocks pinned to 0, and many
// copies of one signature, with the pair splits (d up to 11) and without
// them (larger d, whose cells share bits and whose sums the tree ignores).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "storage/css_parts.h"

namespace {

using storage::SignaturePartners;
using storage::SignatureTree;
using storage::ZoneSignature;

// Cell (i, j) of a zone of dimension d on its bit: mod 128, or mod 64 when
// the zone is signed with sums (which take bits[1]).
void setCell(ZoneSignature& s, uint32_t d, uint32_t i, uint32_t j)
{
    const uint32_t k = ((i - 1) * d + j) % (storage::signedBySums(d) ? 64 : 128);
    s.bits[k >> 6] |= uint64_t{1} << (k & 63);
}

// A signature of a zone of dimension d: a random order of the clocks, of
// which each pair is kept, made an equality or dropped; a clock now and then
// at 0; the diagonal always.
ZoneSignature randomSignature(std::mt19937& rng, uint32_t d)
{
    std::vector<uint32_t> order(d - 1);
    for (uint32_t c = 0; c + 1 < d; ++c)
        order[c] = c + 1;
    std::shuffle(order.begin(), order.end(), rng);
    ZoneSignature s{{0, 0}};
    for (uint32_t a = 0; a + 1 < d; ++a) {
        setCell(s, d, order[a], order[a]);
        if (rng() % 8 == 0)
            setCell(s, d, order[a], 0);
        for (uint32_t b = a + 1; b + 1 < d; ++b) {
            const uint32_t r = rng() % 10;
            if (r < 7)
                setCell(s, d, order[a], order[b]); // x_a <= x_b
            else if (r == 7) {
                setCell(s, d, order[a], order[b]);
                setCell(s, d, order[b], order[a]);
            }
        }
    }
    if (storage::signedBySums(d))
        s.bits[1] = (uint64_t{rng()} << 32) | rng();
    return s;
}

struct Shape {
    uint32_t dimension;
    uint32_t variety; // distinct signatures to draw from
};

void PrintTo(const Shape& shape, std::ostream* os)
{
    *os << "d " << shape.dimension << ", " << shape.variety << " signatures";
}

class SignatureTreeOracle : public testing::TestWithParam<Shape> {};

TEST_P(SignatureTreeOracle, CollectFindsWhatAScanFinds)
{
    const Shape shape = GetParam();
    std::mt19937 rng(shape.dimension * 131 + shape.variety);
    std::vector<ZoneSignature> pool;
    for (uint32_t k = 0; k < shape.variety; ++k)
        pool.push_back(randomSignature(rng, shape.dimension));
    SignaturePartners partners;
    partners.setDimension(shape.dimension);

    SignatureTree tree;
    SignatureTree::Workspace work;
    std::map<uint32_t, ZoneSignature> live;
    uint32_t nextPlace = 0;
    std::vector<uint32_t> got;
    const auto check = [&](const ZoneSignature& z, int step) {
        std::vector<uint64_t> marks(nextPlace / 64 + 1, 0);
        tree.collect(z, marks.data());
        got.clear();
        for (uint32_t place = 0; place < nextPlace; ++place)
            if ((marks[place / 64] >> (place % 64)) & 1)
                got.push_back(place);
        std::vector<uint32_t> expected;
        // With sums the tree goes by the cell bits alone; the walk then
        // compares the sums of what it gives.
        const bool sums = storage::signedBySums(shape.dimension);
        for (const auto& [place, s] : live)
            if (sums ? storage::mayRelateByCells(z, s) : storage::mayRelate(z, s))
                expected.push_back(place);
        ASSERT_EQ(got, expected) << "step " << step;
        ASSERT_EQ(tree.count(), live.size());
    };
    for (int step = 0; step < 6000; ++step) {
        const uint32_t r = rng() % 10;
        if (r < 6 || live.empty()) {
            const ZoneSignature& s = pool[rng() % pool.size()];
            tree.insert(s, nextPlace, partners);
            live[nextPlace++] = s;
        } else if (r < 9) {
            auto it = live.begin();
            std::advance(it, static_cast<long>(rng() % live.size()));
            tree.remove(it->second, it->first);
            live.erase(it);
        } else {
            // Built anew over slots whose places are the live ones.
            std::vector<storage::PartSlot> slots(nextPlace, storage::PartSlot{{{0, 0}}, nullptr});
            for (const auto& [place, s] : live)
                slots[place] = {s, reinterpret_cast<CSSEntry*>(uintptr_t{8} * (place + 1))};
            tree.build(slots.data(), nextPlace, partners, work);
        }
        const ZoneSignature z = rng() % 2 == 0 ? pool[rng() % pool.size()] : randomSignature(rng, shape.dimension);
        check(z, step);
        if (testing::Test::HasFatalFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, SignatureTreeOracle,
                         testing::Values(Shape{9, 3000}, Shape{9, 12}, Shape{5, 400}, Shape{14, 3000},
                                         Shape{27, 400}),
                         [](const testing::TestParamInfo<Shape>& info) {
                             return "d" + std::to_string(info.param.dimension) + "_" +
                                    std::to_string(info.param.variety);
                         });

// The pairs are those of the signature's numbering: cell (i, j) is bit
// (i - 1) * d + j; none beyond 128 cells.
TEST(SignaturePartners, PairsTheCellsOfTwoClocks)
{
    SignaturePartners p;
    p.setDimension(4);
    EXPECT_EQ(p.of[0 * 4 + 2], 1 * 4 + 1); // (1, 2) and (2, 1)
    EXPECT_EQ(p.of[2 * 4 + 1], 0 * 4 + 3); // (3, 1) and (1, 3)
    EXPECT_EQ(p.of[0 * 4 + 0], SignaturePartners::noPartner); // (1, 0)
    EXPECT_EQ(p.of[1 * 4 + 2], SignaturePartners::noPartner); // (2, 2)
    p.setDimension(13);
    for (uint8_t k : p.of)
        EXPECT_EQ(k, SignaturePartners::noPartner);
}

} // namespace
