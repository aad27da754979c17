// The plots of a statistical result and their JSON form.
//
// Every distribution plot is drawn from one shared, read-only histogram; its
// series values are computed while the plot is written. The visitors write
// the members of one plot or series object through any writer with the
// member primitives of the server's message writer (write_string,
// write_separator, write_key, write_point, begin_object, end_object and
// stream()).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "engine/data_series.h"
#include "engine/job.h"
#include "smc/frequency_data.h"

namespace smc {

/// What every distribution plot holds.
struct DistributionPlot {
    std::shared_ptr<const FrequencyData> data;
    double alpha = 0.05;
    double epsilon = 0.05;
};

struct FrequencyHistogram : DistributionPlot {};
struct CumulativeProbabilityDistribution : DistributionPlot {};
struct CumulativeProbabilityConfidenceIntervals : DistributionPlot {};
struct ProbabilityDistribution : DistributionPlot {};
struct ProbabilityConfidenceIntervals : DistributionPlot {};
struct ProbabilityDensityConfidenceIntervals : DistributionPlot {};
struct ProbabilityDensityDistribution : DistributionPlot {};
/// The runs of a simulate query (after SimulationJob::prune) and the label
/// of its x axis.
struct SimulationPlot {
    std::shared_ptr<SimulationJob> simulation;
    std::string xLabel;
};
struct ProbabilityComparison {
    const AbstractJob::ComparisonData* data = nullptr;
    double scale = 1.0;
};

using StatPlot =
    std::variant<FrequencyHistogram, CumulativeProbabilityDistribution, CumulativeProbabilityConfidenceIntervals,
                 ProbabilityDistribution, ProbabilityConfidenceIntervals, ProbabilityDensityConfidenceIntervals,
                 ProbabilityDensityDistribution, SimulationPlot, ProbabilityComparison>;

namespace series {
struct Histogram {
    std::shared_ptr<const FrequencyData> data;
};
struct Limit {
    std::shared_ptr<const FrequencyData> data;
    double alpha = 0.05;
};
struct Density : Histogram {};
struct DensityUpper : Limit {};
struct DensityLower : Limit {};
struct Probability : Histogram {};
struct ProbabilityUpper : Limit {};
struct ProbabilityLower : Limit {};
struct Cumulative : Histogram {};
struct CumulativeUpper : Limit {};
struct CumulativeLower : Limit {};
struct Count : Histogram {};
struct Comparison {
    const AbstractJob::ComparisonData* data = nullptr;
    double scale = 1.0;
};
struct AverageMarker {
    double x = 0, y0 = 0, y1 = 0;
};
} // namespace series

using StatSeries =
    std::variant<series::Density, series::DensityUpper, series::DensityLower, series::Probability,
                 series::ProbabilityUpper, series::ProbabilityLower, series::Cumulative, series::CumulativeUpper,
                 series::CumulativeLower, series::Count, series::Comparison, series::AverageMarker>;

namespace colours {
inline const std::string blue = "0x0000FF";
inline const std::string paleBlue = "0xA0A0FF";
inline const std::string black = "0x000000";
inline const std::string darkBlue = "0x0000DD";
inline const std::string darkRed = "0xDD0000";
inline const std::string grey = "0xA0A0A0";
inline const std::string green = "0x00DD00";
} // namespace colours

/// One simulated run of one observed expression, ready to be written.
struct PlotSeries {
    std::string title;
    std::string type;
    std::string colour;
    const std::vector<DataSeries::Point>* points = nullptr;

    /// Run j of entry i: titled by the entry's name for the first run and
    /// untitled for the others, drawn as a line ("l"), coloured with the
    /// entry's hue and the run's shade.
    static PlotSeries forSimulationRun(const SimulationJob& simulation, size_t i, size_t j);
};

/// The plots of a statistical result. For a simulate query (kinds 11 and
/// 12) the job's SimulationJob is pruned and listed as one SimulationPlot,
/// with the x label "steps", "time" or the bound clock's text; none when a
/// filter accepted no run. Otherwise the distribution plots of the job's
/// histogram, in reply order, then the comparison plot when the job holds
/// comparison values. A histogram without buckets or of non-positive width
/// gives no distribution plot, nor does a job of property kind 7.
std::vector<StatPlot> buildResultPlots(const AbstractJob& job, double alpha, double epsilon);

/// "b(" width in six decimals ")".
std::string barStyle(double width);

template <class Writer>
class SeriesJsonVisitor {
public:
    explicit SeriesJsonVisitor(Writer& writer) : w(writer) {}

    void operator()(const series::Density& s) { bars(s, "density", colours::blue, &FrequencyData::density); }
    void operator()(const series::Probability& s)
    {
        bars(s, "probability", colours::blue, &FrequencyData::probability);
    }
    void operator()(const series::Count& s) { bars(s, "count", colours::blue, &FrequencyData::count); }
    void operator()(const series::DensityUpper& s) { limits(s, colours::paleBlue, true, &FrequencyData::densityUpper); }
    void operator()(const series::DensityLower& s) { limits(s, colours::blue, true, &FrequencyData::densityLower); }
    void operator()(const series::ProbabilityUpper& s)
    {
        limits(s, colours::paleBlue, true, &FrequencyData::probabilityUpper);
    }
    void operator()(const series::ProbabilityLower& s)
    {
        limits(s, colours::blue, true, &FrequencyData::probabilityLower);
    }
    void operator()(const series::CumulativeUpper& s)
    {
        limits(s, colours::darkBlue, false, &FrequencyData::cumulativeUpper);
    }
    void operator()(const series::CumulativeLower& s)
    {
        limits(s, colours::darkRed, false, &FrequencyData::cumulativeLower);
    }
    void operator()(const series::Cumulative& s)
    {
        const FrequencyData& h = *s.data;
        head("cumulative", "l", colours::black);
        points(h.bucketCount + 1, [&](uint64_t i) { w.write_point(h.x(i), h.cumulative(i)); });
    }
    void operator()(const series::Comparison& s)
    {
        head("Probability comparison", "b", colours::grey);
        const auto& v = s.data->values;
        points(v.size(), [&](uint64_t i) {
            w.write_point(s.data->firstX + static_cast<double>(i) * s.data->xStep, v[i] * s.scale);
        });
    }
    void operator()(const series::AverageMarker& s)
    {
        head("average", "pl", colours::green);
        points(2, [&](uint64_t i) { w.write_point(s.x, i == 0 ? s.y0 : s.y1); });
    }

private:
    void head(const std::string& title, const std::string& type, const std::string& colour)
    {
        w.write_string("title", title);
        w.write_string("type", type);
        w.write_string("color", colour);
    }
    template <class F>
    void points(uint64_t n, F point)
    {
        w.write_separator();
        w.write_key("points");
        w.stream() << '[';
        for (uint64_t i = 0; i < n; ++i) {
            if (i > 0)
                w.stream() << ',';
            point(i);
        }
        w.stream() << ']';
    }
    void bars(const series::Histogram& s, const char* title, const std::string& colour,
              double (FrequencyData::*y)(uint64_t) const)
    {
        const FrequencyData& h = *s.data;
        head(title, barStyle(h.width), colour);
        points(h.bucketCount, [&](uint64_t i) { w.write_point(h.x(i), (h.*y)(i)); });
    }
    void limits(const series::Limit& s, const std::string& colour, bool perBucket,
                double (FrequencyData::*y)(uint64_t, double) const)
    {
        const FrequencyData& h = *s.data;
        const bool upper = y == &FrequencyData::densityUpper || y == &FrequencyData::probabilityUpper ||
                           y == &FrequencyData::cumulativeUpper;
        head(upper ? "upper limit" : "lower limit", perBucket ? barStyle(h.width) : std::string("k"), colour);
        points(perBucket ? h.bucketCount : h.bucketCount + 1,
               [&](uint64_t i) { w.write_point(h.x(i), (h.*y)(i, s.alpha)); });
    }

    Writer& w;
};

/// The marker height of a distribution plot kind.
double markerHeight(const StatPlot& plot);

template <class Writer>
class PlotJsonVisitor {
public:
    explicit PlotJsonVisitor(Writer& writer) : w(writer) {}

    void operator()(const FrequencyHistogram& p)
    {
        distribution(p, "Frequency Histogram", "count", series::Count{{p.data}});
    }
    void operator()(const CumulativeProbabilityDistribution& p)
    {
        distribution(p, "Cumulative Probability Distribution", "probability", series::Cumulative{{p.data}});
    }
    void operator()(const CumulativeProbabilityConfidenceIntervals& p)
    {
        distribution(p, "Cumulative Probability Confidence Intervals", "probability",
                     series::CumulativeUpper{{p.data, p.alpha}}, series::CumulativeLower{{p.data, p.alpha}},
                     series::Cumulative{{p.data}});
    }
    void operator()(const ProbabilityDistribution& p)
    {
        distribution(p, "Probability Distribution", "probability", series::Probability{{p.data}});
    }
    void operator()(const ProbabilityConfidenceIntervals& p)
    {
        distribution(p, "Probability Confidence Intervals", "probability", series::ProbabilityUpper{{p.data, p.alpha}},
                     series::ProbabilityLower{{p.data, p.alpha}});
    }
    void operator()(const ProbabilityDensityConfidenceIntervals& p)
    {
        distribution(p, "Probability Density Confidence Intervals", "probability density",
                     series::DensityUpper{{p.data, p.alpha}}, series::DensityLower{{p.data, p.alpha}});
    }
    void operator()(const ProbabilityDensityDistribution& p)
    {
        distribution(p, "Probability Density Distribution", "probability density", series::Density{{p.data}});
    }
    /// One series per run of every entry; nothing (an empty object) when
    /// there is no entry or the first has no run.
    void operator()(const SimulationPlot& p)
    {
        const auto& entries = p.simulation->expressions;
        if (entries.empty() || entries.front().series.empty())
            return;
        w.write_string("title", "Simulations (" + std::to_string(entries.front().series.size()) + ")");
        w.write_string("xlabel", p.xLabel);
        w.write_string("ylabel", "value");
        w.write_separator();
        w.write_key("data");
        w.stream() << '[';
        bool first = true;
        for (size_t i = 0; i < entries.size(); ++i)
            for (size_t j = 0; j < entries[i].series.size(); ++j) {
                if (!first)
                    w.stream() << ',';
                first = false;
                const PlotSeries s = PlotSeries::forSimulationRun(*p.simulation, i, j);
                w.begin_object();
                w.write_string("title", s.title);
                w.write_string("type", s.type);
                w.write_string("color", s.colour);
                w.write_separator();
                w.write_key("points");
                w.stream() << '[';
                for (size_t k = 0; k < s.points->size(); ++k) {
                    if (k > 0)
                        w.stream() << ',';
                    w.write_point((*s.points)[k].first, (*s.points)[k].second);
                }
                w.stream() << ']';
                w.end_object();
            }
        w.stream() << ']';
        w.write_string("comments", "");
    }
    void operator()(const ProbabilityComparison& p)
    {
        w.write_string("title", "Probability Comparison");
        w.write_string("xlabel", p.data->label);
        w.write_string("ylabel", "comparison");
        data({series::Comparison{p.data, p.scale}});
        w.write_string("comments", "Value 0.0 means less-than is true.\n"
                                   "Value 0.5 means probabilities are indistinguishable.\n"
                                   "Value 1.0 means greater-than is true.\n");
    }

private:
    template <class Plot, class... Series>
    void distribution(const Plot& p, const char* title, const char* ylabel, Series... s)
    {
        w.write_string("title", title);
        w.write_string("xlabel", p.data->label);
        w.write_string("ylabel", ylabel);
        data({StatSeries(s)..., StatSeries(series::AverageMarker{p.data->mean, 0, markerHeight(StatPlot(p))})});
        w.write_string("comments", p.data->summary(p.alpha, p.epsilon));
    }
    void data(const std::vector<StatSeries>& list)
    {
        w.write_separator();
        w.write_key("data");
        w.stream() << '[';
        SeriesJsonVisitor<Writer> visitor(w);
        bool first = true;
        for (const StatSeries& s : list) {
            if (!first)
                w.stream() << ',';
            first = false;
            w.begin_object();
            std::visit(visitor, s);
            w.end_object();
        }
        w.stream() << ']';
    }

    Writer& w;
};

/// Writes the plots as the members of a "plots" array.
template <class Writer>
void writePlots(Writer& w, const std::vector<StatPlot>& plots)
{
    w.stream() << '[';
    PlotJsonVisitor<Writer> visitor(w);
    bool first = true;
    for (const StatPlot& p : plots) {
        if (!first)
            w.stream() << ',';
        first = false;
        w.begin_object();
        std::visit(visitor, p);
        w.end_object();
    }
    w.stream() << ']';
}

} // namespace smc
