// The colored state set against a naive one: per discrete part a plain list
// of zones, newest first, each with its priority and color, compared with
// the exact zone relations of the DBM library. Random states and
// federations go through checkInclusion with the color sets the lists use,
// what is left is stored with insert, and entries are recolored, erased and
// released on the way; the store must give the same answers, leave the same
// zones, and hold the same entries as the naive lists, for every mix of
// priorities, with keys whose hashes tell discrete parts apart and with
// keys whose hashes collide, over compact and full zones, and with two
// discrete parts of hundreds of zones each, which the store walks through
// their signature trees. Every answer is
// also checked for what it means: each zone removed from a federation lies
// in a stored zone of no greater priority (exact federation inclusion).

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dbm/random_zones.h"
#include "storage/css.h"
#include "storage/css_fixture.h"
#include "system/symbolic_state.h"

namespace {

using dbm::shared_dbm_t;
using storage_test::cssDimension;
using storage_test::PriorityScope;
using storage_test::Store;

struct NaiveEntry {
    shared_dbm_t zone;
    int32_t priority;
    uint32_t color;
    void* payload; // the store's entry holding the same zone
};

// Zones with many inclusions among them: random small boxes (with a
// difference constraint now and then), tightened copies and hulls of pairs.
std::vector<shared_dbm_t> zonePool(uint32_t seed)
{
    dbm_test::ZoneGen gen(seed, 10);
    std::vector<dbm_test::Matrix> ms;
    while (ms.size() < 24) {
        dbm_test::Matrix m(cssDimension * cssDimension);
        dbm::matrix_init(m.data(), cssDimension);
        bool ok = true;
        for (uint32_t c = 1; c < cssDimension && ok; ++c) {
            const int32_t lo = gen.uniform(0, 8), hi = lo + gen.uniform(0, 3);
            ok = dbm::matrix_constrain(m.data(), cssDimension, c, 0, dbm::make_bound(hi, gen.coin(20))) &&
                 dbm::matrix_constrain(m.data(), cssDimension, 0, c, dbm::make_bound(-lo, gen.coin(20)));
        }
        if (ok && gen.coin(30)) {
            const dbm::clock_constraint_t c = gen.constraint(cssDimension);
            dbm_test::Matrix before = m;
            if (!dbm::matrix_constrain(m.data(), cssDimension, c.i, c.j, c.bound))
                m = before;
        }
        if (ok)
            ms.push_back(m);
    }
    for (size_t k = 0; k < 16; ++k) {
        dbm_test::Matrix m = ms[k];
        const dbm::clock_constraint_t c = gen.constraint(cssDimension);
        if (dbm::matrix_constrain(m.data(), cssDimension, c.i, c.j, c.bound))
            ms.push_back(m);
    }
    for (size_t k = 0; k < 12; ++k) {
        dbm_test::Matrix m = ms[static_cast<size_t>(gen.uniform(0, 23))];
        dbm::matrix_convex_union(m.data(), ms[k].data(), cssDimension);
        ms.push_back(m);
    }
    std::vector<shared_dbm_t> zones;
    for (const auto& m : ms)
        zones.emplace_back(m.data(), cssDimension);
    return zones;
}

// Many zones for few discrete parts, so that parts grow past the size at
// which the store indexes them by signature: small boxes, mostly apart,
// often with their clocks ordered or one pinned to 0 (which is what the
// signatures tell apart), each with a tightened copy inside it.
std::vector<shared_dbm_t> widePool(uint32_t seed)
{
    dbm_test::ZoneGen gen(seed, 10);
    std::vector<shared_dbm_t> zones;
    while (zones.size() < 400) {
        dbm_test::Matrix m(cssDimension * cssDimension);
        dbm::matrix_init(m.data(), cssDimension);
        bool ok = true;
        for (uint32_t c = 1; c < cssDimension && ok; ++c) {
            const int32_t lo = gen.coin(15) ? 0 : gen.uniform(0, 6);
            const int32_t hi = lo + (lo == 0 && gen.coin(50) ? 0 : gen.uniform(0, 3));
            ok = dbm::matrix_constrain(m.data(), cssDimension, c, 0, dbm::bound_le(hi)) &&
                 dbm::matrix_constrain(m.data(), cssDimension, 0, c, dbm::bound_le(-lo));
        }
        for (int k = 0; k < 2 && ok; ++k) {
            if (gen.coin(50))
                continue;
            const auto i = static_cast<uint32_t>(gen.uniform(1, cssDimension - 1));
            const auto j = 1 + (i + static_cast<uint32_t>(gen.uniform(0, cssDimension - 3))) % (cssDimension - 1);
            dbm_test::Matrix before = m;
            if (!dbm::matrix_constrain(m.data(), cssDimension, i, j, dbm::make_bound(0, gen.coin(50))))
                m = before;
        }
        if (!ok)
            continue;
        zones.emplace_back(m.data(), cssDimension);
        const dbm::clock_constraint_t c = gen.constraint(cssDimension);
        if (dbm::matrix_constrain(m.data(), cssDimension, c.i, c.j, c.bound))
            zones.emplace_back(m.data(), cssDimension);
    }
    return zones;
}

bool admits(const CSS::ColorSet& s, uint32_t c) { return s.empty() || s.count(c) != 0; }
bool contains(const CSS::ColorSet& s, uint32_t c) { return s.count(c) != 0; }

// What checkInclusion does, on the naive lists with the library's relations.
struct Naive {
    std::map<int, std::vector<NaiveEntry>> lists;

    // relateAndEliminate on a list of zones.
    static int relate(std::vector<shared_dbm_t>& zones, int32_t p, const NaiveEntry& e)
    {
        if (zones.empty())
            return 2;
        for (size_t k = 0; k < zones.size();) {
            const dbm::relation_t r = zones[k].relation(e.zone);
            bool remove = false;
            if (r == dbm::relation_superset && e.priority >= p)
                return 1;
            if (r == dbm::relation_equal && e.priority > p)
                return 1;
            if ((r == dbm::relation_subset || r == dbm::relation_equal) && e.priority <= p)
                remove = true;
            if (remove)
                zones.erase(zones.begin() + static_cast<ptrdiff_t>(k));
            else
                ++k;
        }
        return zones.empty() ? 2 : 0;
    }

    bool check(int key, std::vector<shared_dbm_t>& zones, int32_t p, const CSS::ColorSet& erasable,
               const CSS::ColorSet& eliminating, const CSS::ColorSet& visible, std::vector<shared_dbm_t>& covering,
               std::vector<void*>& erased)
    {
        std::vector<NaiveEntry>& list = lists[key];
        std::vector<void*> visit;
        for (const NaiveEntry& e : list)
            if (admits(visible, e.color))
                visit.push_back(e.payload);
        for (void* payload : visit) {
            auto it = std::find_if(list.begin(), list.end(), [&](const NaiveEntry& e) { return e.payload == payload; });
            const NaiveEntry e = *it;
            bool erase = false;
            if (contains(eliminating, e.color)) {
                if (e.priority <= p)
                    covering.push_back(e.zone);
                const int d = relate(zones, p, e);
                if (d == 1 && contains(erasable, e.color))
                    erase = true;
                else if (d == 2)
                    return true;
            } else if (e.priority <= p) {
                for (const shared_dbm_t& z : zones) {
                    const dbm::relation_t r = z.relation(e.zone);
                    erase = erase || r == dbm::relation_subset || r == dbm::relation_equal;
                }
            }
            if (erase) {
                erased.push_back(e.payload);
                list.erase(it);
            }
        }
        return false;
    }
};

struct Mix {
    const char* name;
    int32_t levels; // priorities 0 .. levels - 1; 0: no priority function
    bool collide; // keys of different discrete parts share their hashes
    bool compact;
    bool wide = false; // two discrete parts of many zones each
};

void PrintTo(const Mix& mix, std::ostream* os) { *os << mix.name; }

class CSSOracle : public testing::TestWithParam<Mix> {};

std::string mixName(const testing::TestParamInfo<Mix>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    PriorityMixes, CSSOracle,
    testing::Values(Mix{"NoPriorities", 0, false, true}, Mix{"NoPrioritiesCollidingFull", 0, true, false},
                    Mix{"TwoLevels", 2, false, false}, Mix{"TwoLevelsColliding", 2, true, true},
                    Mix{"ThreeLevels", 3, false, true}, Mix{"ThreeLevelsCollidingFull", 3, true, false},
                    Mix{"WideParts", 0, false, true, true}, Mix{"WidePartsTwoLevelsFull", 2, false, false, true}),
    mixName);

TEST_P(CSSOracle, TheStoreAnswersAsTheNaiveListsDo)
{
    const Mix mix = GetParam();
    PriorityScope priorities(mix.levels == 0 ? nullptr : storage_test::metaPriority);
    Store s(mix.compact ? 1 : 0, mix.compact);
    CSS& css = *s.css;
    const uint32_t passed = css.newColor(), waiting = css.newColor(), own = css.newColor();
    const CSS::ColorSet listColors{passed, waiting}, passedOnly{passed}, ownOnly{own};
    const std::vector<shared_dbm_t> pool = mix.wide ? widePool(static_cast<uint32_t>(mix.levels + 90))
                                                    : zonePool(static_cast<uint32_t>(mix.levels * 10 + mix.collide));
    const int lastPart = mix.wide ? 1 : 7;
    // The wide mixes index their parts from this size on, and grow them to
    // several times it, so that trees are built, split and built again.
    constexpr uint32_t wideIndexedSize = 32;
    if (mix.wide)
        css.setIndexedPartSize(wideIndexedSize);
    std::mt19937 rng(static_cast<uint32_t>(7 + mix.levels + 3 * mix.collide));
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

    Naive naive;
    std::vector<void*> held; // entries whose hold is not yet released
    std::map<void*, uint32_t> heldColor; // the naive color of each, 0 once erased
    const auto keyOf = [&](int id, SymbolicState& st) {
        return mix.collide ? CSSKey(static_cast<uint32_t>(id & 1), 5u, &st) : CSSKey(&st);
    };

    // Every entry of every discrete part, in the order the store visits them.
    std::vector<SymbolicState*> probes;
    for (int id = 0; id < 8; ++id)
        probes.push_back(&s.state({id & 1, (id >> 1) & 1}, id >> 2, 0, dbm::fed_t(cssDimension)));
    SymbolicState& out = s.state({0, 0}, 0, 0, dbm::fed_t(cssDimension));
    auto compareAll = [&](int step) {
        for (int id = 0; id < 8; ++id) {
            SymbolicState& probe = *probes[static_cast<size_t>(id)];
            std::vector<CSSEntry*> seen;
            for (CSS::Iterator it = css.find(keyOf(id, probe), CSS::emptyColorSet); it.entry != nullptr;
                 css.findNext(it))
                seen.push_back(it.entry);
            const std::vector<NaiveEntry>& list = naive.lists[id];
            ASSERT_EQ(seen.size(), list.size()) << "step " << step << " part " << id;
            for (size_t k = 0; k < seen.size(); ++k) {
                ASSERT_EQ(seen[k]->payload(), list[k].payload) << "step " << step << " part " << id << " #" << k;
                ASSERT_EQ(seen[k]->color(), list[k].color);
                css.load(seen[k]->payload(), out);
                ASSERT_EQ(out.locations, probe.locations);
                ASSERT_EQ(out.integers, probe.integers);
                ASSERT_TRUE(out.zone.head()->zone.equals(list[k].zone));
            }
        }
        std::map<uint32_t, uint32_t> counts;
        for (auto& [id, list] : naive.lists)
            for (const NaiveEntry& e : list)
                ++counts[e.color];
        for (uint32_t c : {passed, waiting, own})
            ASSERT_EQ(css.count(c), counts[c]) << "step " << step << " color " << c;
        for (void* p : held)
            ASSERT_EQ(CSSEntry::fromPayload(p)->color(), heldColor[p]) << "step " << step;
    };

    const int steps = mix.wide ? 4000 : 1500;
    size_t widest = 0;
    for (int step = 0; step < steps; ++step) {
        const int id = uniform(0, lastPart);
        dbm::fed_t federation(cssDimension);
        const int zones = uniform(1, 3);
        for (int k = 0; k < zones; ++k)
            federation.addZoneInFront(pool[static_cast<size_t>(uniform(0, static_cast<int>(pool.size()) - 1))]);
        const int32_t priority = mix.levels == 0 ? uniform(-5, 5) : uniform(0, mix.levels - 1);
        // Unshared, so that the store walks the zones in this order.
        SymbolicState& st = s.state({id & 1, (id >> 1) & 1}, id >> 2, priority, std::move(federation));
        const int32_t p = mix.levels == 0 ? 0 : priority;
        const CSSKey key = keyOf(id, st);

        // The lists' patterns: a passed-waiting list's put, a passed list's
        // put and add, and a check that sees colors it does not eliminate with.
        const int pattern = uniform(0, 3);
        const CSS::ColorSet& erasable = pattern == 1   ? CSS::emptyColorSet
                                        : pattern == 0 ? listColors
                                        : pattern == 2 ? ownOnly
                                                       : listColors;
        const CSS::ColorSet& eliminating = pattern == 0 ? listColors : pattern == 3 ? passedOnly : ownOnly;
        const CSS::ColorSet& visible = pattern == 0 || pattern == 3 ? listColors : ownOnly;
        const uint32_t storeColor = pattern == 0 ? waiting : pattern == 2 ? own : pattern == 3 ? passed : 0;

        const std::vector<shared_dbm_t> original = st.zone.zones();
        std::vector<shared_dbm_t> expected = original;
        std::vector<shared_dbm_t> covering;
        std::vector<void*> erased;
        const bool naiveCovered = naive.check(id, expected, p, erasable, eliminating, visible, covering, erased);
        const bool covered = css.checkInclusion(key, st.zone, erasable, eliminating, visible);
        ASSERT_EQ(covered, naiveCovered) << "step " << step;
        const std::vector<shared_dbm_t> left = st.zone.zones();
        ASSERT_EQ(left.size(), expected.size()) << "step " << step;
        for (size_t k = 0; k < left.size(); ++k)
            ASSERT_EQ(left[k].word(), expected[k].word()) << "step " << step;
        for (void* e : erased)
            if (heldColor.count(e) != 0)
                heldColor[e] = 0;

        // What the answer means: the zones that left lie in stored zones.
        dbm::fed_t all(cssDimension), kept(cssDimension);
        for (const shared_dbm_t& z : original)
            all.addZoneInFront(z);
        for (const shared_dbm_t& z : left)
            kept.addZoneInFront(z);
        for (const shared_dbm_t& z : covering)
            kept.addZoneInFront(z);
        ASSERT_TRUE(all.isIncludedIn(kept)) << "step " << step;
        ASSERT_EQ(covered, left.empty());

        if (!covered && storeColor != 0) {
            for (const dbm::fed_node_t* n = st.zone.head(); n != nullptr; n = n->next) {
                void* payload = nullptr;
                css.insert(key, n->zone, storeColor, payload, pattern == 0 ? 8 : 0);
                naive.lists[id].insert(naive.lists[id].begin(), NaiveEntry{n->zone, p, storeColor, payload});
                if (pattern == 0) {
                    held.push_back(payload);
                    heldColor[payload] = storeColor;
                } else {
                    css.releaseHold(payload);
                }
            }
        }

        // A passed-waiting list takes a waiting entry out: keep it as
        // passed, or forget it; then the hold goes.
        if (!held.empty() && uniform(0, 2) == 0) {
            const size_t k = static_cast<size_t>(uniform(0, static_cast<int>(held.size()) - 1));
            void* payload = held[k];
            if (heldColor[payload] != 0) {
                const bool forget = uniform(0, 1) == 0;
                for (auto& [part, list] : naive.lists)
                    for (auto it = list.begin(); it != list.end(); ++it)
                        if (it->payload == payload) {
                            if (forget)
                                list.erase(it);
                            else
                                it->color = passed;
                            break;
                        }
                if (!forget)
                    css.dropMeta(payload);
                css.setColor(CSSEntry::fromPayload(payload), forget ? 0 : passed);
            }
            css.releaseHold(payload);
            held.erase(held.begin() + static_cast<ptrdiff_t>(k));
            heldColor.erase(payload);
        }

        widest = std::max(widest, naive.lists[id].size());
        if (step % 50 == 49)
            compareAll(step);
        if (testing::Test::HasFatalFailure())
            return;
    }
    compareAll(steps);
    // The wide mixes reach the indexed sizes.
    if (mix.wide) {
        EXPECT_GT(widest, 4 * wideIndexedSize);
    }
    if (testing::Test::HasFatalFailure())
        return;

    // A passed list's reset, then the passed-waiting list's.
    css.recolorAll(ownOnly, 0);
    for (auto& [id, list] : naive.lists)
        std::erase_if(list, [&](const NaiveEntry& e) { return e.color == own; });
    for (void* p : held)
        heldColor[p] = 0;
    css.recolorAll(listColors, 0);
    for (auto& [id, list] : naive.lists)
        list.clear();
    compareAll(steps + 1);
    for (void* p : held)
        css.releaseHold(p);
    EXPECT_EQ(css.size(), 0u);
    EXPECT_EQ(s.discrete->footprint().liveEntries, 0u);
}

} // namespace
