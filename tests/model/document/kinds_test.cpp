/*
 * Pins the lookup tables keyed by expression kind: precedence, operand count, and the names and
 * arities of builtin functions. Each test compares expected values with lookups that take plain
 * ints, so numbers such as -1 and 1000 can be tried too. The tests share no state and need no
 * order. What ties them together is the numbering: loops over ranges such as 152 to 191 hold only
 * while the enumerators keep the values checked at the end.
 */
#include "model/document/kinds.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

using namespace VRIX;

TEST(Kinds, PrecedenceTable)
{
    // An empty prec means the kind has no precedence at all. -1 is a stored value, held by LIST
    // and BOX among others, so the two must not be merged.
    struct row { int kind; std::optional<int> prec; };
    const row rows[] = {
        {PLUS, 70}, {MINUS, 70}, {MULT, 80}, {DIV, 80}, {MOD, 80}, {BIT_AND, 37}, {BIT_OR, 30},
        {BIT_XOR, 35}, {BIT_LSHIFT, 60}, {AND, 25}, {OR, 22}, {XOR, 20}, {POW, 85}, {MIN, 55},
        {RATE, 100}, {FRACTION, 14}, {LT, 50}, {EQ, 40}, {NEQ, 40}, {GT, 50}, {NOT, 90}, {FORALL, 8},
        {SUM, 8}, {FN_ABS, 110}, {FN_RANDOM_WEIBULL, 110}, {ASSIGN, 10}, {ASSIGN_RSHIFT, 10},
        {EF, 6}, {AG, 6}, {LEADS_TO, 5}, {A_UNTIL, 7}, {A_BUCHI, 7}, {SMC_UNARY, std::nullopt},
        {PROBA_MIN_BOX, 3}, {PROBA_DIAMOND, 3}, {PROBA_CMP, -1}, {PROBA_EXP, 3}, {SIMULATE, 50},
        {SIMULATE_REACH, -1}, {BOX, -1}, {DIAMOND, -1}, {CONTROL, 3}, {BOUNDS_VAR, 3}, {SCENARIO, 5},
        {OBSERVER_MIN_MAX, 5}, {REF_CONSTANT, 120}, {IDENTIFIER, 120}, {CONSTANT, 120}, {ARRAY, 105},
        {POST_INCREMENT, 110}, {PRE_INCREMENT, 90}, {POST_DECREMENT, 110}, {PRE_DECREMENT, 90},
        {UNARY_MINUS, 90}, {LIST, -1}, {DOT, 100}, {INLINE_IF, 15}, {COMMA, 4}, {SYNC, 0},
        {DEADLOCK, 120}, {FUNCALL, 110}, {FUNCALL_EXT, 110}, {UNKNOWN, std::nullopt},
        {165, std::nullopt}, {LSC_INSTANCE, std::nullopt}, {MITL_FORMULA, -1}, {MITL_ATOM, -1},
        {MITL_EXISTS, std::nullopt}, {INTERVAL_LIST, std::nullopt}, {SPAWN, -1}, {FOREACH_DYNAMIC, -1},
        {PROCESS_VAR, -1}, {214, std::nullopt}, {-1, std::nullopt}, {1000, std::nullopt},
    };
    // The two lookups differ on a missing entry: for PLUS both give 70, for UNKNOWN
    // kind_precedence is empty while get_kind_precedence throws.
    for (const auto& r : rows) {
        EXPECT_EQ(kind_precedence(r.kind), r.prec) << "kind " << r.kind;
        if (r.prec)
            EXPECT_EQ(get_kind_precedence(r.kind), *r.prec);
        else
            EXPECT_THROW(
                {
                    try {
                        get_kind_precedence(r.kind);
                    } catch (const std::logic_error& e) {
                        EXPECT_STREQ(e.what(), "Unknown precedence of the expression");
                        // Thrown again because EXPECT_THROW sees only what leaves its block;
                        // swallowing it here would fail the outer check.
                        throw;
                    }
                },
                std::logic_error);
    }
    for (int k = 152; k <= 191; ++k)
        EXPECT_FALSE(kind_precedence(k)) << k;
    for (int k = 199; k <= 204; ++k)
        EXPECT_FALSE(kind_precedence(k)) << k;
    // With the two loops above this covers 152 to 213 without a gap; the sixteen kinds listed here
    // have -1, the others nothing.
    for (int k : {192, 193, 194, 195, 196, 197, 198, 205, 206, 207, 208, 209, 210, 211, 212, 213})
        EXPECT_EQ(kind_precedence(k), -1) << k;
}

TEST(Kinds, SubCounts)
{
    // Unlike precedence, numbers outside the table such as 214 and -5 give 0 here. Empty is kept
    // for kinds like LIST and FUNCALL, whose operand count is not fixed.
    struct row { int kind; std::optional<uint32_t> subs; };
    const row rows[] = {
        {BOX, 0u}, {DIAMOND, 0u}, {REF_CONSTANT, 0u}, {IDENTIFIER, 0u}, {CONSTANT, 0u}, {DEADLOCK, 0u},
        {EXIT, 0u}, {PROCESS_VAR, 0u}, {PROBA_CMP, 8u}, {MIN_EXP, 7u}, {MAX_EXP, 7u},
        {PROBA_MIN_BOX, 5u}, {PROBA_MIN_DIAMOND, 5u}, {PROBA_BOX, 5u}, {PROBA_DIAMOND, 5u}, {PROBA_EXP, 5u},
        {PLUS, 2u}, {RATE, 1u}, {NOT, 1u}, {FORALL, 2u}, {ASSIGN_MULT, 2u}, {SMC_UNARY, 1u},
        {CONTROL_TOPT, 3u}, {SMC_CONTROL, 3u}, {LOAD_STRAT, 3u}, {INLINE_IF, 3u}, {DOT, 1u}, {SYNC, 1u},
        {MITL_UNTIL, 4u}, {INTERVAL, 4u}, {DYNAMIC_MEMBER, 2u}, {FOREACH_DYNAMIC, 3u}, {NUMOF, 1u},
        {LIST, std::nullopt}, {FUNCALL, std::nullopt}, {FUNCALL_EXT, std::nullopt}, {SIMULATE, std::nullopt},
        {SIMULATE_REACH, std::nullopt}, {INTERVAL_LIST, std::nullopt}, {SPAWN, std::nullopt},
        {FN_FMA, 3u}, {FN_RANDOM_TRI, 3u}, {FN_ISUNORDERED, 1u}, {FN_FMOD, 2u}, {214, 0u}, {-5, 0u},
    };
    for (const auto& r : rows)
        EXPECT_EQ(kind_sub_count(r.kind), r.subs) << "kind " << r.kind;
    for (int k = 152; k <= 191; ++k)
        EXPECT_EQ(kind_sub_count(k), 0u) << k;
}

TEST(Kinds, BuiltinNamesAndArities)
{
    const char* names[] = {
        "abs", "fabs", "fmod", "fma", "fmax", "fmin", "fdim", "exp", "exp2", "expm1", "ln", "log", "log10",
        "log2", "log1p", "pow", "sqrt", "cbrt", "hypot", "sin", "cos", "tan", "asin", "acos", "atan", "atan2",
        "sinh", "cosh", "tanh", "asinh", "acosh", "atanh", "erf", "erfc", "tgamma", "lgamma", "ceil", "floor",
        "trunc", "round", "fint", "ldexp", "ilogb", "logb", "nextafter", "copysign", "fpclassify", "isfinite",
        "isinf", "isnan", "isnormal", "signbit", "isunordered", "random", "random_arcsine", "random_beta",
        "random_gamma", "random_normal", "random_poisson", "random_tri", "random_weibull"};
    // A fatal check, since the loop below reads indexes 0 to 60.
    ASSERT_EQ(std::size(names), 61u);
    const std::set<std::string> two = {"fmod", "fmax", "fmin", "fdim", "pow", "hypot", "atan2", "ldexp",
                                       "nextafter", "copysign", "random_arcsine", "random_beta",
                                       "random_gamma", "random_normal", "random_weibull"};
    const std::set<std::string> three = {"fma", "random_tri"};
    for (int i = 0; i < 61; ++i) {
        // The array order is the numbering. "random" stands at index 53, so FN_RANDOM being 81
        // puts FN_ABS at 28; a name inserted in the middle would shift each kind after it.
        const int k = FN_ABS + i;
        EXPECT_EQ(builtin_name(k), names[i]);
        EXPECT_EQ(builtin_kind(names[i]), static_cast<kind_t>(k));
        // Names in neither set take one argument.
        const uint32_t expected = two.count(names[i]) ? 2 : three.count(names[i]) ? 3 : 1;
        EXPECT_EQ(builtin_arity(k), expected) << names[i];
        EXPECT_EQ(kind_sub_count(k), expected);
    }
    EXPECT_EQ(FN_RANDOM, 81);
    EXPECT_EQ(builtin_name(PLUS), "");
    EXPECT_FALSE(builtin_kind("max"));
}

TEST(Kinds, FixedNumbers)
{
    // Spot checks of the numbering that other tables index by.
    EXPECT_EQ(ASSIGN_DIV, 92);
    EXPECT_EQ(ASSIGN_MULT, 94);
    EXPECT_EQ(SAVE_STRAT, 128);
    EXPECT_EQ(REF_CONSTANT, 135);
    // The last kind before the range from 152 that the loops above expect to have no precedence
    // and no operands.
    EXPECT_EQ(FUNCALL_EXT, 151);
    EXPECT_EQ(GUARD, 166);
    EXPECT_EQ(INSTANCE_LINE, 172);
    EXPECT_EQ(LSC_INSTANCE, 191);
    // SPAWN and PROCESS_VAR bound the second run of kinds with precedence -1, 205 to 213.
    EXPECT_EQ(SPAWN, 205);
    EXPECT_EQ(PROCESS_VAR, 213);
}
