// RateResetContext: a delay window across a transition's clock writes.
//
// A DelayEvalContext that, when an update writes clock i (reset, copy or
// set), also sets entry i of a reset-rate vector to 0. Given the same vector
// for its rates and its reset rates (a copy of the current clock rates), it
// lets the simulator run an edge's update and then evaluate the target's
// invariant as a function of the delay taken before the transition: the
// clocks the update wrote stay at their new values while the others keep
// moving. The vectors are borrowed; the reset rates grow (rate 1 for the
// clocks between) only when the update spawns an instance with clocks.
#pragma once

#include <cstdint>
#include <vector>

#include "system/delay_eval_context.h"

class RateResetContext : public DelayEvalContext {
public:
    /// rates and resetRates may be the same vector.
    RateResetContext(ConcreteState& state, const std::vector<double>& rates, std::vector<double>& resetRates) noexcept :
        DelayEvalContext(state, rates), resetRates(&resetRates)
    {
    }

    /// The write on the state's clock i, then entry i of the reset rates 0.
    void resetClock(uint32_t i, int32_t value) override;
    void copyClock(uint32_t i, uint32_t j) override;
    void setClockValue(uint32_t i, double value, const SourcePosition* pos) override;

private:
    /// Entry i of the reset rates set to 0.
    void stop(uint32_t i);

    std::vector<double>* resetRates;
};
