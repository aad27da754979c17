// Compiler: turns a checked model document into a System with bytecode.
//
// compileSystem builds a new System and its Program from the document: the
// built-in clocks "#t(0)" (clock 0, id 0) and "#time" (clock 1, id 1), then
// every global declaration in declaration order (variables, constants,
// clocks, channels, functions), then the processes of the system line with
// their locations and edges. Every guard, invariant, update, initialiser and
// function of the model becomes code of the Program; constants such as
// array sizes, range bounds and channel numbers are evaluated as they are
// met, by compiling them into a temporary stretch of the Program and running
// it. The Compiler stays alive after compileSystem, with its System,
// Program, scopes and analyser: queries are compiled against them later,
// and the interpreter calls back into it to create dynamic processes.
//
// Names and storage. Every declared name has a Symbol (compiler/symbol.h)
// in the scope tree below rootScope; its absolute offset is the slot (the
// variable id) of its first variable in the System, its size the number of
// slots it spans. Slots below the length of the System's static variable
// table index that table, the others its table of dynamic variables.
// Functions have static frames: a function's own slot holds its entry
// address (or its external-function number), the next slot its return slot,
// then its parameters and locals as hidden system meta variables; each call
// site has its own return variable. A function cannot call itself (its
// frame would be overwritten): such a call is a CompileError
// "$Recursion_is_not_allowed f".
//
// Initial values reach the declarations through a queue: before a name is
// declared its initialiser (or the default one) is evaluated into single
// values in layout order, and each scalar the declaration creates takes the
// next one.
//
// Errors of the model are CompileError with the position of the construct
// at fault; an evaluation error raised while compileSystem runs becomes a
// CompileError with its message and position. Internal faults are Bug.
// After an exception the Compiler holds a partly built System, which the
// caller discards. Constant evaluation never leaves code or variables
// behind, also when it fails.
//
// Where things are:
//   compiler.cpp             construction, compileSystem, scopes, tables
//   declaration_layout.cpp   declareSymbol: the variables of a declaration
//   storage_layout.cpp       sizes and offsets, hidden variables, defaults
//                            and the initial-value queue, channel indexes
//   expression_compiler.cpp  the code of expressions
//   function_compiler.cpp    functions, calls, program expressions
//   constant_evaluation.cpp  evaluateInt and the compile-time queries
//   chart_compiler.cpp       progress measures and gantt charts
//   dynamic_instantiation.cpp  instances of dynamic templates at run time
//   observation_compiler.cpp foreach and sum over dynamic templates
//   formula_compiler.cpp     formulas, numeric expressions, clock
//                            constraints, clock bounds and MITL queries
// CompilerVisitor (compiler/compiler_visitor.h) compiles function bodies.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "compiler/compiler_services.h"
#include "compiler/expression_analyser.h"
#include "compiler/scalarset_info.h"
#include "compiler/symbol.h"
#include "compiler/vm/dynamic_process_service.h"
#include "compiler/vm/instruction_set.h"
#include "model/document/document.h"
#include "model/document/expression.h"
#include "model/document/templates.h"
#include "system/expression.h"
#include "system/interval_set.h"
#include "system/source_position.h"

class ClockBoundsExpr;
class ClockInfExpr;
class ClockSupExpr;
class Edge;
class Location;
class MitlExpr;
class Process;
class Program;
class System;
class Variable;

/// One value of an initialiser, queued for the declaration being laid out.
/// An integer entry has the double value NaN; a double entry the integer
/// value INT32_MIN and isInteger false.
struct InitialValue {
    SourcePosition position;
    int32_t value = INT32_MIN;
    bool isInteger = false;
    double doubleValue = 0;
};

/// The compiler's environment switches, each on when its variable exists
/// (whatever its value), read once for the life of the process.
struct CompilerSwitches {
    bool debugVm = false; ///< "KAVREL_DEBUG_VM"
    bool compileOnly = false; ///< "KAVREL_COMPILE_ONLY"
    bool forceFullPriorityOrder = false; ///< "KAVREL_FORCE_FULL_PRIORITY_ORDER"

    static const CompilerSwitches& get();
};

/// The text collected for the Program dump while the compile-only switch is
/// on: one line per compiled location, edge and program expression, and the
/// initial location of each process. Process-wide.
struct ProgramDumpText {
    std::string locations;
    std::string edges;
    std::string expressions;
    std::vector<int32_t> initialLocations;

    static ProgramDumpText& get();
};

/// The name of element `index` of the array `name`: "name[index]", never
/// cut (two cut names could collide).
std::string formatElementName(const std::string& name, int64_t index);

/// x with at most 16 significant digits, as parameter values are shown.
std::string formatDouble(double x);

class Compiler : public CompilerServices, public DynamicProcessService {
public:
    /// A compiler for the document, which must outlive it.
    explicit Compiler(VRIX::Document& document);
    ~Compiler() override;
    Compiler(const Compiler&) = delete;
    Compiler& operator=(const Compiler&) = delete;

    // ---- The whole model ----------------------------------------------------

    /// A new System and Program for the document (see the header comment);
    /// hybrid clocks count down from hybridClockBase. Replaces the System,
    /// Program, analyser, scopes, scalarset records, function table and
    /// constant cache of an earlier call.
    std::shared_ptr<System> compileSystem(int32_t hybridClockBase);

    const std::shared_ptr<System>& getSystem() const noexcept { return system; }
    const std::shared_ptr<Program>& getProgram() const noexcept { return programPtr; }
    VRIX::Document& getDocument() const noexcept { return *document; }
    ExpressionAnalyser& getAnalyser() const noexcept { return *analyser; }
    Symbol* getRootScope() const noexcept { return rootScope.get(); }
    /// The Symbols of the processes of the system line, in system-line order.
    const std::vector<Symbol*>& getProcessSymbols() const noexcept { return processSymbols; }
    const ScalarsetInfo& getScalarsetInfo() const noexcept { return scalarsets; }
    /// At least one scalarset was recorded.
    bool hasScalarsets() const noexcept { return !scalarsets.empty(); }
    /// Tests and benchmarks only: the Programs of later compileSystem calls
    /// optimise as given instead of as the environment says.
    void setOptimiserForTesting(bool on) noexcept { optimiserOverride = on ? 1 : 0; }

    /// Makes the Symbol the scope names are resolved in (also the
    /// analyser's); std::bad_weak_ptr when no shared pointer holds it.
    void enterScope(Symbol& scope);

    // ---- Declarations (declaration_layout.cpp, storage_layout.cpp) ------------

    /// Creates the variables of one declared name (a clock, channel,
    /// constant, variable, bit array, record, array, function, ...) with the
    /// given name prefix, registers their ids with the process (when given)
    /// and records scalarset membership; takes initial values from the
    /// queue. Sets the Symbol's absolute offset and size.
    void declareSymbol(Process* process, const std::string& prefix, Symbol& symbol, bool dynamic);
    /// Sizes, offsets and array bounds of a Symbol tree: a reference is one
    /// slot, a record the sum of its members, an array its element size
    /// times its evaluated index range, anything else one slot; the levels
    /// of a process set get the bounds of their parameters. Functions and
    /// the members of processes are laid out when they are compiled.
    /// "$Upper_bound_must_be_larger_than_lower_bound" for an empty range.
    void computeLayout(Symbol& symbol);
    /// Creates hidden system meta variables for a Symbol tree (function
    /// parameters and locals, call return variables) under prefix + name.
    /// Strings, clocks and channels must be references ("$..._type_not_
    /// allowed,_please_use_a_reference" at the type); Bug "Cannot add
    /// variable" for types without storage.
    void allocateVariables(const std::string& prefix, Symbol& symbol, bool runtime);
    /// The initialiser of a declaration that has none: 0 (or the lower bound
    /// when 0 is outside the range) for integers, 0.0 for doubles and
    /// clocks, lists of these for records and arrays, 0 for anything else.
    VRIX::expression_t defaultInitialiser(Symbol& symbol) override;
    /// Empties the queue and queues the values of the Symbol's initialiser
    /// (or its default). For a reference, the initialiser must denote a
    /// variable, whose slot is queued ("Expression does not evaluate to a
    /// reference" at the initialiser otherwise). Returns whether the queued
    /// value is a slot.
    bool prepareInitialValues(Symbol& symbol);
    /// Queues the values of an initialiser: a list element by element,
    /// anything else as one unit (evaluateInitialValues).
    bool queueInitialValues(const VRIX::expression_t& e, bool reference);
    /// Evaluates one unit now and queues its values, integers first;
    /// "$Cannot_build_expression" when it leaves both integers and doubles,
    /// or nothing. With `reference`, returns whether e denoted a variable
    /// (its slot is queued, and variables it created stay).
    bool evaluateInitialValues(const VRIX::expression_t& e, bool reference);
    /// The front of the queue; "$Incomplete_initialiser" at `position` when
    /// it is empty.
    InitialValue nextInitialValue(SourcePosition position);
    /// The numbers an expression designates (a channel, every channel of a
    /// channel array, or 0 for the empty expression), appended to `list`
    /// and set in `bits` (grown as needed).
    void collectIndices(const VRIX::expression_t& e, std::vector<int32_t>& list, std::vector<bool>& bits);
    /// Numbers n, n + 1, ... for every element of an array type (one for
    /// any other type); returns the next number.
    int32_t enumerateIndices(int32_t n, const VRIX::type_t& type, std::vector<int32_t>& list, std::vector<bool>& bits);
    const std::deque<InitialValue>& getInitialValues() const noexcept { return initialValues; }

    // ---- Expressions (expression_compiler.cpp) --------------------------------

    /// Appends the code of e. A reference result leaves the slot of the
    /// denoted storage on the integer stack and returns its Symbol; a value
    /// result leaves the value (one word per scalar, or one double) and
    /// returns null. "$Cannot_build_expression" at e for kinds that have no
    /// code.
    Symbol* compileExpression(const VRIX::expression_t& e) override;
    /// compileExpression of an expression that must denote storage; Bug
    /// "Expression does not evaluate to a reference" otherwise.
    Symbol& compileReference(const VRIX::expression_t& e);
    /// The integer value(s) of e: a reference is loaded.
    void compileValue(const VRIX::expression_t& e) override;
    /// The value of e on the double stack; `convert` converts integer
    /// values. "$Cannot_build_expression" for non-numeric expressions.
    void compileDouble(const VRIX::expression_t& e, bool convert) override;

    // ---- Functions and program expressions (function_compiler.cpp) ------------

    /// Lays out and compiles one function (its frame, its body, its access
    /// lists; the life-cycle functions also their program expressions).
    void compileFunction(Symbol& function, bool runtime, const std::string& prefix);
    /// The engine expression of e: its code (ending in halt) with the
    /// variables it may read and write. Evaluating it gives e's value: a
    /// single integer variable, element or call result is loaded, a double
    /// expression leaves its value in the context's double register; an
    /// update gives what its code leaves.
    std::shared_ptr<Expression> makeProgramExpression(const VRIX::expression_t& e);
    /// One shared expression per value, whose code pushes it.
    std::shared_ptr<Expression> constantExpression(int32_t value);
    /// The block-entry initialisation of a local variable.
    void compileInitialiser(Symbol& symbol, const VRIX::expression_t& initialiser) override;
    /// Compiles the instance's missing member expressions of its dynamic
    /// template in the instance's scope and appends them to the process.
    void compileDynamicExpressions(Process& instance, Symbol& scope, VRIX::template_t& templ);
    const IntervalSet& functionReads(const std::string& name) override;
    const IntervalSet& functionWrites(const std::string& name) override;

    // ---- Constants and compile-time queries (constant_evaluation.cpp) ---------

    /// The value of e, computed now in the empty evaluation context.
    int32_t evaluateInt(const VRIX::expression_t& e) override;
    double evaluateDouble(const VRIX::expression_t& e);
    /// Whether e assigns a clock a value that may be other than 0.
    bool assignsNonZeroToClock(const VRIX::expression_t& e);
    /// Whether an edge update of some process of the system line does.
    bool hasNonZeroClockAssignments();

    // ---- Processes, locations and edges (process_compiler.cpp) ------------------

    /// One process of the system line (or an instance of a dynamic
    /// template): an unbound parameter range is expanded into one process
    /// per value, "name(v1,v2)", the first parameter varying slowest; the
    /// result is empty after such an expansion. Lays out the process's
    /// declarations (locations among them), compiles its edges and sets its
    /// initial location.
    std::shared_ptr<Process> compileProcess(const std::string& name, Symbol& symbol, std::vector<int32_t> bound,
                                            bool dynamic);
    /// A Location of the last process (of `owner` when dynamic) with its
    /// invariant, exponential rate, cost rate and location variable.
    void compileLocation(Symbol& symbol, bool dynamic, Process* owner);
    /// The value a process parameter is shown with: the referenced
    /// variable's (or channel's) name for a reference, the value of a
    /// constant, else the argument's text.
    std::string parameterValueText(Symbol& parameter);
    /// One copy of the edge per combination of its select values, the first
    /// select variable turning fastest, each with the values substituted and
    /// listed in select_values.
    std::vector<VRIX::edge_t> expandSelect(const VRIX::edge_t& edge);
    /// Calls f once per combination of values of the frame's symbols, each
    /// over its range type, the first symbol turning fastest; once with no
    /// values for an empty frame. An empty range raises evaluateRange's error.
    void forEachCombination(const VRIX::frame_t& frame, const std::function<void(const std::vector<int32_t>&)>& f);
    /// The conjuncts of a guard that mention clocks; empty when none does.
    VRIX::expression_t clockPartOfGuard(const VRIX::expression_t& guard);
    /// The values of the variables with the given ids (channel numbers),
    /// negated when asked.
    IntervalSet collectChannelValues(const IntervalSet& ids, bool negate);
    /// An edge between two locations of the process. A guard whose clock
    /// part is not convex records "$Non_convex_clock_guard" on the document.
    std::shared_ptr<Edge> compileEdge(Process& process, const VRIX::edge_t& edge);
    /// The edge into a branchpoint combined with one edge out of it: the
    /// leaving edge's target and weight, the entering synchronisation (or the
    /// leaving one), the updates in that order.
    std::shared_ptr<Edge> compileBranchEdge(Process& process, const VRIX::edge_t& in, const VRIX::edge_t& out);

    // ---- Dynamic processes (dynamic_instantiation.cpp) ------------------------

    /// A new instance of the dynamic template, compiled now, while the
    /// model runs: its own scope under the root scope, its parameters bound
    /// to the argument values (in declaration order), named "T(a1,a2)"
    /// ("T" without arguments), priority -1, its variables, clocks and code
    /// appended to the System and the Program (whose vectors may move);
    /// prepared for the successor computation. The scope stays with the
    /// instance for the compilation of its dynamic references. On an error
    /// the scope and the flags are restored and the error passes through.
    std::shared_ptr<Process> instantiateDynamicProcess(VRIX::template_t& templ, const std::vector<int32_t>& arguments);

    /// The spawn of an instance of dynamic template `templateNumber` in the
    /// context's concrete state: a free instance of the template is reused,
    /// else a new one compiled (instantiateDynamicProcess); the state is
    /// resized to the System; the instance's variables, clocks and doubles
    /// get their initial values and its parameters, in ascending id order,
    /// the arguments in order (through the variables' override operations);
    /// its missing dynamic references are compiled; it is put at its
    /// initial location. Bug without a concrete state or for an unknown
    /// template; compilation errors pass through.
    void spawnProcess(int32_t templateNumber, const std::vector<int32_t>& arguments, EvaluationContext& context);

    // The machine's dynamic-process service (installed on every Program).
    std::span<const Location* const> locationSlots(ConcreteState& state) override;
    void deactivateProcess(ConcreteState& state, int32_t process) override;
    void spawnProcess(int32_t templateNumber, const std::vector<int32_t>& arguments, EvaluationContext& context,
                      SourcePosition position) override;

    /// Gives the processes named by the document's channel declarations
    /// ("P" or "P(1,2)") their input, output and CSP channels; an entry that
    /// names no process changes nothing.
    void assignProcessChannels(const std::list<VRIX::iodecl_t>& declarations);

    // ---- Formulas and numeric expressions (formula_compiler.cpp) ----------------

    /// A boolean formula that may constrain clocks: integer-like parts as
    /// bytecode, clock comparisons in difference form, && || ! and bounded
    /// quantifiers as expression objects; `deadlock` stands for deadlock.
    std::shared_ptr<Expression> buildFormula(const VRIX::expression_t& e, const std::shared_ptr<Expression>& deadlock);
    /// buildFormula with the position of e.
    std::shared_ptr<Expression> compileFormula(const VRIX::expression_t& e,
                                               const std::shared_ptr<Expression>& deadlock);
    /// A numeric expression as bytecode (a double when `real`); a foreach
    /// or a sum over a dynamic template as its observation expression
    /// (system/observation_expressions.h) with a new silent system meta
    /// iteration variable ("FOREACH", "SUM"; -1..INT32_MAX, initially -1,
    /// dynamic) and the body compiled with the bound name denoting the
    /// instance that variable holds.
    std::shared_ptr<Expression> buildExpression(const VRIX::expression_t& e, bool real);
    /// The value that compiling e (integer-valued) pushes and nothing else,
    /// found without the code: a literal; with the optimiser on, a literal
    /// negated as the rules fold it (the bound of x >= c), and a variable
    /// whose load the rules fold (a constant, a clock's index). None for
    /// any other expression.
    std::optional<int32_t> pushedValue(const VRIX::expression_t& e);
    /// buildExpression with the position of e.
    std::shared_ptr<Expression> compileNumericExpression(const VRIX::expression_t& e, bool real);
    /// The integer bytecode expression of e with its position.
    std::shared_ptr<Expression> compileProgramExpression(const VRIX::expression_t& e);
    /// The document's progress measures, in order, into the System's
    /// progressMeasures: guard (null when absent) and measure as integer
    /// expressions.
    void compileProgressMeasures();
    /// The document's gantt charts into the System's ganttCharts: one row
    /// per declaration without parameters, else one row "G(v1,...)" per
    /// combination of parameter values (the first parameter fastest); each
    /// entry gives one (condition, value) pair, or one per combination of
    /// its select values (the first fastest). Rows are numbered from 0.
    void compileGanttCharts();
    /// One clock comparison as clock - other clock < or <= bound (a
    /// ClockExpr, a DoubleClockExpr for a double bound); == and != as a
    /// conjunction and a disjunction, a rate equation x' == e as a rate of
    /// the current location (and true). "$Out_of_range_clock_constraint"
    /// when the bound may leave -1073741822..1073741822.
    std::shared_ptr<Expression> normaliseConstraint(const VRIX::expression_t& e);
    /// The objects of sup, inf and bounds queries over the clock that e
    /// denotes: the clock's index as an integer expression and the indexes
    /// of the clocks e may denote; position unknown.
    std::shared_ptr<ClockSupExpr> compileSupExpression(const VRIX::expression_t& e);
    std::shared_ptr<ClockInfExpr> compileInfExpression(const VRIX::expression_t& e);
    std::shared_ptr<ClockBoundsExpr> compileBoundsExpression(const VRIX::expression_t& e);
    /// The MITL tree of an MITL expression (until, release, /\, \/, X,
    /// atoms, and exists and forall over a dynamic template), atoms compiled
    /// with compileFormula and bounds with evaluateInt. A quantifier's bound
    /// variable is a new silent system meta variable "EXISTS" or "FORALL"
    /// (range -1 to INT32_MAX, initial -1) that the node holds. Bug "Not an
    /// MITL formula" for any other kind, "temp should not be nullptr at this
    /// time" for an unknown template.
    std::shared_ptr<MitlExpr> buildMitlFormula(const VRIX::expression_t& e);
    /// buildMitlFormula with the position of e on every node it builds (an
    /// atom without a position of its own takes its formula's).
    std::shared_ptr<MitlExpr> compileMitlFormula(const VRIX::expression_t& e);

    // ---- The rest of the compiler services --------------------------------------

    VRIX::expression_t substituteSymbol(const VRIX::expression_t& e, const VRIX::symbol_t& symbol,
                                        int32_t value) override;
    Variable* getVariable(int32_t slot) override;
    const std::string* stringConstant(int32_t index) override;
    const std::string* channelName(int32_t number) override;
    Program& program() override { return *programPtr; }
    Symbol* currentScope() override { return scope.get(); }

private:
    // A run of consecutive scalars of one storage kind inside a Symbol.
    struct Block {
        enum Kind { integer, real, clock, string };
        int32_t offset;
        int32_t size;
        Kind kind;
    };
    // A temporary stretch of the Program and the variables made meanwhile,
    // both removed when it ends, also by an exception, unless the variables
    // are kept.
    struct TemporaryRegion {
        explicit TemporaryRegion(Compiler& compiler);
        ~TemporaryRegion();
        TemporaryRegion(const TemporaryRegion&) = delete;
        TemporaryRegion& operator=(const TemporaryRegion&) = delete;
        /// Runs the code from the start in the empty context; the index of
        /// the final top of the integer stack. An evaluation error without a
        /// position (a variable read, which the machine does not place) gets
        /// `where`, the position of the evaluated expression.
        int32_t run(SourcePosition where);

        Compiler& compiler;
        uint32_t start;
        int32_t mark;
        bool keepVariables = false;
    };

    // compileSystem's steps.
    void startSystem(int32_t hybridClockBase);
    void declareGlobals();
    // Steps 11 to 13, 15 and 19: the processes and the model-wide tables.
    void compileProcesses();
    // Step 20: the debug listing (KAVREL_DEBUG_VM, compilation goes on) or
    // the Program dump (KAVREL_COMPILE_ONLY, the process ends with status
    // 0), both on standard error.
    void writeDebugOutput();
    // Step 18: the channel priority matrix.
    void compileChannelPriorities();

    // observation_compiler.cpp: foreach and sum over a dynamic template,
    // and comparisons of sums of clocks over one.
    std::shared_ptr<Expression> buildDynamicIteration(const VRIX::expression_t& e);
    /// A new iteration variable named name (range -1..INT32_MAX, initial
    /// -1, holding its value itself), in the static table unless an
    /// instance is being compiled.
    std::shared_ptr<Variable> iterationVariable(const char* name);
    /// positive - negative < bound (strict) or <= bound, one of the clock
    /// terms (either may be empty) a sum over a dynamic template of a clock
    /// of its instances: a ClockSumConstraint. CompileError
    /// "$Cannot_build_expression" at e for a term that is neither a clock
    /// nor such a sum.
    std::shared_ptr<Expression> buildClockSumConstraint(const VRIX::expression_t& e,
                                                        const VRIX::expression_t& positive,
                                                        const VRIX::expression_t& negative,
                                                        const VRIX::expression_t& bound, bool strict);

    // declaration_layout.cpp
    int32_t nextSlot(bool dynamic) const;
    void registerWithProcess(Process* process, const Symbol& symbol, const Variable& variable);
    void declareBitArray(Process* process, const std::string& name, Symbol& symbol, bool dynamic);
    void declareArray(Process* process, const std::string& name, Symbol& symbol, bool dynamic);
    void declareInteger(Process* process, const std::string& name, Symbol& symbol, bool dynamic, bool boolean);

    // storage_layout.cpp
    std::pair<int32_t, int32_t> evaluateRange(const VRIX::type_t& type, SourcePosition at);
    std::vector<Block> blocksOf(const Symbol& symbol) const;

    // expression_compiler.cpp
    Symbol* compileNode(const VRIX::expression_t& e);
    void normaliseComparison(const VRIX::expression_t& e);
    void emitClockConstraint(const VRIX::expression_t& positive, const VRIX::expression_t& negative, bool negate,
                             const VRIX::expression_t& bound, bool strict);
    bool compileClockComparison(const VRIX::expression_t& e);
    void emitClockComparison(const VRIX::expression_t& positive, const VRIX::expression_t& negative, bool negate,
                             const VRIX::expression_t& bound, bool strict, SourcePosition position);
    void compileArithmetic(const VRIX::expression_t& e, Opcode integer, Opcode real, Opcode after);
    void compileComparison(const VRIX::expression_t& e);
    // The identifier's reference (its slot pushed); with `loaded`, a plain
    // one-slot variable is loaded as well, which *loaded then says.
    Symbol* compileIdentifier(const VRIX::expression_t& e, bool* loaded = nullptr);
    Symbol* compileMember(const VRIX::expression_t& e);
    Symbol* compileInlineIf(const VRIX::expression_t& e);
    Symbol* compileAssignment(const VRIX::expression_t& e);
    void compileBlockAssignment(const VRIX::expression_t& e, Symbol& target);
    void compileList(const VRIX::expression_t& e);
    void compileQuantifier(const VRIX::expression_t& e);
    void compileDynamicQuantifier(const VRIX::expression_t& e);
    void compileDynamicMember(const VRIX::expression_t& e);
    void compileSpawn(const VRIX::expression_t& e);
    void compileBuiltin(const VRIX::expression_t& e);
    void emitLoad(Symbol& symbol, SourcePosition at);
    uint32_t emitJump(SourcePosition at, Opcode op);
    void patchJump(uint32_t jump);
    void setSlot(SourcePosition at, int32_t slot, int32_t value);
    // [.., d, s] -> [.., d]: copies the blocks from s to d, with s kept in
    // the hidden variable `source`.
    void copyBlocks(const std::vector<Block>& blocks, int32_t source, SourcePosition at);

    // function_compiler.cpp
    Symbol* compileCall(const VRIX::expression_t& e);
    int32_t hiddenTemporary(bool real);
    void initialiseAt(const Symbol& symbol, int32_t slot, const VRIX::expression_t& e);

    // constant_evaluation.cpp
    int32_t variableMark() const;

    bool runtimeInstantiation = false;
    int optimiserOverride = -1; // -1: as the environment says
    ScalarsetInfo scalarsets{this};
    VRIX::Document* document;
    std::shared_ptr<System> system;
    std::shared_ptr<Program> programPtr;
    std::unique_ptr<ExpressionAnalyser> analyser;
    std::shared_ptr<Symbol> scope;
    std::shared_ptr<Symbol> rootScope;
    std::shared_ptr<Symbol> timeSymbol;
    std::shared_ptr<Symbol> referenceClockSymbol;
    std::vector<Symbol*> processSymbols;
    std::deque<InitialValue> initialValues;
    Location* currentLocation = nullptr;
    /// The id of each compiled Location's location variable, as the dump
    /// names locations; kept only when compiling for the dump.
    std::map<const Location*, int32_t> dumpLocationIds;
    std::map<std::string, int32_t> actionIndex;
    int32_t nextActionNumber = 0;
    /// Bound name of a quantifier over a dynamic template: its iteration
    /// variable's slot and the template, innermost last.
    struct DynamicBinding {
        int32_t iterator;
        VRIX::template_t* templ;
    };
    std::map<std::string, std::vector<DynamicBinding>> dynamicBindings;
    Process* currentDynamicProcess = nullptr;
    /// The scope of every instance of a dynamic template, made when the
    /// instance was compiled; a spawn that reuses the instance compiles its
    /// new dynamic references there.
    std::map<const Process*, std::shared_ptr<Symbol>> dynamicScopes;
    struct FunctionAccess {
        IntervalSet reads;
        IntervalSet writes;
    };
    std::map<std::string, FunctionAccess> functionTable;
    /// The shared constants constantExpression made, by value (the compiler
    /// asks for two values only, so a walk finds them).
    std::vector<std::pair<int32_t, std::shared_ptr<Expression>>> constantCache;
    /// Functions whose bodies are being compiled (a call of one is recursion).
    std::set<const Symbol*> functionsInProgress;
};
