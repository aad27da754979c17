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
class FixedCode : public ProgramExpression
{
public:
    FixedCode(IntervalSet reads, IntervalSet writes, int32_t value = 1):
        ProgramExpression(std::move(reads), std::move(writes)), value(value)
    {}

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
class Code : public TrivialExpression
{
public:
    explicit Code(std::function<int32_t(EvaluationContext&)> f): f(std::move(f)) {}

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
/// of constants.
inline std::shared_ptr<Expression> clockConstraint(uint32_t i, uint32_t j, dbm::packed_bound_t b)
{
    auto num = [](int32_t v) { return std::make_shared<Constant>(v); };
    const int32_t c = dbm::bound_value(b);
    return std::make_shared<ClockExpr>(ClockConstraint(num(static_cast<int32_t>(i)), num(static_cast<int32_t>(j)),
                                                       num(c), dbm::bound_is_strict(b),
                                                       IntervalSet{{int32_t(i), int32_t(i)}},
                                                       IntervalSet{{int32_t(j), int32_t(j)}}, {c, c}, {}));
}

inline IntervalSet ids(std::initializer_list<std::shared_ptr<Variable>> vars)
{
    IntervalSet s;
    for (const auto& v : vars) s.insert(v->getId());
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
struct ModelText
{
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

struct TwoProcesses
{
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
