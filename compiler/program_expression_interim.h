// The engine expression that runs a stretch of bytecode, until the
// machine's own program expressions are in the tree: evaluating it runs the
// code from its start in the context and gives the final top of the
// integer stack (0 when the code leaves nothing), printing it lists the
// code. It reads and writes the variables of the sets it is given.
#pragma once

#include <cstdint>
#include <memory>

#include "system/interval_set.h"
#include "system/expression.h"

class Program;

std::shared_ptr<Expression> makeProgramExpression(Program& program, uint32_t start, IntervalSet reads,
                                                  IntervalSet writes);
