#include "concrete/rate_reset_context.h"

void RateResetContext::stop(uint32_t i)
{
    // A clock of an instance the update has just spawned is past the end.
    if (i >= resetRates->size())
        resetRates->resize(size_t{i} + 1, 1.0);
    (*resetRates)[i] = 0;
}

void RateResetContext::resetClock(uint32_t i, int32_t value)
{
    DelayEvalContext::resetClock(i, value);
    stop(i);
}

void RateResetContext::copyClock(uint32_t i, uint32_t j)
{
    DelayEvalContext::copyClock(i, j);
    stop(i);
}

void RateResetContext::setClockValue(uint32_t i, double value, const SourcePosition* pos)
{
    DelayEvalContext::setClockValue(i, value, pos);
    stop(i);
}
