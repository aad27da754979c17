// ModestContext: the context of transition updates under the "modest"
// option (System::modestUpdates).
//
// The updates of one transition run against a private copy of the state's
// integers, which is written back only once all of them have succeeded, so
// that an update that fails leaves the state's integers as they were before
// the transition. The copy lives in a buffer the caller owns (the System's
// modestBuffer), sized once, so building a ModestContext allocates nothing
// after the first time.
//
// Only integers go through the copy: it covers every integer slot of the
// state (static and dynamic ones). Every other operation is handed to the
// wrapped context unchanged, so a symbolic context still refuses doubles, a
// step-back context still records clock assignments, and meta, double,
// clock and system-meta writes take effect at once: when an update fails
// they stay, and the caller, who drops the state, must not rely on them.
// The double register is the context's own, starting as NaN.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "system/evaluation_context.h"

class ModestContext : public EvaluationContext
{
public:
    /// Copies the integers of the wrapped context's state into buffer,
    /// which grows to their number when it is smaller.
    ModestContext(EvaluationContext& wrapped, std::vector<int32_t>& buffer);

    /// Copies the buffer back into the state's integers.
    void commit() noexcept;

    /// Number of integers copied.
    size_t getCount() const noexcept { return count; }

    SymbolicState* getSymbolicState() override;
    ConcreteState* getConcreteState() override;

    bool tighten(const dbm::clock_constraint_t* constraints, size_t n) override;
    bool tightenDouble(uint32_t i, uint32_t j, double bound, bool strict, const SourcePosition* pos) override;
    bool satisfies(uint32_t i, uint32_t j, dbm::packed_bound_t bound) override;
    bool satisfiesDouble(uint32_t i, uint32_t j, double bound, bool strict) override;
    void resetClock(uint32_t i, int32_t value) override;
    void copyClock(uint32_t i, uint32_t j) override;
    void setClockValue(uint32_t i, double value, const SourcePosition* pos) override;
    double getClockValue(uint32_t i, const SourcePosition* pos) override;
    bool compareClocks(uint32_t i, uint32_t j, double bound, bool strict, const SourcePosition* pos) override;

    /// The buffer's slot i.
    int32_t getInteger(size_t i, const SourcePosition* pos) override;
    int32_t setInteger(size_t i, int32_t value, const SourcePosition* pos) override;
    double getDouble(size_t i, const SourcePosition* pos) override;
    double setDouble(size_t i, double value, const SourcePosition* pos) override;
    int32_t getMeta(size_t i, const SourcePosition* pos) override;
    int32_t setMeta(size_t i, int32_t value, const SourcePosition* pos) override;

    void onSystemMetaSet(int32_t id, int32_t value) override;
    void onSystemMetaDoubleSet(int32_t id, double value) override;
    void onSystemMetaGet(int32_t id) override;
    void onSystemMetaDoubleGet(int32_t id) override;

    const Location* getLocation(size_t process) override;

private:
    EvaluationContext* wrapped;
    int32_t* buffer;
    size_t count;
};
