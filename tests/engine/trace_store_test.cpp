// Traces and the trace store: the cursors, the two ways of cutting a trace
// out of the tree of entries, and the filter that fills the store.
#include "engine/trace_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "engine/pipeline/keys.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace {

// Distinct addresses standing for transitions.
const char items[8] = {};
// k must lie in 0 to 7. The address is never read through; read turns it back into k by
// subtracting the start of the array.
const void* item(int k) { return &items[k]; }

// Reads a trace from where it stands to its end, as item numbers.
std::vector<int> read(Trace& trace)
{
    // Leaves the trace at its end, so a second read gives nothing unless rewind is called in
    // between.
    std::vector<int> out;
    for (; !trace.atEnd(); trace.next())
        out.push_back(static_cast<int>(static_cast<const char*>(trace.current()) - items));
    return out;
}

// Builds a single chain under a fresh root and cuts it out whole. The store is local and gone when
// the caller reads the trace, so the trace must not depend on it. An empty list gives the trace of
// the root alone, which has no items but is not a NullTrace.
std::shared_ptr<Trace> traceOf(std::initializer_list<int> ks)
{
    MemoryTraceStore store;
    int32_t parent = store.add(nullptr, -1);
    for (int k : ks)
        parent = store.add(item(k), parent);
    return store.getTrace(parent);
}

// root <- a <- b <- c, and a second child d of a.
struct Tree {
    // Has to stay the first member: the indices below are initialised in declaration order and
    // each one calls add on it.
    MemoryTraceStore store;
    int32_t root = store.add(nullptr, -1);
    int32_t a = store.add(item(1), root);
    int32_t b = store.add(item(2), a);
    // Added before c, so the indices are root 0, a 1, b 2, d 3, c 4. The entries of one path are
    // therefore not always neighbours in the store.
    int32_t d = store.add(item(4), a);
    int32_t c = store.add(item(3), b);
};

} // namespace

TEST(TraceStore, CutsTracesOutOfTheTree)
{
    Tree t;
    const std::string bug = "Invalid arguments in call to MemoryTraceStore::createTrace";
    struct Case {
        const char* what;
        // The item of from is left out and that of to is included: from a to c gives {2, 3},
        // without a's own 1.
        int32_t from, to; // createTrace(from, to); from == -2: getTrace(to)
        std::vector<int> items; // read from a fresh trace
        bool null; // a NullTrace
        bool raises;
    };
    // An empty range, a to of -1 or an index past the end gives a NullTrace. Two valid ends that
    // are not ancestor and descendant raise Bug: going up from c passes b, a and root but never d.
    // A from of -1 raises too, although the root's parent is -1.
    const std::vector<Case> cases = {
        {"getTrace(-1)", -2, -1, {}, true, false},
        {"getTrace(root)", -2, t.root, {}, false, false},
        {"getTrace(c)", -2, t.c, {1, 2, 3}, false, false},
        {"getTrace(d)", -2, t.d, {1, 4}, false, false},
        {"createTrace(a, c)", t.a, t.c, {2, 3}, false, false},
        {"createTrace(root, c)", t.root, t.c, {1, 2, 3}, false, false},
        {"createTrace(b, b)", t.b, t.b, {}, true, false},
        {"createTrace(b, -1)", t.b, -1, {}, true, false},
        {"createTrace(a, past the end)", t.a, 5, {}, true, false},
        {"createTrace(past the end, a)", 9, t.a, {}, true, false},
        {"createTrace(child c, parent b)", t.c, t.b, {}, false, true},
        {"createTrace(-1, c)", -1, t.c, {}, false, true},
        {"createTrace(sibling d, c)", t.d, t.c, {}, false, true},
    };
    for (const Case& k : cases) {
        std::shared_ptr<Trace> trace;
        try {
            trace = k.from == -2 ? t.store.getTrace(k.to) : t.store.createTrace(k.from, k.to);
        } catch (const Bug& e) {
            // Reached only by a throw, so a case not meant to raise fails here. The size check
            // shows that a failed cut leaves the five entries alone.
            EXPECT_TRUE(k.raises) << k.what;
            EXPECT_EQ(bug, e.what()) << k.what;
            EXPECT_EQ(5, t.store.size()) << k.what;
            continue;
        }
        // Stops the test if a case that should raise returned instead, before its trace is looked
        // at.
        ASSERT_FALSE(k.raises) << k.what;
        EXPECT_EQ(k.null, dynamic_cast<NullTrace*>(trace.get()) != nullptr) << k.what;
        EXPECT_EQ(k.items.size(), trace->size()) << k.what;
        EXPECT_EQ(k.items, read(*trace)) << k.what;
        if (k.null) {
            // Even a trace without items has a current address, that of the empty edge vector, and
            // reading to the end does not change it.
            EXPECT_EQ(EdgeVector::empty().data(), trace->current()) << k.what;
        }
        EXPECT_EQ(5, t.store.size()) << k.what;
    }
}

TEST(TraceStore, AddNumbersEntriesAndRemoveLastTakesTheNewestBack)
{
    MemoryTraceStore store;
    EXPECT_EQ(0, store.add(nullptr, -1));
    EXPECT_EQ(1, store.add(item(1), 0));
    EXPECT_EQ(2, store.add(item(2), 1));
    // Index 2 becomes free and the next add takes it again, so an index kept from before the
    // removal would now name another entry.
    store.removeLast();
    EXPECT_EQ(2, store.size());
    EXPECT_EQ(2, store.add(item(3), 1));
    EXPECT_EQ((std::vector<int>{1, 3}), read(*store.getTrace(2)));
}

TEST(Trace, CursorsStayAtTheEndAndRewind)
{
    auto trace = traceOf({5, 6});
    EXPECT_EQ((std::vector<int>{5, 6}), read(*trace));
    // One step beyond the end must change nothing.
    trace->next();
    EXPECT_TRUE(trace->atEnd());
    trace->rewind();
    EXPECT_EQ((std::vector<int>{5, 6}), read(*trace));
}

TEST(Trace, ConcatenationSkipsEmptyPartsAndReadsBothInOrder)
{
    auto empty = traceOf({});
    auto null = std::shared_ptr<Trace>(std::make_shared<NullTrace>());
    auto two = traceOf({1, 2});
    auto three = traceOf({3, 4, 5});

    // These compare pointers: when one part has no items, the result is the other trace itself and
    // no ConcatTrace is built.
    EXPECT_EQ(three, concatTraces(empty, three));
    EXPECT_EQ(three, concatTraces(null, three));
    EXPECT_EQ(two, concatTraces(two, null));

    auto both = concatTraces(two, three);
    ASSERT_NE(nullptr, dynamic_cast<ConcatTrace*>(both.get()));
    EXPECT_EQ(5u, both->size());
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), read(*both));
    both->next();
    EXPECT_TRUE(both->atEnd());
    // A rewind puts both parts back on their first items.
    both->rewind();
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), read(*both));
    // Nested: the concatenation as the first part of another.
    auto nested = concatTraces(both, traceOf({6}));
    EXPECT_EQ(6u, nested->size());
    // Both was read to its end above, so this rewind has to reach through it to the two traces
    // inside.
    nested->rewind();
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 6}), read(*nested));
}

namespace {

// The stage after the filter: keeps what it is told to, recycles the rest.
class Downstream : public pipeline::Sink<Successor> {
public:
    // Takes over the state in either case: an accepted one is held in kept until the test recycles
    // it, a refused one goes back at once and must not be touched afterwards.
    bool put(Successor* s) override
    {
        // Noted before the decision, so seen also holds the index of a successor that is then
        // refused.
        seen.push_back(s->state->storeSlot);
        if (accept)
            kept.push_back(s->state);
        else
            s->state->recycle();
        return accept;
    }
    bool accept = true;
    std::vector<int32_t> seen;
    std::vector<SymbolicState*> kept;
};

} // namespace

TEST(TraceStoreFilter, RecordsAcceptedSuccessorsOnly)
{
    auto system = std::make_shared<System>();
    MemoryTraceStore store;
    std::unique_ptr<pipeline::Connectable> made(newTraceStoreFilter());
    auto& filter = dynamic_cast<TraceStoreFilter&>(*made);
    Downstream next;
    filter.connect(&next);
    // Converted to TraceStore* first because the value travels as void* and loses its type.
    filter.set(pipeline::keys::TRACESTORE, static_cast<TraceStore*>(&store));
    filter.set(pipeline::keys::TRACESTORE, nullptr); // keeps the store
    filter.set(pipeline::keys::SYSTEM, system.get()); // ignored
    ASSERT_EQ(&store, filter.store());

    // Transitions of one stand-in edge each; only their addresses matter.
    auto transition = [](int k) {
        const Edge* edges[] = {static_cast<const Edge*>(item(k)), nullptr};
        // Interning returns the same storage for equal lists, so a later call with the same k can
        // be compared by address. The null ends the list.
        return EdgeVector::intern(edges);
    };
    const int32_t root = store.add(nullptr, -1);
    auto successor = [&](int32_t parent, int k) {
        SymbolicState* s = system->allocateState();
        // On the way in storeSlot holds the index of the parent entry; the filter replaces it with
        // the index of the new one. The first successor goes in with 0 and comes out with 1, which
        // is then the parent of the second.
        s->storeSlot = parent;
        return Successor{s, transition(k), nullptr};
    };

    Successor first = successor(root, 1);
    EXPECT_TRUE(filter.put(&first));
    EXPECT_EQ(1, first.state->storeSlot);
    Successor second = successor(first.state->storeSlot, 2);
    EXPECT_TRUE(filter.put(&second));

    next.accept = false;
    Successor refused = successor(second.state->storeSlot, 3);
    EXPECT_FALSE(filter.put(&refused));
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), next.seen); // the index is set before the hand-on
    // The refused successor had index 3 while it was handed on, and its entry was taken back
    // afterwards. Root and two accepted entries remain.
    EXPECT_EQ(3, store.size());

    auto trace = store.getTrace(2);
    ASSERT_EQ(2u, trace->size());
    EXPECT_EQ(transition(1).data(), trace->current());
    trace->next();
    EXPECT_EQ(transition(2).data(), trace->current());
    // Only the two accepted states are left to give back, since Downstream recycled the refused
    // one itself.
    for (SymbolicState* s : next.kept)
        s->recycle();
}
