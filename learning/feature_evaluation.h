// evaluateFeatures: the row of doubles a list of feature expressions gives
// in a state.
//
// A learned strategy evaluates its discrete features into the key of the
// state and its continuous features into the point its learner reads, on
// every decision, into its own arrays. Each expression is evaluated with
// the context's double register cleared: a double result is taken from the
// register, a clock (a ClockVariable, whose integer value is its clock
// index) gives the clock's value in the state, a double variable its double
// value, anything else its integer value.
//
// Over a symbolic state a clock has no value: a clock feature raises the
// state's error (Bug "Clock value is not available in symbolic state"), and
// so does any double the symbolic context refuses. Errors pass to the
// caller; the values written before stay.
#pragma once

#include <memory>
#include <span>

class ConcreteState;
class Expression;
class SymbolicState;

/// The value of one feature in a concrete state, as above.
double evaluateFeature(const ConcreteState& state, const Expression& expression);
/// One value per expression into out, which has room for them.
void evaluateFeatures(ConcreteState& state, std::span<const std::shared_ptr<Expression>> expressions, double* out);
void evaluateFeatures(SymbolicState& state, std::span<const std::shared_ptr<Expression>> expressions, double* out);
