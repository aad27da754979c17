// The JSON of statistical plots through the reply writer.
#include "smc/stat_plot.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

#include "server/message_writer.h"

namespace {

using json = nlohmann::json;

// Writes the plot as a list of one and gives back the first element of the parsed array, so the
// checks look at JSON values and not at member order or spacing.
json written(const smc::StatPlot& plot)
{
    std::ostringstream out;
    message_writer w(out);
    smc::writePlots(w, {plot});
    return json::parse(out.str())[0];
}

// 60 of 100 runs: 30 at 1.5 and 30 at 3, buckets of width 0.5, mean 2.25.
std::shared_ptr<const FrequencyData> histogram()
{
    auto h = std::make_shared<FrequencyData>();
    std::vector<double> samples(30, 1.5);
    samples.resize(60, 3.0);
    // The 60 samples stand against 100 runs, so the probabilities add up to 0.6 and not to 1.
    h->compute(true, 0, 0.5, samples, 100, "t");
    return h;
}

TEST(StatPlotJson, AverageMarkerHeightPerKind)
{
    auto h = histogram();
    ASSERT_EQ(h->maxCount, 30u);
    ASSERT_DOUBLE_EQ(h->width, 0.5);
    ASSERT_DOUBLE_EQ(h->mean, 2.25);
    const json density = written(smc::ProbabilityDensityDistribution{{h, 0.05, 0.05}});
    EXPECT_EQ("Probability Density Distribution", density["title"]);
    EXPECT_EQ("probability density", density["ylabel"]);
    // data[0] holds the bars and data[1] the marker, a vertical line at the mean from y = 0 up to
    // a height that depends on the kind of plot.
    const json marker = density["data"][1];
    EXPECT_EQ(json::parse(R"([{"x":2.25,"y":0},{"x":2.25,"y":0.6}])"), marker["points"]);
    EXPECT_EQ("b(0.500000)", density["data"][0]["type"]);
    // The same histogram gives three heights: the density is 30 / 100 / 0.5 = 0.6, the frequency
    // is the bare count 30, and the cumulative probability is 60 / 100 = 0.6.
    EXPECT_EQ(30.0, written(smc::FrequencyHistogram{{h, 0.05, 0.05}})["data"][1]["points"][1]["y"]);
    EXPECT_DOUBLE_EQ(
        0.6,
        written(smc::CumulativeProbabilityDistribution{{h, 0.05, 0.05}})["data"][1]["points"][1]["y"].get<double>());
}

TEST(StatPlotJson, BarStyleAndComparison)
{
    EXPECT_EQ("b(0.250000)", smc::barStyle(0.25));
    AbstractJob::ComparisonData c;
    c.label = "time";
    c.values = {0, 0.5, 1};
    c.xStep = 10;
    c.count = 3;
    // The plot is given the address of c, so c has to live until written returns.
    const json p = written(smc::ProbabilityComparison{&c, 1.0});
    EXPECT_EQ("Probability Comparison", p["title"]);
    EXPECT_EQ("time", p["xlabel"]);
    EXPECT_EQ("comparison", p["ylabel"]);
    EXPECT_EQ("Value 0.0 means less-than is true.\nValue 0.5 means probabilities are indistinguishable.\n"
              "Value 1.0 means greater-than is true.\n",
              p["comments"]);
    const json s = p["data"][0];
    EXPECT_EQ("Probability comparison", s["title"]);
    EXPECT_EQ("b", s["type"]);
    EXPECT_EQ("0xA0A0A0", s["color"]);
    // Each x is the index times xStep: 0, 10 and 20.
    EXPECT_EQ(json::parse(R"([{"x":0,"y":0},{"x":10,"y":0.5},{"x":20,"y":1}])"), s["points"]);
}

} // namespace
