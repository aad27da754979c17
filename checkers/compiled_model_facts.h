// The compiled model as the observer composition sees it: the processes of
// the System with their parameter values, and the Compiler's constant
// evaluation and value ranges.
#pragma once

#include <vector>

#include "checkers/observer/model_facts.h"

class Compiler;
class System;

namespace checkers {

class CompiledModelFacts : public observer::ModelFacts {
public:
    /// Both must outlive this object; the processes are read once, here.
    CompiledModelFacts(Compiler& compiler, const System& system);

    const std::vector<observer::CompiledProcess>& processes() const override { return processList; }
    int32_t evaluateInt(const VRIX::expression_t& e) override;
    /// The declared range of an expression of a range type, else the
    /// analyser's range of the expression.
    std::pair<int32_t, int32_t> getRange(const VRIX::expression_t& e) override;

private:
    Compiler* compiler;
    std::vector<observer::CompiledProcess> processList;
};

} // namespace checkers
