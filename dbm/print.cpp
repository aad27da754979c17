/*
 * Writes bounds, matrices and federations as text, building each larger form from the smaller ones
 * down to printBound. The federation and plain matrix forms read the two global settings, the row
 * prefix and the format flag, at the time of printing; the diff rows ignore both. The closure diff
 * works on a closed copy and hands both matrices to the ordinary diff. The FILE forms wrap the
 * stream printers through one helper, so both give the same text.
 */
#include "dbm/print.h"

#include <vector>

#include "base/file_stream_buffer.h"
#include "dbm/fed.h"
#include "dbm/matrix.h"
#include "dbm/shared_dbm.h"

namespace dbm {

const char* print_row_prefix = "";
uint8_t print_matrix_format = 0;

// The pointer is kept, not the text, so the caller's string must outlive later printing. Null
// becomes the empty string because the printers stream the prefix unchecked.
void setRowPrefix(const char* prefix) { print_row_prefix = prefix != nullptr ? prefix : ""; }
void setMatrixFormat(uint8_t flag) { print_matrix_format = flag; }

void printBound(std::ostream& os, packed_bound_t b)
{
    // The low bit tells weak from strict and the rest is the value: 11 prints as <=5, 10 as <5,
    // and -9 as <=-5, since -9 >> 1 is -5. The infinities are tested before the range check so
    // that they are not printed as numbers or as illegal.
    os << ((b & 1) != 0 ? "<=" : "<");
    if (b >= bound_infinity)
        os << "INF";
    else if ((b >> 1) == -bound_max_value)
        os << "-INF";
    else if (b < -bound_infinity)
        os << "illegal";
    else
        os << (b >> 1);
}

void printBoundValue(std::ostream& os, int32_t v)
{
    if (v == bound_max_value)
        os << "INF";
    else if (v == -bound_max_value)
        os << "-INF";
    else if (v > -bound_max_value && v < bound_max_value)
        os << v;
    else
        os << "illegal";
}

void printClockConstraint(std::ostream& os, const clock_constraint_t& c)
{
    os << "x" << c.i << "-x" << c.j;
    printBound(os, c.bound);
}

void printConstraintArray(std::ostream& os, const clock_constraint_t* cs, size_t n)
{
    for (size_t k = 0; k < n; ++k) {
        if (k > 0)
            os << ' ';
        os << '(' << cs[k].i << ")-(" << cs[k].j << ')';
        printBound(os, cs[k].bound);
    }
}

void printBoundArray(std::ostream& os, const packed_bound_t* bs, size_t n)
{
    os << '[';
    for (size_t k = 0; k < n; ++k) {
        if (k > 0)
            os << ' ';
        printBound(os, bs[k]);
    }
    os << ']';
}

void printValueArray(std::ostream& os, const int32_t* vs, size_t n)
{
    os << '[';
    for (size_t k = 0; k < n; ++k) {
        if (k > 0)
            os << ' ';
        printBoundValue(os, vs[k]);
    }
    os << ']';
}

void printMatrix(std::ostream& os, const packed_bound_t* m, uint32_t d)
{
    for (uint32_t i = 0; i < d; ++i) {
        os << print_row_prefix;
        for (uint32_t j = 0; j < d; ++j) {
            printBound(os, cell(m, d, i, j));
            os << '\t';
        }
        os << "\\\n";
    }
}

void printMatrixIfAny(std::ostream& os, const packed_bound_t* m, uint32_t d)
{
    if (m != nullptr)
        printMatrix(os, m, d);
}

void printZone(std::ostream& os, const shared_dbm_t& z)
{
    if (!z.isEmpty())
        printMatrix(os, z.matrix(), z.dim());
}

void printFederation(std::ostream& os, const fed_t& f)
{
    const uint64_t n = f.size();
    const uint32_t d = f.dim();
    if (print_matrix_format == 0) {
        if (n == 0) {
            os << "0 DBM " << d << 'x' << d << "{}";
            return;
        }
        os << n << (n == 1 ? " DBM " : " DBMs ") << d << 'x' << d << " {\n";
        // A non-empty zone over the reference clock alone can just say 0 <= 0, so one line stands
        // for the whole federation, whatever n is.
        if (d == 1) {
            os << "<=" << 0 << '\n';
        } else {
            for (const fed_node_t* z = f.head(); z != nullptr; z = z->next) {
                if (z != f.head())
                    os << print_row_prefix << ",\n";
                printMatrix(os, z->zone.matrix(), d);
            }
        }
        os << print_row_prefix << '}';
        return;
    }
    if (n == 0) {
        os << "Fed(" << d << ") {}";
        return;
    }
    os << "Fed(" << d << ") {";
    if (n > 1)
        os << "[\n" << print_row_prefix;
    os << " matrix\\\n";
    if (d == 1) {
        os << "<=" << 0 << " }";
        return;
    }
    // The first zone's "matrix" heading is already written above, so the loop writes one just
    // before the later zones, after a comma. A single zone ends with "}", several with "]}" to
    // match the bracket opened for n > 1.
    for (const fed_node_t* z = f.head(); z != nullptr; z = z->next) {
        if (z != f.head())
            os << print_row_prefix << ",matrix\\\n";
        printMatrix(os, z->zone.matrix(), d);
    }
    os << print_row_prefix << (n > 1 ? "]}" : "}");
}

namespace {
void diffRows(std::ostream& os, const packed_bound_t* a, const packed_bound_t* b, uint32_t d)
{
    for (uint32_t i = 0; i < d; ++i) {
        for (uint32_t j = 0; j < d; ++j) {
            if (j > 0)
                os << '\t';
            printBound(os, cell(a, d, i, j));
            if (cell(a, d, i, j) != cell(b, d, i, j))
                os << '*';
        }
        os << '\n';
    }
}
} // namespace

// The second pass swaps the arguments, so that the same differing cells are starred in both
// matrices, each showing its own bound.
void printMatrixDiff(std::ostream& os, const packed_bound_t* a, const packed_bound_t* b, uint32_t d)
{
    os << "DBM diff " << d << 'x' << d << ":\n";
    diffRows(os, a, b, d);
    os << '\n';
    diffRows(os, b, a, d);
}

void printMatrixClosureDiff(std::ostream& os, const packed_bound_t* m, uint32_t d)
{
    // Closing happens in place, so it is done on a copy and m stays as the caller gave it.
    std::vector<packed_bound_t> closed(m, m + size_t{d} * d);
    matrix_close(closed.data(), d);
    bool empty = false;
    // A diagonal cell below <=0 marks a contradiction. With x1 <= 2 and x1 >= 3, the cells <=2 and
    // <=-3 add up to <=-1 around the cycle from clock 0 to clock 1 and back.
    for (uint32_t i = 0; i < d; ++i)
        empty = empty || cell(closed.data(), d, i, i) < bound_le_zero;
    if (empty)
        os << "Warning: empty DBM! ";
    printMatrixDiff(os, m, closed.data(), d);
}

namespace {
template <typename Print>
void toFile(FILE* f, Print print)
{
    // The stream writes through buf, so buf is declared first and is destroyed after it.
    io::FileStreamBuffer buf(f);
    std::ostream os(&buf);
    print(os);
}
} // namespace

void printBoundToFile(FILE* f, packed_bound_t b)
{
    toFile(f, [&](std::ostream& os) { printBound(os, b); });
}
void printBoundValueToFile(FILE* f, int32_t v)
{
    toFile(f, [&](std::ostream& os) { printBoundValue(os, v); });
}
void printConstraintArrayToFile(FILE* f, const clock_constraint_t* cs, size_t n)
{
    toFile(f, [&](std::ostream& os) { printConstraintArray(os, cs, n); });
}
void printBoundArrayToFile(FILE* f, const packed_bound_t* bs, size_t n)
{
    toFile(f, [&](std::ostream& os) { printBoundArray(os, bs, n); });
}
void printValueArrayToFile(FILE* f, const int32_t* vs, size_t n)
{
    toFile(f, [&](std::ostream& os) { printValueArray(os, vs, n); });
}
void printMatrixToFile(FILE* f, const packed_bound_t* m, uint32_t d)
{
    // The same rule as printMatrixIfAny, applied before a stream is set up on f.
    if (m == nullptr)
        return;
    toFile(f, [&](std::ostream& os) { printMatrix(os, m, d); });
}
void printMatrixDiffToFile(FILE* f, const packed_bound_t* a, const packed_bound_t* b, uint32_t d)
{
    toFile(f, [&](std::ostream& os) { printMatrixDiff(os, a, b, d); });
}
void printMatrixClosureDiffToFile(FILE* f, const packed_bound_t* m, uint32_t d)
{
    toFile(f, [&](std::ostream& os) { printMatrixClosureDiff(os, m, d); });
}

} // namespace dbm
