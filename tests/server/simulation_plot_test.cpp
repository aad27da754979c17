// The JSON of a simulate query's plot through the reply writer: one series
// per run of every entry, titles, shades and hues, and the empty plot.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <sstream>

#include "server/message_writer.h"
#include "smc/plot_colours.h"
#include "smc/stat_plot.h"
#include "system/trivial_expressions.h"

namespace {

using json = nlohmann::json;

std::string writtenText(const smc::StatPlot& plot)
{
    std::ostringstream out;
    message_writer w(out);
    smc::writePlots(w, {plot});
    return out.str();
}

// Entries named a, b, c, ... with runs[i] runs each; run j of entry i holds
// the points (0, i), (1, j).
std::shared_ptr<SimulationJob> simulation(const std::vector<size_t>& runs)
{
    auto s = std::make_shared<SimulationJob>();
    for (size_t i = 0; i < runs.size(); ++i) {
        s->addExpression(std::string(1, char('a' + i)), std::make_shared<Constant>(0));
        for (size_t j = 0; j < runs[i]; ++j) {
            s->expressions[i].series.emplace_back();
            s->expressions[i].series.back().points = {{0, double(i)}, {1, double(j)}};
        }
    }
    return s;
}

TEST(SimulationPlot, OneSeriesPerRunWithHueByEntryAndShadeByRun)
{
    struct Case {
        std::vector<size_t> runs;
        const char* title;
    } cases[] = {{{2, 2, 2}, "Simulations (2)"}, {{3, 1}, "Simulations (3)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const json p = json::parse(writtenText(smc::SimulationPlot{simulation(c.runs), "time"}))[0];
        EXPECT_EQ(p["title"], c.title);
        EXPECT_EQ(p["xlabel"], "time");
        EXPECT_EQ(p["ylabel"], "value");
        EXPECT_EQ(p["comments"], "");
        size_t k = 0;
        for (size_t i = 0; i < c.runs.size(); ++i)
            for (size_t j = 0; j < c.runs[i]; ++j, ++k) {
                const json& s = p["data"].at(k);
                EXPECT_EQ(s["title"], j == 0 ? std::string(1, char('a' + i)) : "") << k;
                EXPECT_EQ(s["type"], "l");
                EXPECT_EQ(s["color"], "0x" + colourToHex(paletteColour(c.runs[i], c.runs.size(), j, i)));
                EXPECT_EQ(s["points"], json::parse("[{\"x\":0,\"y\":" + std::to_string(i) +
                                                   "},{\"x\":1,\"y\":" + std::to_string(j) + "}]"));
            }
        EXPECT_EQ(p["data"].size(), k);
    }
    // Three entries of two runs: hues 0, 120 and 240 degrees, the second run
    // at saturation 0.825.
    const json p = json::parse(writtenText(smc::SimulationPlot{simulation({2, 2, 2}), "time"}))[0];
    const char* colours[] = {"0xff0000", "0xff2d2d", "0x00ff00", "0x2dff2d", "0x0000ff", "0x2d2dff"};
    for (size_t k = 0; k < 6; ++k)
        EXPECT_EQ(p["data"][k]["color"], colours[k]) << k;
    // The members in order.
    const std::string text = writtenText(smc::SimulationPlot{simulation({1}), "steps"});
    EXPECT_EQ(text, R"x([{"title":"Simulations (1)","xlabel":"steps","ylabel":"value","data":[{"title":"a",)x"
                    R"x("type":"l","color":"0xff0000","points":[{"x":0,"y":0},{"x":1,"y":0}]}],"comments":""}])x");
}

TEST(SimulationPlot, NoEntryOrNoRunWritesAnEmptyObject)
{
    EXPECT_EQ(writtenText(smc::SimulationPlot{simulation({}), "time"}), "[{}]");
    EXPECT_EQ(writtenText(smc::SimulationPlot{simulation({0, 2}), "time"}), "[{}]");
}

} // namespace
