// The time ruler of the interactive concrete simulator: time passes from a
// concrete state for a horizon, without transitions, and the values of every
// clock and variable are recorded against the global time (clock 1,
// "#time") as point series the client draws.
//
// Clock series take their points through DataSeries::addPoint, so that a
// curve integrated in many steps keeps only its corners; without
// state-dependent rates a clock gets a point at each end of the horizon. A
// variable keeps its value while time passes alone: its series gets the
// point at the start and the one at the end (one point for a horizon of 0).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/data_series.h"
#include "system/concrete_state.h"

class StrategyInterface;
class System;
class Variable;
struct VerificationOptions;

struct ConcreteHorizonRequest {
    std::unique_ptr<ConcreteState> state;
    double horizon = -1.0;
};

/// One curve handed to the client: its title, plot type and colour, and
/// the series it draws (owned by the ConcreteHorizon).
struct HorizonPlotSeries {
    std::string title;
    std::string type;
    std::string color;
    const DataSeries* data = nullptr;
};

class ConcreteHorizon {
public:
    /// Series for clockSlots clocks and for the System's integer, double
    /// and state meta variables; clock points within precision of each other
    /// in time may merge.
    ConcreteHorizon(const System& system, size_t clockSlots, double precision);
    ConcreteHorizon(const ConcreteHorizon&) = delete;
    ConcreteHorizon& operator=(const ConcreteHorizon&) = delete;
    ConcreteHorizon(ConcreteHorizon&&) noexcept = default;

    /// Appends (time, value) to the series of every variable, unless the
    /// series already ends exactly there.
    void recordVariables(ConcreteState& state);
    /// Adds (time, value) of every clock slot below the state's clock count
    /// through DataSeries::addPoint (the overflow error of a clock that is
    /// not finite included).
    void recordClocks(ConcreteState& state);
    /// A curve of type "pl" in "red" drawing data.
    void addSeries(std::string name, const DataSeries& data);

    /// The curves in order: the clocks by position, then the integer, the
    /// double and the state meta variables, each in declaration order.
    const std::vector<HorizonPlotSeries>& getPlots() const noexcept { return plots; }
    /// Adds the curves of every series, in that order.
    void buildPlots();

private:
    const System* system;
    double precision;
    std::vector<PendingPoint> pending;
    std::vector<DataSeries> clocks;
    std::vector<DataSeries> integers;
    std::vector<DataSeries> doubles;
    /// The meta variables with a slot in the state, in declaration order.
    std::vector<Variable*> metaVariables;
    std::vector<DataSeries> metas;
    std::vector<HorizonPlotSeries> plots;
};

/// Lets the request's horizon pass from (a copy of) its state and records
/// the curves. A horizon that is infinite or NaN, or negative, is refused
/// with std::logic_error before any work.
ConcreteHorizon computeConcreteHorizon(System& system, const std::shared_ptr<StrategyInterface>& strategy,
                                       const VerificationOptions& options, const ConcreteHorizonRequest& request);
