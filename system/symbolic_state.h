// SymbolicState: a discrete state together with a zone of clock valuations
// (a dbm::fed_t), the unit of symbolic exploration. It is the
// ContinuousState of symbolic evaluation; an EvaluationContext over one
// answers it from getSymbolicState(), and the expressions that treat zones
// specially (disjunctions of clock constraints, clock bounds) test for it.
#pragma once

class SymbolicState;
