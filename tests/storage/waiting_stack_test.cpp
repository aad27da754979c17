// The waiting stack of the liveness search: last in, first out; transitions
// without edges are not stored; interned transitions; the telemetry id.

#include "storage/waiting_stack.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/exceptions.h"
#include "engine/pipeline/keys.h"
#include "system/edge.h"
#include "system/trivial_expressions.h"

namespace {

// Stand-ins for edges: only their addresses are stored and compared.
alignas(8) unsigned char edgeBytes[3][8];
const Edge* edge(int k) { return reinterpret_cast<const Edge*>(edgeBytes[k]); }

TEST(WaitingStack, LastInFirstOutWithInternedTransitionsAndNoGuard)
{
    WaitingStack stack;
    // Made-up addresses, never dereferenced here: the test holds only while put and get merely
    // carry the state pointer.
    SymbolicState* states[3] = {reinterpret_cast<SymbolicState*>(0x100), reinterpret_cast<SymbolicState*>(0x200),
                                reinterpret_cast<SymbolicState*>(0x300)};
    for (int k = 0; k < 3; ++k) {
        const Edge* edges[] = {edge(k), nullptr};
        // The edge array ends with a null pointer. The guard is set on purpose, so that the null
        // guard checked after get shows it was dropped.
        Successor s{states[k], EdgeVector::intern(edges), std::make_shared<Constant>(1)};
        EXPECT_TRUE(stack.put(&s));
    }
    // No edge, or no transition at all: not stored.
    Successor none{states[0], EdgeVector::empty(), nullptr};
    // put answers true here as well, so its result does not tell whether an entry was stored; the
    // size staying at 3 does.
    EXPECT_TRUE(stack.put(&none));
    Successor null{states[0], EdgeVector(), nullptr};
    EXPECT_TRUE(stack.put(&null));
    EXPECT_EQ(stack.size(), 3u);
    EXPECT_EQ(stack.value(2), 3);

    // Starts with a guard of its own, so a get that left the field untouched would fail the null
    // check below.
    Successor out{nullptr, EdgeVector(), std::make_shared<Constant>(1)};
    // Stored in the order 0, 1, 2, the entries must come back as 2, 1, 0.
    for (int k = 2; k >= 0; --k) {
        ASSERT_TRUE(stack.get(&out));
        EXPECT_EQ(out.state, states[k]);
        EXPECT_EQ(out.transition[0], edge(k));
        EXPECT_EQ(out.guard, nullptr);
    }
    // A known value, to show that a failed get leaves the caller's state as it was.
    out.state = states[1];
    EXPECT_FALSE(stack.get(&out));
    EXPECT_EQ(out.state, states[1]);
}

TEST(WaitingStack, EqualTransitionsShareOnePointer)
{
    WaitingStack stack;
    // Two separate arrays with equal contents, so one shared pointer at the end cannot come from
    // passing the same array twice.
    const Edge* a[] = {edge(0), edge(1), nullptr};
    const Edge* b[] = {edge(0), edge(1), nullptr};
    Successor sa{nullptr, EdgeVector::intern(a), nullptr};
    Successor sb{nullptr, EdgeVector::intern(b), nullptr};
    stack.put(&sa);
    stack.put(&sb);
    Successor x, y;
    ASSERT_TRUE(stack.get(&x));
    ASSERT_TRUE(stack.get(&y));
    // Compares addresses, not edges: equal contents alone would not pass.
    EXPECT_EQ(x.transition.data(), y.transition.data());
}

TEST(WaitingStack, ATransitionLentInAScratchArrayIsKeptAsItWas)
{
    // The transition stage lends one array and rewrites it for the next item.
    WaitingStack stack;
    const Edge* scratch[] = {edge(0), edge(1), nullptr};
    Successor s{nullptr, EdgeVector::borrow(scratch), nullptr};
    stack.put(&s);
    scratch[0] = edge(2);
    scratch[1] = nullptr;
    stack.put(&s);
    // Ends the lent array at its first element before anything is taken out, so an entry still
    // pointing into it would read as having no edges.
    scratch[0] = nullptr;
    Successor x, y;
    ASSERT_TRUE(stack.get(&x));
    ASSERT_TRUE(stack.get(&y));
    const Edge* two[] = {edge(2), nullptr};
    const Edge* zeroOne[] = {edge(0), edge(1), nullptr};
    // x is the later put, edge 2 alone; y is the earlier one, edges 0 and 1.
    EXPECT_EQ(x.transition, EdgeVector::intern(two));
    EXPECT_EQ(y.transition, EdgeVector::intern(zeroOne));
}

TEST(WaitingStack, TelemetryAndClear)
{
    WaitingStack stack;
    auto collector = std::make_shared<DefaultTelemetryCollector>();
    stack.set(pipeline::keys::TELEMETRY, static_cast<TelemetryCollector*>(collector.get()));
    const Edge* e[] = {edge(2), nullptr};
    Successor s{nullptr, EdgeVector::intern(e), nullptr};
    stack.put(&s);
    // The same successor again counts as a second entry: the stack does not merge duplicates, so
    // the load is 2.
    stack.put(&s);
    EXPECT_EQ(collector->read("Load"), 2);
    ASSERT_NE(collector->find("Load"), nullptr);
    EXPECT_EQ(collector->find("Load")->group, "Waiting stack");
    // Caught by hand so that the message can be compared too; the failure line is reached only if
    // nothing is thrown.
    try {
        (void)stack.value(1);
        ADD_FAILURE() << "no Bug";
    } catch (const Bug& b) {
        EXPECT_STREQ(b.what(), "Unknown telemetry ID");
    }
    stack.clear(); // the framework's clear keeps the entries
    EXPECT_EQ(stack.size(), 2u);
    stack.clearEntries();
    EXPECT_EQ(stack.size(), 0u);
    Successor out;
    EXPECT_FALSE(stack.get(&out));
}

} // namespace
