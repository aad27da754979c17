// CompilerServices: what the compiler offers the parts that work for it.
//
// The range analysis, the symbol tree, the external-function calls and the
// statement compiler need a few operations of the compiler proper: constant
// evaluation, substitution of a bound name, the read and write lists it
// recorded for each function, the variables and constant tables of the
// system being compiled, the program being written, and the compilation of
// expressions and initialisers. They reach them through this interface,
// which the Compiler implements, so that they can be built and tested on
// their own (the tests implement it with small fakes) and so that the
// dependency runs one way.
//
// Every operation may raise what the compiler raises for it: CompileError
// for faults of the model, CannotEvaluateExpression from evaluation, Bug
// for broken internal invariants.
#pragma once

#include <cstdint>
#include <string>

#include "model/document/expression.h"
#include "model/document/symbols.h"
#include "system/interval_set.h"

class Program;
class Symbol;
class Variable;

class CompilerServices {
public:
  virtual ~CompilerServices() = default;

  // ---- Constants ---------------------------------------------------------

  /// The value of a constant integer expression, evaluated now.
  virtual int32_t evaluateInt(const VRIX::expression_t& e) = 0;
  /// A copy of e in which every identifier of `symbol` is the int constant
  /// `value` (at the identifier's position); other nodes are copied with
  /// their sub-expressions substituted.
  virtual VRIX::expression_t substituteSymbol(const VRIX::expression_t& e, const VRIX::symbol_t& symbol,
                                              int32_t value) = 0;

  // ---- Recorded function accesses ------------------------------------------

  /// The variable indexes the function of that name may read or write, as
  /// recorded when it was compiled; an empty set for an unknown name.
  virtual const IntervalSet& functionReads(const std::string& name) = 0;
  virtual const IntervalSet& functionWrites(const std::string& name) = 0;

  // ---- Tables of the system being compiled ---------------------------------

  /// The variable at an index of the system's variable table (the static
  /// variables, then those of dynamic processes); null when there is none.
  virtual Variable* getVariable(int32_t index) = 0;
  /// The text of the string constant with that index; null when none.
  virtual const std::string* stringConstant(int32_t index) = 0;
  /// The name of the channel with that number (channels count from 1);
  /// null when none.
  virtual const std::string* channelName(int32_t number) = 0;

  // ---- Code of statements ------------------------------------------------

  /// The program all code is emitted into.
  virtual Program& program() = 0;

  /// Appends the code of e. A reference result leaves the index of the
  /// first variable of the denoted block on the integer stack and returns
  /// the block's Symbol; a value result leaves the value and returns null.
  virtual Symbol* compileExpression(const VRIX::expression_t& e) = 0;
  /// Appends the code of e as an integer value (a reference is loaded).
  virtual void compileValue(const VRIX::expression_t& e) = 0;
  /// Appends the code of e as a value on the double stack; `convert` lets
  /// integer-valued expressions be converted.
  virtual void compileDouble(const VRIX::expression_t& e, bool convert) = 0;
  /// The initialiser that a declaration without one gets.
  virtual VRIX::expression_t defaultInitialiser(Symbol& symbol) = 0;
  /// Appends the block-entry initialisation of a local variable.
  virtual void compileInitialiser(Symbol& symbol, const VRIX::expression_t& initialiser) = 0;
  /// The scope names are resolved in; inside a function body, the
  /// function's own node (its returnIndex names the return variable).
  virtual Symbol* currentScope() = 0;
};
