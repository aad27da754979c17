// System: the root object of a compiled model.
//
// The network of processes with their locations and edges, every named
// variable, clock and constant with its place in a state, the channels and
// their priorities (the System is its own ChannelLibrary), the model's
// special updates and life-cycle functions, the action names, and a pool of
// reusable symbolic states. The compiler creates one System per compilation
// through the building operations below and hands it to the model checker,
// which keeps it through a shared pointer for as long as the model is
// loaded; every other part of the engine reads it. States point to their
// System; an EvaluationContext reaches it through the state it reads.
//
// Variables. Every named variable is an entry of one of two tables: the
// static table `variables` and, for instances of dynamic templates, the
// dynamic table `dynamicVariables`. A variable's id is its position in the
// concatenation of the two (getVariable), static entries first; ids are
// never reused except after eraseVariablesFrom and reset. Besides its id a
// variable has a place in a state, counted separately for each kind:
//  - integers and bits: slots of the state's integer array; static ones
//    count intCount, dynamic ones follow at intCount + dynamicIntCount; the
//    bits of one bit array share slots, 32 bits per slot, each array
//    starting a fresh slot;
//  - meta integers and bits: slots of the meta array (metaCount);
//  - doubles: slots of the double array, static then dynamic;
//  - clocks: clock indexes. Ordinary clocks get 0, 1, ... in order
//    ("#t(0)", the reference clock, is 0 and "#time", the hidden clock, is
//    1); hybrid clocks count down from the hybrid-clock base, so that a
//    second compilation with base = ordinary + hybrid clocks of the first
//    gives them the highest indexes, the first declared one the highest;
//    dynamic clocks continue after all others. Clock positions run over the
//    ordinary, then the hybrid, then the dynamic clocks (getClockVariable);
//  - constants, system meta variables and location tests have no slot.
// The role lists (intVariables, stateVariables, clocks, ...) hold plain
// pointers to the table entries and are kept in step with the tables: when
// entries are erased or reset, their pointers leave the lists too. The id
// sets sort ids into clocks, variables with a value and location tests.
//
// Life cycle: created empty (hidden clock 1) → filled by the compiler →
// construct (prepares every static process, runs the construction
// functions) → read by every search, except the run-time flags and
// counters, the state pool, reset between runs and destruct when the model
// checker clears. Destruction runs destruct when still constructed and
// deletes the pooled states.
//
// Plain flags and counters that other parts of the engine set are public
// fields; the tables that the building operations keep consistent are read
// through getters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "system/channel_library.h"
#include "system/edge.h"
#include "system/edge_vector.h"
#include "system/expression.h"
#include "system/interval_set.h"
#include "system/location_table.h"
#include "system/model_visitor.h"
#include "system/variable.h"

class DiscreteState;
class EvaluationContext;
class Process;
class SymbolicState;
namespace VRIX {
struct template_t;
}

class System : public std::enable_shared_from_this<System>, public ModelElement, public ChannelLibrary {
public:
    /// A progress measure: its guard (may be empty) and the measure.
    struct ProgressMeasure {
        std::shared_ptr<Expression> guard;
        std::shared_ptr<Expression> measure;
    };
    /// One row of a gantt chart: its name, its number (from 0 in order of
    /// creation) and its (condition, value) entries.
    struct GanttChart {
        std::string name;
        int32_t row;
        std::vector<std::pair<std::shared_ptr<Expression>, std::shared_ptr<Expression>>> entries;
    };

    System() = default;
    System(const System&) = delete;
    System& operator=(const System&) = delete;
    ~System() override;

    /// Each static process accepts the visitor, then visitSystem.
    void accept(ModelVisitor& visitor) override;

    // ---- Variable factories -------------------------------------------
    // Each returns the new variable (array factories one per element, in
    // element order). Element names are "name[k]", k counting from the
    // given first element number.

    std::shared_ptr<ConstantVariable> addConstant(int32_t value, bool dynamic);
    std::shared_ptr<ConstantFPVariable> addConstantDouble(double value, bool dynamic);
    std::shared_ptr<StateVariable> addIntVariable(std::string name, int32_t min, int32_t max, int32_t initial,
                                                  bool dynamic);
    /// One bit variable per element of initialBits, 32 to an integer slot.
    std::vector<std::shared_ptr<StateBitVariable>> addBitVariable(const std::string& name, int32_t firstElement,
                                                                  const std::vector<bool>& initialBits);
    std::shared_ptr<StateMetaVariable> addMetaVariable(std::string name, int32_t min, int32_t max, int32_t initial);
    std::vector<std::shared_ptr<StateMetaBitVariable>> addMetaBitVariable(const std::string& name, int32_t firstElement,
                                                                          const std::vector<bool>& initialBits);
    std::shared_ptr<FPVariable> addDoubleVariable(std::string name, double initial, bool dynamic);
    std::shared_ptr<SystemMetaVariable> addSystemMetaVariable(std::string name, bool silent, int32_t min, int32_t max,
                                                              int32_t initial, bool dynamic);
    std::shared_ptr<SystemMetaFPVariable> addSystemMetaDouble(std::string name, bool silent, double initial,
                                                              bool dynamic);
    /// One system meta variable of range 0..1 per element, initial value the bit.
    std::vector<std::shared_ptr<SystemMetaVariable>> addSystemMetaArray(const std::string& name, bool silent,
                                                                        int32_t firstElement,
                                                                        const std::vector<bool>& initialBits);
    /// An ordinary clock, a hybrid clock (hybrid, whatever dynamic says) or
    /// a dynamic clock; see the clock indexes above.
    std::shared_ptr<ClockVariable> addClock(std::string name, double initial, bool dynamic, bool hybrid);
    /// The test whether process processIndex is at location, named after it.
    std::shared_ptr<LocationVariable> addLocationVariable(int32_t processIndex, const Location* location, bool dynamic);

    /// Gives the variable the next static id (or the next dynamic id and its
    /// dynamic mark) and appends it to the table; returns the id.
    int32_t registerVariable(std::shared_ptr<Variable> variable, bool dynamic);
    /// registerVariable in the static table.
    int32_t registerStaticVariable(std::shared_ptr<Variable> variable);

    /// Adds "#depth" (meta, 0..2147483647, initially 0) and an increment of
    /// it to the after-update, unless "#depth" exists.
    void addDepthVariable();
    /// Adds "#dist" (meta, full int32 range, initially 0) unless it exists.
    void addDistanceVariable();
    /// Erases the table entries from id to the end of the table that id lies
    /// in (the static table, else the dynamic one), with their pointers in
    /// the role lists and their ids in the id sets. State slots are not
    /// given back. The compiler drops temporaries this way.
    void eraseVariablesFrom(int32_t id);
    /// Gives the clocks the indexes n, n + 1, ... in list order, n the number
    /// of ordinary clocks; returns the last index given (n - 1 for none).
    int32_t renumberClocks(const std::vector<ClockVariable*>& list);
    /// Removes everything dynamic: dynamic processes, variables (with their
    /// pointers in every role list and their ids in the id sets) and
    /// counters; the static model and its ids stay.
    void reset();

    // ---- Processes, updates, names ------------------------------------

    /// Gives the process the next static index (or the next index after all
    /// processes, when dynamic), appends it and returns a constant holding
    /// the index.
    std::shared_ptr<ConstantVariable> addProcess(std::shared_ptr<Process> process, bool dynamic);
    /// actionNames[index] = name for every entry; the table has as many
    /// entries as the map.
    void setActionNames(const std::map<std::string, int32_t>& names);
    /// Stores the expression, or chains it after the present one in a
    /// CommaExpression.
    void setBeforeUpdate(std::shared_ptr<Expression> expression);
    void setAfterUpdate(std::shared_ptr<Expression> expression);
    void setInitialUpdate(std::shared_ptr<Expression> expression) { initialUpdate = std::move(expression); }
    const std::shared_ptr<Expression>& getBeforeUpdate() const noexcept { return beforeUpdate; }
    const std::shared_ptr<Expression>& getAfterUpdate() const noexcept { return afterUpdate; }
    const std::shared_ptr<Expression>& getInitialUpdate() const noexcept { return initialUpdate; }
    void setHybridClockBase(int64_t base) noexcept { hybridClockBase = base; }
    int64_t getHybridClockBase() const noexcept { return hybridClockBase; }
    /// LocationTable::reserve of the location table.
    void reserveLocations(size_t n) { locations.reserve(n); }

    // ---- Channel priorities -------------------------------------------
    // A bit matrix over channel numbers 0..C (C channels; 0 the default
    // level): bit (a, b), at position a(C + 1) + b, says a has priority
    // over b. It is sized (all clear) on the first write.

    /// Sets bit (a, b) for every a of first and b of second.
    void addChannelPriority(const std::vector<int32_t>& first, const std::vector<int32_t>& second);
    /// Every channel outside mentioned (bits over channel numbers, bit 0 the
    /// default level) takes the default level's relations to each channel
    /// inside it. Returns C + 1.
    size_t groupChannelPriorities(const std::vector<bool>& mentioned);
    /// Closes the relation transitively; at the first pair (i, j) in
    /// row-major order with both (i, j) and (j, i) set, stores
    /// "$Inconsistent_priorities_for_channels i $and j" in message and
    /// answers false. Otherwise sets priorityOrderTotal when every two
    /// channels of different levels are ordered, and answers true.
    bool checkChannelPriorities(std::string& message);
    /// Bit (a, b) of the matrix; false while it is not sized.
    bool hasPriorityOver(int32_t a, int32_t b) const noexcept;

    // ---- Lookup ---------------------------------------------------------

    /// The variable with the given id (static entries first), or an empty
    /// pointer beyond both tables.
    const std::shared_ptr<Variable>& getVariable(int32_t id) const noexcept;
    size_t variableCount() const noexcept { return variables.size() + dynamicVariables.size(); }
    /// The first static entry with that name, or a shared empty entry.
    const std::shared_ptr<Variable>& findVariable(const std::string& name) const;
    /// The first static process with that name, or null.
    Process* findProcess(const std::string& name) const;
    /// The clock at a position (ordinary, then hybrid, then dynamic
    /// clocks), or null beyond them.
    ClockVariable* getClockVariable(int64_t position) const noexcept;
    /// Number of clocks in all three lists.
    size_t totalClockCount() const noexcept { return clocks.size() + hybridClocks.size() + dynamicClocks.size(); }
    /// The ids of the clocks at the given positions.
    IntervalSet clockIdsAt(const IntervalSet& positions) const;
    /// The clock indexes of the clocks among the ids.
    IntervalSet filterClockIds(const IntervalSet& ids) const;
    bool hasHiddenClock() const noexcept { return true; }
    int32_t getHiddenClock() const noexcept { return hiddenClock; }
    static std::shared_ptr<Expression> noExpression() { return {}; }
    /// The process with the given index, static first, or null.
    Process* getProcess(int64_t index) const noexcept;
    size_t processCount() const noexcept { return processes.size() + dynamicProcesses.size(); }
    /// The edge a client names: the process of the first entry's index, and
    /// in its edge list the first edge whose parts are the entries' (eid,
    /// select values) pairs, whatever their order. An empty list, a process
    /// index outside both process lists or no match raises std::logic_error
    /// "Invalid edge received".
    std::shared_ptr<Edge> findEdge(const std::vector<ClientEdgePart>& entries) const;

    const std::vector<std::shared_ptr<Process>>& getProcesses() const noexcept { return processes; }
    const std::vector<std::shared_ptr<Process>>& getDynamicProcesses() const noexcept { return dynamicProcesses; }
    const std::vector<std::shared_ptr<Variable>>& getVariables() const noexcept { return variables; }
    const std::vector<std::shared_ptr<Variable>>& getDynamicVariables() const noexcept { return dynamicVariables; }
    const IntervalSet& getStateVariableIds() const noexcept { return stateVariableIds; }
    const IntervalSet& getClockIds() const noexcept { return clockIds; }
    const IntervalSet& getLocationVariableIds() const noexcept { return locationVariableIds; }
    const std::vector<Variable*>& getIntVariables() const noexcept { return intVariables; }
    const std::vector<Variable*>& getDynamicIntVariables() const noexcept { return dynamicIntVariables; }
    const std::vector<Variable*>& getMetaVariables() const noexcept { return metaVariables; }
    const std::vector<Variable*>& getSystemMetaVariables() const noexcept { return systemMetaVariables; }
    const std::vector<Variable*>& getStateVariables() const noexcept { return stateVariables; }
    const std::vector<Variable*>& getDynamicStateVariables() const noexcept { return dynamicStateVariables; }
    const std::vector<Variable*>& getDoubleVariables() const noexcept { return doubleVariables; }
    const std::vector<Variable*>& getDynamicDoubleVariables() const noexcept { return dynamicDoubleVariables; }
    const std::vector<ClockVariable*>& getClocks() const noexcept { return clocks; }
    const std::vector<ClockVariable*>& getHybridClocks() const noexcept { return hybridClocks; }
    const std::vector<ClockVariable*>& getDynamicClocks() const noexcept { return dynamicClocks; }
    uint64_t getIntCount() const noexcept { return intCount; }
    uint64_t getDynamicIntCount() const noexcept { return dynamicIntCount; }
    uint64_t getMetaCount() const noexcept { return metaCount; }
    uint64_t getDoubleCount() const noexcept { return doubleCount; }
    uint64_t getDynamicDoubleCount() const noexcept { return dynamicDoubleCount; }
    const std::vector<std::string>& getActionNames() const noexcept { return actionNames; }
    const LocationTable& getLocations() const noexcept { return locations; }
    LocationTable& getLocations() noexcept { return locations; }
    const std::vector<uint32_t>& getChannelPriorities() const noexcept { return channelPriorities; }

    // ---- Life cycle and output -----------------------------------------

    /// Prepares every static process (Process::prepare, loop entries
    /// marked), evaluates every construction function in the empty context
    /// and marks the System constructed.
    void construct();
    /// When constructed: evaluates every destruction function in the empty
    /// context and clears the mark.
    void destruct();
    bool isConstructed() const noexcept { return constructed; }
    /// Deletes every pooled state.
    void clearStatePool();
    /// "The system has N processes.\n\n", then each static process's print.
    std::ostream& print(std::ostream& os) const;
    /// Every static table entry as it prints itself, one per line.
    std::ostream& dumpVariables(std::ostream& os) const;

    // ---- Run-time services ----------------------------------------------
    // What every search, simulation and server command runs on a
    // constructed System. Errors raised by the model's expressions pass
    // through unless said otherwise.

    /// The most recently recycled state of the pool, as it was recycled, or
    /// a new SymbolicState of this System when the pool is empty.
    SymbolicState* allocateState();
    /// A state from the pool with every static process at its initial
    /// location, every integer, meta and bit variable at its declared
    /// initial value (through setValue, so the ranges are checked; a value
    /// the range refuses stays 0), doubles 0, the zone the single point
    /// where every clock is 0, ordinary clocks then reset to their initial
    /// values (truncated to integers), hybrid clocks given theirs (which a
    /// symbolic context drops), and the initial update applied, all in a
    /// SymbolicEvalContext. When the invariant of a static process's
    /// location is false there, raises InitialStateUndefinedException
    /// "Invalid invariant for this state" with the invariant's position and
    /// text. On any error the state goes back to the pool.
    SymbolicState* getInitialState();
    /// Whether the invariants of the current locations of all static
    /// processes hold in the context (evaluating them constrains a zone);
    /// at the first that gives 0, stores that process's index in *process
    /// (when given) and answers false.
    bool checkInvariants(EvaluationContext& context, int32_t* process = nullptr);
    /// checkInvariants without the failing process, for a context whose
    /// tighten cuts one zone by the conjunction of its list and answers
    /// whether the zone is non-empty (a SymbolicEvalContext over its
    /// state): the fixed constraint lists of consecutive locations cut the
    /// zone in one call, which leaves the same zone.
    bool cutByInvariants(EvaluationContext& context);
    /// The before-update, the update of each edge of the null-terminated
    /// array (null: none) in array order, then the after-update, each when
    /// present. With modestUpdates they run in a ModestContext
    /// (system/modest_context.h) over modestBuffer, sized once to the
    /// state's integers, whose integers are committed only when every
    /// update succeeded. Allocates nothing after the first call.
    void applyTransitionUpdates(EvaluationContext& context, const Edge* const* edges);
    void applyTransitionUpdates(EvaluationContext& context, EdgeVector transition)
    {
        applyTransitionUpdates(context, transition.data());
    }
    /// The same in a SymbolicEvalContext over state, the edges' updates
    /// applied through Edge::applyUpdate (directly where their forms allow);
    /// with modestUpdates, exactly the general form.
    void applyTransitionUpdates(SymbolicState& state, const Edge* const* edges);
    /// Evaluates the initial update when present.
    void applyInitialUpdate(EvaluationContext& context);
    /// Number of 32-bit words of one set of the stopped-clock bit sets:
    /// one bit per ordinary clock (clock c is bit c % 32 of word c / 32).
    size_t stoppedClockWords() const noexcept { return (clocks.size() + 31) / 32; }
    /// Fills bits (2 * stoppedClockWords() words: the stopped clocks, then
    /// the clocks that received a rate) from the clock rates of the current
    /// locations of the static processes, in process order, and answers
    /// whether some clock is stopped. Rates of hybrid clocks and of clocks
    /// outside the ordinary ones are skipped; with no other rate the bits
    /// are left untouched and the answer is false; otherwise all are
    /// cleared first. A rate is the value the rate expression (compiled as
    /// a double) leaves in the double register. A rate other than 0 or 1
    /// raises CannotEvaluateExpression "Symbolic simulation, the clock rate
    /// must be 0 or 1." at the rate's position; rate 1 for a clock an earlier
    /// process stopped raises RuntimeException "[P.l] Conflicting x'==1"
    /// naming the process, its location and the clock.
    bool getStoppedClocks(EvaluationContext& context, uint32_t* bits);
    /// LogicError "MURN does not support stop-watches" once a symbolic delay
    /// found a stopped clock.
    void checkNoStopwatches() const;
    /// Evaluate every onBegin (onEnd) expression in the context, in order.
    void runOnBegin(EvaluationContext& context);
    void runOnEnd(EvaluationContext& context);

    /// "( ", then "process.location " for every process (static, then
    /// dynamic) that mask selects (null: all) and that has a location, then ")".
    std::ostream& printLocations(DiscreteState& state, std::ostream& os, const std::vector<bool>* mask = nullptr) const;
    /// "name=value" for every state variable whose name does not begin with
    /// '#', separated by blanks, read without a clock part (a double's
    /// double value, the integer value of the others).
    std::ostream& printVariables(DiscreteState& state, std::ostream& os) const;
    /// printLocations, a blank, printVariables.
    std::ostream& printState(DiscreteState& state, std::ostream& os, const std::vector<bool>* mask = nullptr) const;
    /// "delay" for -1, otherwise the name of the action index.
    std::string getActionName(int32_t index) const;
    /// Entry counts and time spent of the static processes' locations and
    /// visit counts of their edges back to 0.
    void clearVisitStatistics();
    /// "\nEntered locations:\n" and "P.l => count" per location of the
    /// location table's block, "\nTime spent in locations:\n" and "P.l =>
    /// time" likewise, then "\nVisited edges: \n" and "edge => visits" for
    /// every edge of every static process, one per line.
    std::ostream& printVisitStatistics(std::ostream& os) const;

    /// The clock whose clock index is index, or null.
    ClockVariable* clockWithIndex(int64_t index) const noexcept;
    /// Its name, or an empty name when there is none.
    const std::string& clockNameOf(int64_t index) const noexcept;
    /// The double variable whose state index is index, or null.
    Variable* doubleVariableWithIndex(size_t index) const noexcept;
    /// Scratch of the urgency test: one entry per process, grown on demand.
    std::vector<uint32_t>& urgentCandidates() noexcept { return urgentScratch; }

    // ---- Flags and counters set by other parts --------------------------

    /// One more than the last action number handed out, as the compiler stores it.
    int32_t actionCount = 0;
    /// Updates through a private copy of the integers (the "modest" option).
    bool modestUpdates = false;
    /// The integers' copy of that path, sized on first use to the integer
    /// slots of the state updated.
    std::vector<int32_t> modestBuffer;
    /// The document uses process or channel priorities.
    bool hasPriorities = false;
    /// The document's synchronisation style: 0 none, 1 input/output, 2 CSP, -1 mixed.
    int32_t syncMode = 0;
    /// Invariants give clocks rates (stop-watches).
    bool stopwatchModel = false;
    /// An edge on an urgent channel has a clock guard.
    bool clockGuardOnUrgentEdge = false;
    /// The compiler emitted a clock-to-clock assignment.
    bool hasClockCopies = false;
    /// A receiving edge on a broadcast channel has a clock guard.
    bool clockGuardOnBroadcastReceiver = false;
    /// A symbolic delay found a stopped clock.
    bool stopwatchesUsed = false;
    /// The priority order is total (set by checkChannelPriorities).
    bool priorityOrderTotal = false;
    /// A job's query expressions use non-linear arithmetic.
    bool queryNonLinear = false;
    /// A clock rate expression uses doubles, clocks or hybrid clocks.
    bool computedClockRates = false;
    /// The compiler compiled an expression that quantifies over the instances
    /// of a dynamic template (forall, exists, sum); concrete simulation then
    /// lets time pass in bounded steps, since such expressions cannot be
    /// solved for delays.
    bool dynamicExpressionsUsed = false;
    /// A clock starts at a non-integer value, or a cost rate uses doubles.
    bool nonIntegerClockInit = false;
    /// The expression compiler compiled non-linear arithmetic.
    bool nonLinearArithmetic = false;
    /// The compiler compiled a quantifier (forall, exists, sum) since the
    /// flag was last cleared.
    bool quantifierCompiled = false;
    /// The simulated expressions of the last prepared simulate query use
    /// quantifiers (read by the concrete simulator).
    bool simulationUsesQuantifiers = false;
    std::vector<ProgressMeasure> progressMeasures;
    std::vector<GanttChart> ganttCharts;
    /// Free symbolic states, most recently freed last. A vector keeps its
    /// capacity, so recycling never frees or allocates once it has grown.
    std::vector<SymbolicState*> statePool;
    /// The document's dynamic templates, by dynamic-template number.
    std::vector<VRIX::template_t*> dynamicTemplates;
    /// Calls of "__ON_CONSTRUCT__", "__ON_DESTRUCT__", "__ON_BEGIN__" and
    /// "__ON_END__", in declaration order.
    std::vector<std::shared_ptr<Expression>> onConstruct;
    std::vector<std::shared_ptr<Expression>> onDestruct;
    std::vector<std::shared_ptr<Expression>> onBegin;
    std::vector<std::shared_ptr<Expression>> onEnd;
    /// Keeps the model's external libraries loaded while their functions
    /// can be called (one token per library of the document).
    std::vector<std::shared_ptr<const void>> libraries;

private:
    void addStateIds(int32_t first, int32_t last);
    // One bit variable per element, 32 to a slot counted by slots.
    template <typename Bit>
    std::vector<std::shared_ptr<Bit>> addBits(const std::string& name, int32_t firstElement,
                                              const std::vector<bool>& initialBits, uint64_t& slots,
                                              std::vector<Variable*>& roleList);
    void sizePriorityMatrix();
    void setPriorityBit(size_t a, size_t b) noexcept;
    bool priorityBit(size_t a, size_t b) const noexcept;
    // Drops the role-list pointers of the erased variables and the ids
    // first .. last - 1 from the id sets.
    void forget(const std::vector<std::shared_ptr<Variable>>& erased, int64_t first, int64_t last);

    std::vector<std::string> actionNames;
    std::vector<std::shared_ptr<Process>> processes;
    std::vector<std::shared_ptr<Process>> dynamicProcesses;
    std::vector<std::shared_ptr<Variable>> variables;
    std::vector<std::shared_ptr<Variable>> dynamicVariables;
    IntervalSet stateVariableIds;
    IntervalSet clockIds;
    IntervalSet locationVariableIds;
    std::vector<Variable*> intVariables;
    std::vector<Variable*> dynamicIntVariables;
    std::vector<Variable*> metaVariables;
    std::vector<Variable*> systemMetaVariables;
    std::vector<Variable*> stateVariables;
    std::vector<Variable*> dynamicStateVariables;
    std::vector<Variable*> doubleVariables;
    std::vector<Variable*> dynamicDoubleVariables;
    int64_t hybridClockBase = 0;
    std::vector<ClockVariable*> clocks;
    std::vector<ClockVariable*> hybridClocks;
    std::vector<ClockVariable*> dynamicClocks;
    int32_t hiddenClock = 1;
    uint64_t intCount = 0;
    uint64_t dynamicIntCount = 0;
    uint64_t metaCount = 0;
    uint64_t doubleCount = 0;
    uint64_t dynamicDoubleCount = 0;
    std::vector<uint32_t> channelPriorities;
    std::shared_ptr<Expression> beforeUpdate;
    std::shared_ptr<Expression> afterUpdate;
    LocationTable locations;
    std::shared_ptr<Expression> initialUpdate;
    bool constructed = false;
    std::vector<uint32_t> urgentScratch;
};
