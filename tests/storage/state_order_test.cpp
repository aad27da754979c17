// Waiting orders: the order of each kind, priorities with negatives and
// shared buckets, the empty get, makeEmpty and the priority function key.

#include "storage/state_order.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <random>
#include <memory>
#include <string>
#include <vector>

#include "storage/list_fixture.h"

namespace {

// The priority of a state is its first integer.
int32_t byInteger(const SymbolicState* s) { return s->integers[0]; }

struct OrderCase {
    const char* name;
    std::function<std::unique_ptr<StateOrder<int>>()> make;
    std::vector<std::pair<int, int32_t>> puts; // entry, priority
    std::vector<int> expected;
};

TEST(StateOrder, EachOrderHandsOutItsEntriesInItsOwnOrder)
{
    auto queue = [] { return std::make_unique<QueueOrder<int>>(); };
    auto stack = [] { return std::make_unique<StackOrder<int>>(); };
    auto priority = [] { return std::make_unique<PriorityOrder<int>>(byInteger); };
    const OrderCase cases[] = {
        {"queue", queue, {{1, 0}, {2, 0}, {3, 0}}, {1, 2, 3}},
        {"stack", stack, {{1, 0}, {2, 0}, {3, 0}}, {3, 2, 1}},
        {"priority, last in first out within one", priority, {{1, 2}, {2, 1}, {3, 2}}, {2, 3, 1}},
        {"negatives first", priority, {{1, 0}, {2, 5}, {3, -4}, {4, -1}}, {3, 4, 1, 2}},
        {"next larger after a bucket empties", priority, {{1, 9}, {2, 3}, {3, 3}, {4, 3}, {5, 7}}, {4, 3, 2, 5, 1}},
    };
    storage_test::Lists l;
    SymbolicState* s = l.make({0, 0}, 0, storage_test::fedOf({}));
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto order = c.make();
        for (auto [entry, p] : c.puts) {
            s->integers[0] = p;
            order->put(s, entry);
        }
        EXPECT_EQ(order->size(), c.puts.size());
        order->clear(); // keeps the entries
        order->prepare();
        std::vector<int> got;
        int out = -1;
        while (order->get(out))
            got.push_back(out);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(order->size(), 0u);
        out = 42;
        EXPECT_FALSE(order->get(out));
        EXPECT_EQ(out, 42);
    }
    s->recycle();
}

TEST(StateOrder, QueueAndStackKeepTheirOrderAcrossGrowthAndWrapAround)
{
    QueueOrder<int> queue;
    StackOrder<int> stack;
    int next = 0, expected = 0;
    // Interleaved puts and gets move the ring's head around while it grows.
    for (int round = 0; round < 50; ++round) {
        for (int k = 0; k < 37; ++k) {
            queue.put(nullptr, next);
            stack.put(nullptr, next++);
        }
        int out;
        for (int k = 0; k < 20; ++k) {
            ASSERT_TRUE(queue.get(out));
            ASSERT_EQ(out, expected++);
            ASSERT_TRUE(stack.get(out));
            ASSERT_EQ(out, next - 1 - k);
        }
        for (int k = 0; k < 20; ++k)
            stack.put(nullptr, next - 20 + k);
    }
    EXPECT_EQ(queue.size(), 50u * 17u);
    EXPECT_FALSE(queue.usesState());
    EXPECT_FALSE(stack.usesState());
}

TEST(StateOrder, QueuePeekTellsTheNextGetsThroughWrapAroundAndGrowth)
{
    // Against a deque: after every put and get, each peek names the entry
    // that many gets ahead, and a peek past the end leaves out untouched.
    QueueOrder<int> queue;
    std::deque<int> model;
    std::mt19937 random(45);
    int next = 0;
    for (int step = 0; step < 3000; ++step) {
        if (random() % 5 < 3) {
            queue.put(nullptr, next);
            model.push_back(next++);
        } else {
            int out = -1;
            ASSERT_EQ(queue.get(out), !model.empty());
            if (!model.empty()) {
                ASSERT_EQ(out, model.front());
                model.pop_front();
            }
        }
        for (uint64_t i = 0; i < 3; ++i) {
            int out = -7;
            ASSERT_EQ(queue.peek(i, out), i < model.size());
            ASSERT_EQ(out, i < model.size() ? model[i] : -7);
        }
    }
    // A stack and a priority order do not tell: puts to come go before.
    StackOrder<int> stack;
    PriorityOrder<int> priority(byInteger);
    storage_test::Lists l;
    SymbolicState* s = l.make({0, 0}, 0, storage_test::fedOf({}));
    stack.put(s, 1);
    priority.put(s, 1);
    int out = -7;
    EXPECT_FALSE(stack.peek(0, out));
    EXPECT_FALSE(priority.peek(0, out));
    EXPECT_EQ(out, -7);
    s->recycle();
}

TEST(StateOrder, DropIfRemovesWhatItSelectsAndKeepsTheRestInOrder)
{
    // Each order against a twin without the removal: the entries that come
    // out are the twin's with the selected ones left out. The gets before
    // the removal move the queue's ring head, the later puts wrap it, and
    // the priority order loses whole buckets (priority entry % 5, entries
    // 5k + 3 removed with every multiple of 4).
    auto queue = [] { return std::unique_ptr<StateOrder<int>>(std::make_unique<QueueOrder<int>>()); };
    auto stack = [] { return std::unique_ptr<StateOrder<int>>(std::make_unique<StackOrder<int>>()); };
    auto priority = [] { return std::unique_ptr<StateOrder<int>>(std::make_unique<PriorityOrder<int>>(byInteger)); };
    const std::pair<const char*, std::function<std::unique_ptr<StateOrder<int>>()>> kinds[] = {
        {"queue", queue}, {"stack", stack}, {"priority", priority}};
    auto dropped = [](const int& entry, void* calls) {
        ++*static_cast<int*>(calls);
        return entry % 4 == 0 || entry % 5 == 3;
    };
    storage_test::Lists l;
    SymbolicState* s = l.make({0, 0}, 0, storage_test::fedOf({}));
    for (const auto& [name, make] : kinds) {
        SCOPED_TRACE(name);
        auto order = make();
        auto twin = make();
        auto put = [&](int entry) {
            s->integers[0] = entry % 5;
            order->put(s, entry);
            twin->put(s, entry);
        };
        int out = 0;
        for (int k = 0; k < 100; ++k)
            put(k);
        for (int k = 0; k < 40; ++k) {
            ASSERT_TRUE(order->get(out));
            ASSERT_TRUE(twin->get(out));
        }
        for (int k = 100; k < 130; ++k)
            put(k);
        int calls = 0;
        const uint64_t removed = order->dropIf(dropped, &calls);
        EXPECT_EQ(calls, 90);
        put(130);
        put(131);

        std::vector<int> expected;
        while (twin->get(out))
            if (!dropped(out, &calls) || out > 129)
                expected.push_back(out);
        std::vector<int> got;
        while (order->get(out))
            got.push_back(out);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(removed, 92u - expected.size());
        EXPECT_EQ(order->size(), 0u);
    }
    s->recycle();
}

TEST(StateOrder, MakeEmptyKeepsThePriorityFunctionAndTheKeySetsIt)
{
    storage_test::Lists l;
    SymbolicState* s = l.make({0, 0}, 0, storage_test::fedOf({}));
    PriorityOrder<int> order;
    EXPECT_TRUE(order.usesState());
    order.set(pipeline::keys::STATE_ORDER, nullptr); // other keys ignored
    EXPECT_EQ(order.priorityFunction(), nullptr);
    order.set(pipeline::keys::PRIORITYFUNCTION, reinterpret_cast<void*>(&byInteger));
    s->integers[0] = 4;
    order.put(s, 1);

    auto copy = order.makeEmpty();
    EXPECT_EQ(copy->size(), 0u);
    EXPECT_EQ(order.size(), 1u);
    for (int32_t p : {3, -2, 8}) {
        s->integers[0] = p;
        copy->put(s, p);
    }
    int out;
    std::vector<int> got;
    while (copy->get(out))
        got.push_back(out);
    EXPECT_EQ(got, (std::vector<int>{-2, 3, 8}));

    EXPECT_NE(QueueOrder<int>().makeEmpty(), nullptr);
    EXPECT_NE(dynamic_cast<StackOrder<int>*>(StackOrder<int>().makeEmpty().get()), nullptr);
    order.set(pipeline::keys::PRIORITYFUNCTION, nullptr);
    EXPECT_EQ(order.priorityFunction(), nullptr);
    s->recycle();
}

} // namespace
