/*
 * Turns an expression made of location tests into 64-bit masks and compares location vectors slot
 * by slot to fill such masks. build peels off outer negations, has literal() hand out one bit per
 * distinct test, and collects those bits into required and the groups. numberByProcess then tries
 * to renumber the bits by process, so that one vector compare yields the whole mask. A failed
 * build ends with the formula cleared.
 */
#include "compiler/vm/location_formula.h"

#include <algorithm>

#include "compiler/vm/bytecode_expression.h"
#include "compiler/vm/instruction_set.h"
#include "system/trivial_expressions.h"
#include "system/variable.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>

// Needs n <= 64 and a processor with AVX2, so callers test wide first. With n = 6 the loop covers
// slots 0 to 3, and the tail loads slots 2 to 5 and shifts its bits by 2.
__attribute__((target("avx2"))) uint64_t location_slots::sameWide(const Location* const* a, const Location* const* b,
                                                                  size_t n) noexcept
{
    uint64_t same = 0;
    size_t p = 0;
    for (; p + 4 <= n; p += 4) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + p));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + p));
        // An equal lane is all ones, so its sign bit is set; movemask gathers the four sign bits
        // in slot order.
        same |= static_cast<uint64_t>(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(x, y)))) << p;
    }
    if (p < n && n >= 4) {
        // The last four slots, overlapping the ones before: a slot compared
        // twice gives its bit twice.
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + n - 4));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + n - 4));
        same |= static_cast<uint64_t>(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(x, y)))) << (n - 4);
    } else if (p < n) {
        // Lanes beyond n are not read; they compare equal and their bits go.
        const __m256i lanes =
            _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(n - p)), _mm256_setr_epi64x(0, 1, 2, 3));
        const __m256i x = _mm256_maskload_epi64(reinterpret_cast<const long long*>(a + p), lanes);
        const __m256i y = _mm256_maskload_epi64(reinterpret_cast<const long long*>(b + p), lanes);
        const auto bits = static_cast<uint64_t>(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(x, y))));
        // Here n < 4, so p is 0. For n = 3 the mask is 0b111, which drops lane 3, where both loads
        // gave zero.
        same |= (bits & ((uint64_t{1} << (n - p)) - 1)) << p;
    }
    return same;
}

// Set during static initialisation; an initialiser that reads it earlier sees false and gets the
// same answer from the narrower compare.
const bool location_slots::wide = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#else
uint64_t location_slots::sameWide(const Location* const*, const Location* const*, size_t) noexcept { return 0; }

const bool location_slots::wide = false;
#endif

// A cleared formula requires nothing, so holds() answers true for it: the result of build has to
// be checked before asking.
void LocationFormula::clear()
{
    literals.clear();
    negative = required = grouped = 0;
    groups.clear();
    smallestGroup = 0;
    processBound = 0;
    invert = isConstant = constantValue = false;
    byProcess = false;
    targets.clear();
}

void LocationFormula::numberByProcess()
{
    // Process numbers become shift counts, so they must stay below 64. Returning early keeps the
    // numbering by order of insertion, which holds() evaluates literal by literal.
    if (processBound > maxLiterals)
        return;
    uint64_t seen = 0;
    for (const Literal& l : literals) {
        const uint64_t bit = uint64_t{1} << l.process;
        // Two literals on one process, even "at l" and "not at l", would collide in one bit.
        if ((seen & bit) != 0)
            return;
        seen |= bit;
    }
    // Moves bit k to the bit of literal k's process: with literals on processes 5 and 2, 0b11
    // becomes 0b100100. The mapping is one to one, so group sizes, and with them smallestGroup,
    // stay valid.
    auto renumber = [this](uint64_t bits) {
        uint64_t out = 0;
        for (size_t k = 0; k < literals.size(); ++k)
            if ((bits >> k) & 1u)
                out |= uint64_t{1} << literals[k].process;
        return out;
    };
    negative = renumber(negative);
    required = renumber(required);
    grouped = renumber(grouped);
    for (uint64_t& group : groups)
        group = renumber(group);
    targets.assign(processBound, nullptr);
    for (const Literal& l : literals)
        targets[l.process] = l.location;
    byProcess = true;
}

int LocationFormula::literal(size_t process, const Location* location, bool at)
{
    // Searched before the size check, so a repeated test still finds its bit when the table is
    // full.
    for (size_t k = 0; k < literals.size(); ++k)
        if (literals[k].process == process && literals[k].location == location && ((negative >> k) & 1u) == !at)
            return static_cast<int>(k);
    if (literals.size() == maxLiterals)
        return -1;
    const size_t k = literals.size();
    literals.push_back(Literal{location, process});
    if (!at)
        negative |= uint64_t{1} << k;
    processBound = std::max(processBound, process + 1);
    return static_cast<int>(k);
}

bool LocationFormula::build(const Expression& e)
{
    clear();
    bool inverted = false;
    const Expression* at = &e;
    while (const auto* n = dynamic_cast<const NotExpression*>(at)) {
        at = n->getOperand().get();
        inverted = !inverted;
        if (at == nullptr)
            return false;
    }
    if (const auto* c = dynamic_cast<const Constant*>(at)) {
        isConstant = true;
        // The negations are folded in here, since holds() returns a constant without looking at
        // invert: one negation over the value 5 gives false.
        constantValue = (c->getValue() != 0) != inverted;
        return true;
    }
    invert = inverted;
    // The bit of a value or comparison test on a location, or 0.
    auto bitOf = [this](const Variable* variable, bool compared, int32_t op, int32_t constant) -> uint64_t {
        const auto* l = dynamic_cast<const LocationVariable*>(variable);
        if (l == nullptr)
            return 0;
        bool whereAt = true;
        if (compared) {
            // The value is 0 or 1: only these comparisons tell the two apart.
            const auto code = static_cast<Opcode>(op);
            if (code == Opcode::eq && (constant == 0 || constant == 1))
                whereAt = constant == 1;
            else if ((code == Opcode::lt && constant == 1) || (code == Opcode::le && constant == 0))
                whereAt = false;
            else
                return 0;
        }
        const int k = literal(l->getIndex(), l->getLocation(), whereAt);
        // A real literal has a nonzero bit, which leaves 0 free to mean failure.
        return k < 0 ? 0 : uint64_t{1} << k;
    };
    if (const auto* l = dynamic_cast<const LocationVariable*>(at)) {
        required = bitOf(l, false, 0, 0);
        if (required == 0) {
            clear();
            return false;
        }
        numberByProcess();
        return true;
    }
    const auto* b = dynamic_cast<const BytecodeExpression*>(at);
    using Form = BytecodeExpression::Form;
    using Kind = BytecodeExpression::Test::Kind;
    if (b == nullptr || (b->form != Form::test && b->form != Form::conjunction)) {
        clear();
        return false;
    }
    // A clock test has no variable, and so no bit.
    auto testBit = [&](const BytecodeExpression::Test& t) {
        return bitOf(t.variable, t.kind == Kind::comparison, t.op, t.a);
    };
    for (const auto *t = b->testsBegin(), *end = t + b->testCount; t != end; ++t) {
        if (t->kind != Kind::negation) {
            const uint64_t bit = testBit(*t);
            if (bit == 0) {
                clear();
                return false;
            }
            required |= bit;
            continue;
        }
        uint64_t group = 0;
        for (int32_t k = 0; k < t->b; ++k) {
            // For a negation, a is the first index into negated and b the number of tests.
            // Negating "process 0 at c and process 1 at c" gives the group 0b11 and leaves
            // required untouched.
            const uint64_t bit = testBit(b->negated[static_cast<size_t>(t->a + k)]);
            if (bit == 0) {
                clear();
                return false;
            }
            group |= bit;
        }
        groups.push_back(group);
        grouped |= group;
    }
    // Counts distinct literals: a group that repeats one test has size 1, and holds() must then
    // scan the groups even when a single bit is set.
    smallestGroup = 64;
    for (const uint64_t group : groups)
        smallestGroup = std::min(smallestGroup, __builtin_popcountll(group));
    // Comes last because it rewrites every mask and needs the complete literal table.
    numberByProcess();
    return true;
}
