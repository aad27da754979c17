// E[] p, A<> p and p --> q on random models without clocks, against an
// explicit-state search written for the test: it interprets the random
// model's own description (no compiler, zone, filter or storage code) and
// looks for a run that keeps a property for ever: a reachable cycle, a
// deadlock, or a state where time may pass (which, without clocks, can be
// waited in for ever).
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "checker_harness.h"

namespace {

using checkers_test::Loaded;

// Both constants feed the XML text as well as the search, so a change here alters the model and
// its interpretation together. The "% 3" in the query text comes from varMax + 1.
constexpr int varCount = 2;
constexpr int varMax = 2; // int[0,2]

// ---- The random model -----------------------------------------------------------

enum class Kind { Normal, Urgent, Committed };
// A None edge moves its process alone. A Send edge is taken only together with a Receive edge of
// another process on the same channel.
enum class Sync { None, Send, Receive };

// The same guard is read twice: holds() evaluates it for the search and text() writes it for the
// model checker. The two switches must agree kind by kind, or the test compares two different
// models.
struct Guard {
    int kind = 0; // 0 none, 1 v == k, 2 v != k, 3 v < k
    int var = 0;
    int k = 0;
    bool holds(const std::vector<int>& v) const
    {
        switch (kind) {
        case 1: return v[var] == k;
        case 2: return v[var] != k;
        case 3: return v[var] < k;
        default: return true;
        }
    }
    std::string text() const
    {
        const std::string name = "v" + std::to_string(var);
        switch (kind) {
        case 1: return name + " == " + std::to_string(k);
        case 2: return name + " != " + std::to_string(k);
        // The text goes into an XML label, where a bare less-than sign would start a tag, hence
        // the escaped form.
        case 3: return name + " &lt; " + std::to_string(k);
        default: return "";
        }
    }
};

// Both kinds keep a variable within 0..varMax: randomModel draws k from that range, and the
// increment wraps, so 2 becomes 0. No update can therefore leave the declared int range. As with
// Guard, apply() and text() must say the same thing.
struct Update {
    int kind = 0; // 0 none, 1 v = k, 2 v = (v + 1) % 3
    int var = 0;
    int k = 0;
    void apply(std::vector<int>& v) const
    {
        if (kind == 1)
            v[var] = k;
        else if (kind == 2)
            v[var] = (v[var] + 1) % (varMax + 1);
    }
    std::string text() const
    {
        const std::string name = "v" + std::to_string(var);
        if (kind == 1)
            return name + " = " + std::to_string(k);
        if (kind == 2)
            return name + " = (" + name + " + 1) % " + std::to_string(varMax + 1);
        return "";
    }
};

// from and to index the locations of the process that owns the edge. They may be equal, which
// gives a self-loop.
struct EdgeSpec {
    int from, to;
    Guard guard;
    Sync sync = Sync::None;
    int channel = 0; // 0 c, 1 u (urgent)
    Update update;
};

struct ProcessSpec {
    std::vector<Kind> locations;
    std::vector<EdgeSpec> edges;
};

// For kind 0, a is the process and b the location it must be in. For the other kinds, a is the
// variable and b the constant.
struct Atom {
    int kind; // 0 location, 1 v == k, 2 v != k
    int a, b;
};

// A predicate: atoms joined by one connective, possibly negated.
struct Predicate {
    std::vector<Atom> atoms;
    bool conjunction = true;
    // The negation covers the whole combination, not the first atom; holds() applies it last and
    // textOf() puts parentheses around the atoms for it.
    bool negated = false;
};

struct ModelSpec {
    std::vector<ProcessSpec> processes;
    int initial[varCount] = {0, 0};
};

// Draws 1 to 3 processes with 2 to 4 locations each. Every choice consumes numbers from rng in a
// fixed order, so adding, removing or moving a pick changes all models drawn after it.
ModelSpec randomModel(std::mt19937& rng)
{
    // Gives 0 to n - 1, so n must be positive. The plain remainder makes the result depend only on
    // the generator's output, which the standard fixes, and not on a library's distribution.
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    ModelSpec m;
    const int n = 1 + pick(3);
    for (int p = 0; p < n; ++p) {
        ProcessSpec ps;
        const int locs = 2 + pick(3);
        for (int l = 0; l < locs; ++l) {
            const int r = pick(100);
            // Out of 100: 0 to 39 is normal, 40 to 69 urgent, 70 to 99 committed. Time can pass
            // only when every process is in a normal location, so the share of the others decides
            // how often a run must move on.
            ps.locations.push_back(r < 40 ? Kind::Normal : r < 70 ? Kind::Urgent : Kind::Committed);
        }
        const int edges = 1 + pick(2 * locs);
        for (int e = 0; e < edges; ++e) {
            EdgeSpec es{pick(locs), pick(locs)};
            if (pick(2) == 0)
                es.guard = Guard{1 + pick(3), pick(varCount), pick(varMax + 1)};
            // 0 to 5 leaves the edge without synchronisation. 6 is a send and 7 a receive on c, 8
            // a send and 9 a receive on u.
            const int s = pick(10);
            if (s >= 6) {
                es.sync = s % 2 == 0 ? Sync::Send : Sync::Receive;
                es.channel = s >= 8 ? 1 : 0;
            }
            if (pick(2) == 0)
                es.update = Update{1 + pick(2), pick(varCount), pick(varMax + 1)};
            ps.edges.push_back(es);
        }
        m.processes.push_back(ps);
    }
    for (int v = 0; v < varCount; ++v)
        m.initial[v] = pick(varMax + 1);
    return m;
}

// The model is needed so that location atoms name a process and a location that exist. With a
// single atom the connective has no effect, though it is still drawn.
Predicate randomPredicate(std::mt19937& rng, const ModelSpec& m)
{
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    Predicate p;
    const int atoms = 1 + pick(2);
    for (int i = 0; i < atoms; ++i) {
        if (pick(2) == 0) {
            const int proc = pick(static_cast<int>(m.processes.size()));
            p.atoms.push_back({0, proc, pick(static_cast<int>(m.processes[proc].locations.size()))});
        } else {
            p.atoms.push_back({1 + pick(2), pick(varCount), pick(varMax + 1)});
        }
    }
    p.conjunction = pick(2) == 0;
    p.negated = pick(4) == 0;
    return p;
}

// Writes the model for the checker under test. Names are built from indices (P0, L1, v0), and
// textOf() builds the same names for the queries, so the two must change together.
std::string xmlOf(const ModelSpec& m)
{
    std::ostringstream os;
    os << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<nta>\n<declaration>chan c; urgent chan u;";
    for (int v = 0; v < varCount; ++v)
        os << " int[0," << varMax << "] v" << v << " = " << m.initial[v] << ";";
    os << "</declaration>\n";
    for (size_t p = 0; p < m.processes.size(); ++p) {
        const ProcessSpec& ps = m.processes[p];
        os << "<template><name>P" << p << "</name>\n";
        for (size_t l = 0; l < ps.locations.size(); ++l) {
            os << "<location id=\"l" << l << "\"><name>L" << l << "</name>";
            if (ps.locations[l] == Kind::Urgent)
                os << "<urgent/>";
            else if (ps.locations[l] == Kind::Committed)
                os << "<committed/>";
            os << "</location>\n";
        }
        // Location 0 is the start of each process, as Oracle::initial() assumes.
        os << "<init ref=\"l0\"/>\n";
        for (const EdgeSpec& e : ps.edges) {
            os << "<transition><source ref=\"l" << e.from << "\"/><target ref=\"l" << e.to << "\"/>";
            if (e.guard.kind != 0)
                os << "<label kind=\"guard\">" << e.guard.text() << "</label>";
            if (e.sync != Sync::None)
                os << "<label kind=\"synchronisation\">" << (e.channel == 0 ? "c" : "u")
                   << (e.sync == Sync::Send ? "!" : "?") << "</label>";
            if (e.update.kind != 0)
                os << "<label kind=\"assignment\">" << e.update.text() << "</label>";
            os << "</transition>\n";
        }
        os << "</template>\n";
    }
    os << "<system>system ";
    for (size_t p = 0; p < m.processes.size(); ++p)
        os << (p == 0 ? "" : ", ") << "P" << p;
    os << ";</system>\n</nta>\n";
    return os.str();
}

// Unlike the model, a query is not XML, so the operators stay unescaped. A negated conjunction of
// {0, 1, 2} and {2, 0, 1} gives "not (P1.L2 && v0 != 1)".
std::string textOf(const Predicate& p)
{
    std::ostringstream os;
    if (p.negated)
        os << "not ";
    os << "(";
    for (size_t i = 0; i < p.atoms.size(); ++i) {
        if (i > 0)
            os << (p.conjunction ? " && " : " || ");
        const Atom& a = p.atoms[i];
        if (a.kind == 0)
            os << "P" << a.a << ".L" << a.b;
        else
            os << "v" << a.a << (a.kind == 1 ? " == " : " != ") << a.b;
    }
    os << ")";
    return os.str();
}

// ---- The explicit-state search ---------------------------------------------------

struct State {
    std::vector<int> locations;
    std::vector<int> vars;
    // Orders states by locations, then variables. The maps and sets below use it to recognise a
    // state they have already seen.
    bool operator<(const State& o) const { return std::tie(locations, vars) < std::tie(o.locations, o.vars); }
};

class Oracle {
public:
    explicit Oracle(const ModelSpec& m) : m(m) {}

    State initial() const
    {
        State s;
        s.locations.assign(m.processes.size(), 0);
        s.vars.assign(m.initial, m.initial + varCount);
        return s;
    }

    bool holds(const Predicate& p, const State& s) const
    {
        // Starts from the neutral value, true for "and" and false for "or", so the first atom
        // alone decides the first step.
        bool r = p.conjunction;
        for (const Atom& a : p.atoms) {
            const bool v = a.kind == 0   ? s.locations[a.a] == a.b
                           : a.kind == 1 ? s.vars[a.a] == a.b
                                         : s.vars[a.a] != a.b;
            r = p.conjunction ? r && v : r || v;
        }
        return p.negated ? !r : r;
    }

    Kind kindAt(const State& s, size_t p) const { return m.processes[p].locations[s.locations[p]]; }

    bool committed(const State& s, size_t p) const { return kindAt(s, p) == Kind::Committed; }

    // Edges of process p enabled in s (guard and source), by sync.
    std::vector<const EdgeSpec*> enabled(const State& s, size_t p, Sync sync, int channel) const
    {
        std::vector<const EdgeSpec*> out;
        for (const EdgeSpec& e : m.processes[p].edges)
            if (e.from == s.locations[p] && e.sync == sync && (sync == Sync::None || e.channel == channel) &&
                e.guard.holds(s.vars))
                out.push_back(&e);
        return out;
    }

    // All states one step away, without regard to time. The same state can appear more than once
    // when different edges lead to it; callers must cope with that.
    std::vector<State> successors(const State& s) const
    {
        bool anyCommitted = false;
        for (size_t p = 0; p < m.processes.size(); ++p)
            anyCommitted = anyCommitted || committed(s, p);
        std::vector<State> out;
        for (size_t p = 0; p < m.processes.size(); ++p) {
            // While some process is in a committed location, the next step must involve a
            // committed process.
            if (anyCommitted && !committed(s, p))
                continue;
            for (const EdgeSpec* e : enabled(s, p, Sync::None, 0)) {
                State t = s;
                t.locations[p] = e->to;
                e->update.apply(t.vars);
                out.push_back(t);
            }
        }
        for (int ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < m.processes.size(); ++i)
                for (const EdgeSpec* send : enabled(s, i, Sync::Send, ch))
                    for (size_t j = 0; j < m.processes.size(); ++j) {
                        // A process cannot synchronise with itself. Under the committed rule it is
                        // enough that one of the two partners is committed.
                        if (j == i || (anyCommitted && !committed(s, i) && !committed(s, j)))
                            continue;
                        for (const EdgeSpec* receive : enabled(s, j, Sync::Receive, ch)) {
                            State t = s;
                            t.locations[i] = send->to;
                            t.locations[j] = receive->to;
                            // Both guards were checked in s, before either update. The sender's
                            // update then runs first and the receiver's sees its result: from v0 =
                            // 0, a send with v0 = 2 and a receive with v0 = (v0 + 1) % 3 end at 0.
                            send->update.apply(t.vars);
                            receive->update.apply(t.vars);
                            out.push_back(t);
                        }
                    }
        return out;
    }

    // Time stops in an urgent or committed location, and also when two different processes could
    // synchronise on the urgent channel u. A sender on u without an enabled receiver does not stop
    // it, nor does a pair on c.
    bool timeMayPass(const State& s) const
    {
        for (size_t p = 0; p < m.processes.size(); ++p)
            if (kindAt(s, p) != Kind::Normal)
                return false;
        for (size_t i = 0; i < m.processes.size(); ++i)
            if (!enabled(s, i, Sync::Send, 1).empty())
                for (size_t j = 0; j < m.processes.size(); ++j)
                    if (j != i && !enabled(s, j, Sync::Receive, 1).empty())
                        return false;
        return true;
    }

    // Some maximal run from start keeps phi in every state.
    bool existsGlobally(const Predicate& phi, const State& start) const
    {
        if (!holds(phi, start))
            return false;
        // Every state reachable through phi-states, and the edges among them.
        std::map<State, std::vector<State>> graph;
        std::vector<State> todo{start};
        // Inserting the empty entry marks the state as found, so it is put on the list only once.
        graph[start];
        while (!todo.empty()) {
            State s = todo.back();
            todo.pop_back();
            const std::vector<State> next = successors(s);
            // This looks at all successors, before phi filters them. A state whose successors all
            // violate phi is no deadlock: its run has to leave phi. The path to s went through
            // phi-states only, so returning here is enough.
            if (next.empty() || timeMayPass(s))
                return true; // a deadlock, or waiting for ever
            // The reference survives the insertions in the loop below, because std::map does not
            // move its elements.
            std::vector<State>& kept = graph[s];
            for (const State& t : next) {
                if (!holds(phi, t))
                    continue;
                kept.push_back(t);
                if (graph.find(t) == graph.end()) {
                    graph[t];
                    todo.push_back(t);
                }
            }
        }
        // A cycle in the phi-graph: repeatedly remove states without kept
        // successors; a cycle remains iff anything remains.
        std::map<State, int> out;
        // A successor listed twice counts twice in out and appears twice in preds, so the counts
        // still reach zero exactly when all successors are removed.
        std::map<State, std::vector<State>> preds;
        for (const auto& [s, ts] : graph) {
            out[s] = static_cast<int>(ts.size());
            for (const State& t : ts)
                preds[t].push_back(s);
        }
        std::vector<State> sinks;
        for (const auto& [s, n] : out)
            if (n == 0)
                sinks.push_back(s);
        size_t removed = 0;
        while (!sinks.empty()) {
            State s = sinks.back();
            sinks.pop_back();
            ++removed;
            for (const State& p : preds[s])
                if (--out[p] == 0)
                    sinks.push_back(p);
        }
        // With A to B, B to A and B to C, only C is removed: B's count falls from 2 to 1 and stops
        // there. One of three states is gone, so a cycle remains.
        return removed < graph.size();
    }

    std::set<State> reachable() const
    {
        std::set<State> seen{initial()};
        std::vector<State> todo{initial()};
        while (!todo.empty()) {
            State s = todo.back();
            todo.pop_back();
            for (const State& t : successors(s))
                if (seen.insert(t).second)
                    todo.push_back(t);
        }
        return seen;
    }

    // p --> q fails: some reachable p-state has a run avoiding q for ever.
    bool leadsTo(const Predicate& p, const Predicate& q) const
    {
        // Flipping the flag gives the exact complement, since holds() applies it last. A p-state
        // where q already holds fails notQ at once and is no counterexample; with no reachable
        // p-state the property holds.
        Predicate notQ = q;
        notQ.negated = !q.negated;
        for (const State& s : reachable())
            if (holds(p, s) && existsGlobally(notQ, s))
                return false;
        return true;
    }

private:
    // Only a reference: the model must outlive the oracle.
    const ModelSpec& m;
};

// ---- The sweep -----------------------------------------------------------------

TEST(LivenessOracle, RandomModelsWithoutClocks)
{
    // A fixed seed gives the same sequence of models in every run, so a failure can be repeated.
    std::mt19937 rng(20261215);
    int checked = 0;
    int holdsCount[3] = {0, 0, 0};
    for (int round = 0; round < 300; ++round) {
        const ModelSpec model = randomModel(rng);
        const std::string text = xmlOf(model);
        const Predicate p = randomPredicate(rng, model);
        const Predicate q = randomPredicate(rng, model);
        Predicate notP = p;
        notP.negated = !p.negated;
        const Oracle oracle(model);
        const bool eg = oracle.existsGlobally(p, oracle.initial());
        // A<> p holds exactly when no run keeps "not p" for ever, so the same search answers it.
        const bool af = !oracle.existsGlobally(notP, oracle.initial());
        const bool lt = oracle.leadsTo(p, q);
        const std::string queries[3] = {"E[] " + textOf(p), "A<> " + textOf(p), textOf(p) + " --> " + textOf(q)};
        const bool expected[3] = {eg, af, lt};
        for (int representation : {0, 1}) {
            VerificationOptions options;
            options.representation = representation;
            // The search order changes with the round, while both representations are run on each
            // model and must match the same expected answers.
            options.searchOrder = static_cast<uint8_t>(round % 2);
            Loaded loaded(text, options, true);
            for (int i = 0; i < 3; ++i) {
                const int32_t status = loaded.status(queries[i]);
                // Status 2 stands for a property that holds and 3 for one that does not. The model
                // text is printed on a mismatch so that the case can be rebuilt by hand.
                EXPECT_EQ(status, expected[i] ? 2 : 3) << queries[i] << " representation " << representation << "\n"
                                                       << loaded.lastError() << "\n"
                                                       << text;
                ++checked;
                holdsCount[i] += expected[i] ? 1 : 0;
            }
        }
    }
    // The sweep covers both verdicts of every kind.
    for (int i = 0; i < 3; ++i) {
        EXPECT_GT(holdsCount[i], 0) << i;
        // 300 rounds, 2 representations and 3 queries make 1800 checks, 600 of each kind. Staying
        // below 600 means that at least one property of the kind was expected to fail.
        EXPECT_LT(holdsCount[i], checked / 3) << i;
    }
}

} // namespace
