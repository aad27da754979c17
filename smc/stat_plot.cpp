/*
 * Selects the plots a job's result gives and supplies the helpers the JSON visitors call while
 * writing them. buildResultPlots copies no series values: distribution plots share one copy of the
 * histogram, a simulation plot shares the job's SimulationJob, and a comparison plot merely points
 * into the job. The job must therefore outlive a list that holds a comparison plot.
 */
#include "smc/stat_plot.h"

#include <cstdio>

#include "smc/plot_colours.h"
#include "system/expression.h"

namespace smc {

// The longest finite double prints as 317 characters under %f, so the text fits the buffer; a
// width of 0.5 gives "b(0.500000)".
std::string barStyle(double width)
{
    char text[400];
    std::snprintf(text, sizeof text, "b(%f)", width);
    return text;
}

double markerHeight(const StatPlot& plot)
{
    return std::visit(
        [](const auto& p) -> double {
            using P = std::decay_t<decltype(p)>;
            // The kind is resolved at compile time, so a new distribution kind without its own
            // branch falls into the last one, meant for the cumulative plots.
            if constexpr (std::is_base_of_v<DistributionPlot, P>) {
                const FrequencyData& h = *p.data;
                const double n = static_cast<double>(h.runs);
                const double top = static_cast<double>(h.maxCount);
                // With 100 runs, a maxCount of 20 and width 0.5, the histogram gives 20, the
                // probability 0.2 and the density 0.4; with 10 remaining, a cumulative plot gives
                // 0.9.
                if constexpr (std::is_same_v<P, FrequencyHistogram>)
                    return top;
                else if constexpr (std::is_same_v<P, ProbabilityDensityDistribution>)
                    return top / n / h.width;
                else if constexpr (std::is_same_v<P, ProbabilityDistribution>)
                    return top / n;
                else if constexpr (std::is_same_v<P, ProbabilityDensityConfidenceIntervals>)
                    return h.upperLimit(top, p.alpha) / h.width;
                else if constexpr (std::is_same_v<P, ProbabilityConfidenceIntervals>)
                    return h.upperLimit(top, p.alpha);
                else
                    return 1 - static_cast<double>(h.remaining) / n;
            } else {
                return 0;
            }
        },
        plot);
}

// The result points at the run's points inside simulation, so it is valid only while that series
// stays in place.
PlotSeries PlotSeries::forSimulationRun(const SimulationJob& simulation, size_t i, size_t j)
{
    const auto& entries = simulation.expressions;
    const ObservedExpression& entry = entries[i];
    const uint32_t colour = paletteColour(entry.series.size(), entries.size(), j, i);
    return {j == 0 ? entry.name : std::string(), "l", "0x" + colourToHex(colour), &entry.series[j].points};
}

namespace {

// The x label of a simulation plot, from the run bound.
std::string simulationAxis(const AbstractJob& job)
{
    if (job.boundKind == 0)
        return "steps";
    if (job.boundKind == 1)
        return "time";
    // Operand 1 is read only when the formula has at least two; otherwise the last property's text
    // serves, then "time".
    const VRIX::expression_t& formula = job.property.formula;
    if (!formula.empty() && formula.get_sub_count() > 1)
        return formula.sub(1).str();
    return job.propertyCount() > 0 ? job.lastProperty()->toString() : "time";
}

} // namespace

std::vector<StatPlot> buildResultPlots(const AbstractJob& job, double alpha, double epsilon)
{
    std::vector<StatPlot> plots;
    const int32_t kind = job.property.kind;
    if (kind == 11 || kind == 12) {
        SimulationJob& simulation = *job.simulation;
        // Pruning changes the job's own SimulationJob, which the plot then shares, so the writer
        // sees the pruned runs.
        simulation.prune();
        if (!(simulation.hasStopPredicate && simulation.accepted == 0))
            plots.emplace_back(SimulationPlot{job.simulation, simulationAxis(job)});
        return plots;
    }
    // The null test comes first because the later ones dereference the histogram; a positive width
    // also keeps the density's division by it defined.
    if (job.histogram && job.histogram->bucketCount > 0 && job.histogram->width > 0 && kind != 7) {
        // A copy the plots share while the reply is written.
        const auto h = std::make_shared<const FrequencyData>(*job.histogram);
        const DistributionPlot d{h, alpha, epsilon};
        plots.emplace_back(ProbabilityDensityDistribution{d});
        // Insertion order is reply order, so each interval plot of kind 8 directly follows the
        // plot it belongs to.
        if (kind == 8)
            plots.emplace_back(ProbabilityDensityConfidenceIntervals{d});
        plots.emplace_back(ProbabilityDistribution{d});
        if (kind == 8)
            plots.emplace_back(ProbabilityConfidenceIntervals{d});
        plots.emplace_back(CumulativeProbabilityDistribution{d});
        plots.emplace_back(CumulativeProbabilityConfidenceIntervals{d});
        plots.emplace_back(FrequencyHistogram{d});
    }
    if (job.comparison.count > 0 && !job.comparison.values.empty())
        plots.emplace_back(ProbabilityComparison{&job.comparison, 1.0});
    return plots;
}

} // namespace smc
