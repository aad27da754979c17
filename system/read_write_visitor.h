// ReadWriteVisitor: which variables and clocks expressions read and write.
//
// Walks engine expressions and collects, as IntervalSets of variable ids,
// the variables with values (integers, bits, metas, doubles, system metas)
// and the clocks they read and write, and the locations they test (as
// location numbers of the System's location table; the processes of those
// locations on demand). It evaluates nothing: it relies on what the
// compiler recorded in the expressions (the read ids of clock constraints,
// the read and write sets of compiled code) and on the System's id sets,
// which sort an id into a clock, a variable with a value or a location
// test. Writes are known only for compiled code.
//
// Processes use it to decide which locations and edges are local, the
// compiler on compiled functions, the simulators to find which expressions
// depend on clocks and which processes a condition tests. Each query
// operation starts afresh (clear); a caller may also let several
// expressions accept the visitor in a row and read the accumulated sets.
#pragma once

#include "system/expression_visitor.h"
#include "system/interval_set.h"

class Edge;
class Expression;
class System;

class ReadWriteVisitor : public ExpressionVisitorDefault
{
public:
    /// All sets empty. The System is not owned and must outlive the visitor.
    explicit ReadWriteVisitor(const System& system);

    /// Empties every set.
    void clear();
    /// clear, then visits the edge's clock guard, integer guard and
    /// synchronisation, and its update when includeUpdate, each when present.
    void collectEdge(const Edge& edge, bool includeUpdate);
    /// collectEdge, and on the way the ids of the clocks the clock guard
    /// reads (clocksReadBy of it; empty without one) into guardClocks.
    void collectEdge(const Edge& edge, bool includeUpdate, IntervalSet& guardClocks);
    /// Whether the expression reads a clock (clear first).
    bool readsClock(Expression& expression);
    /// The ids of the clocks the expression reads (clear first).
    IntervalSet clocksReadBy(Expression& expression);
    /// The indexes of the processes whose locations the visited expressions
    /// test; computed on the first call after a clear and kept until the
    /// next.
    const IntervalSet& getProcessesTested();

    const IntervalSet& getVariablesRead() const noexcept { return variablesRead; }
    const IntervalSet& getClocksRead() const noexcept { return clocksRead; }
    const IntervalSet& getVariablesWritten() const noexcept { return variablesWritten; }
    const IntervalSet& getClocksWritten() const noexcept { return clocksWritten; }
    /// Location numbers (global, in the System's location table).
    const IntervalSet& getLocationsTested() const noexcept { return locationsTested; }

    /// The id sorted by the System's id sets (a location variable adds the
    /// number of its location).
    void visitVariable(Variable* variable) override;
    /// The location's number only; the variable is not recorded as read.
    void visitLocationVariable(LocationVariable* variable) override;
    /// The read ids of every constraint.
    void visitClockExpr(ClockExpr* expression) override;
    /// The clocks at its two positions other than 0.
    void visitSimpleConstraintExpr(SimpleConstraintExpr* expression) override;
    /// The clocks at the positions its clock expression can denote.
    void visitClockSupExpr(ClockSupExpr* expression) override;
    void visitClockInfExpr(ClockInfExpr* expression) override;
    void visitClockBoundsExpr(ClockBoundsExpr* expression) override;
    /// The clocks given as positive constants; nothing more once a clock was
    /// found while only the presence of a clock read matters (readsClock).
    void visitDoubleClockExpr(DoubleClockExpr* expression) override;
    /// The code's read and write sets.
    void visitProgramExpression(ProgramExpression* expression) override;

private:
    // The part of ids within the System's clocks, variables with values and
    // location variables, added to the given read sets.
    void addReads(const IntervalSet& ids);
    // The locations whose variables are among ids, added to the tested ones.
    void addLocationsOf(const IntervalSet& ids);
    void addClockAt(int64_t position);
    void addClocksAt(const IntervalSet& positions);
    void collectEdgeParts(const Edge& edge, bool includeUpdate, IntervalSet* guardClocks);

    const System* system;
    bool clocksOnly = false;
    IntervalSet variablesRead;
    IntervalSet clocksRead;
    IntervalSet variablesWritten;
    IntervalSet clocksWritten;
    IntervalSet processesTested;
    bool processesValid = false;
    IntervalSet locationsTested;
};

/// Adds the values that a and b share to out, range by range, with no set
/// between.
void joinCommon(IntervalSet& out, const IntervalSet& a, const IntervalSet& b);
