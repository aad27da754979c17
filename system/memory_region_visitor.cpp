/*
 * Files each visited variable in the set for its kind, keyed by index, or by id for system meta
 * variables. Bit variables share the set of their plain counterparts. Nothing here clears the
 * sets, so one visitor gathers the union over its visits.
 */
#include "system/memory_region_visitor.h"

#include "system/location.h"
#include "system/variable.h"

namespace {

int32_t cell(const Variable* v) { return static_cast<int32_t>(v->getIndex()); }

} // namespace

void MemoryRegionVisitor::visitStateVariable(StateVariable* v) { integerVariables.insert(cell(v)); }

void MemoryRegionVisitor::visitStateBitVariable(StateBitVariable* v) { integerVariables.insert(cell(v)); }

void MemoryRegionVisitor::visitFPVariable(FPVariable* v) { doubleVariables.insert(cell(v)); }

void MemoryRegionVisitor::visitStateMetaVariable(StateMetaVariable* v) { metaVariables.insert(cell(v)); }

void MemoryRegionVisitor::visitStateMetaBitVariable(StateMetaBitVariable* v) { metaVariables.insert(cell(v)); }

void MemoryRegionVisitor::visitSystemMetaFPVariable(SystemMetaFPVariable* v) { systemMetaVariables.insert(v->getId()); }

void MemoryRegionVisitor::visitSystemMetaVariable(SystemMetaVariable* v) { systemMetaVariables.insert(v->getId()); }

void MemoryRegionVisitor::visitLocationVariable(LocationVariable* v)
{
    // The two sets are not paired: testing process 0 for location 5 and process 1 for location 7
    // leaves {0, 1} and {5, 7}.
    processes.insert(cell(v));
    locations.insert(v->getLocation()->getNumber());
}

void MemoryRegionVisitor::visitClockVariable(ClockVariable* v) { clocks.insert(v->getClockIndex()); }
