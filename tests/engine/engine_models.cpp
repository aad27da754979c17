/*
 * Builds five small networks by hand for the successor computation tests: four exercise one kind
 * of synchronisation each, and the last is a timed protocol of variable size. Each function
 * declares variables, channels, processes and locations first, because an edge finds its process
 * through its source location. It then attaches guards, synchronisations and updates to the edges,
 * and calls construct() last, which is when the processes receive the collected edges. Guards keep
 * each integer inside its declared range.
 */
#include "engine_models.h"

namespace engine_test {

namespace {

// These helpers capture their constant by value, since the returned function is stored in an
// edge's expression and runs long after the helper has returned.
auto lessThan(int32_t c)
{
    return [c](int32_t v) { return v < c; };
}
auto equalTo(int32_t c)
{
    return [c](int32_t v) { return v == c; };
}
auto plus(int32_t d)
{
    return [d](int32_t v) { return v + d; };
}
auto setTo(int32_t c)
{
    return [c](int32_t) { return c; };
}

} // namespace

Network internalModel()
{
    Network n;
    auto i = n.integer("i", 0, 3);
    auto j = n.integer("j", 0, 2);
    Process& P = n.process("P", 2);
    Location* A = n.location(P, 0, "A");
    Location* B = n.location(P, 1, "B", true);
    Process& Q = n.process("Q", 2);
    Location* C = n.location(Q, 0, "C");
    Location* D = n.location(Q, 1, "D", true);

    // The reference stays valid while more edges are added: the network stores shared pointers, so
    // growing its vectors does not move the Edge. Three trips through B raise i from 0 to 3; then
    // i < 3 closes and only the A loop, which sets i back to 0, leads on.
    Edge& a1 = n.edge(A, B);
    Network::guard(a1, Network::test(i, lessThan(3)));
    Network::update(a1, i, plus(1));
    n.edge(B, A);
    Edge& a2 = n.edge(A, A);
    Network::guard(a2, Network::test(i, equalTo(3)));
    Network::update(a2, i, setTo(0));

    Edge& c1 = n.edge(C, C);
    Network::guard(c1, Network::test(j, lessThan(2)));
    Network::update(c1, j, plus(1));
    // Leaves j at 2, so only the step back from D to C resets it; the loop on D changes nothing.
    Edge& c2 = n.edge(C, D);
    Network::guard(c2, Network::test(j, equalTo(2)));
    Edge& d1 = n.edge(D, C);
    Network::update(d1, j, setTo(0));
    n.edge(D, D);
    n.construct();
    return n;
}

Network pairwiseModel()
{
    Network n;
    const int32_t a = n.channel("a");
    const int32_t b = n.channel("b");
    auto k = n.integer("n", 0, 3);
    Process& P = n.process("P", 2);
    Location* A = n.location(P, 0, "A");
    Location* B = n.location(P, 1, "B", true);
    Process& Q = n.process("Q", 2);
    Location* C = n.location(Q, 0, "C");
    Location* D = n.location(Q, 1, "D");
    Process& R = n.process("R", 2);
    Location* E = n.location(R, 0, "E");
    Location* F = n.location(R, 1, "F", true);

    Edge& p1 = n.edge(A, B);
    Network::guard(p1, Network::test(k, lessThan(3)));
    Network::sync(p1, a);
    Network::update(p1, k, plus(1));
    Network::sync(n.edge(B, A), b);

    // A channel number sends and its negation receives.
    Network::sync(n.edge(C, D), -a);
    Edge& q2 = n.edge(C, C);
    Network::guard(q2, Network::test(k, lessThan(2)));
    Network::sync(q2, a);
    Network::sync(n.edge(D, C), -b);
    // Paired with P's send, which needs n < 3, this edge fires only for n = 1 or 2. The +1 and -1
    // then stay within 0..3 in either order and cancel out.
    Edge& q4 = n.edge(D, D);
    Network::guard(q4, Network::test(k, [](int32_t v) { return v > 0; }));
    Network::sync(q4, -a);
    Network::update(q4, k, plus(-1));

    Network::sync(n.edge(E, F), -a);
    n.edge(F, E);
    Network::sync(n.edge(E, E), -b);
    n.construct();
    return n;
}

Network broadcastModel()
{
    Network n;
    const int32_t bc = n.channel("bc", true);
    const int32_t lone = n.channel("lone", true);
    auto k = n.integer("k", 0, 2);
    Process& P = n.process("P", 2);
    Location* A = n.location(P, 0, "A");
    Location* B = n.location(P, 1, "B");
    Process& Q = n.process("Q", 2);
    Location* C = n.location(Q, 0, "C");
    Location* D = n.location(Q, 1, "D");
    Process& R = n.process("R", 2);
    Location* E = n.location(R, 0, "E");
    Location* F = n.location(R, 1, "F", true);

    Edge& p1 = n.edge(A, B);
    Network::guard(p1, Network::test(k, lessThan(2)));
    Network::sync(p1, bc);
    Network::update(p1, k, plus(1));
    // No process has a receiving edge for this channel. A broadcast sender needs no partner, so P
    // can still return to A; on a binary channel it could not take this edge.
    Network::sync(n.edge(B, A), lone);
    Network::sync(n.edge(B, B), -bc);

    Network::sync(n.edge(C, C), -bc);
    Network::sync(n.edge(C, D), -bc);
    Network::sync(n.edge(D, C), -bc);
    // After two sends k is 2 and P's guard k < 2 closes; this unsynchronised edge sets k to 0 and
    // opens it again.
    Edge& q4 = n.edge(D, C);
    Network::guard(q4, Network::test(k, equalTo(2)));
    Network::update(q4, k, setTo(0));

    Network::sync(n.edge(E, E), -bc);
    Network::sync(n.edge(E, F), -bc);
    // Same ends as the first loop on E, but offered only when k > 0. With Q at C and R at E, P's
    // send has 2 * 2 = 4 receiver combinations at k = 0 and 2 * 3 = 6 at k = 1.
    Edge& r3 = n.edge(E, E);
    Network::guard(r3, Network::test(k, [](int32_t v) { return v > 0; }));
    Network::sync(r3, -bc);
    Edge& r4 = n.edge(E, E);
    Network::guard(r4, Network::test(k, equalTo(1)));
    Network::sync(r4, bc);
    n.edge(F, E);
    n.construct();
    return n;
}

Network cspModel()
{
    Network n;
    const int32_t a = n.channel("a");
    const int32_t b = n.channel("b");
    const int32_t c = n.channel("c");
    const int32_t d = n.channel("d");
    auto m = n.integer("m", 0, 3);
    Process& P = n.process("P", 2);
    Location* A = n.location(P, 0, "A");
    Location* B = n.location(P, 1, "B");
    Process& Q = n.process("Q", 2);
    Location* C = n.location(Q, 0, "C");
    Location* D = n.location(Q, 1, "D", true);
    Process& R = n.process("R", 2);
    Location* E = n.location(R, 0, "E");
    Location* F = n.location(R, 1, "F");
    // A channel synchronises the processes that have it in their set, so a needs an edge from all
    // three, while b is P's alone. There is no sender or receiver here, hence no negated channel
    // numbers below.
    for (int32_t ch : {a, b})
        P.addCspChannel(*n.system, ch);
    for (int32_t ch : {a, c, d})
        Q.addCspChannel(*n.system, ch);
    for (int32_t ch : {a, d})
        R.addCspChannel(*n.system, ch);
    n.system->syncMode = 2;

    Network::sync(n.edge(A, B), a);
    Edge& p2 = n.edge(A, A);
    Network::guard(p2, Network::test(m, lessThan(3)));
    Network::sync(p2, b);
    Network::update(p2, m, plus(1));
    Network::sync(n.edge(B, A), d);
    Network::sync(n.edge(B, B), a);

    Network::sync(n.edge(C, C), a);
    Network::sync(n.edge(C, D), a);
    Network::sync(n.edge(D, C), d);
    Network::sync(n.edge(D, D), c);

    // R blocks a for everyone while m is 0. P must first take its b loop, raising m to 1; the step
    // from F to E sets m to 0 and blocks a again.
    Edge& r1 = n.edge(E, E);
    Network::guard(r1, Network::test(m, [](int32_t v) { return v > 0; }));
    Network::sync(r1, a);
    Network::sync(n.edge(E, F), d);
    Edge& r3 = n.edge(F, E);
    Network::update(r3, m, setTo(0));
    n.construct();
    return n;
}

Network fischerModel(int32_t count)
{
    constexpr int32_t k = 2;
    // Four locations per process plus four spare: 3 processes reserve 16 for 12.
    Network n(static_cast<size_t>(4 * count) + 4);
    auto id = n.integer("id", 0, count);
    // Process numbers start at 1 because id = 0 means that no process has claimed entry.
    for (int32_t i = 1; i <= count; ++i) {
        const std::string name = "P" + std::to_string(i);
        Process& P = n.process(name, 4);
        auto x = n.clock(name + ".x");
        P.addOwnClock(x->getId());
        Location* A = n.location(P, 0, "A");
        Location* req = n.location(P, 1, "req");
        Location* wait = n.location(P, 2, "wait");
        Location* cs = n.location(P, 3, "cs");
        req->setInvariant(upper(*x, k, false), {});
        const auto xi = static_cast<uint32_t>(x->getClockIndex());

        Edge& e1 = n.edge(A, req);
        Network::guard(e1, Network::test(id, equalTo(0)));
        Network::reset(e1, x);
        Edge& e2 = n.edge(req, wait);
        Network::clockGuard(e2, upper(*x, k, false));
        // Restarts x and writes id in one expression, as both belong to the same step. The lambda
        // holds its own copies of i and xi, so each process keeps its own number and clock.
        e2.setUpdate(run([id, xi, i](EvaluationContext& c) {
                         c.resetClock(xi, 0);
                         id->setValue(c, i, nullptr);
                         return 1;
                     }),
                     {});
        Edge& e3 = n.edge(wait, req);
        Network::guard(e3, Network::test(id, equalTo(0)));
        Network::reset(e3, x);
        // The strict x > 2 matters against the invariant x <= 2 in req. If P1 writes id at time 0
        // while P2 is in req, P2 must write by time 2, so P1's test after time 2 sees id = 2 and
        // fails. With x >= 2, P1 could enter at exactly 2, just before P2 writes.
        Edge& e4 = n.edge(wait, cs);
        Network::guard(e4, Network::test(id, equalTo(i)), lower(*x, k, true));
        Edge& e5 = n.edge(cs, A);
        Network::update(e5, id, setTo(0));
    }
    n.construct();
    return n;
}

} // namespace engine_test
