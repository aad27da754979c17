/*
 * Keeps the record of one query while other components fill it in and read it back. The setters
 * mostly move their arguments into the job's fields, so a later call replaces what an earlier one
 * stored, while properties and observed expressions are appended in call order. A symbolic state
 * is held together with a shared reference to its System, and the two are released in a fixed
 * order. After a simulation, pruning drops undefined points and whatever they leave empty.
 */
#include "engine/job.h"

#include <cassert>
#include <utility>

#include "system/symbolic_state.h"
#include "system/system.h"
#include "system/trivial_expressions.h"

bool isStatisticalKind(int32_t kind) noexcept
{
    // Both ends of each range count: 13 and 36 give true, 14 and 40 give false.
    return (kind >= 5 && kind <= 13) || (kind >= 36 && kind <= 39) || kind == 45;
}

OwnedSymbolicState::OwnedSymbolicState(SymbolicState* state)
{
    if (state == nullptr)
        return;
    assert(state->system != nullptr);
    // This may raise std::bad_weak_ptr, so it comes before the state is stored; a failed
    // construction then holds nothing to recycle.
    owner = state->system->shared_from_this();
    this->state = state;
}

OwnedSymbolicState::OwnedSymbolicState(OwnedSymbolicState&& other) noexcept :
    owner(std::move(other.owner)), state(std::exchange(other.state, nullptr))
{
}

OwnedSymbolicState& OwnedSymbolicState::operator=(OwnedSymbolicState&& other) noexcept
{
    // Without this test a self-move would recycle the very state it is meant to keep.
    if (this != &other) {
        reset();
        owner = std::move(other.owner);
        // Nulling the source keeps its destructor from recycling the same state a second time.
        state = std::exchange(other.state, nullptr);
    }
    return *this;
}

void OwnedSymbolicState::reset() noexcept
{
    // The state first: the pool it goes to belongs to the System that owner
    // may be the last to keep.
    if (state != nullptr)
        std::exchange(state, nullptr)->recycle();
    owner.reset();
}

void SimulationJob::addExpression(std::string name, std::shared_ptr<Expression> expression)
{
    ObservedExpression entry;
    entry.name = std::move(name);
    entry.expression = std::move(expression);
    expressions.push_back(std::move(entry));
}

void SimulationJob::prune()
{
    // Works from the inside out, since each removal can empty the level above. Series with 3, 0
    // and 2 defined points become two, and the third moves to slot 1, so slot numbers no longer
    // match runs afterwards.
    for (ObservedExpression& entry : expressions) {
        for (DataSeries& run : entry.series)
            run.removeUndefined();
        std::erase_if(entry.series, [](const DataSeries& run) { return run.points.empty(); });
    }
    std::erase_if(expressions, [](const ObservedExpression& entry) { return entry.series.empty(); });
}

AbstractJob::AbstractJob(VRIX::property_t&& property) :
    simulation(std::make_shared<SimulationJob>()), property(std::move(property)),
    telemetry(std::make_shared<DefaultTelemetryCollector>())
{
    base::cacheProcessHandle();
}

AbstractJob::~AbstractJob() = default;

void AbstractJob::setStatus(int32_t newStatus) { status = newStatus; }

std::shared_ptr<Expression> AbstractJob::getProperty(size_t index) const
{
    if (index < properties.size())
        return properties[index].expression;
    return std::make_shared<Constant>(1);
}

const VRIX::expression_t& AbstractJob::getFormula(size_t index) const
{
    assert(index < properties.size());
    return properties[index].formula;
}

const std::shared_ptr<Expression>& AbstractJob::lastProperty() const
{
    assert(!properties.empty());
    return properties.back().expression;
}

void AbstractJob::addProperty(VRIX::expression_t formula, std::shared_ptr<Expression> expression)
{
    properties.push_back({std::move(formula), std::move(expression)});
}

void AbstractJob::clearProperties()
{
    properties.clear();
    // Only the expressions go; run counts, the stop predicate and the counters of the
    // SimulationJob keep their values.
    simulation->expressions.clear();
}

void AbstractJob::setFormula(VRIX::expression_t formula) { property.formula = std::move(formula); }

std::optional<std::string> AbstractJob::getDeclaredName() const
{
    if (property.name.empty())
        return std::nullopt;
    return property.name;
}

// The leading :: is needed because the member's own name hides the free function here.
bool AbstractJob::isStatisticalKind() const noexcept { return ::isStatisticalKind(property.kind); }

void AbstractJob::setEnforcement(std::shared_ptr<Expression> expression, std::shared_ptr<StrategyInterface> strategy,
                                 const std::vector<std::shared_ptr<quenz::AbstractExpressionContainer>>& intervals)
{
    enforcement.expression = std::move(expression);
    enforcement.strategy = std::move(strategy);
    enforcement.intervals = intervals;
}

void AbstractJob::setTraces(std::shared_ptr<Trace> path, std::shared_ptr<Trace> created)
{
    pathTrace = std::move(path);
    createdTrace = std::move(created);
}

void AbstractJob::swapTrace(OwnedConcreteTrace& trace) noexcept { concreteTrace.swap(trace); }

void AbstractJob::setValues(std::vector<double> samples, const Estimate& estimate)
{
    values = std::move(samples);
    interval = estimate;
}
