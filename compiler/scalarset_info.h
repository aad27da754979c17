// ScalarsetInfo: the scalarsets of a compiled model and what belongs to
// each of their values.
//
// A scalarset is a bounded type (the scalar kind) whose values the engine
// may permute without changing what a model can do. While the compiler lays
// out declarations it tells this record, through the hooks below, which
// variables hold scalarset values and which processes, variables and clocks
// were declared for each value of a scalarset (one array entry per value,
// one process per value of a template parameter). Symmetry reduction reads
// the result: it sorts the values of each scalarset by what their elements
// hold in a state.
//
// Scopes. The compiler opens a scope for every array index or template
// parameter it expands (addSymbol with the index or parameter type), pushes
// the value being expanded (pushValue), declares what belongs to it, pops
// the value (popValue) and closes the scope (popScope). Everything recorded
// while a scope is open is kept under that scope's current value; closing a
// scope whose type is a scalarset files those records under the elements of
// its scalarset, in increasing value order. A scope over an ordinary range
// records nothing lasting. The recording hooks need every open scope to have
// a value pushed, which the compiler's calling order guarantees.
//
// Because the compiler records the instances of one declaration for every
// value in turn, the lists of the elements of one scalarset run in
// parallel: position k of each holds that element's copy of one declaration.
//
// Two types name the same scalarset when, with reference, const and meta
// prefixes removed, both are named types (labels) of the same name; any
// other pair differs, so each use of an unnamed scalarset type makes a new
// scalarset. A scalarset's size is the number of values of its range, whose
// bounds the compiler evaluates when the scalarset is first seen.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <vector>

#include "model/document/type.h"

class CompilerServices;
class Variable;

class ScalarsetInfo {
public:
    /// What belongs to one value of a scalarset.
    struct ElementData {
        int32_t number = 0; ///< the value, 0 to size - 1
        std::vector<int32_t> processes; ///< process indexes
        std::vector<Variable*> variables; ///< variables declared for the value
        std::vector<int32_t> clocks; ///< clock indexes
    };

    struct Scalarset {
        uint64_t size = 0; ///< number of values
        VRIX::type_t type; ///< the type as first seen
        std::vector<Variable*> data; ///< variables whose values are of this scalarset
        std::vector<ElementData> elements; ///< entry k is value k
    };

    /// Empty; `compiler` evaluates the range bounds of new scalarsets and
    /// must outlive the record.
    explicit ScalarsetInfo(CompilerServices* compiler) noexcept : compiler(compiler) {}

    // ---- Hooks of the compiler ------------------------------------------------

    /// Opens a scope over the type: its scalarset (found or made) when the
    /// type is a scalarset type, else a scope that keeps nothing.
    void addSymbol(const VRIX::type_t& type);
    /// The value of the innermost open scope being expanded.
    void pushValue(int64_t value);
    void popValue();
    /// Closes the innermost scope, filing its records under its scalarset.
    void popScope();
    /// A new variable of the type: among its scalarset's data when the type
    /// is a scalarset type, and under the current value of every open scope.
    void addVariable(const VRIX::type_t& type, Variable* variable);
    /// A new ordinary clock, under the current value of every open scope.
    void addClockIndex(int32_t clock);
    /// A new process, under the current value of every open scope.
    void addProcessIndex(int32_t process);

    // ---- Reading ----------------------------------------------------------------

    /// Every scalarset, in order of first appearance (stable addresses).
    const std::list<Scalarset>& getScalarsets() const noexcept { return scalarsets; }
    bool empty() const noexcept { return scalarsets.empty(); }

private:
    // The scalarset of a scalarset type, made when it is new.
    Scalarset* scalarsetOf(const VRIX::type_t& type);
    // The record of the current value of every open scope.
    template <typename Add>
    void recordInOpenScopes(Add add);

    std::vector<int64_t> valueStack;
    std::vector<Scalarset*> scopeScalarsets;
    std::vector<std::map<int64_t, ElementData>> scopeRecords;
    std::list<Scalarset> scalarsets;
    CompilerServices* compiler;
};
