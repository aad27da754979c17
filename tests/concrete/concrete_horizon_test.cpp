// The time ruler of the concrete simulator: the curves of clocks and
// variables while time passes alone, with constant rates (the two ends
// only) and with a rate that depends on the state (the integrated curve
// against its closed form).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "concrete/concrete_horizon.h"
#include "concrete_models.h"
#include "engine/options.h"

using concrete_test::CompiledModel;
using concrete_test::compileModel;

namespace {

using Points = std::vector<DataSeries::Point>;

struct Ruler {
    CompiledModel model;
    VerificationOptions options;
    std::shared_ptr<StrategyInterface> strategy;

    explicit Ruler(const char* file) : model(compileModel(file)) {}

    ConcreteHorizon run(const ConcreteState& s, double h)
    {
        ConcreteHorizonRequest r;
        r.state = std::make_unique<ConcreteState>(s);
        r.horizon = h;
        return computeConcreteHorizon(*model.system, strategy, options, r);
    }
};

std::vector<std::string> titles(const ConcreteHorizon& h)
{
    std::vector<std::string> out;
    for (const HorizonPlotSeries& s : h.getPlots()) {
        out.push_back(s.title);
        EXPECT_EQ("pl", s.type);
        EXPECT_EQ("red", s.color);
    }
    return out;
}

} // namespace

TEST(ConcreteHorizon, ConstantRatesGiveTheTwoEndsOfEveryCurve)
{
    Ruler ruler("horizon.xml");
    auto s = makeInitialConcreteState(*ruler.model.system);
    s->getClocks()[1] = 1; // #time
    s->getClocks()[ruler.model.clock("x")] = 1.5;
    const ConcreteState before(*s);
    const ConcreteHorizon h = ruler.run(*s, 4);
    EXPECT_EQ(*s, before) << "the request's state does not move";
    ASSERT_EQ((std::vector<std::string>{"#t(0)", "#time", "x", "n", "d"}), titles(h));
    const auto& plots = h.getPlots();
    EXPECT_EQ((Points{{1, 0}, {5, 0}}), plots[0].data->points);
    EXPECT_EQ((Points{{1, 1}, {5, 5}}), plots[1].data->points);
    EXPECT_EQ((Points{{1, 1.5}, {5, 5.5}}), plots[2].data->points);
    EXPECT_EQ((Points{{1, 2}, {5, 2}}), plots[3].data->points);
    EXPECT_EQ((Points{{1, 0.5}, {5, 0.5}}), plots[4].data->points);

    // A horizon of 0: one point per curve.
    const ConcreteHorizon zero = ruler.run(*s, 0);
    ASSERT_EQ(5u, zero.getPlots().size());
    for (const HorizonPlotSeries& p : zero.getPlots())
        EXPECT_EQ(1u, p.data->points.size()) << p.title;
}

TEST(ConcreteHorizon, AStateDependentRateIsDrawnAlongItsCurve)
{
    // x' == -x from x = 1: x = exp(-t), integrated with a tight error bound.
    Ruler ruler("hybrid_rates.xml");
    ruler.options.truncationError = ruler.options.truncationTimeError = 1e-12;
    const auto s = makeInitialConcreteState(*ruler.model.system);
    const ConcreteHorizon h = ruler.run(*s, 3);
    ASSERT_EQ((std::vector<std::string>{"#t(0)", "#time", "x"}), titles(h));
    // Time itself is a straight line: its points merge into the two ends.
    const Points& time = h.getPlots()[1].data->points;
    ASSERT_EQ(2u, time.size());
    EXPECT_EQ((DataSeries::Point{0, 0}), time.front());
    EXPECT_NEAR(3, time.back().first, 1e-9);
    const Points& x = h.getPlots()[2].data->points;
    ASSERT_GE(x.size(), 4u) << "a curve, not a line";
    EXPECT_EQ((DataSeries::Point{0, 1}), x.front());
    EXPECT_NEAR(3, x.back().first, 1e-9);
    for (size_t k = 0; k < x.size(); ++k) {
        EXPECT_NEAR(std::exp(-x[k].first), x[k].second, 1e-6) << "point " << k;
        if (k > 0) {
            EXPECT_LT(x[k - 1].first, x[k].first);
        }
    }
}

TEST(ConcreteHorizon, AHorizonThatIsNotAFiniteNonNegativeNumberIsRefused)
{
    Ruler ruler("horizon.xml");
    const auto s = makeInitialConcreteState(*ruler.model.system);
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double horizon;
        const char* message;
    } cases[] = {
        {inf, "Invalid horizon: Cannot be infinite or NaN"},
        {-inf, "Invalid horizon: Cannot be infinite or NaN"},
        {std::nan(""), "Invalid horizon: Cannot be infinite or NaN"},
        {-1, "Invalid horizon: Cannot be negative"},
    };
    for (const auto& c : cases) {
        try {
            ruler.run(*s, c.horizon);
            ADD_FAILURE() << c.horizon << " accepted";
        } catch (const std::logic_error& e) {
            EXPECT_EQ(std::string(c.message), e.what()) << c.horizon;
        }
    }
}

TEST(ConcreteHorizon, TheLastStepEndsOnTheCurve)
{
    // With the default error bound the steps are long; the step cut short
    // at the end of the horizon is integrated, not drawn along the chord of
    // a longer step (which ended 19% above exp(-3)).
    Ruler ruler("hybrid_rates.xml");
    const auto s = makeInitialConcreteState(*ruler.model.system);
    const Points& x = ruler.run(*s, 3).getPlots()[2].data->points;
    ASSERT_FALSE(x.empty());
    EXPECT_NEAR(3, x.back().first, 1e-9);
    EXPECT_NEAR(std::exp(-3.0), x.back().second, 0.03 * std::exp(-3.0));
}
