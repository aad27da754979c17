#pragma once
// A small compiled model built through the System's factories the way the
// compiler builds one, and the stand-ins it needs: compiled code with fixed
// read and write sets, clock constraints that name the clock they read, and
// model texts for printing.
//
// Channels: go (1, urgent), bc (2, urgent broadcast), plain (3).
// Clocks: #t(0), #time, P.x (P's), Q.y (Q's). Integers: g (global), P.n (P's).
//
//   P (index 0):  A (initial, inv x <= 3) --e1: g > 0, go!, n := 1--> B
//                 B (committed, inv y <= 2) --e2: n == 1, bc!, g := 1--> A
//   Q (index 1):  C (initial, inv y <= 5) --e3: g > 0, go?, x := 0--> D
//                 D (inv x <= 4) --e4: bc?--> C
//                 C --e5: y <= 5, (no sync), y := 0--> C
//
// The system is built but not constructed.

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "model/document/expression.h"
#include "model/document/symbols.h"
#include "system/clock_expressions.h"
#include "system/edge.h"
#include "system/evaluation_context.h"
#include "system/location.h"
#include "system/process.h"
#include "system/program_expression.h"
#include "system/system.h"
#include "system/trivial_expressions.h"

namespace system_test {

/// Compiled code: fixed read and write sets; evaluates to value.
class FixedCode : public ProgramExpression {
public:
    FixedCode(IntervalSet reads, IntervalSet writes, int32_t value = 1) :
        ProgramExpression(std::move(reads), std::move(writes)), value(value)
    {
    }

    int32_t evaluate(EvaluationContext&) override { return value; }
    std::ostream& print(std::ostream& os) const override { return os << "code"; }

    int32_t value;
};

inline std::shared_ptr<Expression> code(IntervalSet reads, IntervalSet writes = {}, int32_t value = 1)
{
    return std::make_shared<FixedCode>(std::move(reads), std::move(writes), value);
}

/// Hand-written code: evaluates to what f answers, touching the context as
/// f does (updates that set variables and clocks, code that fails).
class Code : public TrivialExpression {
public:
    explicit Code(std::function<int32_t(EvaluationContext&)> f) : f(std::move(f)) {}

    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(EvaluationContext& context) override { return f(context); }
    std::ostream& print(std::ostream& os) const override { return os << "code"; }

    std::function<int32_t(EvaluationContext&)> f;
};

inline std::shared_ptr<Expression> run(std::function<int32_t(EvaluationContext&)> f)
{
    return std::make_shared<Code>(std::move(f));
}

/// x_i - x_j within the packed bound as the compiler makes it: a ClockExpr
/// of constants. The reference clock (index 0) denotes no clock variable, so
/// its side's set of possible clocks is empty.
inline std::shared_ptr<Expression> clockConstraint(uint32_t i, uint32_t j, dbm::packed_bound_t b)
{
    auto num = [](int32_t v) { return std::make_shared<Constant>(v); };
    auto side = [](uint32_t k) { return k == 0 ? IntervalSet() : IntervalSet{{int32_t(k), int32_t(k)}}; };
    const int32_t c = dbm::bound_value(b);
    return std::make_shared<ClockExpr>(ClockConstraint(num(static_cast<int32_t>(i)), num(static_cast<int32_t>(j)),
                                                       num(c), dbm::bound_is_strict(b), side(i), side(j), {c, c}, {}));
}

/// The conjunction of the constraints as one ClockExpr, as the compiler
/// makes a guard such as x == 1.
inline std::shared_ptr<Expression> clockConstraints(std::initializer_list<dbm::clock_constraint_t> cs)
{
    std::shared_ptr<ClockExpr> result;
    for (const dbm::clock_constraint_t& c : cs) {
        auto one = std::static_pointer_cast<ClockExpr>(clockConstraint(c.i, c.j, c.bound));
        if (result)
            result->append(*one);
        else
            result = one;
    }
    return result;
}

/// Compiled clock resets: writes the clocks (by id) and sets them to 0.
class ResetCode : public ProgramExpression {
public:
    explicit ResetCode(std::vector<const ClockVariable*> clocks) :
        ProgramExpression({}, idsOf(clocks)), clocks(std::move(clocks))
    {
    }

    int32_t evaluate(EvaluationContext& context) override
    {
        for (const ClockVariable* c : clocks)
            context.resetClock(static_cast<uint32_t>(c->getClockIndex()), 0);
        return 1;
    }
    std::ostream& print(std::ostream& os) const override { return os << "reset"; }

private:
    static IntervalSet idsOf(const std::vector<const ClockVariable*>& clocks)
    {
        IntervalSet s;
        for (const ClockVariable* c : clocks)
            s.insert(c->getId());
        return s;
    }
    std::vector<const ClockVariable*> clocks;
};

/// A system put together piece by piece: the clocks #t(0) and #time, then
/// the clocks asked for (all global), processes with their locations, and
/// edges without synchronisation. finish() hands every process its edges and
/// constructs the system.
struct SmallSystem {
    std::shared_ptr<System> system = std::make_shared<System>();
    std::vector<std::shared_ptr<ClockVariable>> clocks; // by clock index
    std::vector<std::shared_ptr<Process>> processes;
    std::vector<std::vector<std::shared_ptr<Edge>>> edges; // per process

    explicit SmallSystem(size_t locations = 16)
    {
        clocks.push_back(system->addClock("#t(0)", 0, false, false));
        clocks.push_back(system->addClock("#time", 0, false, false));
        system->reserveLocations(locations);
    }

    /// A new global clock; its clock index.
    uint32_t clock(const std::string& name)
    {
        clocks.push_back(system->addClock(name, 0, false, false));
        return static_cast<uint32_t>(clocks.back()->getClockIndex());
    }

    /// A new process with the named locations (the first is initial).
    Process& process(const std::string& name, std::initializer_list<std::string> locations)
    {
        auto p = std::make_shared<Process>(name, static_cast<int32_t>(locations.size()));
        system->addProcess(p, false);
        int32_t number = 0;
        for (const std::string& l : locations) {
            Location* loc = system->getLocations().addLocation(p->getIndex(), number, l, {}, false, false, false);
            system->addLocationVariable(p->getIndex(), loc, false);
            p->setLocation(number++, loc);
        }
        p->setInitialLocation(p->getLocations()[0]);
        processes.push_back(p);
        edges.emplace_back();
        return *p;
    }

    Location* at(size_t process, int32_t number) const
    {
        return processes[process]->getLocations()[static_cast<size_t>(number)];
    }

    /// An edge without synchronisation; guard and resets may be empty.
    std::shared_ptr<Edge> edge(size_t process, int32_t from, int32_t to, std::shared_ptr<Expression> guard,
                               std::vector<uint32_t> resets = {})
    {
        auto e = std::make_shared<Edge>();
        e->setSource(at(process, from));
        e->setTarget(at(process, to));
        e->setProcess(processes[process].get());
        e->addPart(static_cast<int32_t>(edges[process].size()), {});
        e->setGuard(std::make_shared<Constant>(1), std::move(guard), {});
        e->setSync(std::make_shared<Constant>(0), {}, {});
        if (!resets.empty()) {
            std::vector<const ClockVariable*> reset;
            for (uint32_t c : resets)
                reset.push_back(clocks[c].get());
            e->setUpdate(std::make_shared<ResetCode>(std::move(reset)), {});
        }
        edges[process].push_back(e);
        return e;
    }

    void finish()
    {
        for (size_t p = 0; p < processes.size(); ++p)
            processes[p]->setEdges(edges[p]);
        system->construct();
    }
};

inline IntervalSet ids(std::initializer_list<std::shared_ptr<Variable>> vars)
{
    IntervalSet s;
    for (const auto& v : vars)
        s.insert(v->getId());
    return s;
}

/// clock <= bound as the compiler makes it: one constraint that reads the clock.
inline std::shared_ptr<Expression> clockAtMost(const ClockVariable& clock, int32_t bound)
{
    auto index = std::make_shared<Constant>(clock.getClockIndex());
    IntervalSet at{{clock.getClockIndex(), clock.getClockIndex()}};
    return std::make_shared<ClockExpr>(ClockConstraint(index, std::make_shared<Constant>(0),
                                                       std::make_shared<Constant>(bound), false, at, {{0, 0}},
                                                       {bound, bound}, IntervalSet{{clock.getId(), clock.getId()}}));
}

/// Model expressions over named symbols, for the printed texts.
struct ModelText {
    VRIX::frame_t frame = VRIX::frame_t::create();

    VRIX::expression_t name(const std::string& n)
    {
        return VRIX::expression_t::create_identifier(frame.add_symbol(n, VRIX::type_t(), VRIX::position_t::unknown()));
    }
    static VRIX::expression_t num(int32_t v) { return VRIX::expression_t::create_constant(v); }
    VRIX::expression_t binary(VRIX::kind_t kind, const std::string& left, int32_t right)
    {
        return VRIX::expression_t::create_binary(kind, name(left), num(right));
    }
    VRIX::expression_t sync(const std::string& channel, VRIX::synchronisation_t direction)
    {
        return VRIX::expression_t::create_sync(name(channel), direction);
    }
};

struct TwoProcesses {
    std::shared_ptr<System> system = std::make_shared<System>();
    ModelText text;
    int32_t go = 0, bc = 0, plain = 0;
    std::shared_ptr<ClockVariable> x, y;
    std::shared_ptr<StateVariable> g, n;
    std::shared_ptr<Process> P, Q;
    Location *A = nullptr, *B = nullptr, *C = nullptr, *D = nullptr;
    std::shared_ptr<Edge> e1, e2, e3, e4, e5;

    TwoProcesses()
    {
        System& s = *system;
        s.addClock("#t(0)", 0, false, false);
        s.addClock("#time", 0, false, false);
        go = s.addChannel(true, false, "go");
        s.addConstant(go, false);
        bc = s.addChannel(true, true, "bc");
        s.addConstant(bc, false);
        plain = s.addChannel(false, false, "plain");
        s.addConstant(plain, false);
        g = s.addIntVariable("g", 0, 10, 0, false);
        s.reserveLocations(4);

        P = std::make_shared<Process>("P", 2);
        s.addProcess(P, false);
        x = s.addClock("P.x", 0, false, false);
        P->addOwnClock(x->getId());
        n = s.addIntVariable("P.n", 0, 1, 0, false);
        P->addVariableSlot(n->getId(), false);
        A = location(*P, 0, "A", false);
        B = location(*P, 1, "B", true);

        Q = std::make_shared<Process>("Q", 2);
        s.addProcess(Q, false);
        y = s.addClock("Q.y", 0, false, false);
        Q->addOwnClock(y->getId());
        C = location(*Q, 0, "C", false);
        D = location(*Q, 1, "D", false);

        A->setInvariant(clockAtMost(*x, 3), text.binary(VRIX::LE, "x", 3));
        B->setInvariant(clockAtMost(*y, 2), text.binary(VRIX::LE, "y", 2));
        C->setInvariant(clockAtMost(*y, 5), text.binary(VRIX::LE, "y", 5));
        D->setInvariant(clockAtMost(*x, 4), text.binary(VRIX::LE, "x", 4));
        P->setInitialLocation(A);
        Q->setInitialLocation(C);

        e1 = edge(A, B, 1);
        e1->setGuard(code(ids({g})), std::make_shared<Constant>(1), text.binary(VRIX::GT, "g", 0));
        e1->setSync(code({}, {}, go), {{go, go}}, text.sync("go", VRIX::SYNC_BANG));
        e1->setUpdate(code({}, ids({n})), text.binary(VRIX::ASSIGN, "n", 1));
        e2 = edge(B, A, 2);
        e2->setGuard(code(ids({n})), std::make_shared<Constant>(1), text.binary(VRIX::EQ, "n", 1));
        e2->setSync(code({}, {}, bc), {{bc, bc}}, text.sync("bc", VRIX::SYNC_BANG));
        e2->setUpdate(code({}, ids({g})), text.binary(VRIX::ASSIGN, "g", 1));
        P->setEdges({e1, e2});

        e3 = edge(C, D, 3);
        e3->setGuard(code(ids({g})), std::make_shared<Constant>(1), text.binary(VRIX::GT, "g", 0));
        e3->setSync(code({}, {}, -go), {{-go, -go}}, text.sync("go", VRIX::SYNC_QUE));
        e3->setUpdate(code({}, ids({x})), text.binary(VRIX::ASSIGN, "x", 0));
        e4 = edge(D, C, 4);
        e4->setGuard(std::make_shared<Constant>(1), std::make_shared<Constant>(1), {});
        e4->setSync(code({}, {}, -bc), {{-bc, -bc}}, text.sync("bc", VRIX::SYNC_QUE));
        e5 = edge(C, C, 5);
        e5->setGuard(std::make_shared<Constant>(1), clockAtMost(*y, 5), text.binary(VRIX::LE, "y", 5));
        e5->setSync(std::make_shared<Constant>(0), {}, {});
        e5->setUpdate(code({}, ids({y})), text.binary(VRIX::ASSIGN, "y", 0));
        Q->setEdges({e3, e4, e5});
    }

    Location* location(Process& p, int32_t number, const std::string& name, bool committed)
    {
        Location* l = system->getLocations().addLocation(p.getIndex(), number, name, {}, committed, false, false);
        system->addLocationVariable(p.getIndex(), l, false);
        p.setLocation(number, l);
        return l;
    }

    static std::shared_ptr<Edge> edge(Location* from, Location* to, int32_t eid)
    {
        auto e = std::make_shared<Edge>();
        e->setSource(from);
        e->setTarget(to);
        e->addPart(eid, {});
        return e;
    }
};

} // namespace system_test
