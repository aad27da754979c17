// The filtered hash table against a plain model of its chains: vectors
// indexed by the top bits of the hash, an insert in front of its chain, a
// doubling that walks each chain from its head and pushes its nodes in front
// of their new chains. Random inserts, removes, unlinks after a node, bucket
// takes, refilters and doublings over hashes that often share buckets, with
// every chain and every filter checked against the model.

#include "base/intrusive_hash_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace {

struct Model {
    unsigned bits;
    std::vector<std::vector<IntrusiveHashNode*>> chains;

    explicit Model(unsigned k) : bits(k), chains(size_t{1} << k) {}
    size_t bucketOf(uint32_t h) const { return h >> (32 - bits); }
    void grow()
    {
        std::vector<std::vector<IntrusiveHashNode*>> fresh(2 * chains.size());
        for (size_t i = 0; i < chains.size(); ++i)
            for (IntrusiveHashNode* n : chains[i]) {
                auto& chain = fresh[2 * i + ((n->hash >> (31 - bits)) & 1u)];
                chain.insert(chain.begin(), n);
            }
        chains = std::move(fresh);
        ++bits;
    }
};

// The table's chains and filters are the model's: every node's hash has its
// bit, an empty chain's word is 0, and the count agrees.
void expectAgrees(const FilteredHashTable& t, const Model& m)
{
    ASSERT_EQ(t.bucketCount, m.chains.size());
    uint64_t total = 0;
    for (uint64_t b = 0; b < t.bucketCount; ++b) {
        std::vector<IntrusiveHashNode*> chain;
        for (IntrusiveHashNode* n = t.head(b); n != nullptr; n = n->next) {
            ASSERT_TRUE(t.mayHold(b, n->hash)) << "bucket " << b;
            chain.push_back(n);
        }
        ASSERT_EQ(chain, m.chains[b]) << "bucket " << b;
        if (chain.empty()) {
            ASSERT_EQ(*t.word(b), 0u) << "bucket " << b;
        }
        total += chain.size();
    }
    ASSERT_EQ(t.count, total);
}

TEST(FilteredHashTable, EveryStepAgreesWithAPlainModelOfItsChains)
{
    FilteredHashTable t;
    t.initWithBits(2);
    Model m(2);
    std::mt19937 random(45);
    // Few distinct hashes: chains share buckets and hashes; the low bits vary
    // so that filters hold several bits.
    std::vector<uint32_t> hashes;
    for (int i = 0; i < 96; ++i)
        hashes.push_back(static_cast<uint32_t>(random()));
    std::vector<std::unique_ptr<IntrusiveHashNode>> nodes;
    std::vector<IntrusiveHashNode*> free;
    std::vector<IntrusiveHashNode*> linked;
    for (int step = 0; step < 20000; ++step) {
        const unsigned op = random() % 100;
        if (op < 50 || linked.empty()) {
            IntrusiveHashNode* n;
            if (free.empty()) {
                nodes.push_back(std::make_unique<IntrusiveHashNode>());
                n = nodes.back().get();
            } else {
                n = free.back();
                free.pop_back();
            }
            n->hash = hashes[random() % hashes.size()];
            t.insertFront(n);
            auto& chain = m.chains[m.bucketOf(n->hash)];
            chain.insert(chain.begin(), n);
            linked.push_back(n);
            // The store's schedule: one node per bucket at most.
            if (t.count > t.bucketCount && m.bits < 12) {
                // Each new chain once, in index order, with its head.
                std::vector<std::pair<uint64_t, IntrusiveHashNode*>> seen;
                t.grow([&](uint64_t b, IntrusiveHashNode* head) { seen.emplace_back(b, head); });
                m.grow();
                ASSERT_EQ(seen.size(), t.bucketCount);
                for (uint64_t b = 0; b < t.bucketCount; ++b) {
                    ASSERT_EQ(seen[b].first, b);
                    ASSERT_EQ(seen[b].second, m.chains[b].empty() ? nullptr : m.chains[b].front());
                }
            }
        } else if (op < 75) {
            const size_t i = random() % linked.size();
            IntrusiveHashNode* n = linked[i];
            t.remove(n);
            ASSERT_EQ(n->next, nullptr);
            auto& chain = m.chains[m.bucketOf(n->hash)];
            chain.erase(std::find(chain.begin(), chain.end(), n));
            linked.erase(linked.begin() + static_cast<std::ptrdiff_t>(i));
            free.push_back(n);
        } else if (op < 92) {
            // Unlinks the node after a random place of a random non-empty chain.
            const uint64_t b = m.bucketOf(linked[random() % linked.size()]->hash);
            auto& chain = m.chains[b];
            const size_t at = random() % chain.size();
            IntrusiveHashNode* prev = at == 0 ? nullptr : chain[at - 1];
            IntrusiveHashNode* n = t.unlinkAfter(b, prev);
            ASSERT_EQ(n, chain[at]);
            ASSERT_EQ(n->next, nullptr);
            chain.erase(chain.begin() + static_cast<std::ptrdiff_t>(at));
            linked.erase(std::find(linked.begin(), linked.end(), n));
            free.push_back(n);
        } else if (op < 97) {
            // A refilter from the chain's nodes keeps every bit a node needs.
            const uint64_t b = m.bucketOf(linked[random() % linked.size()]->hash);
            uint64_t filter = 0;
            for (IntrusiveHashNode* n : m.chains[b])
                filter |= FilteredHashTable::filterBit(n->hash);
            t.setFilter(b, filter);
            ASSERT_EQ(*t.word(b) & ~FilteredHashTable::pointerMask, filter);
        } else {
            const uint64_t b = m.bucketOf(linked[random() % linked.size()]->hash);
            std::vector<IntrusiveHashNode*> taken;
            for (IntrusiveHashNode* n = t.takeBucket(b); n != nullptr; n = n->next)
                taken.push_back(n);
            ASSERT_EQ(taken, m.chains[b]);
            for (IntrusiveHashNode* n : taken) {
                linked.erase(std::find(linked.begin(), linked.end(), n));
                free.push_back(n);
            }
            m.chains[b].clear();
        }
        if (step % 97 == 0)
            expectAgrees(t, m);
    }
    expectAgrees(t, m);
    EXPECT_GE(m.bits, 8u);
}

TEST(FilteredHashTable, AClearBitRulesOutTheHash)
{
    // Hashes of one bucket whose low four bits differ: each sets only its
    // own bit, and a removal keeps the bits until the chain empties.
    FilteredHashTable t;
    t.initWithBits(1);
    IntrusiveHashNode a{nullptr, 0x00000003u}, b{nullptr, 0x00000005u};
    t.insertFront(&a);
    EXPECT_TRUE(t.mayHold(0, 0x00000003u));
    EXPECT_TRUE(t.mayHold(0, 0x10000013u)); // the same bit, another hash
    EXPECT_FALSE(t.mayHold(0, 0x00000005u));
    t.insertFront(&b);
    EXPECT_TRUE(t.mayHold(0, 0x00000005u));
    t.remove(&b);
    EXPECT_TRUE(t.mayHold(0, 0x00000005u));
    EXPECT_EQ(t.head(0), &a);
    t.remove(&a);
    EXPECT_EQ(*t.word(0), 0u);
    EXPECT_FALSE(t.mayHold(0, 0x00000003u));
}

} // namespace
