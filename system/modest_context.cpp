/*
 * Keeps integer reads and writes in a caller-owned array and hands the other overridden operations
 * on to the wrapped context. The constructor fills the array from the state, getInteger and
 * setInteger work on it, and commit copies it back, so a context dropped without commit leaves the
 * state's integers untouched. The wrapped context, the buffer and the state must outlive this
 * object, which holds only pointers to them.
 */
#include "system/modest_context.h"

#include <algorithm>

ModestContext::ModestContext(EvaluationContext& wrapped, std::vector<int32_t>& buffer):
    EvaluationContext(discreteOf(wrapped), nullptr), wrapped(&wrapped)
{
    const std::vector<int32_t>& integers = discrete->integers;
    count = integers.size();
    // Grows but never shrinks: with 6 integers a buffer of 10 keeps its 10 slots, and count, not
    // the buffer's size, limits the copies.
    if (buffer.size() < count) buffer.resize(count);
    // Taken after the resize, which may move the storage. Resizing the vector while this context
    // is in use would leave the pointer dangling.
    this->buffer = buffer.data();
    std::copy(integers.begin(), integers.end(), this->buffer);
}

// Overwrites integers that were changed directly in the state since construction. The state must
// still have at least count integers.
void ModestContext::commit() noexcept { std::copy(buffer, buffer + count, discrete->integers.begin()); }

SymbolicState* ModestContext::getSymbolicState() { return wrapped->getSymbolicState(); }
ConcreteState* ModestContext::getConcreteState() { return wrapped->getConcreteState(); }

bool ModestContext::tighten(const dbm::clock_constraint_t* constraints, size_t n)
{
    return wrapped->tighten(constraints, n);
}

bool ModestContext::tightenDouble(uint32_t i, uint32_t j, double bound, bool strict, const SourcePosition* pos)
{
    return wrapped->tightenDouble(i, j, bound, strict, pos);
}

bool ModestContext::satisfies(uint32_t i, uint32_t j, dbm::packed_bound_t bound)
{
    return wrapped->satisfies(i, j, bound);
}

bool ModestContext::satisfiesDouble(uint32_t i, uint32_t j, double bound, bool strict)
{
    return wrapped->satisfiesDouble(i, j, bound, strict);
}

void ModestContext::resetClock(uint32_t i, int32_t value) { wrapped->resetClock(i, value); }
void ModestContext::copyClock(uint32_t i, uint32_t j) { wrapped->copyClock(i, j); }

void ModestContext::setClockValue(uint32_t i, double value, const SourcePosition* pos)
{
    wrapped->setClockValue(i, value, pos);
}

double ModestContext::getClockValue(uint32_t i, const SourcePosition* pos) { return wrapped->getClockValue(i, pos); }
bool ModestContext::compareClocks(uint32_t i, uint32_t j, double bound, bool strict, const SourcePosition* pos)
{
    return wrapped->compareClocks(i, j, bound, strict, pos);
}

// Sees what earlier updates wrote through this context, while the state still holds the old
// values. i must be below count.
int32_t ModestContext::getInteger(size_t i, const SourcePosition*) { return buffer[i]; }

int32_t ModestContext::setInteger(size_t i, int32_t value, const SourcePosition*) { return buffer[i] = value; }

double ModestContext::getDouble(size_t i, const SourcePosition* pos) { return wrapped->getDouble(i, pos); }

double ModestContext::setDouble(size_t i, double value, const SourcePosition* pos)
{
    return wrapped->setDouble(i, value, pos);
}

int32_t ModestContext::getMeta(size_t i, const SourcePosition* pos) { return wrapped->getMeta(i, pos); }

int32_t ModestContext::setMeta(size_t i, int32_t value, const SourcePosition* pos)
{
    return wrapped->setMeta(i, value, pos);
}

void ModestContext::onSystemMetaSet(int32_t id, int32_t value) { wrapped->onSystemMetaSet(id, value); }
void ModestContext::onSystemMetaDoubleSet(int32_t id, double value) { wrapped->onSystemMetaDoubleSet(id, value); }
void ModestContext::onSystemMetaGet(int32_t id) { wrapped->onSystemMetaGet(id); }
void ModestContext::onSystemMetaDoubleGet(int32_t id) { wrapped->onSystemMetaDoubleGet(id); }

const Location* ModestContext::getLocation(size_t process) { return wrapped->getLocation(process); }
