/*
 * Sorts the ids found in expressions into clocks, variables with values and location tests by
 * intersecting them with the System's id sets. A query empties the collected sets, then lets an
 * expression accept the visitor, whose visit methods add to those shared sets. Recorded variable
 * ids can be intersected directly, while clock positions must first be turned into ids by the
 * System. Tested locations are turned into process indexes only on request, and that result is
 * kept until clear.
 */
#include "system/read_write_visitor.h"

#include <algorithm>

#include "system/clock_bounds.h"
#include "system/clock_expressions.h"
#include "system/edge.h"
#include "system/location.h"
#include "system/program_expression.h"
#include "system/system.h"
#include "system/trivial_expressions.h"
#include "system/variable.h"

namespace {

// Calls f(low, high) for each range of the intersection of a and b, in
// order, as IntervalSet::intersection finds them, without making the set.
template <typename F>
void forEachCommon(const IntervalSet& a, const IntervalSet& b, F f)
{
    // The set with fewer ranges drives the loop and the other is searched, which keeps the number
    // of searches low. Both must be sorted and disjoint.
    const IntervalSet& small = a.size() <= b.size() ? a : b;
    const IntervalSet& large = a.size() <= b.size() ? b : a;
    auto from = large.begin();
    const auto end = large.end();
    for (const IntervalSet::Interval& r : small) {
        // The search resumes at from while x walks ahead separately, because one range of large
        // can meet several of small. With small {2-3, 5-20} and large {1-6, 9-9, 30-40}, the calls
        // are (2,3), then (5,6) and (9,9); 30 lies past 20 and ends the walk.
        from = std::lower_bound(from, end, r.low, [](const IntervalSet::Interval& x, int32_t v) { return x.high < v; });
        for (auto x = from; x != end && x->low <= r.high; ++x)
            f(std::max(r.low, x->low), std::min(r.high, x->high));
    }
}

} // namespace

void joinCommon(IntervalSet& out, const IntervalSet& a, const IntervalSet& b)
{
    // Ranges go into out while a and b are still being walked, so out must be neither of them.
    forEachCommon(a, b, [&out](int32_t low, int32_t high) { out.insert(low, high); });
}

ReadWriteVisitor::ReadWriteVisitor(const System& system): system(&system) {}

void ReadWriteVisitor::clear()
{
    variablesRead.clear();
    clocksRead.clear();
    variablesWritten.clear();
    clocksWritten.clear();
    processesTested.clear();
    // Left true, this would make getProcessesTested return the set just emptied instead of
    // computing it again.
    processesValid = false;
    locationsTested.clear();
}

void ReadWriteVisitor::collectEdge(const Edge& edge, bool includeUpdate)
{
    collectEdgeParts(edge, includeUpdate, nullptr);
}

void ReadWriteVisitor::collectEdge(const Edge& edge, bool includeUpdate, IntervalSet& guardClocks)
{
    collectEdgeParts(edge, includeUpdate, &guardClocks);
}

void ReadWriteVisitor::collectEdgeParts(const Edge& edge, bool includeUpdate, IntervalSet* guardClocks)
{
    // The clock guard comes first: what it reads is the start of clocksRead.
    clear();
    clocksOnly = false;
    if (edge.getClockGuard()) edge.getClockGuard()->accept(*this);
    // Copied before the other parts are visited, since they add to the same clocksRead.
    if (guardClocks != nullptr) *guardClocks = clocksRead;
    for (const auto* part : {&edge.getIntegerGuard(), &edge.getSync()})
        if (*part) (*part)->accept(*this);
    if (includeUpdate && edge.getUpdate()) edge.getUpdate()->accept(*this);
}

bool ReadWriteVisitor::readsClock(Expression& expression)
{
    clear();
    // Lets visitDoubleClockExpr stop early. clear leaves this flag alone, so the other queries set
    // it back to false themselves.
    clocksOnly = true;
    expression.accept(*this);
    return !clocksRead.empty();
}

IntervalSet ReadWriteVisitor::clocksReadBy(Expression& expression)
{
    clear();
    clocksOnly = false;
    expression.accept(*this);
    return clocksRead;
}

const IntervalSet& ReadWriteVisitor::getProcessesTested()
{
    if (!processesValid) {
        const LocationTable& table = system->getLocations();
        // The 64-bit counter lets the loop end even when high is the largest int32_t. Several
        // tested locations of one process leave a single index.
        for (const IntervalSet::Interval& r : locationsTested)
            for (int64_t n = r.low; n <= r.high; ++n)
                processesTested.insert(table.get(static_cast<size_t>(n))->getProcessIndex());
        processesValid = true;
    }
    return processesTested;
}

void ReadWriteVisitor::addLocationsOf(const IntervalSet& ids)
{
    forEachCommon(ids, system->getLocationVariableIds(), [this](int32_t low, int32_t high) {
        for (int64_t id = low; id <= high; ++id)
            if (const auto* v = dynamic_cast<const LocationVariable*>(system->getVariable(static_cast<int32_t>(id)).get()))
                locationsTested.insert(v->getLocation()->getId());
    });
}

void ReadWriteVisitor::addReads(const IntervalSet& ids)
{
    joinCommon(clocksRead, ids, system->getClockIds());
    joinCommon(variablesRead, ids, system->getStateVariableIds());
    addLocationsOf(ids);
}

void ReadWriteVisitor::addClockAt(int64_t position)
{
    // Takes a clock position, not a variable id; a position without a clock variable adds nothing.
    if (const ClockVariable* clock = system->getClockVariable(position)) clocksRead.insert(clock->getId());
}

void ReadWriteVisitor::addClocksAt(const IntervalSet& positions) { clocksRead.join(system->clockIdsAt(positions)); }

void ReadWriteVisitor::visitVariable(Variable* variable)
{
    const int32_t id = variable->getId();
    // The three tests are independent, so an id is recorded in every set it belongs to.
    if (system->getClockIds().contains(id)) clocksRead.insert(id);
    if (system->getStateVariableIds().contains(id)) variablesRead.insert(id);
    if (system->getLocationVariableIds().contains(id))
        if (const auto* test = dynamic_cast<const LocationVariable*>(variable))
            locationsTested.insert(test->getLocation()->getId());
}

void ReadWriteVisitor::visitLocationVariable(LocationVariable* variable)
{
    locationsTested.insert(variable->getLocation()->getId());
}

void ReadWriteVisitor::visitClockExpr(ClockExpr* expression)
{
    for (const ClockConstraint& c : expression->getConstraints()) addReads(c.readIds);
}

void ReadWriteVisitor::visitSimpleConstraintExpr(SimpleConstraintExpr* expression)
{
    const dbm::clock_constraint_t& c = expression->getConstraint();
    // Position 0 is the reference clock of the difference bounds, not a model clock: i = 2, j = 0
    // looks up position 2 only.
    if (c.i != 0) addClockAt(c.i);
    if (c.j != 0) addClockAt(c.j);
}

void ReadWriteVisitor::visitClockSupExpr(ClockSupExpr* expression) { addClocksAt(expression->getClockIndexes()); }

void ReadWriteVisitor::visitClockInfExpr(ClockInfExpr* expression) { addClocksAt(expression->getClockIndexes()); }

void ReadWriteVisitor::visitClockBoundsExpr(ClockBoundsExpr* expression)
{
    addClocksAt(expression->getClockIndexes());
}

void ReadWriteVisitor::visitDoubleClockExpr(DoubleClockExpr* expression)
{
    if (clocksOnly && !clocksRead.empty()) return;
    // An operand that is not a Constant, or is 0 or negative, adds nothing: constants 3 and 0 add
    // only the clock at position 3.
    for (const auto* clock : {&expression->getClock(), &expression->getOtherClock()})
        if (const auto* constant = dynamic_cast<const Constant*>(clock->get()); constant && constant->getValue() > 0)
            addClockAt(constant->getValue());
}

void ReadWriteVisitor::visitProgramExpression(ProgramExpression* expression)
{
    const IntervalSet& clockIds = system->getClockIds();
    const IntervalSet& valueIds = system->getStateVariableIds();
    joinCommon(variablesRead, expression->getReads(), valueIds);
    joinCommon(variablesWritten, expression->getWrites(), valueIds);
    joinCommon(clocksRead, expression->getReads(), clockIds);
    joinCommon(clocksWritten, expression->getWrites(), clockIds);
    // Location tests come from the read set alone; ids the code writes never count as tested.
    addLocationsOf(expression->getReads());
}
