/*
 * Translates between a model's concrete state, a point with one coordinate per axis, and a
 * numbered cell of a grid over those points. StateMapping converts states to points and back; Game
 * converts points to cell numbers and cell numbers to boxes. The constructor, cellIndex and
 * cellBox take the number of cells per axis from cellsAlong, which keeps numbers and boxes in
 * agreement. The functions at the end derive the box, the widths and the axes from one enforced
 * property, with the box made before the widths.
 */
#include "strategy/shield/grid_game.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "base/exceptions.h"
#include "compiler/compile_error.h"
#include "strategy/shield/expression_containers.h"
#include "strategy/shield/grid_sampling.h"
#include "system/evaluation_errors.h"
#include "system/location.h"
#include "system/process.h"
#include "system/system.h"
#include "system/variable.h"

namespace quenz {

namespace {

// Ends the switches over ValueType for an invalid axis; being noreturn, it lets isDiscrete finish
// without returning a value.
[[noreturn]] void unexpectedType() { throw LogicError("Unexpected value type"); }

// Cell numbers below this leave the two markers free.
constexpr uint64_t cellLimit = 0xFFFFFFFEull;

} // namespace

// ---- StateMapping ---------------------------------------------------------------

bool StateMapping::isDiscrete(size_t i) const
{
    switch (values[i].type) {
    case ValueType::Location:
    case ValueType::Variable: return true;
    case ValueType::MetaValue:
    case ValueType::FPValue:
    case ValueType::ClockValue: return false;
    case ValueType::Invalid: break;
    }
    // Reached for Invalid and also for a type number outside the enumeration, which pointOf and
    // stateAt pass over instead.
    unexpectedType();
}

std::vector<double> StateMapping::pointOf(const ConcreteState& state) const
{
    std::vector<double> point;
    pointOf(state, point);
    return point;
}

void StateMapping::pointOf(const ConcreteState& state, std::vector<double>& point) const
{
    point.assign(values.size(), 0.0);
    for (size_t i = 0; i < values.size(); ++i) {
        const auto k = static_cast<size_t>(values[i].index);
        switch (values[i].type) {
        case ValueType::Location: {
            // Only the location index is checked against the state; the other kinds index directly
            // and rely on a mapping built for this System. The -1 of an empty slot cannot be
            // written back, as stateAt refuses negative location numbers.
            const Location* l = k < state.locations.size() ? state.getLocation(k) : nullptr;
            point[i] = l != nullptr ? l->getNumber() : -1;
            break;
        }
        case ValueType::Variable: point[i] = state.integers[k]; break;
        case ValueType::MetaValue: point[i] = state.metas[k]; break;
        case ValueType::FPValue: point[i] = state.doubles[k]; break;
        case ValueType::ClockValue: point[i] = state.getClockValue(static_cast<uint32_t>(k)); break;
        case ValueType::Invalid: unexpectedType();
        default: break;
        }
    }
}

ConcreteState StateMapping::stateAt(const std::vector<double>& point) const
{
    ConcreteState state(base);
    stateAt(point, state);
    return state;
}

void StateMapping::stateAt(const std::vector<double>& point, ConcreteState& state) const
{
    // Without this reset a reused state would keep values of the previous point wherever no axis
    // overwrites them.
    state.assign(base);
    for (size_t i = 0; i < values.size(); ++i) {
        const auto k = static_cast<size_t>(values[i].index);
        const double x = point[i];
        switch (values[i].type) {
        case ValueType::Location: {
            const Process* p = state.system->getProcess(static_cast<int64_t>(k));
            // The cast drops the fraction, so a point anywhere in the location cell [2, 3) gives
            // location 2. The number is used as a position in the process's list, so a round trip
            // with pointOf needs getNumber to equal that position.
            const auto n = static_cast<int64_t>(x);
            if (p == nullptr || n < 0 || n >= static_cast<int64_t>(p->getLocations().size()))
                throw std::out_of_range("No location " + std::to_string(n) + " in the process of a grid axis");
            state.setLocation(k, p->getLocations()[static_cast<size_t>(n)]);
            break;
        }
        // The fraction is lost: 2.7 is stored as 2 and -2.7 as -2, so pointOf reads back the whole
        // number and not the original coordinate.
        case ValueType::Variable: state.integers[k] = static_cast<int32_t>(x); break;
        case ValueType::MetaValue: state.metas[k] = static_cast<int32_t>(x); break;
        case ValueType::FPValue: state.doubles[k] = x; break;
        case ValueType::ClockValue: state.setClockValue(static_cast<uint32_t>(k), x, nullptr); break;
        case ValueType::Invalid: unexpectedType();
        default: break;
        }
    }
}

std::string StateMapping::valueName(const System& system, const StateValue& value)
{
    const auto k = static_cast<size_t>(value.index);
    // Searches by getIndex and not by position in the list; the name is empty when no variable has
    // the index.
    auto named = [k](const std::vector<Variable*>& list) -> std::string {
        for (const Variable* v : list)
            if (v->getIndex() == k)
                return v->getName();
        return {};
    };
    switch (value.type) {
    case ValueType::Location: {
        const Process* p = system.getProcess(static_cast<int64_t>(k));
        return (p != nullptr ? p->getName() : std::string()) + ".location";
    }
    case ValueType::Variable: return named(system.getIntVariables());
    case ValueType::MetaValue: return named(system.getMetaVariables());
    case ValueType::FPValue: return named(system.getDoubleVariables());
    case ValueType::ClockValue: return system.clockNameOf(static_cast<int64_t>(k));
    case ValueType::Invalid: unexpectedType();
    }
    return {};
}

// ---- Game -----------------------------------------------------------------------

Game::Game(HyperRectangle box, std::vector<double> widths, std::shared_ptr<System> sys, StateMapping&& map,
           const VerificationOptions& simulation, int32_t samplesPerAxis, int32_t repeatSamples) :
    bounds(std::move(box)),
    granularity(std::move(widths)),
    system(std::move(sys)),
    actions(*system),
    mapping(std::move(map)),
    n_actions(static_cast<uint8_t>(actions.size())),
    options(simulation),
    repeat_samples(repeatSamples)
{
    // This must come before the loop, because cellsAlong reads granularity[i] for each axis of the
    // bounds. The initialisers above run in declaration order, which has to keep system ahead of
    // actions, since actions is built from it.
    if (granularity.size() != bounds.dimensions())
        throw std::invalid_argument("Mismatch between dimensionality of hrec(" + std::to_string(bounds.dimensions()) +
                                    ") and granularity (" + std::to_string(granularity.size()) + ").");
    uint64_t count = 1;
    for (size_t i = 0; i < bounds.dimensions(); ++i) {
        const uint64_t n = cellsAlong(i);
        // The product saturates at cellLimit instead of overflowing. With two axes of 100000
        // cells, 100000 exceeds 4294967294 / 100000 = 42949, so count becomes cellLimit and the
        // grid is refused below. A later axis without cells still brings the count to 0, and an
        // empty grid is accepted.
        count = n == 0 ? 0 : count > cellLimit / n ? cellLimit : count * n;
        if (count == 0)
            break;
    }
    // 32-bit cell numbers would wrap (and meet the markers).
    if (count >= cellLimit)
        throw CannotEvaluateExpression("$grid_too_large\n", SourcePosition(), "");
    cells = count;
    samples_per_axis.reserve(bounds.dimensions());
    for (size_t i = 0; i < mapping.size() && i < bounds.dimensions(); ++i) {
        // The test relies on the enumeration's numbers: Location is 0 and Variable is 1, so these
        // get one sample, and higher types get samplesPerAxis. Reordering ValueType would change
        // the sampling.
        const auto t = static_cast<uint8_t>(mapping.valueAt(i).type);
        samples_per_axis.push_back(t > 1 ? samplesPerAxis : 1);
    }
    // Axes of the box that have no mapping entry get one sample, so the list is as long as the
    // bounds.
    samples_per_axis.resize(bounds.dimensions(), 1);
}

Game::~Game() = default;

uint64_t Game::cellsAlong(size_t i) const noexcept
{
    // A width of 10 with granularity 3 gives ceil(3.33) = 4 cells.
    const double n = std::ceil(bounds.width(i) / granularity[i]);
    // Written as a negation to catch NaN too, which 0 / 0 gives when both the width and the
    // granularity are zero; such an axis has no cells.
    if (!(n > 0))
        return 0;
    // As a double this literal rounds to 2^64, the first value that does not fit, so the cast
    // below stays defined. An infinite quotient also ends here.
    if (n >= 18446744073709551615.0)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(n);
}

// Sums each axis's cell position times the product of the cell counts before it. With bounds [0,
// 10) and [0, 4) and granularities 3 and 2 there are 4 and 2 cells; the point (7, 3) has positions
// 2 and 1 and lands in cell 2 + 1 * 4 = 6.
uint32_t Game::cellIndex(const std::vector<double>& point) const
{
    uint64_t stride = 1;
    uint32_t index = 0;
    for (size_t i = 0; i < bounds.dimensions(); ++i) {
        const double x = point[i];
        // A NaN coordinate fails the comparisons and so counts as outside.
        if (!(x >= bounds.lower[i] && x < bounds.upper[i]))
            throw std::out_of_range("State is out of bounds for this grid.");
        const uint64_t n = cellsAlong(i);
        // Rounding must not carry a point just below the upper bound past
        // the last cell.
        const auto c = std::min(static_cast<uint64_t>(std::floor((x - bounds.lower[i]) / granularity[i])), n - 1);
        // The constructor keeps the cell count below cellLimit, so the finished index fits in 32
        // bits.
        index += static_cast<uint32_t>(c * stride);
        stride *= n;
    }
    return index;
}

HyperRectangle Game::cellBox(uint32_t k) const
{
    HyperRectangle box(bounds.dimensions());
    cellBox(k, box);
    return box;
}

// Undoes cellIndex by repeated division. For cell 6 of the grid in its example, 6 % 4 = 2 and 6 /
// 4 = 1, which gives the box [6, 9) by [2, 4).
void Game::cellBox(uint32_t k, HyperRectangle& box) const
{
    const size_t d = bounds.dimensions();
    box.lower.resize(d);
    box.upper.resize(d);
    // Mixed radix, axis 0 least significant; the last axis takes the rest.
    uint64_t rest = k;
    for (size_t j = 0; j < d; ++j) {
        uint64_t c = rest;
        // Because the last axis is not reduced, a k at or beyond the cell count gives a box past
        // the upper bound there and does not wrap round to another cell.
        if (j + 1 < d) {
            const uint64_t n = cellsAlong(j);
            c = n == 0 ? 0 : rest % n;
            rest = n == 0 ? 0 : rest / n;
        }
        box.lower[j] = static_cast<double>(c) * granularity[j] + bounds.lower[j];
        // The box is not clipped to the bounds, so it has the full cell width even at the end of
        // an axis.
        box.upper[j] = box.lower[j] + granularity[j];
    }
}

// ---- From the enforced property -------------------------------------------------

HyperRectangle boundsFromContainer(const EnforceExpressionContainer& container, const System& system)
{
    HyperRectangle box(container.axes.size());
    for (size_t i = 0; i < container.axes.size(); ++i) {
        const AbstractExpressionContainer* axis = container.axes[i].get();
        if (const auto* interval = dynamic_cast<const IntervalExpressionContainer*>(axis)) {
            box.lower[i] = interval->lower;
            box.upper[i] = interval->upper;
            // Earlier axes passed this test in their own turn, so a failure belongs to axis i, and
            // the reported position is its own, from the bounded expression to the end of the
            // upper one. Equal bounds pass and lead to an axis without cells.
            for (size_t j = 0; j <= i; ++j)
                if (box.lower[j] > box.upper[j] || std::isnan(box.lower[j]) || std::isnan(box.upper[j])) {
                    const VRIX::position_t& from = interval->bounded.get_position();
                    const VRIX::position_t& to = interval->upperExpression.get_position();
                    throw CannotEvaluateExpression("$upper_must_geq_lower\n",
                                                   sourcePosition(VRIX::position_t(from.start, to.end)), "");
                }
        } else if (const auto* location = dynamic_cast<const LocationExpressionContainer*>(axis)) {
            const Process* p = system.findProcess(location->process);
            if (p == nullptr)
                throw CannotEvaluateExpression("$unsupported_type\n", SourcePosition(), "");
            // With the width of 1 from granularityFromContainer this makes one cell per location,
            // numbered along the axis by the location's position in the list.
            box.lower[i] = 0;
            box.upper[i] = static_cast<double>(p->getLocations().size());
        } else {
            throw Bug("Unexpected subtype when getting interval sizes");
        }
    }
    return box;
}

// bounds must be the box made from the same container, since an interval's width is read from it:
// 0 to 10 with a count of 4 gives 2.5. A dimension beyond the container's axes has a null axis,
// fails both casts and raises Bug.
std::vector<double> granularityFromContainer(const EnforceExpressionContainer& container, const HyperRectangle& bounds)
{
    std::vector<double> widths(bounds.dimensions());
    for (size_t i = 0; i < widths.size(); ++i) {
        const AbstractExpressionContainer* axis = i < container.axes.size() ? container.axes[i].get() : nullptr;
        if (const auto* interval = dynamic_cast<const IntervalExpressionContainer*>(axis))
            widths[i] = interval->count ? bounds.width(i) / *interval->count : 1.0;
        else if (dynamic_cast<const LocationExpressionContainer*>(axis) != nullptr)
            widths[i] = 1.0;
        else
            throw Bug("Unexpected subtype when getting granularities");
    }
    return widths;
}

// Looks up what each axis names in system and lets the class of the variable found decide the
// type; MetaValue is not produced here. An axis of another kind adds no entry, and
// boundsFromContainer is where such a container raises.
std::vector<StateValue> stateValuesFromContainer(const EnforceExpressionContainer& container, const System& system)
{
    std::vector<StateValue> values;
    for (const auto& axis : container.axes) {
        if (const auto* interval = dynamic_cast<const IntervalExpressionContainer*>(axis.get())) {
            // The grammar bounds a plain name; the variable it names decides
            // what the axis reads.
            const VRIX::expression_t& e = interval->bounded;
            // v stays null when the interval is not compiled or its expression is not a plain
            // name; the casts below then all fail and the axis is refused.
            const Variable* v = nullptr;
            if (interval->compiled && !e.empty() && e.get_kind() == VRIX::IDENTIFIER)
                v = system.findVariable(e.get_symbol().get_name()).get();
            // Clocks are recorded by their clock index, which pointOf passes to getClockValue,
            // while the other variables keep getIndex, the number valueName searches for.
            if (const auto* clock = dynamic_cast<const ClockVariable*>(v))
                values.push_back({ValueType::ClockValue, static_cast<uint64_t>(clock->getClockIndex())});
            else if (dynamic_cast<const StateVariable*>(v) != nullptr)
                values.push_back({ValueType::Variable, v->getIndex()});
            else if (dynamic_cast<const FPVariable*>(v) != nullptr)
                values.push_back({ValueType::FPValue, v->getIndex()});
            else
                throw CannotEvaluateExpression("$unsupported_type\n", SourcePosition(), "");
        } else if (const auto* location = dynamic_cast<const LocationExpressionContainer*>(axis.get())) {
            const Process* p = system.findProcess(location->process);
            if (p == nullptr)
                throw CannotEvaluateExpression("$unsupported_type\n", SourcePosition(), "");
            values.push_back({ValueType::Location, static_cast<uint64_t>(p->getIndex())});
        }
    }
    return values;
}

} // namespace quenz
