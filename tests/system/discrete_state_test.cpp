/*
 * Checks how a discrete state is sized, copied, compared and printed, and how it answers whether
 * time may pass. The urgency tests build a small network of one sender and one receiver around a
 * channel, set guards and location flags, and query a state placed at those locations. One cheap
 * pass over the locations yields a set of bits, and the tests hold these against the slower
 * queries they stand for. The closing test repeats this on random networks and works the right
 * answer out from the edges. In these networks locations and edges are in place before construct
 * is called.
 */
#include "system/discrete_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "system/edge_vector.h"
#include "system/evaluation_errors.h"
#include "system_fixture.h"
#include "test_states.h"

using system_test::code;
using system_test::FixedCode;

namespace {

// Two processes around one channel: S sends on it from s0 (edge send) and
// also has an internal edge; R receives on it from r0 (edge receive). Each
// edge's guard is a FixedCode whose value a test sets. R may come first.
struct ChannelPair {
    std::shared_ptr<System> system = std::make_shared<System>();
    int32_t channel = 0;
    std::shared_ptr<Process> S, R;
    Location *s0 = nullptr, *r0 = nullptr, *idle = nullptr;
    std::shared_ptr<Edge> send, receive, internal;

    // before: channels added ahead of c, so that c can lie beyond the first
    // word of a channel set.
    ChannelPair(bool urgent, bool broadcast, bool senderFirst, int before = 0)
    {
        System& s = *system;
        for (int k = 0; k < before; ++k)
            s.addChannel(false, false, "pad" + std::to_string(k));
        // Channel numbers start above 0, which leaves 0 free for an internal edge and lets the
        // sign tell a send from a receive.
        channel = s.addChannel(urgent, broadcast, "c");
        s.reserveLocations(3);
        S = std::make_shared<Process>("S", 1);
        R = std::make_shared<Process>("R", 2);
        // The order of adding decides the process indices: S gets 0 and R gets 1 when the sender
        // comes first, otherwise the other way round. Tests that write slot 0 or 1 by number rely
        // on the sender being first.
        for (const auto& p : senderFirst ? std::vector{S, R} : std::vector{R, S})
            s.addProcess(p, false);
        s0 = location(*S, 0, "s0");
        r0 = location(*R, 0, "r0");
        idle = location(*R, 1, "idle");
        S->setInitialLocation(s0);
        R->setInitialLocation(r0);

        // The edges need their source locations, and construct comes last so that it sees the
        // whole network.
        send = edge(s0, channel);
        internal = edge(s0, 0);
        receive = edge(r0, -channel);
        S->setEdges({send, internal});
        R->setEdges({receive});
        s.construct();
    }

    // The system's table creates the location, and the process is then told of it under the same
    // number. It starts out neither committed nor urgent; the tests switch that on later.
    Location* location(Process& p, int32_t number, const std::string& name)
    {
        Location* l = system->getLocations().addLocation(p.getIndex(), number, name, {}, false, false, false);
        p.setLocation(number, l);
        return l;
    }

    // Makes a self-loop, so tests need not care about targets. The sign of sync picks the role:
    // channel sends, -channel receives, and 0 leaves the edge without a synchronisation. The guard
    // is true until a test changes it, which the random networks rely on.
    static std::shared_ptr<Edge> edge(Location* from, int32_t sync)
    {
        auto e = std::make_shared<Edge>();
        e->setSource(from);
        e->setTarget(from);
        e->setGuard(code({}), std::make_shared<Constant>(1), {});
        if (sync != 0)
            e->setSync(code({}, {}, sync), {{sync, sync}}, {});
        return e;
    }

    // The cast is valid for the guards that edge puts in place. Once a test has set another kind
    // of expression, as the clock guard test does, this must not be called on that edge.
    static void setGuard(const std::shared_ptr<Edge>& e, bool holds)
    {
        static_cast<FixedCode&>(*e->getIntegerGuard()).value = holds ? 1 : 0;
    }

    // Places S and R by their process index, so it works whichever was added first. With
    // receiverIdle, R stands at a location that no edge leaves, so nothing can receive on the
    // channel.
    DiscreteState state(bool receiverIdle = false)
    {
        DiscreteState d(*system);
        d.setLocation(static_cast<size_t>(S->getIndex()), s0);
        d.setLocation(static_cast<size_t>(R->getIndex()), receiverIdle ? idle : r0);
        return d;
    }
};

// Interning reads up to the null terminator, hence the extra push_back. The local list may go away
// on return because the handle refers to a stored copy.
EdgeVector transition(std::initializer_list<const Edge*> edges)
{
    std::vector<const Edge*> list(edges);
    list.push_back(nullptr);
    return EdgeVector::intern(list.data());
}

} // namespace

// The integers get 6 slots for the static entries (a 1, bits 3, m 1, d 1) plus 1 for dyn, which
// makes 7. Metas get 1 slot, doubles 2 (d and dd), and locations 2, for the static and the dynamic
// process.
TEST(DiscreteState, ConstructionSizesFromTheSystem)
{
    System s;
    s.addIntVariable("a", 0, 1, 0, false);
    s.addBitVariable("bits", 0, std::vector<bool>(3, false)); // 3 entries, one slot
    s.addMetaVariable("m", 0, 1, 0);
    s.addDoubleVariable("d", 0, false);
    s.addIntVariable("dyn", 0, 1, 0, true);
    s.addDoubleVariable("dd", 0, true);
    s.addProcess(std::make_shared<Process>("P", 1), false);
    s.addProcess(std::make_shared<Process>("D", 1), true);

    const DiscreteState d(s);
    EXPECT_EQ(d.system, &s);
    EXPECT_EQ(d.locations, (std::vector<const Location*>{nullptr, nullptr}));
    // Every state variable entry plus the dynamic integer: at least every
    // integer index (static a, bits; dynamic at intCount + 0) has a slot.
    EXPECT_EQ(d.integers, std::vector<int32_t>(6 + 1, 0));
    EXPECT_GE(d.integers.size(), s.getIntCount() + s.getDynamicIntCount());
    EXPECT_EQ(d.metas, std::vector<int32_t>(1, 0));
    EXPECT_EQ(d.doubles, std::vector<double>(2, 0.0));
}

// The system belongs to the state and not to the copied contents: assignment and moveFrom bring
// over the four vectors and leave the target's system alone. Both systems are empty, so x starts
// with empty vectors and has to grow to the sizes of y.
TEST(DiscreteState, CopiesTakeTheSourceSizesAndKeepTheSystem)
{
    System a, b;
    DiscreteState x(a), y(b);
    y.integers = {1, 2, 3};
    y.metas = {4};
    y.doubles = {0.5, 1.5};
    y.locations = {nullptr};

    x = y;
    EXPECT_EQ(x.system, &a);
    EXPECT_EQ(x.integers, y.integers);
    EXPECT_EQ(x.metas, y.metas);
    EXPECT_EQ(x.doubles, y.doubles);
    EXPECT_EQ(x.locations, y.locations);
    // Self-assignment must not clear the vectors before reading them; the 3 integers have to
    // remain.
    x = x;
    EXPECT_EQ(x.integers.size(), 3u);

    DiscreteState z(a);
    // The source gives up its vectors, so y has no entries left and must be refilled before it can
    // serve as a state again.
    z.moveFrom(y);
    EXPECT_EQ(z.integers, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(z.system, &a);
    EXPECT_TRUE(y.integers.empty() && y.metas.empty() && y.doubles.empty() && y.locations.empty());
}

// Each case starts from two equal states, changes one and compares both ways round, so that an
// asymmetric comparison shows up. Doubles compare by value and not by their bits: -0.0 equals 0.0,
// and NaN equals nothing. A bytewise comparison would fail here.
TEST(DiscreteState, Equals)
{
    ChannelPair m(true, false, true);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Pointing a state at this system changes none of its vectors, so the last case passes only if
    // equals also looks at the number of clocks.
    System otherClocks;
    otherClocks.addClock("#t(0)", 0, false, false);

    struct Case {
        const char* what;
        std::function<void(DiscreteState&)> change;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"copy", [](DiscreteState&) {}, true},
        {"integer", [](DiscreteState& d) { d.integers[0] = 1; }, false},
        {"meta", [](DiscreteState& d) { d.metas = {1}; }, false},
        {"longer integers", [](DiscreteState& d) { d.integers.push_back(0); }, false},
        {"double", [](DiscreteState& d) { d.doubles = {1.0}; }, false},
        {"negative zero", [](DiscreteState& d) { d.doubles = {-0.0}; }, true},
        {"NaN", [&](DiscreteState& d) { d.doubles = {nan}; }, false},
        {"location", [&](DiscreteState& d) { d.setLocation(1, m.idle); }, false},
        {"null location", [](DiscreteState& d) { d.setLocation(0, nullptr); }, false},
        {"clock count", [&](DiscreteState& d) { d.system = &otherClocks; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiscreteState a = m.state();
        // One entry in each vector keeps the lengths equal in the cases that change a value, so
        // those really test the values and not the sizes.
        a.metas = {0};
        a.doubles = {0.0};
        a.integers = {0};
        DiscreteState b = a;
        c.change(b);
        EXPECT_EQ(a.equals(b), c.equal);
        EXPECT_EQ(b.equals(a), c.equal);
    }
    // A state holding NaN is not equal to itself.
    DiscreteState n = m.state();
    // A shortcut that answers true for two references to the same object would break this.
    n.doubles = {nan};
    EXPECT_FALSE(n.equals(n));
}

// The flags are read from the locations at the time of asking, so changing one after the state was
// made changes the answer. A committed location also sets the combined fact, an urgent one does
// not set the committed fact, and a null location adds nothing to either.
TEST(DiscreteState, CommittedAndUrgentLocations)
{
    ChannelPair m(false, false, true);
    DiscreteState d = m.state();
    // The one pass over the locations answers as the two tests do.
    auto agrees = [&d] {
        const uint8_t facts = d.urgencyOfLocations();
        EXPECT_NE(facts & DiscreteState::urgencyKnown, 0);
        EXPECT_EQ((facts & DiscreteState::anyCommitted) != 0, d.hasCommitted());
        EXPECT_EQ((facts & DiscreteState::anyUrgentOrCommitted) != 0, d.hasUrgentOrCommitted());
    };
    EXPECT_FALSE(d.hasCommitted());
    EXPECT_FALSE(d.hasUrgentOrCommitted());
    agrees();
    m.r0->setUrgent(true);
    EXPECT_FALSE(d.hasCommitted());
    EXPECT_TRUE(d.hasUrgentOrCommitted());
    agrees();
    m.s0->setCommitted(true);
    EXPECT_TRUE(d.hasCommitted());
    agrees();
    // S leaves its committed location while R still stands at the urgent r0, so the committed fact
    // drops and the combined one stays.
    d.setLocation(0, nullptr);
    agrees();
    d.setLocation(1, nullptr);
    EXPECT_FALSE(d.hasUrgentOrCommitted());
    agrees();
}

// A noted answer serves one take, and only while the locations are those it
// was noted for: every way the locations change drops it.
TEST(DiscreteState, UrgencyNoteServesOneTakeOfTheSameLocations)
{
    ChannelPair m(false, false, true);
    // The committed bit serves as a marker. It is in the note made while S stood at s0, so finding
    // it after S has gone means that an outdated note was served.
    m.s0->setCommitted(true);
    const size_t sender = static_cast<size_t>(m.S->getIndex());
    struct Case {
        const char* what;
        // Takes the noted state (S at committed s0), a plain one (S at no
        // location) and room for a new one; returns the state whose take is
        // checked, where S is at no location.
        std::function<DiscreteState&(DiscreteState& noted, DiscreteState& plain, std::optional<DiscreteState>& made)>
            change;
    };
    // A write straight into the locations vector bypasses setLocation and cannot drop a note by
    // itself. The cases that write this way therefore first lose the note by another route: a
    // take, a copy or a move.
    const Case cases[] = {
        {"setLocation",
         [&](DiscreteState& noted, DiscreteState&, std::optional<DiscreteState>&) -> DiscreteState& {
             noted.setLocation(sender, nullptr);
             return noted;
         }},
        {"taken, then written directly",
         [&](DiscreteState& noted, DiscreteState&, std::optional<DiscreteState>&) -> DiscreteState& {
             // The first take uses the note up, so the take made by the loop has to compute its
             // answer from the changed vector.
             EXPECT_NE(noted.takeUrgency() & DiscreteState::anyCommitted, 0);
             noted.locations[sender] = nullptr;
             return noted;
         }},
        {"copy constructed, then written directly",
         [&](DiscreteState& noted, DiscreteState&, std::optional<DiscreteState>& made) -> DiscreteState& {
             // The copy must start without a note even though its source holds one; otherwise the
             // direct write that follows would go unseen.
             made.emplace(noted);
             made->locations[sender] = nullptr;
             return *made;
         }},
        {"copyFrom",
         [](DiscreteState& noted, DiscreteState& plain, std::optional<DiscreteState>&) -> DiscreteState& {
             noted.copyFrom(plain);
             return noted;
         }},
        {"moveFrom",
         [](DiscreteState& noted, DiscreteState& plain, std::optional<DiscreteState>&) -> DiscreteState& {
             noted.moveFrom(plain);
             return noted;
         }},
        {"moved from, then refilled",
         [&](DiscreteState& noted, DiscreteState& plain, std::optional<DiscreteState>&) -> DiscreteState& {
             // Moving out has to drop the note of the source too. Its emptied vector is then
             // refilled with nulls to the former size, so a surviving note would still claim a
             // committed location.
             plain.moveFrom(noted);
             noted.locations.assign(plain.locations.size(), nullptr);
             return noted;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiscreteState noted = m.state();
        DiscreteState plain = m.state();
        plain.setLocation(sender, nullptr);
        EXPECT_NE(noted.noteUrgency() & DiscreteState::anyCommitted, 0);
        // Declared here and not inside the case, because the case may return a reference to this
        // copy, which has to live until the take below.
        std::optional<DiscreteState> made;
        DiscreteState& checked = c.change(noted, plain, made);
        EXPECT_EQ(checked.takeUrgency() & DiscreteState::anyCommitted, 0);
    }
    // Unchanged, the note serves the take.
    DiscreteState d = m.state();
    const uint8_t noted = d.noteUrgency();
    EXPECT_EQ(d.takeUrgency(), noted);
}

// The searches skip the committed and urgent tests while no such Location
// is alive; the counts behind that follow construction, both setters (also
// when they set what is already set) and destruction.
TEST(DiscreteState, LiveCountsOfCommittedAndUrgentLocations)
{
    // The counts are shared by the whole program, so a location left alive elsewhere would make
    // the checks for false fail for no fault of this test.
    if (Location::anyCommittedAlive() || Location::anyUrgentOrCommittedAlive())
        GTEST_SKIP() << "a committed or urgent location outlives its test";
    {
        // The two bool arguments after the position are committed and urgent, in that order.
        Location a(0, 0, "a", SourcePosition(), true, false, 0);
        EXPECT_TRUE(Location::anyCommittedAlive());
        EXPECT_TRUE(Location::anyUrgentOrCommittedAlive());
        // Setting a flag that is already set must not count twice: with a count of 2, the single
        // setCommitted(false) would leave 1 and the next check would fail.
        a.setCommitted(true);
        a.setCommitted(false);
        EXPECT_FALSE(Location::anyCommittedAlive());
        EXPECT_FALSE(Location::anyUrgentOrCommittedAlive());
        a.setUrgent(true);
        a.setUrgent(true);
        EXPECT_FALSE(Location::anyCommittedAlive());
        EXPECT_TRUE(Location::anyUrgentOrCommittedAlive());
        a.setUrgent(false);
        EXPECT_FALSE(Location::anyUrgentOrCommittedAlive());
        // b arrives urgent, a becomes committed and b is then cleared, so the combined answer has
        // to rest on a alone.
        Location b(1, 1, "b", SourcePosition(), false, true, 0);
        a.setCommitted(true);
        b.setUrgent(false);
        EXPECT_TRUE(Location::anyUrgentOrCommittedAlive()) << "a is still committed";
    }
    // a was destroyed while still committed, so these checks fail if the destructor does not give
    // its count back.
    EXPECT_FALSE(Location::anyCommittedAlive());
    EXPECT_FALSE(Location::anyUrgentOrCommittedAlive());
}

// An urgent binary channel needs a sender and a receiver at the current locations, both with true
// guards; an urgent broadcast channel needs the sender alone. Both process orders are tried, so
// that the answer cannot depend on which end comes first.
TEST(DiscreteState, EnabledUrgentSynchronisation)
{
    struct Case {
        const char* what;
        bool urgent, broadcast, senderFirst, senderGuard, receiverGuard, receiverIdle;
        bool expected;
    };
    const Case cases[] = {
        {"no urgent channel, urgent locations", false, false, true, true, true, false, false},
        {"binary, sender guard false", true, false, true, false, true, false, false},
        {"binary, receiver guard false", true, false, true, true, false, false, false},
        {"binary, both guards, sender first", true, false, true, true, true, false, true},
        {"binary, both guards, receiver first", true, false, false, true, true, false, true},
        {"binary, no receiver", true, false, true, true, true, true, false},
        {"broadcast sender alone", true, true, true, true, false, true, true},
        {"broadcast sender guard false", true, true, false, false, true, false, false},
    };
    // The channel in the first word of the channel sets, and in the second.
    for (const int before : {0, 39})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (before != 0 ? ", channel 40" : ""));
            // With 39 channels added ahead, this one becomes number 40; with none it is number 1.
            ChannelPair m(c.urgent, c.broadcast, c.senderFirst, before);
            // Urgent locations show in the first case that they are no substitute for an urgent
            // channel. They also keep time from passing on their own, which is why the flags are
            // cleared before timeMayPass is checked again: then the synchronisation alone decides.
            m.s0->setUrgent(true);
            m.r0->setUrgent(true);
            ChannelPair::setGuard(m.send, c.senderGuard);
            ChannelPair::setGuard(m.receive, c.receiverGuard);
            DiscreteState d = m.state(c.receiverIdle);
            EXPECT_EQ(d.hasEnabledUrgentSync(), c.expected);
            // The locations alone rule the test out where no sender or no
            // receiver is there, whatever the guards say.
            const uint8_t facts = d.urgencyOfLocations();
            // The bit is a coarse filter. On a binary channel with the receiver present and the
            // sender's guard false it is set, although hasEnabledUrgentSync answers false.
            EXPECT_EQ((facts & DiscreteState::mayOfferUrgentSync) != 0, c.urgent && (c.broadcast || !c.receiverIdle));
            EXPECT_EQ(d.timeMayPass(facts), !d.hasUrgentOrCommitted() && !d.hasEnabledUrgentSync());
            m.s0->setUrgent(false);
            m.r0->setUrgent(false);
            EXPECT_EQ(d.timeMayPass(d.urgencyOfLocations()), !c.expected);
            m.s0->setUrgent(true);
            m.r0->setUrgent(true);
            // The scratch is sized once and reused.
            const auto* scratch = m.system->urgentCandidates().data();
            EXPECT_EQ(d.hasEnabledUrgentSync(), c.expected);
            // An unchanged address shows that the second query did not reallocate the buffer held
            // by the system.
            EXPECT_EQ(m.system->urgentCandidates().data(), scratch);
        }
}

// The question is answered from the discrete state, which has no clock values, so a guard that
// asks for one has to end in an exception carrying the guard's position.
TEST(DiscreteState, AGuardThatReadsAClockIsRefusedAtItsPosition)
{
    // On a broadcast channel the sender's guard decides alone, so the query cannot be answered
    // without evaluating it.
    ChannelPair m(true, true, true);
    // The clock is consulted through the context when the guard runs, so the error arises in the
    // query and not when the guard is set.
    m.send->setGuard(system_test::run([](EvaluationContext& c) { return c.satisfies(1, 0, 1) ? 1 : 0; }),
                     std::make_shared<Constant>(1), {});
    m.send->getIntegerGuard()->setPosition({3, 9});
    DiscreteState d = m.state();
    try {
        d.hasEnabledUrgentSync();
        FAIL() << "no error";
    } catch (const CannotEvaluateExpression& e) {
        EXPECT_STREQ(e.what(), "$Clock_guards_are_not_allowed_on_urgent_edges");
        EXPECT_EQ(e.getPosition(), (SourcePosition{3, 9}));
    }
}

// A transition is urgent when its first edge leaves an urgent or committed location, or when it
// synchronises on an urgent channel and the guards hold; for a broadcast the sender's guard is
// enough. The first way asks no guard, as the committed send with both guards false shows. It does
// not apply when the first edge is a receive, which the last case pins down.
TEST(DiscreteState, UrgentTransitions)
{
    struct Case {
        const char* what;
        bool urgent, broadcast;
        const char* sourceFlag; // "", "urgent" or "committed", on s0 and r0
        bool senderGuard, receiverGuard;
        const char* edges; // "internal", "send+receive", "send", "receive+send"
        bool expected;
    };
    const Case cases[] = {
        {"internal from a normal location", true, false, "", true, true, "internal", false},
        {"internal from an urgent location", true, false, "urgent", true, true, "internal", true},
        {"internal from a committed location", true, false, "committed", true, true, "internal", true},
        {"urgent binary, both guards", true, false, "", true, true, "send+receive", true},
        {"urgent binary, receiver guard false", true, false, "", true, false, "send+receive", false},
        {"urgent binary, sender guard false", true, false, "", false, true, "send+receive", false},
        {"binary, channel not urgent", false, false, "", true, true, "send+receive", false},
        {"send from a committed location, channel not urgent", false, false, "committed", false, false, "send+receive",
         true},
        {"urgent broadcast, receiver guard false", true, true, "", true, false, "send+receive", true},
        {"urgent broadcast alone", true, true, "", true, true, "send", true},
        {"urgent broadcast, sender guard false", true, true, "", false, true, "send+receive", false},
        {"receive first, urgent, guards hold", true, false, "", true, true, "receive+send", true},
        {"receive first, urgent, sender guard false", true, false, "", false, true, "receive+send", false},
        {"receive first from a committed location, not urgent", false, false, "committed", true, true, "receive+send",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChannelPair m(c.urgent, c.broadcast, true);
        // As a std::string the flag is compared by its text; == between two const char pointers
        // would compare addresses.
        const std::string flag = c.sourceFlag;
        for (Location* l : {m.s0, m.r0}) {
            // Both locations carry the flag, so the false answer for a receive that comes first
            // does not stem from an unflagged source.
            l->setUrgent(flag == "urgent");
            l->setCommitted(flag == "committed");
        }
        ChannelPair::setGuard(m.send, c.senderGuard);
        ChannelPair::setGuard(m.receive, c.receiverGuard);
        const std::string edges = c.edges;
        // The final branch takes any other text to mean the receiver first, so a new kind of entry
        // needs a branch of its own.
        EdgeVector t = edges == "internal"       ? transition({m.internal.get()})
                       : edges == "send"         ? transition({m.send.get()})
                       : edges == "send+receive" ? transition({m.send.get(), m.receive.get()})
                                                 : transition({m.receive.get(), m.send.get()});
        DiscreteState d = m.state();
        EXPECT_EQ(d.isUrgentTransition(t), c.expected);
    }

    ChannelPair m(true, false, true);
    DiscreteState d = m.state();
    // Neither the empty list nor a null handle has a first edge to look at; both have to give
    // false without reading one.
    EXPECT_FALSE(d.isUrgentTransition(EdgeVector::empty()));
    EXPECT_FALSE(d.isUrgentTransition(EdgeVector()));
    // This system has a single channel, so 7 names none and must be reported instead of being
    // looked up.
    auto stray = ChannelPair::edge(m.s0, 7);
    EXPECT_EQ(system_test::bugText([&] { d.isUrgentTransition(transition({stray.get()})); }),
              "Synchronisation value names no channel");
}

// A location passes when it has no invariant or exactly the constant 1, and a slot without a
// location passes as well. One location that does not pass makes the whole answer false.
TEST(DiscreteState, TrivialInvariants)
{
    ChannelPair m(false, false, true);
    DiscreteState d = m.state();
    EXPECT_TRUE(d.hasTrivialInvariants()); // no invariants at all
    m.s0->setInvariant(std::make_shared<Constant>(1), {});
    EXPECT_TRUE(d.hasTrivialInvariants());
    m.r0->setInvariant(std::make_shared<Constant>(2), {});
    EXPECT_FALSE(d.hasTrivialInvariants()); // constant, but not exactly 1
    m.r0->setInvariant(system_test::clockAtMost(*m.system->addClock("x", 0, false, false), 3), {});
    EXPECT_FALSE(d.hasTrivialInvariants());
    // With R's location gone its clock invariant no longer counts, and s0 with its constant 1
    // decides alone.
    d.setLocation(1, nullptr);
    EXPECT_TRUE(d.hasTrivialInvariants());
}

// The full print is the two partial ones joined by a space. Slot 0 is the one slot given a
// location here, and P.n, which is not written, prints as 0.
TEST(DiscreteState, Printing)
{
    system_test::TwoProcesses f;
    DiscreteState d(*f.system);
    d.setLocation(0, f.B);
    // The slot comes from the variable's own index, so the test does not depend on the order in
    // which the fixture declares them.
    d.integers[f.g->getIndex()] = 7;
    std::ostringstream os;
    d.printTo(os);
    EXPECT_EQ(os.str(), "( P.B ) g=7 P.n=0");
    os.str("");
    d.printLocations(os);
    EXPECT_EQ(os.str(), "( P.B )");
    os.str("");
    d.printVariables(os);
    EXPECT_EQ(os.str(), "g=7 P.n=0");
}

// Random networks of three processes with three locations each, on urgent
// binary and broadcast channels (in the first word of the channel sets, or
// beyond it), locations urgent or committed at random and every guard
// true: over every location vector the one pass over the locations agrees
// with the tests it stands for. A pair of locations that send and receive
// on one urgent binary channel, or an urgent broadcast sender, is never
// ruled out, and whatever it rules out has no enabled urgent
// synchronisation.
TEST(DiscreteState, UrgencyOfLocationsAgreesWithTheTestsOnRandomNetworks)
{
    // The fixed seed builds the same networks on each run, so the round and vector named in a
    // failure can be reproduced.
    std::mt19937 random(72);
    for (int round = 0; round < 60; ++round) {
        // Odd rounds add 37 channels first, which moves the urgent ones to 38, 39 and 40; in even
        // rounds they are 1, 2 and 3.
        const int before = round % 2 == 0 ? 0 : 37;
        auto system = std::make_shared<System>();
        for (int k = 0; k < before; ++k)
            system->addChannel(false, false, "pad" + std::to_string(k));
        std::vector<int32_t> channels;
        // The third channel is the broadcast one, so channels[0] and channels[1] are binary. The
        // hand-made answer further down depends on these positions.
        for (int k = 0; k < 3; ++k)
            channels.push_back(system->addChannel(true, k == 2, "c" + std::to_string(k)));
        // Edges on this channel must not influence the urgent synchronisation answers.
        const int32_t lazy = system->addChannel(false, false, "lazy");
        system->reserveLocations(9);
        std::vector<std::shared_ptr<Process>> processes;
        std::vector<std::vector<Location*>> at(3);
        std::vector<std::shared_ptr<Edge>> keep;
        // The processes are added before the first location is made, because each location is
        // created under the index of its process.
        for (int p = 0; p < 3; ++p) {
            processes.push_back(std::make_shared<Process>("P" + std::to_string(p), 3));
            system->addProcess(processes.back(), false);
        }
        for (int p = 0; p < 3; ++p) {
            Process& process = *processes[static_cast<size_t>(p)];
            std::vector<std::shared_ptr<Edge>> edges;
            for (int32_t n = 0; n < 3; ++n) {
                Location* l = system->getLocations().addLocation(process.getIndex(), n, "l" + std::to_string(n), {},
                                                                 false, false, false);
                process.setLocation(n, l);
                at[static_cast<size_t>(p)].push_back(l);
                // One outcome in six makes the location urgent and one makes it committed; the
                // other four leave it normal.
                const unsigned kind = random() % 6;
                if (kind == 1)
                    l->setUrgent(true);
                else if (kind == 2)
                    l->setCommitted(true);
                for (unsigned e = random() % 3; e > 0; --e) {
                    // Picks 0 to 2 send on the urgent channels, 3 to 5 receive on them, 6 sends on
                    // lazy and 7 is internal. Pick 4, for instance, gives -channels[1], a receive
                    // on the second binary channel.
                    const unsigned pick = random() % 8;
                    const int32_t c = pick < 3 ? channels[pick] : pick < 6 ? -channels[pick - 3] : pick == 6 ? lazy : 0;
                    edges.push_back(ChannelPair::edge(l, c));
                }
            }
            process.setInitialLocation(at[static_cast<size_t>(p)][0]);
            process.setEdges(edges);
        }
        system->construct();

        DiscreteState d(*system);
        // The base 3 digits of v choose one location for each process, so the 27 values cover each
        // combination once. For v = 14 the remainders are 2, 1 and 1: the first process stands at
        // l2, the other two at l1.
        for (int v = 0; v < 27; ++v) {
            for (int p = 0, rest = v; p < 3; ++p, rest /= 3)
                d.setLocation(static_cast<size_t>(processes[static_cast<size_t>(p)]->getIndex()),
                              at[static_cast<size_t>(p)][static_cast<size_t>(rest % 3)]);
            SCOPED_TRACE("round " + std::to_string(round) + ", vector " + std::to_string(v));
            // What the locations' edges offer, from the edges themselves.
            bool broadcastSender = false, pair = false;
            for (size_t a = 0; a < d.locations.size(); ++a)
                for (const auto& e : processes[a]->getOutgoing()[static_cast<size_t>(d.locations[a]->getNumber())]) {
                    // An edge without a synchronisation counts as 0, which matches no channel
                    // number.
                    const int32_t s = e->getSync() ? e->getSync()->evaluate(EvaluationContext::empty) : 0;
                    // Only the positive value counts: a receiver on the broadcast channel,
                    // -channels[2], cannot start a synchronisation.
                    if (s == channels[2])
                        broadcastSender = true;
                    // Sends on the two binary channels get past this. Looking from the sender's
                    // side is enough, since the receiver is found below as -s.
                    if (s != channels[0] && s != channels[1])
                        continue;
                    // The partner must be another process: one that offers both ends of a channel
                    // cannot synchronise with itself.
                    for (size_t b = 0; b < d.locations.size(); ++b)
                        for (const auto& f :
                             processes[b]->getOutgoing()[static_cast<size_t>(d.locations[b]->getNumber())])
                            pair = pair || (b != a && f->getSync() &&
                                            f->getSync()->evaluate(EvaluationContext::empty) == -s);
                }
            const uint8_t facts = d.urgencyOfLocations();
            EXPECT_NE(facts & DiscreteState::urgencyKnown, 0);
            EXPECT_EQ((facts & DiscreteState::anyCommitted) != 0, d.hasCommitted());
            EXPECT_EQ((facts & DiscreteState::anyUrgentOrCommitted) != 0, d.hasUrgentOrCommitted());
            const bool may = (facts & DiscreteState::mayOfferUrgentSync) != 0;
            // The check goes one way. The bit may be set where nothing is enabled, but it must not
            // be missing where something is.
            if (broadcastSender || pair) {
                EXPECT_TRUE(may);
            }
            // Exact equality can be asked for because the guards are true, so having the right
            // edges is enough.
            EXPECT_EQ(d.hasEnabledUrgentSync(), broadcastSender || pair);
            if (!may) {
                EXPECT_FALSE(d.hasEnabledUrgentSync());
            }
            EXPECT_EQ(d.timeMayPass(facts), !d.hasUrgentOrCommitted() && !d.hasEnabledUrgentSync());
        }
    }
}
