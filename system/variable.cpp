/*
 * Gives one read and write interface to values kept in different places: a state's integer, meta
 * or double array, a clock, a process location, or the variable object itself. Expression calls
 * enter through evaluate and accept, which forward to the virtual getValue and
 * acceptVariableVisitor. The base class builds the double, add and override operations on getValue
 * and setValue, and a class replaces only those that would lose something on that path. Setters
 * that check a range do so before they notify or store. Notifications and print lines carry the
 * id, so it has to be set before either is of use.
 */
#include "system/variable.h"

#include <ostream>
#include <string>
#include <utility>

#include "base/double_conversion.h"
#include "base/exceptions.h"
#include "system/evaluation_context.h"
#include "system/evaluation_errors.h"
#include "system/expression_visitor.h"

namespace {

// The declared maximum of a ClockVariable, answered by getMax(). ClockVariable::setValue tests the
// limit one lower, zoneClockMax, because 1073741823 would pack to 2 * 1073741823 + 1 = 2147483647,
// the largest int32, while 1073741822 packs to 2147483645.
constexpr int32_t clockMax = 1073741823;
// The largest value a zone can hold for a clock: x <= v is the packed bound
// 2v + 1, which must stay finite.
constexpr int32_t zoneClockMax = 1073741822;

// Being noreturn lets the bool function that calls it end without a return statement.
[[noreturn]] void noSetValue() { throw Bug("Variable::setValue() should never be called."); }

// bit must be 0..31, since a shift by 32 or more is undefined. Bit 3 gives 8 and bit 31 gives
// INT32_MIN, so a mask can be negative.
int32_t bitMask(int32_t bit)
{
    // Bit 31 is the sign bit; shifting an unsigned one keeps that defined.
    return static_cast<int32_t>(1u << static_cast<uint32_t>(bit));
}

// Tests value for non-zero instead of copying its low bit: word 5, mask 2, value 4 gives 7; word
// 5, mask 4, value 0 gives 1.
int32_t withBits(int32_t word, int32_t mask, int32_t value) { return value != 0 ? (word | mask) : (word & ~mask); }

} // namespace

// Variable

Variable::Variable(std::string name, bool constant, int32_t initial, int32_t min, int32_t max, size_t index):
    constant(constant), initial(initial), min(min), max(max), name(std::move(name)), index(index)
{}

void Variable::accept(ExpressionVisitor& visitor) { acceptVariableVisitor(visitor); }
// Passes a null position, so each override of getValue has to cope with one.
int32_t Variable::evaluate(EvaluationContext& context) { return getValue(context, nullptr); }
bool Variable::isConstant() const { return constant; }

int32_t Variable::getValue(EvaluationContext&, const SourcePosition*) { return initial; }

double Variable::getDoubleValue(EvaluationContext& context, const SourcePosition* pos)
{
    // The virtual call gives bits and location tests a double view without code of their own; the
    // conversion from int32 is exact.
    return getValue(context, pos);
}

bool Variable::setValue(EvaluationContext&, int32_t, const SourcePosition*) { noSetValue(); }

bool Variable::setDoubleValue(EvaluationContext& context, double value, const SourcePosition*)
{
    // Truncation comes before the range check in setValue: with range 0..3, both 3.9 (stored as 3)
    // and -0.5 (stored as 0) are accepted.
    return setValue(context, base::truncateToInt32(value), nullptr);
}

bool Variable::addValue(EvaluationContext& context, int32_t delta)
{
    // Summed in 64 bits because a signed 32-bit overflow would be undefined: 2147483647 + 1
    // becomes 2147483648 and is refused below.
    const int64_t sum = int64_t{getValue(context, nullptr)} + delta;
    if (sum < INT32_MIN || sum > INT32_MAX) return false;
    // The variable's own range is still checked here, so false can mean either limit. On a
    // SystemMetaVariable that is not silent, the read above has already notified the context, even
    // if this write is refused.
    return setValue(context, static_cast<int32_t>(sum), nullptr);
}

double Variable::getFPInitial() const { throw Bug("Variable::getFPInitial() should never be called."); }

// An override is still subject to setValue's rules: a value out of range is refused, and a class
// without its own setValue raises Bug.
bool Variable::overrideValue(EvaluationContext& context, int32_t value) { return setValue(context, value, nullptr); }

bool Variable::overrideDouble(EvaluationContext& context, double value)
{
    return setDoubleValue(context, value, nullptr);
}

// ConstantVariable

ConstantVariable::ConstantVariable(int32_t value, bool dynamic):
    Variable(std::to_string(value), !dynamic, value, value, value)
{}

int32_t ConstantVariable::getKind() const { return constantKind; }
void ConstantVariable::acceptVariableVisitor(VariableVisitor& visitor) { visitor.visitConstantVariable(this); }

bool ConstantVariable::overrideValue(EvaluationContext&, int32_t value)
{
    // All three move together to keep the range a single value. The inherited getValue returns
    // initial, so the next evaluation sees the change; the name keeps the text given at
    // construction.
    initial = min = max = value;
    return true;
}

std::ostream& ConstantVariable::print(std::ostream& os) const { return os << id << ":const:" << initial; }

// ConstantFPVariable

ConstantFPVariable::ConstantFPVariable(double value): Variable(std::string(), true, 0, 0, 0), value(value) {}

int32_t ConstantFPVariable::getKind() const { return constantFPKind; }
double ConstantFPVariable::getDoubleValue(EvaluationContext&, const SourcePosition*) { return value; }
void ConstantFPVariable::acceptVariableVisitor(VariableVisitor& visitor) { visitor.visitConstantFPVariable(this); }

bool ConstantFPVariable::overrideDouble(EvaluationContext&, double v)
{
    // Only the double view changes; the integer view comes from initial, which stays 0.
    value = v;
    return true;
}

std::ostream& ConstantFPVariable::print(std::ostream& os) const { return os << id << ":const:" << value; }

// ClockVariable
//
// setValue refuses, besides a negative value on a clock that is not hybrid,
// a value above zoneClockMax, which no zone can hold, when it evaluates over
// a symbolic state: SymbolicEvaluationError "$Clock_value_out_of_range" at
// the store, detail "name = value".

ClockVariable::ClockVariable(std::string name, int32_t clockIndex, double initialDouble):
    Variable(std::move(name), true, 0, 0, clockMax), clockIndex(clockIndex), initialDouble(initialDouble)
{}

int32_t ClockVariable::getKind() const { return clockKind; }
// Evaluating a clock as an integer therefore identifies the clock and says nothing of its time;
// the time is read with getDoubleValue.
int32_t ClockVariable::getValue(EvaluationContext&, const SourcePosition*) { return clockIndex; }

double ClockVariable::getDoubleValue(EvaluationContext& context, const SourcePosition* pos)
{
    return context.getClockValue(static_cast<uint32_t>(clockIndex), pos);
}

bool ClockVariable::setValue(EvaluationContext& context, int32_t value, const SourcePosition* pos)
{
    // A negative value is a refusal left to the caller, while one too large for a zone is thrown
    // as an error. A hybrid clock skips both tests.
    if (value < 0 && !hybrid) return false;
    // Without a symbolic state there is no zone to overflow, so the limit is not applied. Over
    // one, 1073741822 is accepted and 1073741823 throws. A null pos is replaced by a default
    // position, as the error takes one by value or reference, not by pointer.
    if (value > zoneClockMax && !hybrid && context.getSymbolicState() != nullptr)
        throw SymbolicEvaluationError("$Clock_value_out_of_range", pos != nullptr ? *pos : SourcePosition(),
                                      name + " = " + std::to_string(value));
    context.resetClock(static_cast<uint32_t>(clockIndex), value);
    return true;
}

bool ClockVariable::setDoubleValue(EvaluationContext& context, double value, const SourcePosition* pos)
{
    // Hands over the untruncated double; the base version would turn 2.5 into 2 and go through
    // setValue. No range is tested here, so the answer is always true.
    context.setClockValue(static_cast<uint32_t>(clockIndex), value, pos);
    return true;
}

void ClockVariable::acceptVariableVisitor(VariableVisitor& visitor) { visitor.visitClockVariable(this); }
double ClockVariable::getFPInitial() const { return initialDouble; }

std::ostream& ClockVariable::print(std::ostream& os) const
{
    return os << id << ":clock:" << clockIndex << ':' << name;
}

// StateVariable

StateVariable::StateVariable(int32_t initial, int32_t min, int32_t max, std::string name, size_t index):
    Variable(std::move(name), false, initial, min, max, index)
{}

int32_t StateVariable::getKind() const { return stateKind; }
int32_t StateVariable::getValue(EvaluationContext& context, const SourcePosition* pos)
{
    return context.getInteger(index, pos);
}

bool StateVariable::setValue(EvaluationContext& context, int32_t value, const SourcePosition* pos)
{
    // The check must precede the store, as a false result promises an unchanged state.
    if (!inRange(value)) return false;
    context.setInteger(index, value, pos);
    return true;
}

void StateVariable::acceptVariableVisitor(VariableVisitor& visitor) { visitor.visitStateVariable(this); }

std::ostream& StateVariable::print(std::ostream& os) const
{
    return os << id << ":var:" << min << ':' << max << ':' << initial << ':' << index << ':' << name;
}

// StateMetaVariable

StateMetaVariable::StateMetaVariable(int32_t initial, int32_t min, int32_t max, std::string name, size_t index):
    Variable(std::move(name), false, initial, min, max, index)
{}

// The kind is the same as StateVariable's, so code that must know which array holds the value
// needs the visitor instead, which has a separate operation for each class.
int32_t StateMetaVariable::getKind() const { return stateKind; }
int32_t StateMetaVariable::getValue(EvaluationContext& context, const SourcePosition* pos)
{
    return context.getMeta(index, pos);
}

bool StateMetaVariable::setValue(EvaluationContext& context, int32_t value, const SourcePosition* pos)
{
    // Same order as in StateVariable::setValue, but index counts slots of the meta array; equal
    // indices in the two classes are different cells.
    if (!inRange(value)) return false;
    context.setMeta(index, value, pos);
    return true;
}

void StateMetaVariable::acceptVariableVisitor(VariableVisitor& visitor) { visitor.visitStateMetaVariable(this); }

std::ostream& StateMetaVariable::print(std::ostream& os) const
{
    return os << id << ":meta:" << min << ':' << max << ':' << initial << ':' << index << ':' << name;
}

// StateBitVariable

StateBitVariable::StateBitVariable(std::string name, int32_t bit, bool initialBit, size_t index):
    Variable(std::move(name), false, initialBit ? 1 : 0, 0, 1, index), mask(bitMask(bit))
{}

int32_t StateBitVariable::getKind() const { return stateBitKind; }
int32_t StateBitVariable::getValue(EvaluationContext& context, const SourcePosition* pos)
{
    // Compared with != 0, not > 0, because the masked word is negative for bit 31. Word 12 with
    // mask 8 leaves 8, which is reported as 1.
    return (context.getInteger(index, pos) & mask) != 0 ? 1 : 0;
}

bool StateBitVariable::setValue(EvaluationContext& context, int32_t value, const SourcePosition* pos)
{
    // Other variables may share this integer, so the word is read, changed in one bit and written
    // back whole: word 12, mask 4, value 0 stores 8. Since any non-zero value sets the bit,
    // addValue with 1 on a set bit writes 2 and leaves it set.
    context.setInteger(index, withBits(context.getInteger(index, pos), mask, value), pos);
    return true;
}

void StateBitVariable::acceptVariableVisitor(VariableVisitor& visitor) { visitor.visitStateBitVariable(this); }

std::ostream& StateBitVariable::print(std::ostream& os) const
{
    // The bit number is not printed, so bits packed into one integer show the same index and are
    // told apart by id and name.
    return os << id << ":var:" << 0 << ':' << 1 << ':' << initial << ':' << index << ':' << name;
}

// StateMetaBitVariable

StateMetaBitVariable::StateMetaBitVariable(std::string name, int32_t bit, bool initialBit, size_t index):
    Variable(std::move(name), false, initialBit ? 1 : 0, 0, 1, index), mask(bitMask(bit))
{}

int32_t StateMetaBitVariable::getKind() const { return stateMetaBitKind; }
int32_t StateMetaBitVariable::getValue(EvaluationContext& context, const SourcePosition* pos)
{
    return (context.getMeta(index, pos) & mask) != 0 ? 1 : 0;
}

bool StateMetaBitVariable::setValue(EvaluationContext& context, int32_t value, const SourcePosition* pos)
{
    // Both the read and the write must use the meta array; mixing in the integer array would
    // overwrite the neighbouring bits with unrelated ones.
    context.setMeta(index, withBits(context.getMeta(index, pos), mask, value), pos);
    return true;
}

void StateMetaBitVariable::acceptVariableVisitor(VariableVisitor& visitor)
{
    visitor.visitStateMetaBitVariable(this);
}

std::ostream& StateMetaBitVariable::print(std::ostream& os) const
{
    return os << id << ":meta:" << 0 << ':' << 1 << ':' << initial << ':' << index << ':' << name;
}

// FPVariable

FPVariable::FPVariable(double initialDouble, std::string name, size_t index):
    Variable(std::move(name), false, 0, 0, 0, index), initialDouble(initialDouble)
{}

int32_t FPVariable::getKind() const { return fpKind; }
int32_t FPVariable::getValue(EvaluationContext& context, const SourcePosition* pos)
{
    // Reads 2.9 as 2 and -2.9 as -2; the stored double is not changed.
    return base::truncateToInt32(context.getDouble(index, pos));
}

double FPVariable::getDoubleValue(EvaluationContext& context, const SourcePosition* pos)
{
    return context.getDouble(index, pos);
}

bool FPVariable::setValue(EvaluationContext& context, int32_t value, const SourcePosition* pos)
{
    // An int32 fits a double exactly, so nothing is refused. min and max are both 0 in this class
    // and are not limits: a test with inRange would reject every value but 0.
    context.setDouble(index, value, pos);
    return true;
}

bool FPVariable::setDoubleValue(EvaluationContext& context, double value, const SourcePosition* pos)
{
    // Replaces the base version, which would drop the fraction on its way through setValue.
    context.setDouble(index, value, pos);
    return true;
}

void FPVariable::acceptVariableVisitor(VariableVisitor& visitor) { visitor.visitFPVariable(this); }
// The starting value has to be taken from here, because getInitialValue() answers 0 for this
// class.
double FPVariable::getFPInitial() const { return initialDouble; }

std::ostream& FPVariable::print(std::ostream& os) const
{
    return os << id << ":fpvar:" << initialDouble << ':' << index << ':' << name;
}

// LocationVariable

LocationVariable::LocationVariable(std::string name, size_t processIndex, const Location* location):
    Variable(std::move(name), false, 0, 0, 1, processIndex), location(location)
{}

int32_t LocationVariable::getKind() const { return locationKind; }
int32_t LocationVariable::getValue(EvaluationContext& context, const SourcePosition*)
{
    // index holds the process index here. Pointers are compared, so location must be the very
    // object the context reports for that process; an equal copy would read as 0.
    return context.getLocation(index) == location ? 1 : 0;
}

void LocationVariable::acceptVariableVisitor(VariableVisitor& visitor) { visitor.visitLocationVariable(this); }

std::ostream& LocationVariable::print(std::ostream& os) const
{
    os << id << ":location:";
    // Urgent is tested first, so a location that is both prints "urgent". The location is not
    // owned and must still exist when this runs.
    if (location->isUrgent())
        os << "urgent";
    else if (location->isCommitted())
        os << "committed";
    // The separator is written even when neither word was, which leaves an empty field, "::",
    // before the name.
    return os << ':' << name;
}

// SystemMetaVariable

SystemMetaVariable::SystemMetaVariable(int32_t initial, int32_t min, int32_t max, std::string name, bool silent):
    Variable(std::move(name), false, initial, min, max), value(min), silent(silent)
{
    // Only a silent variable exposes its cell, since writes through the pointer would bypass the
    // notifications. The pointer aims into this very object, so a copy would carry the address of
    // the source's value; that is why the class cannot be copied.
    if (silent) direct = &value;
}

int32_t SystemMetaVariable::getKind() const { return systemMetaKind; }

int32_t SystemMetaVariable::getValue(EvaluationContext& context, const SourcePosition*)
{
    // The notification names the variable by id alone and comes before the value is returned.
    if (!silent) context.onSystemMetaGet(id);
    return value;
}

bool SystemMetaVariable::setValue(EvaluationContext& context, int32_t v, const SourcePosition*)
{
    if (!inRange(v)) return false;
    // Runs before the store, so during the call the variable still holds the old value, and it
    // keeps it if the call throws. With range 0..5 and value 3, setting 3 notifies nobody, 4
    // notifies, and 6 was refused above.
    if (v != value && !silent) context.onSystemMetaSet(id, v);
    value = v;
    return true;
}

void SystemMetaVariable::acceptVariableVisitor(VariableVisitor& visitor) { visitor.visitSystemMetaVariable(this); }

std::ostream& SystemMetaVariable::print(std::ostream& os) const
{
    return os << id << ":sys_meta:" << min << ':' << max << ':' << name;
}

// SystemMetaFPVariable

SystemMetaFPVariable::SystemMetaFPVariable(double value, std::string name, bool silent):
    Variable(std::move(name), false, 0, 0, 0), value(value), silent(silent)
{}

int32_t SystemMetaFPVariable::getKind() const { return systemMetaFPKind; }

int32_t SystemMetaFPVariable::getValue(EvaluationContext& context, const SourcePosition*)
{
    // Integer and double reads have separate notifications; this one tells the context that the
    // truncated view was taken.
    if (!silent) context.onSystemMetaGet(id);
    return base::truncateToInt32(value);
}

double SystemMetaFPVariable::getDoubleValue(EvaluationContext& context, const SourcePosition*)
{
    if (!silent) context.onSystemMetaDoubleGet(id);
    return value;
}

// Both setters end here, so they share one change test and one notification. Writing integer 3
// over 3.0 counts as no change.
bool SystemMetaFPVariable::store(EvaluationContext& context, double v)
{
    // != is also true when either side is NaN, so a NaN value always counts as changed.
    if (v != value && !silent) context.onSystemMetaDoubleSet(id, v);
    value = v;
    return true;
}

bool SystemMetaFPVariable::setValue(EvaluationContext& context, int32_t v, const SourcePosition*)
{
    // v widens to double exactly, so an integer write also notifies through onSystemMetaDoubleSet.
    return store(context, v);
}

bool SystemMetaFPVariable::setDoubleValue(EvaluationContext& context, double v, const SourcePosition*)
{
    return store(context, v);
}

void SystemMetaFPVariable::acceptVariableVisitor(VariableVisitor& visitor)
{
    visitor.visitSystemMetaFPVariable(this);
}

std::ostream& SystemMetaFPVariable::print(std::ostream& os) const
{
    return os << id << ":sys_meta_fpvar:" << value << ':' << name;
}

// IncrementVariable

IncrementVariable::IncrementVariable(std::shared_ptr<Variable> target): target(std::move(target)) {}

// A visitor cannot tell this node from a plain use of the target; the two differ only when
// evaluated. The target must not be null, as no method here tests it.
void IncrementVariable::accept(ExpressionVisitor& visitor) { target->accept(visitor); }

int32_t IncrementVariable::evaluate(EvaluationContext& context)
{
    // The result is dropped, so a target already at its maximum keeps its value and evaluation
    // goes on: with maximum 10 and value 10, the sum 11 is refused and 10 stays.
    target->addValue(context, 1);
    return 0;
}

std::ostream& IncrementVariable::print(std::ostream& os) const { return target->print(os); }
