// The grid abstraction of a model for the grid shield.
//
// A grid shield looks at a model through a few state values, its axes (a
// clock, an integer or double variable, the location of a process), and cuts
// a box over those axes into equal cells:
//
//  - HyperRectangle (strategy/shield/hyper_rectangle.h): a box over D axes,
//    lower bounds included, upper bounds excluded.
//  - StateMapping: what each axis reads in a ConcreteState (pointOf) and the
//    concrete state of a point (stateAt): a copy of the base state (the
//    model's initial state when the game was made) with the axis values
//    written in, so every value that is not an axis keeps its initial value.
//  - Game: the box, the cell width per axis, the System it simulates, the
//    controller's actions (strategy/shield/action_table.h), the mapping and
//    the sampling parameters.
//
// Cells. Along axis i there are n_i = ceil(width_i / granularity_i) cells;
// a cell number has axis 0 varying fastest: c_0 + c_1 n_0 + c_2 n_0 n_1 + ...
// Cell numbers are 32-bit and the two largest values are markers of the
// successor sets (strategy/shield/grid_sampling.h), so a grid has fewer than
// 2^32 - 2 cells; a larger one is refused when the game is made. When a
// width is not a whole multiple of the granularity, the last cell of that
// axis reaches past the upper bound, but points at or above it are outside.
//
// The sampling operations of the Game (simulateAction, successorCells,
// transitionTable) are in grid_sampling.cpp; everything else here in
// grid_game.cpp. A Game is held by shared pointer, made by the synthesis
// (strategy/shield/grid_synthesis.h) or by a strategy-file reader, and not
// changed afterwards except for the repeat count its maker sets, the
// successor flag and the simulator the sampling keeps for its length.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/options.h"
#include "strategy/shield/action_table.h"
#include "strategy/shield/hyper_rectangle.h"
#include "system/concrete_state.h"

class System;

namespace quenz {

class EnforceExpressionContainer;
class TransitionTable;
struct SamplingRun;

/// What an axis reads in a state.
enum class ValueType : uint8_t { Location = 0, Variable = 1, MetaValue = 2, FPValue = 3, ClockValue = 4, Invalid = 5 };

/// One axis: the type and the process, variable or clock index.
struct StateValue {
    ValueType type = ValueType::Invalid;
    uint64_t index = 0;
    friend bool operator==(const StateValue&, const StateValue&) = default;
};

/// [type name, index]; the name is null for an invalid type.
void to_json(nlohmann::json& j, const StateValue& value);

/// The axes of a grid and the state that points are written into.
class StateMapping {
public:
    /// The indexes must name processes, variables and clocks of base's
    /// System (the containers and the file readers make sure of it).
    StateMapping(std::vector<StateValue> values, const ConcreteState& base) : values(std::move(values)), base(base) {}

    size_t size() const noexcept { return values.size(); }
    const StateValue& valueAt(size_t i) const noexcept { return values[i]; }
    const std::vector<StateValue>& getValues() const noexcept { return values; }
    const ConcreteState& getBase() const noexcept { return base; }
    /// Location and Variable axes; LogicError "Unexpected value type" for an
    /// invalid one.
    bool isDiscrete(size_t i) const;

    /// The point of state: axis i read by its type (a location axis: the
    /// number of the process's current location, -1 for an empty slot);
    /// LogicError "Unexpected value type" for an invalid axis; types above 5
    /// leave 0.
    std::vector<double> pointOf(const ConcreteState& state) const;
    /// pointOf into point (resized to D), allocating nothing once it has
    /// grown.
    void pointOf(const ConcreteState& state, std::vector<double>& point) const;
    /// A copy of the base state with each axis written: a location axis puts
    /// its process at location number (int)x, integer and meta axes get
    /// (int)x (truncated toward zero), double and clock axes x exactly.
    ConcreteState stateAt(const std::vector<double>& point) const;
    /// stateAt into state, reusing its storage.
    void stateAt(const std::vector<double>& point, ConcreteState& state) const;

    /// The name of the value in system: "P.location" for a location axis,
    /// the variable's or clock's name otherwise; empty for types above 5.
    static std::string valueName(const System& system, const StateValue& value);

    // ---- Strategy files (strategy_file.cpp) ------------------------------

    /// The mapping of a "state_mapping" member with a copy of base: the
    /// entries of an array in order, of an object in key order, none for
    /// null, and any other value as a single entry. Each entry is [type
    /// name, index]: a name that is none of the types gives an invalid axis
    /// (refused when first used). The JSON library's type error 304 for an
    /// entry that is not an array, its out-of-range error 401 for one
    /// shorter than two; "$missing_key\n" naming the entry for an index that
    /// is negative or beyond the model's processes, variables or clocks.
    static StateMapping fromJson(const nlohmann::json& value, const ConcreteState& base);
    /// The compact array [["Location",0],["ClockValue",1]].
    std::ostream& printJson(std::ostream& os) const;
    /// The "variables" object of a grid file at indentation level level:
    /// axis number to axis name (valueName), entries indented 4 (level + 1)
    /// spaces, the closing brace 4 level.
    std::ostream& printNames(std::ostream& os, int level, const System& system) const;
    /// The numbers of the Location and Variable axes, joined by ", ".
    std::ostream& printDiscrete(std::ostream& os) const;

private:
    std::vector<StateValue> values;
    ConcreteState base;
};

/// The grid game of a model (see above).
class Game : public std::enable_shared_from_this<Game> {
public:
    /// std::invalid_argument "Mismatch between dimensionality of hrec(D) and
    /// granularity (G)." when the lengths differ (nothing else is read
    /// first); CannotEvaluateExpression "$grid_too_large\n" for 2^32 - 2
    /// cells or more. Continuous axes (meta, double, clock) get
    /// samplesPerAxis samples, the others one.
    Game(HyperRectangle bounds, std::vector<double> granularity, std::shared_ptr<System> system,
         StateMapping&& mapping, const VerificationOptions& options, int32_t samplesPerAxis, int32_t repeatSamples);
    ~Game();
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    // ---- Geometry (grid_game.cpp) ---------------------------------------

    size_t dimensions() const noexcept { return bounds.dimensions(); }
    uint64_t cellsAlong(size_t i) const noexcept;
    uint64_t cellCount() const noexcept { return cells; }
    /// The cell of a point; std::out_of_range "State is out of bounds for
    /// this grid." for a point outside the bounds.
    uint32_t cellIndex(const std::vector<double>& point) const;
    /// The box of cell k (k < cellCount()).
    HyperRectangle cellBox(uint32_t k) const;
    /// cellBox into box, reusing its storage.
    void cellBox(uint32_t k, HyperRectangle& box) const;
    bool inBounds(const ConcreteState& state) const { return bounds.contains(mapping.pointOf(state)); }
    uint32_t cellOfState(const ConcreteState& state) const { return cellIndex(mapping.pointOf(state)); }

    // ---- Sampling (grid_sampling.cpp) -----------------------------------

    /// One shielded sampling step from the point: action (its low 8 bits)
    /// taken, then the model run until the controller must choose again;
    /// the point reached goes into reached. False when the action is not
    /// enabled at the sample. CannotEvaluateExpression
    /// "$controllable_delay_not_allowed\n" with the state's text when time
    /// can pass in the sample state or in the state reached; the
    /// simulation's errors pass through.
    bool simulateAction(const std::vector<double>& point, uint32_t action, std::vector<double>& reached);
    /// The sorted, distinct successors of cell c under action a over its
    /// sample points and repetitions: cell numbers, 0xFFFFFFFF for a run
    /// that left the bounds (CannotEvaluateExpression "$reached_oob\n" with
    /// the state's text instead when raiseOutOfBounds), 0xFFFFFFFE for a
    /// sample where the action is not enabled. Sets the successor flag when
    /// a sample gives a successor.
    std::vector<uint32_t> successorCells(uint32_t c, uint32_t a, bool raiseOutOfBounds);
    /// successorCells into set (cleared first).
    void successorCells(uint32_t c, uint32_t a, bool raiseOutOfBounds, std::vector<uint32_t>& set);
    /// Fills table (empty, as reserveTable made it) with the successor sets
    /// of every cell and action in order, calling betweenCells (which may
    /// raise to end the work) before each cell. CannotEvaluateExpression
    /// "$no_controllable_edge\n" when no sample anywhere gave a successor.
    /// The simulator is released afterwards, however the work ends.
    void transitionTable(bool raiseOutOfBounds, TransitionTable& table, const std::function<void()>& betweenCells = {});

    // ---- Fields -----------------------------------------------------------

    HyperRectangle bounds;
    std::vector<double> granularity;
    std::shared_ptr<System> system;
    ActionTable actions;
    StateMapping mapping;
    /// The number of actions, truncated to 8 bits.
    uint8_t n_actions;
    /// The concrete-simulation options every sampling run is made with.
    VerificationOptions options;
    std::vector<int32_t> samples_per_axis;
    int32_t repeat_samples;
    /// Some sample gave a successor since transitionTable began.
    bool successor = false;

private:
    uint64_t cells = 0;
    // The simulator and the scratch states of the sampling, made on first
    // use and kept while a table is built.
    std::unique_ptr<SamplingRun> run;
};

/// The box of the enforced property: one axis per sub-container; an
/// interval's bounds, a location axis [0, number of locations). Raises
/// CannotEvaluateExpression "$upper_must_geq_lower\n" at the interval for an
/// upper bound below the lower one (equal bounds pass) and Bug "Unexpected
/// subtype when getting interval sizes" for another kind of axis.
HyperRectangle boundsFromContainer(const EnforceExpressionContainer& container, const System& system);
/// The cell widths: width / count for an interval with a count, 1 for the
/// others; Bug "Unexpected subtype when getting granularities" for another
/// kind of axis.
std::vector<double> granularityFromContainer(const EnforceExpressionContainer& container,
                                             const HyperRectangle& bounds);
/// The axes: an integer variable, a double variable or a clock named by an
/// interval, the process of a location axis; CannotEvaluateExpression
/// "$unsupported_type\n" for an interval over anything else.
std::vector<StateValue> stateValuesFromContainer(const EnforceExpressionContainer& container, const System& system);

} // namespace quenz
