/*
 * Logs the target of a write and leaves the write itself to ConcreteEvalContext. Clock writes are
 * logged first and unconditionally, while integer and double writes are compared with the stored
 * value before the base call overwrites it. The system-meta hooks only log.
 */
#include "concrete/write_log_context.h"

void ConcreteDWLogCtx::resetClock(uint32_t i, int32_t value)
{
    writtenClocks.insert(static_cast<int32_t>(i));
    ConcreteEvalContext::resetClock(i, value);
}

void ConcreteDWLogCtx::copyClock(uint32_t i, uint32_t j)
{
    writtenClocks.insert(static_cast<int32_t>(i));
    ConcreteEvalContext::copyClock(i, j);
}

void ConcreteDWLogCtx::setClockValue(uint32_t i, double value, const SourcePosition* pos)
{
    writtenClocks.insert(static_cast<int32_t>(i));
    ConcreteEvalContext::setClockValue(i, value, pos);
}

int32_t ConcreteDWLogCtx::setInteger(size_t i, int32_t value, const SourcePosition* pos)
{
    if (discrete->integers[i] == value)
        return value;
    ConcreteEvalContext::setInteger(i, value, pos);
    writtenIntegers.insert(static_cast<int32_t>(i));
    return value;
}

double ConcreteDWLogCtx::setDouble(size_t i, double value, const SourcePosition* pos)
{
    // Writing 0.0 over -0.0 compares equal, so the cell keeps its old sign and is not logged.
    if (discrete->doubles[i] == value)
        return value;
    ConcreteEvalContext::setDouble(i, value, pos);
    writtenDoubles.insert(static_cast<int32_t>(i));
    return value;
}

void ConcreteDWLogCtx::onSystemMetaSet(int32_t id, int32_t) { writtenSystemMeta.insert(id); }
void ConcreteDWLogCtx::onSystemMetaDoubleSet(int32_t id, double) { writtenSystemMeta.insert(id); }
