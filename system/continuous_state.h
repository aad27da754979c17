// ContinuousState: the clock part of a state, as evaluation sees it.
//
// Clocks are numbered from 0; clock 0 is the reference clock whose value is
// always 0, so a constraint on x_i - x_0 bounds x_i from above and one on
// x_0 - x_j bounds x_j from below. A constraint x_i - x_j within a packed
// bound is a dbm::clock_constraint_t (dbm/bound.h: 2c + 1 for "<= c", 2c for
// "< c"); the double forms take the value and a flag `strict` (true for "<").
//
// Tightening restricts the state to the valuations that satisfy the
// constraints and reports whether any remain; the satisfies operations only
// test. A symbolic state implements these on a zone and admits integers
// only; a concrete state holds one valuation of doubles. Evaluation reaches
// a ContinuousState only through an EvaluationContext
// (system/evaluation_context.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "dbm/bound.h"
#include "system/source_position.h"

class ContinuousState
{
public:
    virtual ~ContinuousState() = default;

    /// Applies all `count` constraints at once; false when no valuation is left.
    virtual bool tighten(const dbm::clock_constraint_t* constraints, size_t count) = 0;
    /// x_i - x_j < bound (strict) or <= bound; false when no valuation is left.
    virtual bool tightenDouble(uint32_t i, uint32_t j, double bound, bool strict) = 0;
    /// Whether some valuation has x_i - x_j within the packed bound; changes nothing.
    virtual bool satisfies(uint32_t i, uint32_t j, dbm::packed_bound_t bound) = 0;
    virtual bool satisfiesDouble(uint32_t i, uint32_t j, double bound, bool strict) = 0;
    /// x_i := value.
    virtual void resetClock(uint32_t i, int32_t value) = 0;
    /// x_i := x_j.
    virtual void copyClock(uint32_t i, uint32_t j) = 0;
    /// x_i := value; pos (may be null) is where the assignment is in the model.
    virtual void setClockValue(uint32_t i, double value, const SourcePosition* pos) = 0;
    /// The value of x_i.
    virtual double getClockValue(uint32_t i) = 0;
};
