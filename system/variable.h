// Variable: every named thing of a compiled model that has a value.
//
// Constants, bounded integers, meta integers (which symbolic states do not
// compare), bits packed into integers, doubles, clocks, the test whether a
// process is at a location, and the system-wide meta values that outlive
// states. A variable does not hold its value (the constants and system meta
// values aside): it knows where the value lives in a state and reads and
// writes it through an EvaluationContext. The System creates the variables
// while the model is compiled and numbers them; the compiler emits bytecode
// that reaches them by id.
//
// Two numbers: the id, the variable's position in the System's named
// variables (static ones first, then those of dynamic process instances; 0
// until the System registers it), used by every id set; and the index, the
// slot in a state's integer, meta or double array (or the process index of
// a location test), used by evaluation. Clocks have a clock index instead.
//
// Writes are range-checked, inclusive on both ends, before anything is
// written: a refused write returns false, leaves the state as it was and
// notifies nobody; the caller decides what that means (the interpreter
// reports its out-of-range assignment error). Assigning a constant, a double
// constant or a location test raises Bug "Variable::setValue() should never
// be called."; errors raised by the context pass through unchanged.
//
// A Variable is also a trivial Expression whose value is getValue without
// position. print writes the variable's line of the program dump, fields
// joined by ":" (see each class).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "system/expression.h"
#include "system/location.h"

class VariableVisitor;

/// The codes of Variable::getKind (StateMetaVariable shares 3 with
/// StateVariable; no class answers 5).
enum VariableKind : int32_t {
    constantKind = 0,
    constantFPKind = 1,
    clockKind = 2,
    stateKind = 3,
    stateBitKind = 4,
    stateMetaBitKind = 6,
    fpKind = 7,
    locationKind = 8,
    systemMetaKind = 9,
    systemMetaFPKind = 10,
};

class Variable : public TrivialExpression
{
public:
    /// Visits through acceptVariableVisitor.
    void accept(ExpressionVisitor& visitor) override;
    /// getValue with no position.
    int32_t evaluate(EvaluationContext& context) override;
    /// The integer value does not depend on the state.
    bool isConstant() const override;

    virtual int32_t getKind() const = 0;
    /// Base: the initial value.
    virtual int32_t getValue(EvaluationContext& context, const SourcePosition* pos);
    /// Base: getValue as a double.
    virtual double getDoubleValue(EvaluationContext& context, const SourcePosition* pos);
    /// False, with nothing written, when the value is out of range. Base: Bug.
    virtual bool setValue(EvaluationContext& context, int32_t value, const SourcePosition* pos);
    /// Base: setValue (without position) of the value truncated toward zero,
    /// INT32_MIN when it does not fit (base/double_conversion.h); its result.
    virtual bool setDoubleValue(EvaluationContext& context, double value, const SourcePosition* pos);
    /// setValue of getValue + delta, both without position; false as well
    /// when the sum does not fit in int32.
    virtual bool addValue(EvaluationContext& context, int32_t delta);
    virtual void acceptVariableVisitor(VariableVisitor& visitor) = 0;
    /// Base: Bug "Variable::getFPInitial() should never be called.".
    virtual double getFPInitial() const;
    /// setValue without position (a constant changes itself instead).
    virtual bool overrideValue(EvaluationContext& context, int32_t value);
    /// setDoubleValue without position (a double constant changes itself instead).
    virtual bool overrideDouble(EvaluationContext& context, double value);

    const std::string& getName() const noexcept { return name; }
    int32_t getInitialValue() const noexcept { return initial; }
    int32_t getMin() const noexcept { return min; }
    int32_t getMax() const noexcept { return max; }
    /// The state index; 0 for the classes that have none.
    size_t getIndex() const noexcept { return index; }

    int32_t getId() const noexcept { return id; }
    void setId(int32_t value) noexcept { id = value; }
    bool isDynamic() const noexcept { return dynamic; }
    void setDynamic(bool value) noexcept { dynamic = value; }
    /// Clocks only: the clock may hold doubles and negative values.
    bool isHybrid() const noexcept { return hybrid; }
    void setHybrid(bool value) noexcept { hybrid = value; }
    /// The cell of a variable whose value concerns no one but itself (a
    /// silent SystemMetaVariable: a function's local or return slot, a
    /// temporary): reading it and writing it there within [getMin(),
    /// getMax()] is what getValue and setValue do, so that the interpreter
    /// takes it in place. Null for every other variable.
    int32_t* directCell() const noexcept { return direct; }

protected:
    Variable(std::string name, bool constant, int32_t initial, int32_t min, int32_t max, size_t index = 0);

    bool inRange(int32_t value) const noexcept { return min <= value && value <= max; }

    int32_t id = 0;
    int32_t* direct = nullptr;
    bool constant;
    bool dynamic = false;
    bool hybrid = false;
    int32_t initial;
    int32_t min;
    int32_t max;
    std::string name;
    size_t index;
};

using VariablePtr = std::shared_ptr<Variable>;

/// A fixed integer: the value is `initial` (and min and max); named by its
/// decimal text. Constant unless made for a dynamic process instance.
/// Prints id ":const:" value.
class ConstantVariable : public Variable
{
public:
    ConstantVariable(int32_t value, bool dynamic);

    int32_t getKind() const override;
    void acceptVariableVisitor(VariableVisitor& visitor) override;
    /// Makes the constant `value`: initial, min and max; no context is used.
    bool overrideValue(EvaluationContext& context, int32_t value) override;
    std::ostream& print(std::ostream& os) const override;
};

/// A fixed double: integer view 0, double view the value; no name.
/// Prints id ":const:" value.
class ConstantFPVariable : public Variable
{
public:
    explicit ConstantFPVariable(double value);

    int32_t getKind() const override;
    double getDoubleValue(EvaluationContext& context, const SourcePosition* pos) override;
    void acceptVariableVisitor(VariableVisitor& visitor) override;
    /// Makes the constant `value`; no context is used.
    bool overrideDouble(EvaluationContext& context, double value) override;
    std::ostream& print(std::ostream& os) const override;

private:
    double value;
};

/// A clock: its integer value is its clock index (which never changes while
/// the model runs, so it counts as constant); its double value is the
/// clock's value in the state. Range 0..1073741823. Prints id ":clock:"
/// clockIndex ":" name.
class ClockVariable : public Variable
{
public:
    ClockVariable(std::string name, int32_t clockIndex, double initialDouble);

    int32_t getClockIndex() const noexcept { return clockIndex; }
    void setClockIndex(int32_t value) noexcept { clockIndex = value; }

    int32_t getKind() const override;
    int32_t getValue(EvaluationContext& context, const SourcePosition* pos) override;
    double getDoubleValue(EvaluationContext& context, const SourcePosition* pos) override;
    /// Resets the clock; false for a negative value on a clock that is not hybrid.
    bool setValue(EvaluationContext& context, int32_t value, const SourcePosition* pos) override;
    bool setDoubleValue(EvaluationContext& context, double value, const SourcePosition* pos) override;
    void acceptVariableVisitor(VariableVisitor& visitor) override;
    double getFPInitial() const override;
    std::ostream& print(std::ostream& os) const override;

private:
    int32_t clockIndex;
    double initialDouble;
};

/// A bounded integer in the state's integer array. Prints id ":var:" min
/// ":" max ":" initial ":" index ":" name.
class StateVariable : public Variable
{
public:
    StateVariable(int32_t initial, int32_t min, int32_t max, std::string name, size_t index);

    int32_t getKind() const override;
    int32_t getValue(EvaluationContext& context, const SourcePosition* pos) override;
    bool setValue(EvaluationContext& context, int32_t value, const SourcePosition* pos) override;
    void acceptVariableVisitor(VariableVisitor& visitor) override;
    std::ostream& print(std::ostream& os) const override;
};

/// A bounded integer in the state's meta array. Prints as StateVariable
/// with ":meta:".
class StateMetaVariable : public Variable
{
public:
    StateMetaVariable(int32_t initial, int32_t min, int32_t max, std::string name, size_t index);

    int32_t getKind() const override;
    int32_t getValue(EvaluationContext& context, const SourcePosition* pos) override;
    bool setValue(EvaluationContext& context, int32_t value, const SourcePosition* pos) override;
    void acceptVariableVisitor(VariableVisitor& visitor) override;
    std::ostream& print(std::ostream& os) const override;
};

/// One bit of an integer of the state's integer array: reads 0 or 1
/// whatever the other bits; any non-zero value sets it, 0 clears it, the
/// other bits are kept (no range check). Prints id ":var:0:1:" initial ":"
/// index ":" name.
class StateBitVariable : public Variable
{
public:
    /// bit 0..31 within the integer at `index`.
    StateBitVariable(std::string name, int32_t bit, bool initialBit, size_t index);

    int32_t getMask() const noexcept { return mask; }

    int32_t getKind() const override;
    int32_t getValue(EvaluationContext& context, const SourcePosition* pos) override;
    bool setValue(EvaluationContext& context, int32_t value, const SourcePosition* pos) override;
    void acceptVariableVisitor(VariableVisitor& visitor) override;
    std::ostream& print(std::ostream& os) const override;

private:
    int32_t mask;
};

/// As StateBitVariable, in the meta array; prints with ":meta:".
class StateMetaBitVariable : public Variable
{
public:
    StateMetaBitVariable(std::string name, int32_t bit, bool initialBit, size_t index);

    int32_t getMask() const noexcept { return mask; }

    int32_t getKind() const override;
    int32_t getValue(EvaluationContext& context, const SourcePosition* pos) override;
    bool setValue(EvaluationContext& context, int32_t value, const SourcePosition* pos) override;
    void acceptVariableVisitor(VariableVisitor& visitor) override;
    std::ostream& print(std::ostream& os) const override;

private:
    int32_t mask;
};

/// A double in the state's double array; its integer view is the value
/// truncated toward zero (INT32_MIN when it does not fit). Prints id
/// ":fpvar:" initialDouble ":" index ":" name.
class FPVariable : public Variable
{
public:
    FPVariable(double initialDouble, std::string name, size_t index);

    int32_t getKind() const override;
    int32_t getValue(EvaluationContext& context, const SourcePosition* pos) override;
    double getDoubleValue(EvaluationContext& context, const SourcePosition* pos) override;
    bool setValue(EvaluationContext& context, int32_t value, const SourcePosition* pos) override;
    bool setDoubleValue(EvaluationContext& context, double value, const SourcePosition* pos) override;
    void acceptVariableVisitor(VariableVisitor& visitor) override;
    double getFPInitial() const override;
    std::ostream& print(std::ostream& os) const override;

private:
    double initialDouble;
};

/// Whether process `index` is at `location`: 1 or 0. Prints id
/// ":location:", then "urgent", "committed" or nothing, then ":" name.
class LocationVariable : public Variable
{
public:
    LocationVariable(std::string name, size_t processIndex, const Location* location);

    const Location* getLocation() const noexcept { return location; }

    int32_t getKind() const override;
    int32_t getValue(EvaluationContext& context, const SourcePosition* pos) override;
    void acceptVariableVisitor(VariableVisitor& visitor) override;
    std::ostream& print(std::ostream& os) const override;

private:
    const Location* location;
};

/// A bounded integer that lives in the variable, not in a state, and keeps
/// its value across states and runs until it is set again; it starts at
/// min. Unless silent, every read notifies the context (onSystemMetaGet)
/// and every change of value notifies it (onSystemMetaSet) before the value
/// is stored; setting the current value again notifies nobody. Prints id
/// ":sys_meta:" min ":" max ":" name.
class SystemMetaVariable : public Variable
{
public:
    SystemMetaVariable(int32_t initial, int32_t min, int32_t max, std::string name, bool silent);

    SystemMetaVariable(const SystemMetaVariable&) = delete;
    SystemMetaVariable& operator=(const SystemMetaVariable&) = delete;

    bool isSilent() const noexcept { return silent; }

    int32_t getKind() const override;
    int32_t getValue(EvaluationContext& context, const SourcePosition* pos) override;
    bool setValue(EvaluationContext& context, int32_t value, const SourcePosition* pos) override;
    void acceptVariableVisitor(VariableVisitor& visitor) override;
    std::ostream& print(std::ostream& os) const override;

private:
    int32_t value;
    bool silent;
};

/// A double that lives in the variable, as SystemMetaVariable without range
/// check: integer reads give the value truncated (onSystemMetaGet), double
/// reads the value (onSystemMetaDoubleGet); a change notifies
/// onSystemMetaDoubleSet (a NaN value counts as changed). Prints id
/// ":sys_meta_fpvar:" value ":" name.
class SystemMetaFPVariable : public Variable
{
public:
    SystemMetaFPVariable(double value, std::string name, bool silent);

    bool isSilent() const noexcept { return silent; }

    int32_t getKind() const override;
    int32_t getValue(EvaluationContext& context, const SourcePosition* pos) override;
    double getDoubleValue(EvaluationContext& context, const SourcePosition* pos) override;
    bool setValue(EvaluationContext& context, int32_t value, const SourcePosition* pos) override;
    bool setDoubleValue(EvaluationContext& context, double value, const SourcePosition* pos) override;
    void acceptVariableVisitor(VariableVisitor& visitor) override;
    std::ostream& print(std::ostream& os) const override;

private:
    bool store(EvaluationContext& context, double v);

    double value;
    bool silent;
};

/// Adds 1 to its target when evaluated and yields 0: the System appends one
/// over "#depth" to the after-update so that every transition counts. Not a
/// Variable: visitors and print see the target.
class IncrementVariable : public TrivialExpression
{
public:
    explicit IncrementVariable(std::shared_ptr<Variable> target);

    const std::shared_ptr<Variable>& getTarget() const noexcept { return target; }

    void accept(ExpressionVisitor& visitor) override;
    int32_t evaluate(EvaluationContext& context) override;
    std::ostream& print(std::ostream& os) const override;

private:
    std::shared_ptr<Variable> target;
};
