// MemoryRegionVisitor: sorts model variables by the part of a state that
// holds them. Let every variable an observed expression reads accept the
// visitor, then read the sets: the integer, double and meta cells, the
// system meta variables, the clocks, and the processes and locations that
// location tests look at. Constants add nothing.
#pragma once

#include "system/expression_visitor.h"
#include "system/interval_set.h"

class MemoryRegionVisitor : public VariableVisitor {
public:
    void visitVariable(Variable*) override {}
    void visitConstantVariable(ConstantVariable*) override {}
    void visitConstantFPVariable(ConstantFPVariable*) override {}
    void visitStateVariable(StateVariable* v) override;
    /// The integer cell that holds the bit.
    void visitStateBitVariable(StateBitVariable* v) override;
    void visitFPVariable(FPVariable* v) override;
    void visitStateMetaVariable(StateMetaVariable* v) override;
    void visitStateMetaBitVariable(StateMetaBitVariable* v) override;
    /// By the variable's id.
    void visitSystemMetaFPVariable(SystemMetaFPVariable* v) override;
    void visitSystemMetaVariable(SystemMetaVariable* v) override;
    /// The process, and the number of the location tested.
    void visitLocationVariable(LocationVariable* v) override;
    void visitClockVariable(ClockVariable* v) override;

    IntervalSet integerVariables;
    IntervalSet doubleVariables;
    IntervalSet metaVariables;
    IntervalSet systemMetaVariables;
    IntervalSet clocks;
    IntervalSet processes;
    IntervalSet locations;
};
