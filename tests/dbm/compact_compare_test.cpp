// Comparisons of zone matrices with encoded zones: equality, relation,
// convex union and the origin test against the plain matrix operations, the
// decoding rules for the scratch matrix, and the fatal exits.

#include "dbm/compact_compare.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "dbm/compact.h"
#include "dbm/matrix.h"
#include "dbm/minimal_graph.h"
#include "dbm/random_zones.h"

namespace {

using dbm::packed_bound_t;
using dbm_test::Matrix;
using Words = std::vector<uint32_t>;
constexpr packed_bound_t inf = dbm::bound_infinity;

// Allocation callback that turns the vector passed as context into the block itself. The vector
// gets exactly the requested number of words, so its size later shows what the writer asked for.
// The pointer holds as long as the vector is not resized.
uint32_t* heap_words(size_t words, void* context)
{
    auto* store = static_cast<Words*>(context);
    store->assign(words, 0);
    return store->data();
}

// plain and graph select the flag of compact_write, while with_graph hands over a minimal graph
// analysed beforehand.
enum class Writer { plain, graph, with_graph };

Words encode(const Matrix& m, uint32_t d, Writer w, bool allow16)
{
    Words out;
    const dbm::compact_allocator_t alloc{&out, &heap_words};
    if (w == Writer::with_graph) {
        Words bits(dbm::bit_words(d * d) + 1);
        const size_t count = dbm::matrix_analyse_minimal_graph(m.data(), d, bits.data());
        dbm::compact_write_with_graph(m.data(), d, bits.data(), count, allow16, alloc, 0);
    } else {
        dbm::compact_write(m.data(), d, w == Writer::graph, allow16, alloc, 0);
    }
    return out;
}

// The headers 0 and 1 are bare dimensions without a format, so they are ruled out before the
// format is read. Bit 4 of the format marks a graph form: header 0x00440003 has format 4, while
// the full form 0x00010003 has format 1.
bool is_graph_form(const Words& e) { return e[0] >= 2 && (dbm::compact_format(e.data()) & 4u) != 0; }

// Starts from the unconstrained zone and tightens it one constraint at a time; a list that makes
// the zone empty fails the test.
Matrix zone_from(uint32_t d, std::initializer_list<dbm::clock_constraint_t> cs)
{
    Matrix m(size_t{d} * d);
    dbm::matrix_init(m.data(), d);
    for (const auto& c : cs)
        EXPECT_TRUE(dbm::matrix_constrain(m.data(), d, c.i, c.j, c.bound));
    return m;
}

// At the origin each difference of clocks is 0, so a bound admits it when it is at least <= 0,
// packed as 1. A cell for x1 > 0 holds 0 and makes the answer false.
bool contains_origin(const Matrix& m)
{
    for (const packed_bound_t b : m)
        if (b < dbm::bound_le_zero)
            return false;
    return true;
}

/// Checks every comparison of matrix a with the encoding e of zone b.
void check_against(const Matrix& a, const Matrix& b, uint32_t d, const Words& e)
{
    const bool graph_form = is_graph_form(e);
    const dbm::relation_t exact = dbm::matrix_relation(a.data(), b.data(), d);
    const bool included = dbm::matrix_is_subset_eq(a.data(), b.data(), d);

    // A decoded zone has <= 0 on its diagonal, packed as 1, so a zeroed scratch doubles as a
    // detector: scratch[0] stays 0 until something is decoded into it.
    Matrix scratch(size_t{d} * d, 0);
    EXPECT_EQ(dbm::compact_relation(a.data(), d, e.data(), scratch.data()), exact);
    if (scratch[0] != 0) {
        EXPECT_TRUE(graph_form) << "a full form was decoded";
        EXPECT_EQ(scratch, b) << "scratch does not hold the decoded zone";
    }
    // Without a scratch matrix the relation cannot be refined: an equal zone is reported as subset
    // and a strict superset as different.
    EXPECT_EQ(dbm::compact_relation(a.data(), d, e.data(), nullptr),
              included ? dbm::relation_subset : dbm::relation_different);

    std::fill(scratch.begin(), scratch.end(), 0);
    const dbm::relation_t inclusive = dbm::compact_relation_inclusive(a.data(), d, e.data(), scratch.data());
    // For a graph form the inclusive variant stops at subset once the inclusion is known, so
    // equality is not told apart; on a full form it gives the exact relation.
    if (graph_form && exact == dbm::relation_equal)
        EXPECT_EQ(inclusive, dbm::relation_subset);
    else
        EXPECT_EQ(inclusive, exact);
    if (inclusive == dbm::relation_subset) {
        EXPECT_EQ(scratch[0], 0) << "an included matrix was decoded";
    }

    const bool equal = a == b;
    EXPECT_EQ(dbm::compact_equal(a.data(), d, e.data()), equal);
    EXPECT_EQ(dbm::compact_equal_by_decoding(a.data(), d, e.data(), scratch.data()), equal);
    Words bits(dbm::bit_words(d * d) + 1);
    size_t count = dbm::matrix_analyse_minimal_graph(a.data(), d, bits.data());
    // The count goes in by pointer because the call may shrink the graph while comparing.
    EXPECT_EQ(dbm::compact_equal_with_graph(a.data(), d, bits.data(), &count, e.data()), equal);
    // Against a graph form, the call leaves bits and count as compact_drop_implied_lower_bounds
    // would, whether or not the zones are equal. A fresh analysis reduced by that function gives
    // the expected state.
    if (graph_form) {
        Words dropped(bits.size());
        size_t expected = dbm::matrix_analyse_minimal_graph(a.data(), d, dropped.data());
        expected = dbm::compact_drop_implied_lower_bounds(a.data(), d, dropped.data(), expected);
        EXPECT_EQ(count, expected);
        EXPECT_EQ(bits, dropped);
    }

    Matrix hull = a, expected_hull = a;
    dbm::matrix_convex_union(expected_hull.data(), b.data(), d);
    dbm::compact_convex_union(hull.data(), d, e.data(), scratch.data());
    EXPECT_EQ(hull, expected_hull);
}

// ---- Property: comparisons agree with the matrix operations -------------

TEST(CompactCompareProperty, AgreesWithMatrixOperations)
{
    // With <= k packed as 2k + 1, 40000 gives 80001 and needs 32-bit storage, 16000 gives 32001
    // and can still fit 16 bits, and 8 stays small.
    const int32_t constants[] = {8, 16000, 40000};
    for (uint32_t d = 1; d <= 40; ++d) {
        dbm_test::ZoneGen gen(7000 + d);
        const int zones = d <= 12 ? 30 : 8;
        for (int z = 0; z < zones; ++z) {
            dbm_test::ZoneGen sized(gen.uniform(0, 1 << 30), constants[z % 3]);
            const Matrix b = sized.closed(d);
            const Matrix other = sized.closed(d);
            for (const Writer w : {Writer::plain, Writer::graph, Writer::with_graph}) {
                for (const bool allow16 : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << "d " << d << " zone " << z << " writer " << int(w) << " 16-bit " << allow16);
                    const Words e = encode(b, d, w, allow16);
                    ASSERT_EQ(e.size(), dbm::compact_size(e.data()));
                    // Dimension 1 is left out because compact_contains_zero returns false for the
                    // bare header 1, while contains_origin accepts the single cell <= 0.
                    if (d >= 2) {
                        EXPECT_EQ(dbm::compact_contains_zero(e.data()), contains_origin(b));
                    }

                    // The partners cover the different outcomes: b itself is equal, other is drawn
                    // independently, the union contains b and the intersection lies inside it.
                    check_against(b, b, d, e);
                    check_against(other, b, d, e);
                    Matrix wider = b;
                    dbm::matrix_convex_union(wider.data(), other.data(), d);
                    check_against(wider, b, d, e);
                    Matrix narrower = b;
                    if (dbm::matrix_intersect(narrower.data(), other.data(), d))
                        check_against(narrower, b, d, e);

                    // Equality fails after any finite cell is tightened (every cell
                    // for small zones, a sample for large ones).
                    const size_t cells = size_t{d} * d;
                    // For d = 40 the step is 1600 / 37 + 1 = 44, which leaves 36 or 37 cells; the
                    // random start varies which ones.
                    const size_t step = d <= 10 ? 1 : cells / 37 + 1;
                    for (size_t c = gen.uniform(0, static_cast<int>(step) - 1); c < cells; c += step) {
                        const uint32_t i = static_cast<uint32_t>(c / d), j = static_cast<uint32_t>(c % d);
                        if (i == j || !dbm::bound_is_finite(b[c]))
                            continue;
                        Matrix changed = b;
                        // One less in packed form is the next tighter bound: 11 (<= 5) becomes 10
                        // (< 5). In a closed matrix this cuts off part of the zone, and false
                        // means that nothing is left.
                        if (!dbm::matrix_constrain(changed.data(), d, i, j, b[c] - 1))
                            continue;
                        EXPECT_FALSE(dbm::compact_equal(changed.data(), d, e.data())) << "cell " << c;
                        Matrix scratch(cells);
                        EXPECT_FALSE(dbm::compact_equal_by_decoding(changed.data(), d, e.data(), scratch.data()));
                        // The tightened zone lies strictly inside b, so subset is the exact answer
                        // and the call without scratch must agree.
                        EXPECT_EQ(dbm::compact_relation(changed.data(), d, e.data(), scratch.data()),
                                  dbm::relation_subset);
                        EXPECT_EQ(dbm::compact_relation(changed.data(), d, e.data(), nullptr), dbm::relation_subset);
                        Words bits(dbm::bit_words(d * d) + 1);
                        size_t count = dbm::matrix_analyse_minimal_graph(changed.data(), d, bits.data());
                        EXPECT_FALSE(dbm::compact_equal_with_graph(changed.data(), d, bits.data(), &count, e.data()));
                    }
                }
            }
        }
    }
}

// ---- Cases the property does not reach ----------------------------------

TEST(CompactCompare, UnconstrainedGraphForm)
{
    const uint32_t d = 4;
    // Format 6 with a count of 0: a graph form that is the header alone, without bounds or
    // locator.
    const Words e = {0x00060000u | d};
    const Matrix free = zone_from(d, {});
    const Matrix bounded = zone_from(d, {{2, 0, dbm::bound_le(3)}});
    EXPECT_EQ(dbm::compact_relation(bounded.data(), d, e.data(), nullptr), dbm::relation_subset);
    EXPECT_EQ(dbm::compact_relation(free.data(), d, e.data(), nullptr), dbm::relation_subset);
    Matrix scratch(d * d, 0);
    EXPECT_EQ(dbm::compact_relation(free.data(), d, e.data(), scratch.data()), dbm::relation_equal);
    EXPECT_TRUE(dbm::compact_equal(free.data(), d, e.data()));
    EXPECT_FALSE(dbm::compact_equal(bounded.data(), d, e.data()));
    EXPECT_TRUE(dbm::compact_contains_zero(e.data()));
    Matrix hull = bounded;
    // No scratch matrix is needed, since the result is the unconstrained zone whatever hull holds.
    dbm::compact_convex_union(hull.data(), d, e.data(), nullptr);
    EXPECT_EQ(hull, free);
}

// One looser cell rules out inclusion and one tighter cell rules out a superset, so a mix such as
// (3, 7) is different at once, and (3, 5) is a strict subset. (7, 5) and (5, 5) show nothing
// tighter among the stored cells, yet a cell that is not stored could still be, so the zone has to
// be decoded.
TEST(CompactCompare, DecodesOnlyWhenTheWalkCannotDecide)
{
    // Stored: x1 <= 5, x2 <= 5 (cells (1,0) and (2,0), in that order).
    const uint32_t d = 3;
    const Matrix stored = zone_from(d, {{1, 0, dbm::bound_le(5)}, {2, 0, dbm::bound_le(5)}});
    const Words e = encode(stored, d, Writer::graph, false);
    ASSERT_TRUE(is_graph_form(e));
    struct Case {
        const char* name;
        int x1, x2;
        dbm::relation_t relation;
        bool decodes;
    };
    const Case table[] = {
        {"tighter first, looser later", 3, 7, dbm::relation_different, false},
        {"looser first, tighter later", 7, 3, dbm::relation_different, false},
        {"looser first, equal later", 7, 5, dbm::relation_superset, true},
        {"strictly inside", 3, 5, dbm::relation_subset, false},
        {"equal", 5, 5, dbm::relation_equal, true},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        const Matrix m = zone_from(d, {{1, 0, dbm::bound_le(c.x1)}, {2, 0, dbm::bound_le(c.x2)}});
        Matrix scratch(d * d, 0);
        EXPECT_EQ(dbm::compact_relation(m.data(), d, e.data(), scratch.data()), c.relation);
        EXPECT_EQ(scratch[0] != 0, c.decodes);
        if (c.decodes) {
            EXPECT_EQ(scratch, stored);
        }
    }
    Matrix scratch(d * d, 0);
    // The inclusive variant settles for subset on equal zones and leaves scratch untouched, which
    // also keeps it cleared for the superset check that follows, where decoding is required.
    EXPECT_EQ(dbm::compact_relation_inclusive(stored.data(), d, e.data(), scratch.data()), dbm::relation_subset);
    EXPECT_EQ(scratch[0], 0);
    EXPECT_EQ(dbm::compact_relation_inclusive(zone_from(d, {{1, 0, dbm::bound_le(7)}, {2, 0, dbm::bound_le(5)}}).data(),
                                              d, e.data(), scratch.data()),
              dbm::relation_superset);
    EXPECT_NE(scratch[0], 0);
}

// The bare header 1 and the graph header 0x00060001 both stand for the zone of dimension 1, whose
// matrix is the single cell <= 0.
TEST(CompactCompare, OneClockAndOtherDimensions)
{
    const Words one = {1};
    const Matrix m1 = {dbm::bound_le_zero};
    Matrix scratch(1, 0);
    EXPECT_EQ(dbm::compact_relation(m1.data(), 1, one.data(), scratch.data()), dbm::relation_equal);
    EXPECT_EQ(dbm::compact_relation(m1.data(), 1, one.data(), nullptr), dbm::relation_subset);
    EXPECT_EQ(dbm::compact_relation_inclusive(m1.data(), 1, one.data(), nullptr), dbm::relation_subset);
    EXPECT_TRUE(dbm::compact_equal(m1.data(), 1, one.data()));
    EXPECT_FALSE(dbm::compact_contains_zero(one.data()));
    // The graph writer's form of the same zone compares alike.
    const Words one_graph = {0x00060001};
    EXPECT_EQ(dbm::compact_relation(m1.data(), 1, one_graph.data(), scratch.data()), dbm::relation_equal);
    EXPECT_TRUE(dbm::compact_equal(m1.data(), 1, one_graph.data()));

    // A zone of another dimension is reported as different without being decoded. Decoding would
    // not fit: dimension 4 has 16 cells and scratch3 holds 9.
    const Matrix m3 = zone_from(3, {});
    const Words e4 = {0x00060004};
    Matrix scratch3(9, 0);
    EXPECT_EQ(dbm::compact_relation(m3.data(), 3, e4.data(), scratch3.data()), dbm::relation_different);
    EXPECT_EQ(dbm::compact_relation(m3.data(), 3, one.data(), scratch3.data()), dbm::relation_different);
    EXPECT_FALSE(dbm::compact_equal(m3.data(), 3, e4.data()));
    EXPECT_FALSE(dbm::compact_equal_by_decoding(m3.data(), 3, e4.data(), scratch3.data()));
    EXPECT_EQ(scratch3[0], 0);
}

TEST(CompactCompare, SameGraphSizeOtherConstraint)
{
    // Pairs whose graphs have the same size. In the second pair the stored
    // bounds equal the matrix cells, so only the locator tells them apart:
    // x1 <= 5 is implied by x1 <= x2 <= 5 rather than stored.
    struct Case {
        const char* name;
        std::vector<dbm::clock_constraint_t> stored, other;
    };
    const std::vector<Case> table = {
        {"x1 <= 5 against x2 <= 5", {{1, 0, dbm::bound_le(5)}}, {{2, 0, dbm::bound_le(5)}}},
        {"x1, x2 <= 5 against x1 <= x2 <= 5",
         {{1, 0, dbm::bound_le(5)}, {2, 0, dbm::bound_le(5)}},
         {{1, 2, dbm::bound_le(0)}, {2, 0, dbm::bound_le(5)}}},
    };
    for (const Case& c : table) {
        // With one stored constraint in 16 bits, d = 3 needs three words either way and the tie
        // goes to the bit matrix. At d = 10 the bit matrix takes four words and the couple list
        // one, so couples are used.
        for (const uint32_t d : {3u, 10u}) {
            SCOPED_TRACE(testing::Message() << c.name << " d " << d);
            Matrix stored(size_t{d} * d), other(size_t{d} * d);
            dbm::matrix_init(stored.data(), d);
            dbm::matrix_init(other.data(), d);
            for (const auto& k : c.stored)
                ASSERT_TRUE(dbm::matrix_constrain(stored.data(), d, k.i, k.j, k.bound));
            for (const auto& k : c.other)
                ASSERT_TRUE(dbm::matrix_constrain(other.data(), d, k.i, k.j, k.bound));
            const Words e = encode(stored, d, Writer::graph, true);
            ASSERT_TRUE(is_graph_form(e));
            EXPECT_EQ((dbm::compact_format(e.data()) & 2u) != 0, d == 10) << "expected couples for d = 10 only";
            // Both comparisons have to look at the constraint positions: in the second pair cells
            // (1, 0) and (2, 0) hold 11 in both matrices, while the graph of other consists of (1,
            // 2) and (2, 0).
            EXPECT_FALSE(dbm::compact_equal(other.data(), d, e.data()));
            Words bits(dbm::bit_words(d * d));
            size_t count = dbm::matrix_analyse_minimal_graph(other.data(), d, bits.data());
            EXPECT_FALSE(dbm::compact_equal_with_graph(other.data(), d, bits.data(), &count, e.data()));
            EXPECT_TRUE(dbm::compact_equal(stored.data(), d, e.data()));
        }
    }
}

TEST(CompactCompare, InvalidFormatsReadAsFullFormsWhereAllowed)
{
    // Format 2 and 3 carry the cells of the 32- and 16-bit full forms.
    const uint32_t d = 3;
    const Matrix stored = zone_from(d, {{1, 0, dbm::bound_le(5)}, {2, 1, dbm::bound_le(2)}});
    for (const bool allow16 : {false, true}) {
        Words e = encode(stored, d, Writer::plain, allow16);
        // Sets bit 17 and leaves the graph bit 18 clear, which turns format 0 into 2 and format 1
        // into 3 without touching the cells.
        e[0] |= 0x00020000u;
        Matrix scratch(d * d, 0);
        EXPECT_TRUE(dbm::compact_equal_by_decoding(stored.data(), d, e.data(), scratch.data()));
        Matrix hull = zone_from(d, {{1, 0, dbm::bound_le(1)}, {2, 0, dbm::bound_le(1)}});
        Matrix expected = hull;
        dbm::matrix_convex_union(expected.data(), stored.data(), d);
        dbm::compact_convex_union(hull.data(), d, e.data(), scratch.data());
        EXPECT_EQ(hull, expected);
        // scratch was passed to both calls, so the 0 shows that neither decoded into it.
        EXPECT_EQ(scratch[0], 0);
    }
}

// ---- Fatal exits --------------------------------------------------------

struct ChildResult {
    // Stays -1 when the pipes cannot be created, a value that no exit status takes.
    int status = -1;
    std::string out, err;
};

// Reads until end of file or an error and then closes fd. End of file comes once no process holds
// the write end open, so the caller has to close its own copy first.
std::string drain(int fd)
{
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}

/// Runs f in a child process and collects its exit status and both streams.
ChildResult run_in_child(const std::function<void()>& f)
{
    // Buffered output would be copied into the child by fork and flushed there into the pipe,
    // where it would mix with the output of f.
    std::fflush(stdout);
    std::fflush(stderr);
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        f();
        // _exit does not flush stdio buffers, so the text must be pushed out by hand; it also
        // skips exit handlers inherited from the test process.
        std::fflush(stdout);
        _exit(0);
    }
    // While the parent kept these open, drain would wait forever for the end of file.
    close(out[1]);
    close(err[1]);
    ChildResult r;
    r.err = drain(err[0]);
    r.out = drain(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A death by signal is moved above the range of exit codes: status 6, for SIGABRT, becomes
    // 1006 and cannot pass for an exit with 6.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + status;
    return r;
}

TEST(CompactFatal, InvalidFormatsEndTheProcess)
{
    const uint32_t d = 3;
    const Matrix m = zone_from(d, {{1, 0, dbm::bound_le(5)}});
    struct Case {
        const char* name;
        std::function<void(const uint32_t*)> op;
        const char* message;
    };
    const std::vector<Case> table = {
        {"read",
         [&](const uint32_t* e) {
             Matrix out(d * d);
             dbm::compact_read(out.data(), e);
         },
         "read"},
        {"read with graph",
         [&](const uint32_t* e) {
             Matrix out(d * d);
             uint32_t bits[1];
             dbm::compact_read_with_graph(bits, e, false, out.data());
         },
         "read"},
        {"relation", [&](const uint32_t* e) { dbm::compact_relation(m.data(), d, e, nullptr); },
         "compute relation with"},
        {"inclusive relation",
         [&](const uint32_t* e) {
             Matrix scratch(d * d);
             dbm::compact_relation_inclusive(m.data(), d, e, scratch.data());
         },
         "compute relation with"},
        {"equal", [&](const uint32_t* e) { dbm::compact_equal(m.data(), d, e); }, "compare with"},
        {"equal with graph",
         [&](const uint32_t* e) {
             uint32_t bits[1];
             size_t count = dbm::matrix_analyse_minimal_graph(m.data(), d, bits);
             dbm::compact_equal_with_graph(m.data(), d, bits, &count, e);
         },
         "compare with"},
        {"contains zero", [](const uint32_t* e) { dbm::compact_contains_zero(e); }, "test"},
    };
    for (const uint32_t format : {2u, 3u}) {
        // The array leaves room for the 7 words a 32-bit full form takes at d = 3; only the header
        // is set.
        std::array<uint32_t, 16> e{};
        e[0] = d | (format << 16);
        for (const Case& c : table) {
            SCOPED_TRACE(testing::Message() << c.name << " format " << format);
            const ChildResult r = run_in_child([&] {
                c.op(e.data());
                // Reached only if the operation returns, so an empty stdout shows that it ended
                // the process itself.
                std::printf("returned\n");
            });
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, std::string("  fatal error: invalid encoded DBM to ") + c.message + "\n");
            EXPECT_EQ(r.out, "");
        }
    }
}

} // namespace
