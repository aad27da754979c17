// System: the root object of a compiled model.
//
// It owns the processes with their locations and edges, every named
// variable, clock and constant with its place in a state, the channels and
// their priorities, and a pool of reusable symbolic states. States point to
// their System; an EvaluationContext reaches it through the state it reads.
#pragma once

class System;
