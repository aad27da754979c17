// The discrete storage's hash-to-handle table against a plain map: random
// insertions, erasures and look-ups, with keys crowded onto few home slots
// so that runs form, wrap around the end of the array and are cut by
// erasures.

#include "storage/handle_table.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>
#include <vector>

namespace {

using storage::HandleTable;

void expectSame(HandleTable& table, const std::unordered_map<uint32_t, uint32_t>& oracle,
                const std::vector<uint32_t>& keys)
{
    ASSERT_EQ(table.size(), oracle.size());
    for (const uint32_t k : keys) {
        const uint32_t* v = table.find(k);
        const auto it = oracle.find(k);
        if (it == oracle.end()) {
            ASSERT_EQ(v, nullptr) << k;
        } else {
            ASSERT_NE(v, nullptr) << k;
            ASSERT_EQ(*v, it->second) << k;
        }
    }
}

TEST(HandleTable, AgreesWithAPlainMap)
{
    struct Case {
        const char* what;
        size_t reserved;
        uint32_t keySpace; // keys drawn from this many
        uint32_t stride; // key = index * stride
        int steps;
    };
    const Case cases[] = {
        {"few keys, many erasures", 4, 12, 1, 4000},
        {"dense keys through many growths", 2, 6000, 1, 30000},
        {"keys apart in high bits only", 8, 300, 1u << 24, 8000},
        {"a full key range", 16, 2000, 2147483647u, 12000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 rng(7);
        HandleTable table(c.reserved);
        std::unordered_map<uint32_t, uint32_t> oracle;
        std::vector<uint32_t> keys;
        for (uint32_t i = 0; i < c.keySpace; ++i)
            keys.push_back(i * c.stride);
        for (int step = 0; step < c.steps; ++step) {
            const uint32_t k = keys[rng() % keys.size()];
            const bool present = oracle.count(k) != 0;
            // Insert twice as often as erase until half the keys are in.
            if (!present && (rng() % 3 != 0 || oracle.size() < keys.size() / 2)) {
                const uint32_t value = 1 + rng() % 0xfffffffeu;
                table.insert(k, value);
                oracle[k] = value;
            } else if (present && rng() % 2 == 0) {
                table.erase(k);
                oracle.erase(k);
            } else if (present) {
                const uint32_t value = 1 + rng() % 1000;
                *table.find(k) = value;
                oracle[k] = value;
            }
            if (step % 97 == 0)
                expectSame(table, oracle, keys);
        }
        expectSame(table, oracle, keys);
        EXPECT_LE(2 * table.size(), table.slotCount());
        table.clear();
        oracle.clear();
        expectSame(table, oracle, keys);
        EXPECT_TRUE(table.empty());
    }
}

// Every key erased in turn from a table at its fullest (60 keys in 128
// slots, where runs are long), in insertion order and backwards: what
// remains is still found, with its own value.
TEST(HandleTable, ErasingFromARunKeepsTheRestReachable)
{
    for (const bool backwards : {false, true}) {
        HandleTable table(64);
        std::vector<uint32_t> keys;
        for (uint32_t i = 0; i < 60; ++i)
            keys.push_back(i * 0x01000193u);
        for (size_t i = 0; i < keys.size(); ++i)
            table.insert(keys[i], static_cast<uint32_t>(i + 1));
        for (size_t n = 0; n < keys.size(); ++n) {
            const size_t gone = backwards ? keys.size() - 1 - n : n;
            table.erase(keys[gone]);
            for (size_t i = 0; i < keys.size(); ++i) {
                const bool erased = backwards ? i >= gone : i <= gone;
                const uint32_t* v = table.find(keys[i]);
                if (erased) {
                    ASSERT_EQ(v, nullptr) << i;
                } else {
                    ASSERT_NE(v, nullptr) << i;
                    ASSERT_EQ(*v, i + 1);
                }
            }
        }
        EXPECT_TRUE(table.empty());
    }
}

// A table large enough for page memory: clearing it swaps in fresh pages and
// it works as before.
TEST(HandleTable, ALargeTableClearsAndRefills)
{
    HandleTable table(100000);
    ASSERT_GE(table.heldBytes(), size_t{1} << 20);
    for (uint32_t k = 1; k <= 1000; ++k)
        table.insert(k * 2654435761u, k);
    table.clear();
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(table.find(2654435761u), nullptr);
    for (uint32_t k = 1; k <= 1000; ++k)
        table.insert(k * 40503u, k);
    for (uint32_t k = 1; k <= 1000; ++k)
        ASSERT_EQ(*table.find(k * 40503u), k);
}

} // namespace
