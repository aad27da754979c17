#pragma once
// Test stand-ins for the clock part of a state and for a context that
// records what the variables tell it.

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/exceptions.h"
#include "dbm/bound.h"
#include "system/continuous_state.h"
#include "system/evaluation_context.h"

namespace system_test {

/// The text of the Bug that f raises, or "" when it raises none.
inline std::string bugText(const std::function<void()>& f)
{
    // Only Bug is turned into text. An exception of another type passes through to the test
    // framework.
    try {
        f();
    } catch (const Bug& e) {
        return e.what();
    }
    return "";
}

/// Records every call with its arguments and answers `answer`.
class RecordingClocks : public ContinuousState
{
public:
    // The fields after op have defaults, so each method pushes only the leading values it has. The
    // generated equality compares every field.
    struct Call {
        std::string op;
        std::vector<dbm::clock_constraint_t> constraints;  // tighten
        uint32_t i = 0, j = 0;
        double value = 0;  // bound, reset or set value
        bool strict = false;
        bool operator==(const Call&) const = default;
    };

    bool tighten(const dbm::clock_constraint_t* cs, size_t n) override
    {
        // The range is copied, so the record stays valid after the caller's array is gone.
        calls.push_back({"tighten", {cs, cs + n}});
        return answer;
    }
    bool tightenDouble(uint32_t i, uint32_t j, double b, bool strict) override
    {
        calls.push_back({"tightenDouble", {}, i, j, b, strict});
        return answer;
    }
    bool satisfies(uint32_t i, uint32_t j, dbm::packed_bound_t b) override
    {
        // The bound is stored as its packed number, not decoded. Its strictness stays inside that
        // number, so the strict field keeps false here.
        calls.push_back({"satisfies", {}, i, j, double(b)});
        return answer;
    }
    bool satisfiesDouble(uint32_t i, uint32_t j, double b, bool strict) override
    {
        calls.push_back({"satisfiesDouble", {}, i, j, b, strict});
        return answer;
    }
    // The 0 fills the unused j so that the value lands in its own field.
    void resetClock(uint32_t i, int32_t v) override { calls.push_back({"resetClock", {}, i, 0, double(v)}); }
    void copyClock(uint32_t i, uint32_t j) override { calls.push_back({"copyClock", {}, i, j}); }
    void setClockValue(uint32_t i, double v, const SourcePosition*) override
    {
        calls.push_back({"setClockValue", {}, i, 0, v});
    }
    double getClockValue(uint32_t i) override
    {
        calls.push_back({"getClockValue", {}, i});
        return clockValue;
    }

    // Shared by the two tighten and the two satisfies calls. A test sets it to false to play a
    // refused constraint.
    bool answer = true;
    double clockValue = 0;
    std::vector<Call> calls;
};

/// One concrete valuation: tightening tests the constraints and changes
/// nothing, as on a concrete state. Clock 0 is always 0.
class Valuation : public ContinuousState
{
public:
    // The position in the vector is the clock number, so values needs an entry for each clock
    // used, with 0 first.
    explicit Valuation(std::vector<double> values): x(std::move(values)) {}

    static bool holds(double diff, dbm::packed_bound_t b)
    {
        // An infinite bound limits nothing, so it is answered before decoding. For finite bounds
        // strictness decides the edge: a difference of 5 meets "<= 5" but not "< 5".
        if (b >= dbm::bound_infinity) return true;
        const double c = dbm::bound_value(b);
        return dbm::bound_is_strict(b) ? diff < c : diff <= c;
    }

    bool tighten(const dbm::clock_constraint_t* cs, size_t n) override
    {
        // Counts calls, not constraints, and counts them even when n is 0 or a constraint fails.
        // The other tests of this class leave the counter alone.
        ++tightenCalls;
        for (size_t k = 0; k < n; ++k)
            if (!holds(x[cs[k].i] - x[cs[k].j], cs[k].bound)) return false;
        return true;
    }
    bool tightenDouble(uint32_t i, uint32_t j, double b, bool strict) override
    {
        return strict ? x[i] - x[j] < b : x[i] - x[j] <= b;
    }
    bool satisfies(uint32_t i, uint32_t j, dbm::packed_bound_t b) override { return holds(x[i] - x[j], b); }
    bool satisfiesDouble(uint32_t i, uint32_t j, double b, bool strict) override
    {
        // Delegating is possible because tightening changes nothing in this class.
        return tightenDouble(i, j, b, strict);
    }
    void resetClock(uint32_t i, int32_t v) override { x[i] = v; }
    void copyClock(uint32_t i, uint32_t j) override { x[i] = x[j]; }
    void setClockValue(uint32_t i, double v, const SourcePosition*) override { x[i] = v; }
    double getClockValue(uint32_t i) override { return x[i]; }

    std::vector<double> x;
    int tightenCalls = 0;
};

/// A context that records the system meta notifications.
class RecordingContext : public EvaluationContext
{
public:
    using EvaluationContext::EvaluationContext;

    void onSystemMetaSet(int32_t id, int32_t value) override { notes.push_back("set " + std::to_string(id) + "=" + std::to_string(value)); }
    void onSystemMetaDoubleSet(int32_t id, double value) override
    {
        // NaN is spelled out because its sign could otherwise show in the text. Other values get
        // six decimals, so 1.5 is noted as "1.500000".
        notes.push_back("dset " + std::to_string(id) + "=" + (std::isnan(value) ? std::string("nan") : std::to_string(value)));
    }
    void onSystemMetaGet(int32_t id) override { notes.push_back("get " + std::to_string(id)); }
    void onSystemMetaDoubleGet(int32_t id) override { notes.push_back("dget " + std::to_string(id)); }

    std::vector<std::string> notes;
};

} // namespace system_test
