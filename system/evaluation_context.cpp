/*
 * Evaluation reaches variables by indexing the arrays of a borrowed DiscreteState and reaches
 * clocks by forwarding to a borrowed ContinuousState. Missing state is handled by where those
 * pointers lead, not by tests: a context without clocks points to an UnavailableClocks object,
 * whose operations all throw. The empty context combines such an object with overrides that throw
 * for variables and locations. These shared objects are constant-initialised, so initialisers in
 * other translation units can already use them.
 */
#include "system/evaluation_context.h"

#include "system/evaluation_errors.h"

namespace {

// A null position becomes a default SourcePosition, so callers need no test. Because this never
// returns, the non-void overrides that call it need no return statement.
[[noreturn]] void refuse(const char* message, const SourcePosition* pos)
{
    throw CannotEvaluateExpression(message, pos != nullptr ? *pos : SourcePosition(), std::string());
}

constexpr const char* compileTimeOnly = "$Must_be_computable_at_compile_time";
constexpr const char* noClocksHere = "$Clock_guards_are_not_allowed_on_urgent_edges";

// Stands in for a clock part that is not there: every operation raises.
class UnavailableClocks final : public ContinuousState
{
public:
    // Only the pointer is kept, so the text must outlive the object; the string literals passed
    // here do.
    explicit constexpr UnavailableClocks(const char* message) noexcept: message(message) {}

    bool tighten(const dbm::clock_constraint_t*, size_t) override { refuse(message, nullptr); }
    bool tightenDouble(uint32_t, uint32_t, double, bool) override { refuse(message, nullptr); }
    bool satisfies(uint32_t, uint32_t, dbm::packed_bound_t) override { refuse(message, nullptr); }
    bool satisfiesDouble(uint32_t, uint32_t, double, bool) override { refuse(message, nullptr); }
    void resetClock(uint32_t, int32_t) override { refuse(message, nullptr); }
    void copyClock(uint32_t, uint32_t) override { refuse(message, nullptr); }
    // The one clock operation here that receives a position, so its error can say where; the
    // others pass null.
    void setClockValue(uint32_t, double, const SourcePosition* pos) override { refuse(message, pos); }
    double getClockValue(uint32_t) override { refuse(message, nullptr); }

private:
    const char* message;
};

constinit UnavailableClocks noClocksAtCompileTime(compileTimeOnly);
constinit UnavailableClocks noClocksOnUrgentTest(noClocksHere);
// The empty context's discrete part: no System, no arrays. Only getSystem
// reads it; every accessor is overridden below.
constinit DiscreteState noState;

// The variable and location accessors must be overridden because the base versions would index the
// arrays of noState. Clock operations need no override: the base forwards them to
// noClocksAtCompileTime, which throws the same message. tightenLinear and getClockRate touch no
// state and still answer.
class EmptyContext final : public EvaluationContext
{
public:
    constexpr EmptyContext() noexcept: EvaluationContext(&noState, &noClocksAtCompileTime) {}

    int32_t getInteger(size_t, const SourcePosition* pos) override { refuse(compileTimeOnly, pos); }
    int32_t setInteger(size_t, int32_t, const SourcePosition* pos) override { refuse(compileTimeOnly, pos); }
    double getDouble(size_t, const SourcePosition* pos) override { refuse(compileTimeOnly, pos); }
    double setDouble(size_t, double, const SourcePosition* pos) override { refuse(compileTimeOnly, pos); }
    int32_t getMeta(size_t, const SourcePosition* pos) override { refuse(compileTimeOnly, pos); }
    int32_t setMeta(size_t, int32_t, const SourcePosition* pos) override { refuse(compileTimeOnly, pos); }
    const Location* getLocation(size_t) override { refuse(compileTimeOnly, nullptr); }
};

constinit EmptyContext emptyContext;

} // namespace

EvaluationContext& EvaluationContext::empty = emptyContext;

// Variables and locations stay readable; only forwarded clock operations throw. All contexts built
// this way can share one object, since it holds nothing but its message.
EvaluationContext::EvaluationContext(DiscreteState& discrete) noexcept:
    discrete(&discrete), continuous(&noClocksOnUrgentTest)
{}

SymbolicState* EvaluationContext::getSymbolicState() { return nullptr; }
ConcreteState* EvaluationContext::getConcreteState() { return nullptr; }

bool EvaluationContext::tighten(const dbm::clock_constraint_t* constraints, size_t count)
{
    return continuous->tighten(constraints, count);
}

// The position stops here because the ContinuousState operation has no parameter for it.
bool EvaluationContext::tightenDouble(uint32_t i, uint32_t j, double bound, bool strict, const SourcePosition*)
{
    return continuous->tightenDouble(i, j, bound, strict);
}

bool EvaluationContext::satisfies(uint32_t i, uint32_t j, dbm::packed_bound_t bound)
{
    return continuous->satisfies(i, j, bound);
}

bool EvaluationContext::satisfiesDouble(uint32_t i, uint32_t j, double bound, bool strict)
{
    return continuous->satisfiesDouble(i, j, bound, strict);
}

void EvaluationContext::resetClock(uint32_t i, int32_t value) { continuous->resetClock(i, value); }
void EvaluationContext::copyClock(uint32_t i, uint32_t j) { continuous->copyClock(i, j); }

void EvaluationContext::setClockValue(uint32_t i, double value, const SourcePosition* pos)
{
    continuous->setClockValue(i, value, pos);
}

double EvaluationContext::getClockValue(uint32_t i, const SourcePosition*) { return continuous->getClockValue(i); }

// Values are read through the virtual getClockValue, so an override of that also takes effect
// here. With x_i = 5, x_j = 2 and bound 3, d is 3: the non-strict test holds, the strict one
// fails. With i = 0, x_j = 2 and bound -2, d is -2, so the non-strict form tests x_j >= 2.
bool EvaluationContext::compareClocks(uint32_t i, uint32_t j, double bound, bool strict, const SourcePosition* pos)
{
    const double vi = i == 0 ? 0.0 : getClockValue(i, pos);
    const double vj = j == 0 ? 0.0 : getClockValue(j, pos);
    const double d = vi - vj;
    return strict ? d < bound : d <= bound;
}

// The slope is ignored, as no delay is considered: value 4 against bound 4 passes only when not
// strict.
bool EvaluationContext::tightenLinear(double value, double, double bound, bool strict)
{
    return strict ? value < bound : value <= bound;
}

double EvaluationContext::getClockRate(uint32_t i) { return i == 0 ? 0.0 : 1.0; }

int32_t EvaluationContext::getInteger(size_t i, const SourcePosition*) { return discrete->integers[i]; }

int32_t EvaluationContext::setInteger(size_t i, int32_t value, const SourcePosition*)
{
    return discrete->integers[i] = value;
}

double EvaluationContext::getDouble(size_t i, const SourcePosition*) { return discrete->doubles[i]; }

double EvaluationContext::setDouble(size_t i, double value, const SourcePosition*)
{
    return discrete->doubles[i] = value;
}

int32_t EvaluationContext::getMeta(size_t i, const SourcePosition*) { return discrete->metas[i]; }

int32_t EvaluationContext::setMeta(size_t i, int32_t value, const SourcePosition*)
{
    return discrete->metas[i] = value;
}

// Empty rather than pure virtual, so a derived context overrides only the notifications it needs.
void EvaluationContext::onSystemMetaSet(int32_t, int32_t) {}
void EvaluationContext::onSystemMetaDoubleSet(int32_t, double) {}
void EvaluationContext::onSystemMetaGet(int32_t) {}
void EvaluationContext::onSystemMetaDoubleGet(int32_t) {}

// The slot may hold null, so callers must test the result before dereferencing it.
const Location* EvaluationContext::getLocation(size_t process) { return discrete->locations[process]; }
