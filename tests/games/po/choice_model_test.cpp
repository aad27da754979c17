// The passed/waiting list's choice-list operations against a model of the
// sets they stand for: bit a for action a (0 .. n-1), bit n for the delay
// choice. Random sequences of insertEntry, add (states of two locations and
// zones that include one another or not), removal messages, subtractKnown,
// restrictPending and restrictAll; after every step each node's known and
// pending lists mean what the model holds and known ⊇ pending.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "games/po/po_items.h"
#include "po_fixture.h"

namespace po_test {
namespace {

using Node = murn::POStatePWList::Node;
using Bits = uint32_t;

constexpr int n = 6;
constexpr Bits delayBit = Bits{1} << n;
constexpr Bits all = (delayBit << 1) - 1;

Bits meaning(const ChoiceList& l)
{
    Bits listed = 0;
    const bool complemented = murn::isComplemented(l);
    for (auto it = complemented ? std::next(l.begin()) : l.begin(); it != l.end(); ++it)
        listed |= Bits{1} << *it;
    return complemented ? all & ~listed : listed;
}

std::string text(const ChoiceList& l)
{
    std::ostringstream os;
    os << "[";
    for (int a : l)
        os << " " << a;
    os << " ]";
    return os.str();
}

const Interval zones[] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}, {0, -1}};
constexpr int zoneCount = sizeof(zones) / sizeof(zones[0]);

bool within(Interval a, Interval b) // a ⊆ b
{
    const bool upper = b.hi < 0 || (a.hi >= 0 && a.hi <= b.hi);
    return a.lo >= b.lo && upper;
}

struct ModelNode {
    int at;
    int zone;
    Bits known;
    Bits pending;
    bool waiting;
    Node* node;
};

class ChoiceModel {
public:
    explicit ChoiceModel(uint32_t seed) : random(seed) {}

    ChoiceList randomList()
    {
        ChoiceList l;
        if (pick(3) == 0)
            l.push_back(murn::delayChoice);
        const int k = pick(5);
        for (int i = 0; i < k; ++i)
            l.push_back(pick(n));
        return l;
    }

    void step()
    {
        switch (pick(8)) {
        case 0:
            insertEntry();
            break;
        case 1:
        case 2:
        case 3:
            add();
            break;
        case 4:
            removal(pick(2) == 0);
            break;
        case 5:
            subtract();
            break;
        case 6:
            restrict();
            break;
        default:
            if (!nodes.empty()) {
                ModelNode& m = nodes[pick(static_cast<int>(nodes.size()))];
                f.list->clearWaiting(m.node);
                m.waiting = false;
            }
            break;
        }
        check();
    }

    void check()
    {
        ASSERT_EQ(f.list->size(), nodes.size()) << trail;
        for (const ModelNode& m : nodes) {
            Bits known = f.list->contains(m.node, murn::delayChoice) ? delayBit : 0;
            for (int a = 0; a < n; ++a)
                if (f.list->contains(m.node, a))
                    known |= Bits{1} << a;
            ASSERT_EQ(known, m.known) << trail;
            const ChoiceList& pending = f.list->pendingActions(m.node);
            ASSERT_EQ(meaning(pending), m.pending) << text(pending) << trail;
            ASSERT_EQ((known & m.pending), m.pending) << "known covers pending" << trail;
            ASSERT_EQ((m.node->flags & murn::POStatePWList::waiting) != 0, m.waiting) << trail;
            // The known list names exactly the actions whose byte is 1, once each.
            Bits listed = 0;
            for (int a : m.node->known) {
                ASSERT_EQ(listed & (Bits{1} << a), 0u) << "listed twice" << trail;
                listed |= Bits{1} << a;
            }
            Bits bytes = 0;
            for (int a = 0; a < n; ++a)
                if (m.node->members[a] != 0)
                    bytes |= Bits{1} << a;
            ASSERT_EQ(listed, bytes) << trail;
        }
    }

    POFixture f{n};
    std::string trail;

private:
    int pick(int k) { return std::uniform_int_distribution<int>(0, k - 1)(random); }

    ModelNode* nodeOf(int at, int zone)
    {
        for (ModelNode& m : nodes)
            if (m.at == at && m.zone == zone)
                return &m;
        return nullptr;
    }

    void insertEntry()
    {
        const int at = pick(2), z = pick(zoneCount);
        if (nodeOf(at, z) != nullptr)
            return;
        trail += "\ninsertEntry " + std::to_string(at) + "/" + std::to_string(z);
        Entry* e = f.store->intern(f.state(at, zones[z]));
        Node* node = f.list->insertEntry(e);
        f.store->release(e);
        nodes.push_back({at, z, all, all, false, node});
    }

    void add()
    {
        const int at = pick(2), z = pick(zoneCount);
        const ChoiceList l = randomList();
        trail += "\nadd " + std::to_string(at) + "/" + std::to_string(z) + " " + text(l);
        Bits left = meaning(l);
        bool covered = false;
        ModelNode* equal = nullptr;
        for (ModelNode& m : nodes) {
            if (m.at != at || !within(zones[z], zones[m.zone]))
                continue;
            covered = true;
            left &= ~m.known;
            if (m.zone == z)
                equal = &m;
        }
        Node* got = f.add(at, zones[z], l);
        if (covered && left == 0) {
            ASSERT_EQ(got, nullptr) << "covered" << trail;
            return;
        }
        if (equal == nullptr) {
            ASSERT_NE(got, nullptr) << trail;
            nodes.push_back({at, z, left, left, true, got});
            return;
        }
        equal->known |= left;
        equal->pending |= left;
        if (equal->waiting) {
            ASSERT_EQ(got, nullptr) << "already waiting" << trail;
        } else {
            ASSERT_EQ(got, equal->node) << trail;
            equal->waiting = true;
        }
    }

    void removal(bool throughAdd)
    {
        ChoiceList l = randomList();
        trail += std::string("\n") + (throughAdd ? "add" : "restrictAll") + " removal " + text(l);
        const Bits removed = meaning(l);
        l.push_front(murn::removalMessage);
        if (throughAdd) {
            ASSERT_EQ(f.add(pick(2), zones[pick(zoneCount)], l), nullptr) << trail;
        } else {
            f.list->restrictAll(l);
        }
        for (ModelNode& m : nodes)
            m.pending &= ~removed;
    }

    void subtract()
    {
        if (nodes.empty())
            return;
        const ModelNode& m = nodes[pick(static_cast<int>(nodes.size()))];
        ChoiceList l = randomList();
        const ChoiceList before = l;
        f.list->subtractKnown(m.node, l);
        ASSERT_EQ(meaning(l), meaning(before) & ~m.known)
            << text(before) << " minus the known set gives " << text(l) << trail;
        // Forms: a finite list stays finite; a complemented one stays so
        // against a finite known set and becomes finite against a
        // complemented one (the node's exceptions not listed in it).
        const bool complementedNode = (m.known & delayBit) != 0;
        EXPECT_EQ(murn::isComplemented(l), murn::isComplemented(before) && !complementedNode) << trail;
    }

    void restrict()
    {
        if (nodes.empty())
            return;
        ModelNode& m = nodes[pick(static_cast<int>(nodes.size()))];
        const ChoiceList l = randomList();
        trail += "\nrestrictPending " + std::to_string(m.at) + "/" + std::to_string(m.zone) + " " + text(l);
        f.list->restrictPending(m.node, l);
        m.pending &= ~meaning(l);
    }

    std::mt19937 random;
    std::vector<ModelNode> nodes;
};

TEST(POChoiceModel, RandomSequencesMeanTheSetOperations)
{
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        ChoiceModel model(seed);
        for (int k = 0; k < 250 && !testing::Test::HasFatalFailure(); ++k)
            model.step();
        if (testing::Test::HasFatalFailure() || testing::Test::HasFailure()) {
            ADD_FAILURE() << "seed " << seed;
            return;
        }
    }
}

TEST(POChoiceModel, DelayAndEveryActionMinusAComplementedNodeGivesItsExceptions)
{
    POFixture f{n};
    murn::POStatePWList::Node* node = f.add(0, {0, 1}, {murn::delayChoice, 4, 1});
    ASSERT_NE(node, nullptr);
    ChoiceList l{murn::delayChoice};
    f.list->subtractKnown(node, l);
    EXPECT_EQ(l, (ChoiceList{4, 1}));
    ChoiceList some{murn::delayChoice, 1};
    f.list->subtractKnown(node, some);
    EXPECT_EQ(some, (ChoiceList{4}));
}

TEST(POChoiceModel, CoveredAndRepeatedAdds)
{
    POFixture f{n};
    // Disjoint finite lists on one state: the node, then null while it waits,
    // with both lists pending.
    Node* node = f.add(0, {0, 2}, {1, 2});
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(f.add(0, {0, 2}, {3}), nullptr);
    EXPECT_EQ(meaning(f.list->pendingActions(node)), 0b1110u);
    // Inside the node's zone, with actions it knows: nothing stored.
    EXPECT_EQ(f.add(0, {1, 2}, {2, 3}), nullptr);
    EXPECT_EQ(f.list->size(), 1u);
    // An empty list: null when covered, else a node with nothing pending.
    EXPECT_EQ(f.add(0, {1, 2}, {}), nullptr);
    Node* bare = f.add(1, {1, 2}, {});
    ASSERT_NE(bare, nullptr);
    EXPECT_TRUE(f.list->pendingActions(bare).empty());
    // A node of insertEntry knows every choice.
    Entry* e = f.store->intern(f.state(0, {5, 6}));
    f.list->insertEntry(e);
    f.store->release(e);
    EXPECT_EQ(f.add(0, {5, 6}, {murn::delayChoice}), nullptr);
    // Clearing everything releases every entry.
    f.list->clearAll();
    EXPECT_EQ(f.list->size(), 0u);
    EXPECT_EQ(f.store->size(), 0u);
}

TEST(POChoiceModel, ActionsOutsideTheSystemAreRefused)
{
    POFixture f{n};
    Node* node = f.add(0, {0, 1}, {1});
    ASSERT_NE(node, nullptr);
    EXPECT_THROW(f.add(1, {0, 1}, {n}), Bug);
    EXPECT_THROW(f.add(1, {0, 1}, {1, murn::delayChoice}), Bug);
    EXPECT_THROW(f.list->setMember(node, -1, true), Bug);
    ChoiceList negative{-7};
    EXPECT_THROW(f.list->subtractKnown(node, negative), Bug);
    EXPECT_EQ(f.list->size(), 1u);
    EXPECT_EQ(f.store->size(), 1u) << "a refused add stores nothing";
}

// The moves recorded inside a set: which node takes which choices of an
// added successor, and the choices under which they close a cycle.
TEST(POChoiceModel, RecordedMovesNameTheChoicesThatCycle)
{
    POFixture f{n};
    f.list->setRecording(true);
    std::vector<uint8_t> cyclic;
    const auto cycles = [&] {
        f.list->cyclicChoices(cyclic);
        Bits b = 0; // bit a for action a, delayBit for the delay choice
        for (size_t k = 0; k < cyclic.size(); ++k)
            if (cyclic[k] != 0)
                b |= k == 0 ? delayBit : Bits{1} << (k - 1);
        return b;
    };
    Node* a = f.add(0, {0, 3}, {murn::delayChoice}); // an entry: no move
    ASSERT_NE(a, nullptr);
    f.list->recordMovesFrom(a);
    Node* b = f.add(1, {0, 3}, {1, 2, 3});
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(cycles(), 0u) << "a chain";
    f.list->recordMovesFrom(b);
    // Back into a's zone under 1 and 4 (4 never led from a to b).
    EXPECT_EQ(f.add(0, {1, 2}, {1, 4}), nullptr);
    EXPECT_EQ(cycles(), 0b10u);
    // A node that covers the successor takes what it knows, a new node the
    // rest: b covers [0, 1] and takes 2 (a loop of b under 2), a new node
    // takes 5.
    EXPECT_NE(f.add(1, {0, 1}, {2, 5}), nullptr);
    EXPECT_EQ(cycles(), 0b110u);
    // A self-loop of a under every choice but 4.
    f.list->recordMovesFrom(a);
    EXPECT_EQ(f.add(0, {0, 3}, {murn::delayChoice, 4}), nullptr);
    EXPECT_EQ(cycles(), all & ~0b10000u);
    // Moves are forgotten with the nodes.
    f.list->clearAll();
    EXPECT_EQ(cycles(), 0u);
}

} // namespace
} // namespace po_test
