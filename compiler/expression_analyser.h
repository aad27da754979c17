// ExpressionAnalyser: what a model expression can do, read off its tree.
//
// Three questions about a checked model expression, answered while the
// compiler compiles it and without running code (only the constant bounds
// of declared range types are evaluated, through the compiler):
//  - which integer values it can take (getRange): the compiler asks when
//    it normalises clock constraints and looks for non-zero clock
//    assignments, the query preparation for the start values of sup and
//    inf;
//  - which variables an assignable expression can denote
//    (collectPossibleIndex, expandIndexRanges), where an index that can
//    never lie inside its array is a CompileError "Array index out of
//    bounds" at the index;
//  - which variables it may read and write (collectReads, collectWrites),
//    the lists every program expression keeps.
//
// Ranges. A range is an int32 pair [low, high], empty when high < low.
// Every range given is a superset of the values the expression can take
// at run time, where integer arithmetic wraps: bounds are computed in 64
// bits, and a result that leaves int32 becomes the whole int32 range
// (after a wrap every value is possible). Nothing here traps, not even
// INT32_MIN / -1 or a remainder by [0, 0]. An expression whose range is
// not known raises UndefinedRangeException.
//
// Variable sets are IntervalSets of indexes into the System's variable
// table. A node adds what its operands read, and the footprint (the words
// an operand denotes) of the operands whose value it reads, but not its
// own footprint: whoever reads the whole expression adds that. Reads and
// writes are over-approximations; they never miss an access.
//
// Names are resolved in the scope set by the compiler (setScope), through
// the Symbol tree and the offsets the compiler has filled in.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "compiler/compiler_services.h"
#include "compiler/symbol.h"
#include "model/document/expression.h"
#include "model/document/kinds.h"
#include "model/document/type.h"
#include "system/interval_set.h"

/// No range is known for an expression or type; carries its message only.
class UndefinedRangeException : public std::logic_error {
public:
  using std::logic_error::logic_error;
};

class ExpressionAnalyser {
public:
  /// [low, high]; empty when high < low.
  using Range = IntervalSet::Interval;
  static constexpr Range fullRange{INT32_MIN, INT32_MAX};

  explicit ExpressionAnalyser(CompilerServices& compiler) : compiler(&compiler) {}

  /// The scope names are looked up in; null (nothing resolves) at first.
  void setScope(Symbol* s) noexcept { scope = s; }
  Symbol* getScope() const noexcept { return scope; }

  /// The node an identifier, array element or record member stands for:
  /// the element node of the array (references followed), the member of
  /// the record (none when the record comes out of a call; a record that
  /// cannot be resolved raises VRIX::TypeException with the expression's
  /// text), or the node of the expression's symbol found from the scope.
  Symbol* resolveSymbol(const VRIX::expression_t& e);

  /// The values of a type: int [-32768, 32767], bool and locations of a
  /// template [0, 1], clocks and doubles everything, strings and current
  /// locations [0, INT32_MAX], range types their evaluated bounds; const,
  /// array, label, reference, urgent, committed and meta layers looked
  /// through. UndefinedRangeException for any other type.
  Range getTypeRange(const VRIX::type_t& type);

  /// The range declared for a variable, array element or record member: a
  /// constant's exact values (every variable it may denote must be
  /// constant, else Bug), a parameter's argument, else the declared type.
  Range getDeclaredRange(const VRIX::expression_t& e);

  /// The values e can take.
  Range getRange(const VRIX::expression_t& e);

  /// The values of `left op right` for a binary operator.
  /// UndefinedRangeException "rangeOfBinary: <left> <right>" for an
  /// operator without a rule.
  Range rangeOfBinary(const VRIX::expression_t& left, VRIX::kind_t op, const VRIX::expression_t& right);

  /// The rule behind rangeOfBinary, on operand ranges; none for an operator
  /// without a rule (+ - * / % & | ^ << >> && || min max < <= == != >= >).
  static std::optional<Range> binaryRange(VRIX::kind_t op, Range left, Range right);

  /// Adds to out the indexes at which the value e denotes may start and
  /// returns the node of that value (its size tells how many words it
  /// spans), or null when e denotes no variable.
  Symbol* collectPossibleIndex(const VRIX::expression_t& e, IntervalSet& out);

  /// Every word e may denote: each start of collectPossibleIndex widened by
  /// the size of the node it returns; empty when it returns none.
  IntervalSet expandIndexRanges(const VRIX::expression_t& e);

  /// Add the indexes of the variables e may read, or write; an empty
  /// expression adds nothing.
  void collectReads(const VRIX::expression_t& e, IntervalSet& out);
  void collectWrites(const VRIX::expression_t& e, IntervalSet& out);

private:
  void footprint(const VRIX::expression_t& e, IntervalSet& out);
  void readsAndFootprint(const VRIX::expression_t& e, IntervalSet& out);
  Range sumRange(const VRIX::expression_t& e);
  Range boundRange(const VRIX::expression_t& quantifier);

  Symbol* scope = nullptr;
  CompilerServices* compiler;
};
