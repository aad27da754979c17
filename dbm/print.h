#pragma once
// Text forms of bounds, constraints, matrices, zones and federations for
// diagnostics, and the clock-name source of constraint texts.
//
// Every printer writes to the stream it is given; the ...ToFile forms write
// to a C FILE through io::FileStreamBuffer and flush it. Nothing here
// writes to standard output unless handed that stream.
//
// Two process-wide settings shape the matrix texts: a row prefix written
// before every matrix row (and before the separators and closing brace of
// a federation), and a format flag selecting the matrix-list form of
// federations.

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

#include "dbm/bound.h"

namespace dbm {

class fed_t;
class shared_dbm_t;

/// Source of clock names for constraint texts; the engine implements it
/// over its compiled system.
class ClockAccessor {
public:
    virtual ~ClockAccessor() = default;
    virtual const std::string& getClockName(uint32_t clock) const = 0;
};

/// Written at the start of every matrix row; never null.
extern const char* print_row_prefix;
/// 1 selects the matrix-list form of printFederation.
extern uint8_t print_matrix_format;

void setRowPrefix(const char* prefix);
void setMatrixFormat(uint8_t flag);

/// "<=" or "<", then the value, "INF", "-INF" or "illegal".
void printBound(std::ostream& os, packed_bound_t b);
/// The value, "INF", "-INF" or "illegal".
void printBoundValue(std::ostream& os, int32_t v);
/// x<i>-x<j> and the bound, as in x1-x0<=5.
void printClockConstraint(std::ostream& os, const clock_constraint_t& c);
/// (i)-(j) and the bound for each constraint, separated by one space.
void printConstraintArray(std::ostream& os, const clock_constraint_t* cs, size_t n);
void printBoundArray(std::ostream& os, const packed_bound_t* bs, size_t n);
void printValueArray(std::ostream& os, const int32_t* vs, size_t n);
/// One line per row: the prefix, each bound followed by a tab, a backslash.
void printMatrix(std::ostream& os, const packed_bound_t* m, uint32_t d);
void printMatrixIfAny(std::ostream& os, const packed_bound_t* m, uint32_t d);
/// The zone's matrix; nothing for an empty zone.
void printZone(std::ostream& os, const shared_dbm_t& z);
void printFederation(std::ostream& os, const fed_t& f);
/// Both matrices with "*" after every cell that differs from the other's.
void printMatrixDiff(std::ostream& os, const packed_bound_t* a, const packed_bound_t* b, uint32_t d);
/// The matrix against its closure, after a warning when the closure is empty.
void printMatrixClosureDiff(std::ostream& os, const packed_bound_t* m, uint32_t d);

void printBoundToFile(FILE* f, packed_bound_t b);
void printBoundValueToFile(FILE* f, int32_t v);
void printConstraintArrayToFile(FILE* f, const clock_constraint_t* cs, size_t n);
void printBoundArrayToFile(FILE* f, const packed_bound_t* bs, size_t n);
void printValueArrayToFile(FILE* f, const int32_t* vs, size_t n);
/// Nothing for a null matrix.
void printMatrixToFile(FILE* f, const packed_bound_t* m, uint32_t d);
void printMatrixDiffToFile(FILE* f, const packed_bound_t* a, const packed_bound_t* b, uint32_t d);
void printMatrixClosureDiffToFile(FILE* f, const packed_bound_t* m, uint32_t d);

inline std::ostream& operator<<(std::ostream& os, const fed_t& f)
{
    printFederation(os, f);
    return os;
}

} // namespace dbm
