#include "concrete/rate_reset_context.h"

void RateResetContext::resetClock(uint32_t i, int32_t value)
{
    DelayEvalContext::resetClock(i, value);
    (*resetRates)[i] = 0;
}

void RateResetContext::copyClock(uint32_t i, uint32_t j)
{
    DelayEvalContext::copyClock(i, j);
    (*resetRates)[i] = 0;
}

void RateResetContext::setClockValue(uint32_t i, double value, const SourcePosition* pos)
{
    DelayEvalContext::setClockValue(i, value, pos);
    (*resetRates)[i] = 0;
}
