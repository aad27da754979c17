// The trajectory recorder: what it evaluates when, the corners of
// piecewise-constant values, jumps of clock-dependent values, rejected runs
// and the entries of spawned instances.
#include "smc/trajectory_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iomanip>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "concrete/concrete_trace.h"
#include "concrete/simulation_run.h"
#include "concrete/trace_generator.h"
#include "smc_fixture.h"
#include "system/concrete_eval_context.h"
#include "system/concrete_state.h"
#include "system/system.h"

using smc_test::SmcChecker;

namespace {

using Points = std::vector<DataSeries::Point>;

// The observed expressions of the query, in a record of their own, with
// room for runs runs.
std::shared_ptr<SimulationJob> observe(SmcChecker& m, const std::string& query, int64_t runs = 1)
{
    auto job = m.check(query);
    EXPECT_NE(job->status, 6) << m.lastError();
    auto sim = std::make_shared<SimulationJob>();
    for (const ObservedExpression& e : job->simulation->expressions)
        if (e.boundProcess == ObservedExpression::unbound)
            sim->addExpression(e.name, e.expression);
    sim->runs = runs;
    return sim;
}

struct Runner {
    explicit Runner(SmcChecker& m) : system(*m.checker->getSystem()), generator(system, VerificationOptions{}) {}
    template <class Recorder>
    bool once(Recorder& recorder, ConcreteTrace* trace = nullptr)
    {
        recorder.recorder = trace;
        auto initial = makeInitialConcreteState(system);
        return generator.checkRun(*initial, recorder);
    }
    smc::ClockBound timeBound(int32_t limit) const { return {static_cast<uint32_t>(system.getHiddenClock()), limit}; }
    System& system;
    TraceGenerator generator;
};

} // namespace

TEST(TrajectoryRecorder, IntegersAreRecordedOnlyWhenATransitionWritesThem)
{
    SmcChecker m("observed.xml");
    auto sim = observe(m, "simulate[<=10; 1]{i, j}");
    Runner run(m);
    smc::TrajectoryRecorder<smc::ClockBound> recorder(run.system, sim, 10.0 / 4000, nullptr, nullptr, 0, nullptr,
                                                      run.timeBound(10));
    ConcreteTrace trace(*makeInitialConcreteState(run.system));
    ASSERT_TRUE(run.once(recorder, &trace));
    recorder.commit(true);
    EXPECT_TRUE(recorder.timeDependentEntries().empty());
    size_t transitions = 0;
    for (const auto& step : trace.getSteps())
        transitions += !step.edges.isNull() && step.edges.data()[0] != nullptr ? 1 : 0;
    ASSERT_GE(transitions, 5u);
    // i: at the start (record and sample), once per transition, at the end
    // (record and sample); j the same without the transitions (the first
    // steps write j with its own value, which the write log does not count).
    EXPECT_EQ(recorder.evaluations(), 4 + transitions + 4);

    // i steps up by one at each transition: the old value up to the time of
    // the change, the new one from it.
    const Points& i = sim->expressions[0].series[0].points;
    ASSERT_EQ(i.size(), 2 * transitions + 2);
    EXPECT_EQ(i.front(), (DataSeries::Point{0, 0}));
    for (size_t k = 0; k < transitions; ++k) {
        EXPECT_EQ(i[2 * k + 1].first, i[2 * k + 2].first) << k;
        EXPECT_EQ(i[2 * k + 1].second, double(k)) << k;
        EXPECT_EQ(i[2 * k + 2].second, double(k + 1)) << k;
    }
    EXPECT_NEAR(i.back().first, 10, 1e-5);
    EXPECT_EQ(sim->expressions[1].series[0].points.size(), 2u);
}

TEST(TrajectoryRecorder, ADelayEndsJustPastTheJumpOfAClockComparison)
{
    SmcChecker m("observed.xml");
    auto sim = observe(m, "simulate[<=10; 1]{x, x > 5}");
    Runner run(m);
    smc::TrajectoryRecorder<smc::ClockBound> recorder(run.system, sim, 10.0 / 4000, nullptr, nullptr, 0, nullptr,
                                                      run.timeBound(10));
    ASSERT_TRUE(run.once(recorder));
    recorder.commit(true);
    EXPECT_EQ(recorder.timeDependentEntries(), (std::vector<uint32_t>{0, 1}));
    // x grows at rate 1 throughout: its ends only.
    const Points& x = sim->expressions[0].series[0].points;
    ASSERT_EQ(x.size(), 2u);
    EXPECT_NEAR(x.back().first, 10, 1e-5);
    EXPECT_NEAR(x.back().second, 10, 1e-5);
    // x > 5: false up to just past 5, true from there, with the jump drawn
    // as a vertical step.
    const Points& above = sim->expressions[1].series[0].points;
    ASSERT_GE(above.size(), 4u);
    EXPECT_EQ(above.front(), (DataSeries::Point{0, 0}));
    size_t jump = 0;
    while (jump + 1 < above.size() && above[jump + 1].second == 0)
        ++jump;
    ASSERT_LT(jump + 1, above.size());
    EXPECT_EQ(above[jump].first, above[jump + 1].first);
    EXPECT_GT(above[jump].first, 5);
    EXPECT_LE(above[jump].first, 5 + 1e-5);
    for (size_t k = jump + 1; k < above.size(); ++k)
        EXPECT_EQ(above[k].second, 1) << k;
    EXPECT_NEAR(above.back().first, 10, 1e-5);
}

TEST(TrajectoryRecorder, ARejectedRunLeavesNoPointsAndItsSlotIsReused)
{
    SmcChecker m("observed.xml");
    auto sim = observe(m, "simulate[<=10; 2]{i, x}", 2);
    Runner run(m);
    smc::TrajectoryRecorder<smc::ClockBound> recorder(run.system, sim, 10.0 / 4000, nullptr, nullptr, 0, nullptr,
                                                      run.timeBound(10));
    ASSERT_TRUE(run.once(recorder));
    recorder.commit(false);
    EXPECT_EQ(recorder.currentSlot(), 0u);
    for (const ObservedExpression& e : sim->expressions)
        for (const DataSeries& s : e.series)
            EXPECT_TRUE(s.points.empty()) << e.name;
    ASSERT_TRUE(run.once(recorder));
    recorder.commit(true);
    EXPECT_EQ(recorder.currentSlot(), 1u);
    for (const ObservedExpression& e : sim->expressions) {
        ASSERT_GE(e.series.size(), 1u);
        EXPECT_EQ(e.series[0].points.front(), (DataSeries::Point{0, 0})) << e.name;
    }
}

TEST(TrajectoryRecorder, StepBoundPointsLieAtTheStepCount)
{
    SmcChecker m("observed.xml");
    auto sim = observe(m, "simulate[#<=4; 2]{i}", 2);
    Runner run(m);
    smc::TrajectoryRecorder<smc::StepBound> recorder(run.system, sim, 4.0 / 4000, nullptr, nullptr, 0, nullptr,
                                                     smc::StepBound{4, 0});
    for (int r = 0; r < 2; ++r) {
        ASSERT_TRUE(run.once(recorder));
        recorder.commit(true);
    }
    for (const DataSeries& s : sim->expressions[0].series)
        EXPECT_EQ(s.points, (Points{{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}, {3, 2}, {3, 3}, {4, 3}, {4, 4}}));

    // A step bound of 0: the run is not generated, the start is recorded.
    smc::TrajectoryRecorder<smc::StepBound> none(run.system, sim, 0, nullptr, nullptr, 0, nullptr,
                                                 smc::StepBound{0, 0});
    auto initial = makeInitialConcreteState(run.system);
    EXPECT_FALSE(none.reset(*initial));
}

TEST(TrajectoryRecorder, SpawnedInstancesGetEntriesThatKeepTheirPoints)
{
    SmcChecker m("spawns.xml");
    auto sim = observe(m, "simulate[<=10; 1]{foreach (j : Job) (j.v)}");
    ASSERT_EQ(sim->expressions.size(), 1u);
    Runner run(m);
    smc::TrajectoryRecorder<smc::ClockBound> recorder(run.system, sim, 10.0 / 4000, nullptr, nullptr, 0, nullptr,
                                                      run.timeBound(10));
    ASSERT_TRUE(run.once(recorder));
    recorder.commit(true);
    ASSERT_EQ(sim->expressions.size(), 3u);
    const std::string name = sim->expressions[0].name;
    for (uint32_t k : {1u, 2u}) {
        const ObservedExpression& e = sim->expressions[k];
        SCOPED_TRACE(k);
        EXPECT_EQ(e.name, name);
        EXPECT_EQ(e.boundProcess, k);
        EXPECT_TRUE(e.finished);
        const Points& p = e.series[0].points;
        ASSERT_GE(p.size(), 2u);
        // Alive from its spawn at time k for one to two time units.
        EXPECT_NEAR(p.front().first, double(k), 1e-5);
        EXPECT_EQ(p.front().second, 2);
        EXPECT_GE(p.back().first - p.front().first, 1 - 1e-5);
        EXPECT_LE(p.back().first - p.front().first, 2 + 1e-5);
    }
    sim->prune();
    EXPECT_EQ(sim->expressions.size(), 2u);
}

TEST(TrajectoryRecorder, TheSamplingLogResamplesEveryStep)
{
    SmcChecker m("observed.xml");
    auto sim = observe(m, "simulate[<=3; 2]{x}", 2);
    Runner run(m);
    std::ostringstream sampled, tail;
    smc::TrajectoryRecorder<smc::ClockBound> recorder(run.system, sim, 3.0 / 4000, &sampled, &tail, 1, nullptr,
                                                      run.timeBound(3));
    for (int r = 0; r < 2; ++r) {
        ASSERT_TRUE(run.once(recorder));
        recorder.commit(true);
    }
    // The first run's x = 0 line once, then lines at 1, 2 and 3 in each run;
    // x is the time itself.
    std::istringstream lines(sampled.str());
    std::vector<std::pair<double, double>> got;
    double at, value;
    while (lines >> at >> value)
        got.emplace_back(at, value);
    ASSERT_EQ(got.size(), 7u) << sampled.str();
    const double xs[] = {0, 1, 2, 3, 1, 2, 3};
    for (size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].first, xs[k]) << k;
        EXPECT_NEAR(got[k].second, xs[k], 1e-5) << k;
    }
    // One tail line per run: " x value" of the last point.
    std::istringstream tails(tail.str());
    std::string line;
    int count = 0;
    while (std::getline(tails, line)) {
        ++count;
        std::istringstream fields(line);
        fields >> at >> value;
        EXPECT_NEAR(at, 3, 1e-5) << line;
        EXPECT_NEAR(value, 3, 1e-5) << line;
    }
    EXPECT_EQ(count, 2);
}

namespace {

// The value a series draws at t: just after t (right) or just before it.
double drawnAt(const Points& p, double t, bool right)
{
    size_t k = 0;
    if (right) {
        while (k + 1 < p.size() && p[k + 1].first <= t)
            ++k;
        if (p[k].first == t || k + 1 == p.size())
            return p[k].second;
    } else {
        while (k + 1 < p.size() && p[k].first < t)
            ++k;
        if (p[k].first == t || k == 0)
            return p[k].second;
        --k;
    }
    const auto [x0, y0] = p[k];
    const auto [x1, y1] = p[k + 1];
    return y0 + (t - x0) * (y1 - y0) / (x1 - x0);
}

double valueIn(Expression& e, const ConcreteState& state)
{
    ConcreteState copy(state);
    ConcreteEvalContext ctx(copy);
    const int32_t i = e.evaluate(ctx);
    return std::isnan(ctx.doubleResult) ? i : ctx.doubleResult;
}

} // namespace

// Against the run itself: after every transition, and halfway between
// transitions (all clocks run at rate 1), every series draws the value the
// expression has in the run's state.
TEST(TrajectoryRecorder, SeriesDrawTheValuesOfTheRun)
{
    SmcChecker m("observed.xml");
    auto sim = observe(m, "simulate[<=10; 1]{i, x, x > 5, P.B, x + i}", 40);
    Runner run(m);
    const auto hidden = static_cast<size_t>(run.system.getHiddenClock());
    smc::TrajectoryRecorder<smc::ClockBound> recorder(run.system, sim, 10.0 / 4000, nullptr, nullptr, 0, nullptr,
                                                      run.timeBound(10));
    for (size_t r = 0; r < 40; ++r) {
        SCOPED_TRACE(r);
        ConcreteTrace trace(*makeInitialConcreteState(run.system));
        ASSERT_TRUE(run.once(recorder, &trace));
        recorder.commit(true);
        std::vector<const ConcreteState*> states{&trace.getStart()};
        for (const auto& step : trace.getSteps())
            states.push_back(&step.state);
        for (size_t k = 0; k < states.size(); ++k) {
            const ConcreteState& s = *states[k];
            const double t = s.getClocks()[hidden];
            const double next = k + 1 < states.size() ? states[k + 1]->getClocks()[hidden] : 10.0;
            ConcreteState half(s);
            const double mid = (t + next) / 2;
            // Every clock but the reference clock 0.
            for (size_t c = 1; c < half.getClockCount(); ++c)
                half.getClocks()[c] += mid - t;
            for (const ObservedExpression& e : sim->expressions) {
                const Points& p = e.series[r].points;
                EXPECT_NEAR(drawnAt(p, t, true), valueIn(*e.expression, s), 1e-6) << e.name << " at " << t;
                if (std::abs(mid - 5) > 1e-4 && next > t) {
                    EXPECT_NEAR(drawnAt(p, mid, false), valueIn(*e.expression, half), 1e-6) << e.name << " at " << mid;
                }
            }
        }
    }
}

namespace {

// A random piecewise-constant expression over the clock x of one_clock.xml
// (x is the time there), as text and as a function of the time; bounds are
// the comparisons' constants.
struct Piecewise {
    std::string text;
    std::function<double(double)> at;
};

class PiecewiseMaker {
public:
    /// withFunctions: entries may call model functions (declarations),
    /// whose bodies compare x as the entries do.
    PiecewiseMaker(uint32_t seed, bool withFunctions) : engine(seed), withFunctions(withFunctions) {}

    /// A value built from comparisons of x with constants: an integer or a
    /// double expression (conditionals, arithmetic), or a condition itself;
    /// with functions, also a call or an expression over calls.
    Piecewise entry()
    {
        switch (pick(withFunctions ? 5 : 3)) {
        case 0: return integer(3);
        case 1: return real(3);
        case 2: return condition();
        case 3: return call(2);
        default: {
            Piecewise f = call(2), g = integer(1);
            return {"(" + f.text + " + " + g.text + ")", [f = f.at, g = g.at](double t) { return f(t) + g(t); }};
        }
        }
    }

    /// The functions the entries made so far call, as declarations.
    std::string declarations;

private:
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(engine); }

    static std::string number(double c)
    {
        std::ostringstream text;
        text << c;
        return text.str();
    }

    // x ~ c with c a multiple of 1/4 in [0, 10], written as an integer when
    // it is one. Inside a function body (bound: the name of a parameter or
    // local holding c, or empty) c may also be written that way, or x
    // shifted by a constant.
    Piecewise comparison(const std::string& bound = {})
    {
        const double c = static_cast<double>(pick(41)) / 4;
        static const char* const ops[] = {"<", "<=", ">", ">=", "=="};
        // == only where functions are (it holds at an instant, which no
        // grid point meets).
        const size_t op = pick(inFunction ? 5 : 4);
        std::function<double(double)> f = [c, op](double t) -> double {
            switch (op) {
            case 0: return t < c;
            case 1: return t <= c;
            case 2: return t > c;
            case 3: return t >= c;
            default: return t == c;
            }
        };
        std::string text = std::string("x ") + ops[op] + " " + number(c);
        if (inFunction) {
            switch (pick(4)) {
            case 0:
                if (!bound.empty()) {
                    bindings.emplace_back(bound, c);
                    text = std::string("x ") + ops[op] + " " + bound;
                }
                break;
            case 1: text = std::string("x - 1 ") + ops[op] + " " + number(c - 1); break;
            case 2: text = number(c) + " " + mirrored(op) + " x"; break;
            default: break;
            }
        }
        return {text, f};
    }
    // The operator that compares the other way round.
    static const char* mirrored(size_t op)
    {
        static const char* const ops[] = {">", ">=", "<", "<=", "=="};
        return ops[op];
    }
    Piecewise condition()
    {
        Piecewise first = comparison(freshBound());
        switch (pick(2)) {
        case 0: return first;
        default: {
            Piecewise second = comparison(freshBound());
            return {"(" + first.text + " && " + second.text + ")",
                    [f = first.at, g = second.at](double t) { return f(t) * g(t); }};
        }
        }
    }
    // The name a comparison may give its bound inside a function: k0, k1...
    std::string freshBound()
    {
        if (!inFunction)
            return {};
        return "k" + std::to_string(bindings.size());
    }
    Piecewise integer(int depth)
    {
        const size_t form = depth == 0 ? pick(3) : 3 + pick(4);
        switch (form) {
        case 0: return {"a", [](double) { return 3.0; }};
        case 1: return {"b", [](double) { return 7.0; }};
        case 2: {
            const int v = static_cast<int>(pick(13)) - 3;
            return {std::to_string(v), [v](double) { return double(v); }};
        }
        case 3:
        case 4: {
            Piecewise c = condition(), y = integer(depth - 1), n = integer(depth - 1);
            return {"(" + c.text + " ? " + y.text + " : " + n.text + ")",
                    [c = c.at, y = y.at, n = n.at](double t) { return c(t) != 0 ? y(t) : n(t); }};
        }
        case 5: {
            Piecewise l = integer(depth - 1), r = integer(depth - 1);
            return {"(" + l.text + " + " + r.text + ")", [l = l.at, r = r.at](double t) { return l(t) + r(t); }};
        }
        default: {
            Piecewise l = integer(depth - 1);
            const int k = static_cast<int>(pick(5)) - 2;
            return {"(" + l.text + " * " + std::to_string(k) + ")", [l = l.at, k](double t) { return l(t) * k; }};
        }
        }
    }
    Piecewise real(int depth)
    {
        const size_t form = depth == 0 ? pick(3) : 3 + pick(3);
        switch (form) {
        case 0: return {"d", [](double) { return 1.5; }};
        case 1: return {"e", [](double) { return -0.25; }};
        case 2: {
            const double v = static_cast<double>(pick(17)) / 8 - 1;
            std::ostringstream text;
            text << std::fixed << std::setprecision(3) << v;
            return {text.str(), [v](double) { return v; }};
        }
        case 3:
        case 4: {
            Piecewise c = condition(), y = real(depth - 1), n = real(depth - 1);
            return {"(" + c.text + " ? " + y.text + " : " + n.text + ")",
                    [c = c.at, y = y.at, n = n.at](double t) { return c(t) != 0 ? y(t) : n(t); }};
        }
        default: {
            Piecewise l = real(depth - 1), r = integer(depth - 1);
            return {"(" + l.text + " + " + r.text + ")", [l = l.at, r = r.at](double t) { return l(t) + r(t); }};
        }
        }
    }

    // A call of a new function f<n> whose body compares x: a returned
    // value, an if statement, or (depth > 0) a call of another such
    // function. Bounds named in the body are its double parameters (the
    // call passes them) or its locals.
    Piecewise call(int depth)
    {
        const std::string name = "f" + std::to_string(functions++);
        const size_t form = depth == 0 ? pick(3) : pick(4);
        if (form == 3) {
            Piecewise inner = call(depth - 1);
            const int k = static_cast<int>(pick(3)) + 1;
            declarations += "double " + name + "() { return " + inner.text + " * " + std::to_string(k) + "; }\n";
            return {name + "()", [f = inner.at, k](double t) { return f(t) * k; }};
        }
        inFunction = true;
        bindings.clear();
        std::string type = "int", body;
        Piecewise value;
        if (form == 0) {
            value = integer(2);
            body = "return " + value.text + ";";
        } else if (form == 1) {
            type = "double";
            value = real(2);
            body = "return " + value.text + ";";
        } else {
            Piecewise c = condition(), y = integer(1), n = integer(1);
            body = "if (" + c.text + ") return " + y.text + "; else return " + n.text + ";";
            value = {"", [c = c.at, y = y.at, n = n.at](double t) { return c(t) != 0 ? y(t) : n(t); }};
        }
        inFunction = false;
        // Half the named bounds are parameters, the others locals.
        std::string parameters, arguments, locals;
        for (const auto& [bound, c] : bindings) {
            if (pick(2) == 0) {
                parameters += (parameters.empty() ? "double " : ", double ") + bound;
                arguments += (arguments.empty() ? "" : ", ") + number(c);
            } else {
                locals += "double " + bound + " = " + number(c) + "; ";
            }
        }
        declarations += type + " " + name + "(" + parameters + ") { " + locals + body + " }\n";
        return {name + "(" + arguments + ")", value.at};
    }

    std::mt19937 engine;
    bool withFunctions;
    bool inFunction = false;
    std::vector<std::pair<std::string, double>> bindings;
    int functions = 0;
};

std::string xmlEscaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        default: out += c;
        }
    }
    return out;
}

// one_clock.xml with the declarations added to its global ones.
std::string oneClockWith(const std::string& declarations)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><nta><declaration>clock x; int a = 3; int b = 7; double d = "
           "1.5; double e = -0.25;\n" +
           xmlEscaped(declarations) +
           "</declaration><template><name>P</name><location id=\"l0\"><name>A</name></location><init "
           "ref=\"l0\"/></template><system>system P;</system></nta>";
}

} // namespace

// Values that jump where a clock comparison inside them changes, however
// the comparisons sit in the expression (also in the body of a function it
// calls, against a parameter or a local): the series hold each value up to
// just past the jump and the new one from there, checked against the
// expressions computed directly on a fine grid of times.
TEST(TrajectoryRecorder, PiecewiseConstantValuesJumpWhereTheirComparisonsChange)
{
    for (const bool functions : {false, true})
        for (uint32_t seed = 1; seed <= 60; ++seed) {
            PiecewiseMaker make(seed, functions);
            std::vector<Piecewise> entries;
            std::string query = "simulate[<=10; 1]{";
            for (int k = 0; k < 3; ++k) {
                entries.push_back(make.entry());
                query += (k > 0 ? ", " : "") + entries.back().text;
            }
            query += "}";
            SCOPED_TRACE(make.declarations + query);
            SmcChecker m(oneClockWith(make.declarations), {}, true);
            auto job = m.check(query);
            ASSERT_EQ(job->status, 2) << m.lastError();
            ASSERT_EQ(job->simulation->expressions.size(), entries.size());
            for (size_t k = 0; k < entries.size(); ++k) {
                const Points& p = job->simulation->expressions[k].series[0].points;
                // The grid stays 0.0125 off the bounds (multiples of 1/4): the
                // jumps are drawn just past them.
                for (int i = 0; i < 400; ++i) {
                    const double t = 0.0125 + 0.025 * i;
                    ASSERT_NEAR(drawnAt(p, t, true), entries[k].at(t), 1e-9) << entries[k].text << " at " << t;
                }
            }
        }
}
