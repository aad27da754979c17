// What the observer composition needs to know of the compiled model.
//
// The composition edits the model's document, but two of its questions are
// answered only by the compiled system: which processes the system line
// expands to (a process set P over int[1,2] becomes P(1) and P(2), each with
// its parameter values), and the value or value range of an expression.
// The checker layer answers them from its System and Compiler
// (checkers/compiled_model_facts.h); this library sees only this interface,
// so it stays below the compiler in the chain.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "model/document/expression.h"

namespace observer {

/// One process of the compiled system, in system order.
struct CompiledProcess {
    /// The process name; for a process made from a process set, the set's
    /// name followed by the parameter values, as in P(1,2).
    std::string name;
    std::string templateName;
    /// Parameter name and bound value, as decimal text, in parameter order.
    std::vector<std::pair<std::string, std::string>> parameters;
};

class ModelFacts {
public:
    virtual ~ModelFacts() = default;

    /// The processes of the compiled system, in system order.
    virtual const std::vector<CompiledProcess>& processes() const = 0;
    /// The value of a constant integer expression; raises what the
    /// compiler raises for an expression it cannot evaluate.
    virtual int32_t evaluateInt(const VRIX::expression_t& e) = 0;
    /// The values e can take, [low, high]; empty when high < low.
    virtual std::pair<int32_t, int32_t> getRange(const VRIX::expression_t& e) = 0;
};

} // namespace observer
