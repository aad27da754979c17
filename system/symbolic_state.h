// SymbolicState: a discrete state together with a zone of clock valuations
// (a dbm::fed_t), the unit of symbolic exploration. It is the
// ContinuousState of symbolic evaluation; an EvaluationContext over one
// answers it from getSymbolicState(), and the expressions that treat zones
// specially (disjunctions of clock constraints, clock bounds) test for it.
// Each System keeps a pool of free states, which it deletes when it is
// destroyed.
#pragma once

#include "system/continuous_state.h"
#include "system/discrete_state.h"

class SymbolicState : public ContinuousState, public DiscreteState
{
public:
    ~SymbolicState() override = default;
};
