/*
 * Answers questions about a node kind from fixed tables: how tightly it binds, how many
 * sub-expressions it has, and which name and argument count a built-in function has. The built-in
 * table is indexed by distance from FN_ABS, and the search by name runs that mapping backwards.
 * The precedence and count queries first settle codes outside 0..PROCESS_VAR, then the built-in
 * and assignment ranges, and leave the rest mainly to a switch. An empty optional means "no
 * precedence" in one and "count not fixed by the kind" in the other.
 */
#include "model/document/kinds.h"

#include <array>
#include <stdexcept>
#include <string>

namespace VRIX {

namespace {

struct builtin_t {
    std::string_view name;
    uint32_t arity;
};

// Entry i describes kind FN_ABS + i: "fmod" at index 2 belongs to kind 30, FN_FMOD. Moving or
// inserting a row without the same change in kind_t shifts the names and arities of other kinds.
constexpr std::array<builtin_t, 61> builtins = {{
    {"abs", 1}, {"fabs", 1}, {"fmod", 2}, {"fma", 3}, {"fmax", 2}, {"fmin", 2},
    {"fdim", 2}, {"exp", 1}, {"exp2", 1}, {"expm1", 1}, {"ln", 1}, {"log", 1},
    {"log10", 1}, {"log2", 1}, {"log1p", 1}, {"pow", 2}, {"sqrt", 1}, {"cbrt", 1},
    {"hypot", 2}, {"sin", 1}, {"cos", 1}, {"tan", 1}, {"asin", 1}, {"acos", 1},
    {"atan", 1}, {"atan2", 2}, {"sinh", 1}, {"cosh", 1}, {"tanh", 1}, {"asinh", 1},
    {"acosh", 1}, {"atanh", 1}, {"erf", 1}, {"erfc", 1}, {"tgamma", 1},
    {"lgamma", 1}, {"ceil", 1}, {"floor", 1}, {"trunc", 1}, {"round", 1},
    {"fint", 1}, {"ldexp", 2}, {"ilogb", 1}, {"logb", 1}, {"nextafter", 2},
    {"copysign", 2}, {"fpclassify", 1}, {"isfinite", 1}, {"isinf", 1},
    {"isnan", 1}, {"isnormal", 1}, {"signbit", 1}, {"isunordered", 1},
    {"random", 1}, {"random_arcsine", 2}, {"random_beta", 2}, {"random_gamma", 2},
    {"random_normal", 2}, {"random_poisson", 1}, {"random_tri", 3},
    {"random_weibull", 2},
}};

// Compares lengths only: 88 - 28 + 1 = 61. Two swapped rows still compile, and so does a missing
// row while the declared size stays 61, which leaves an empty name with arity 0 at the end.
static_assert(FN_RANDOM_WEIBULL - FN_ABS + 1 == builtins.size());

} // namespace

// Negative results are real precedences, so a caller must test whether a value is present, not its
// sign.
std::optional<int> kind_precedence(int32_t k) noexcept
{
    if (k < 0 || k > PROCESS_VAR)
        return std::nullopt;
    if (is_builtin_function(k))
        return 110;
    if (is_assignment(k))
        return 10;
    switch (k) {
    case PLUS: case MINUS: return 70;
    case MULT: case DIV: case MOD: return 80;
    case BIT_AND: return 37;
    case BIT_OR: return 30;
    case BIT_XOR: return 35;
    case BIT_LSHIFT: case BIT_RSHIFT: return 60;
    case AND: return 25;
    case OR: return 22;
    case XOR: return 20;
    case POW: return 85;
    case MIN: case MAX: return 55;
    case RATE: return 100;
    case FRACTION: return 14;
    case LT: case LE: case GE: case GT: return 50;
    case EQ: case NEQ: return 40;
    case NOT: return 90;
    case FORALL: case EXISTS: case SUM: return 8;
    case EF: case EG: case AF: case AG: return 6;
    case LEADS_TO: return 5;
    case A_UNTIL: case A_WEAK_UNTIL: case A_BUCHI: return 7;
    case SMC_UNARY: return std::nullopt;
    case PROBA_CMP: case SIMULATE_REACH: case BOX: case DIAMOND: return -1;
    case SIMULATE: return 50;
    case SCENARIO: case OBSERVER_MIN_MAX: return 5;
    case REF_CONSTANT: case IDENTIFIER: case CONSTANT: case DEADLOCK: return 120;
    case ARRAY: return 105;
    case POST_INCREMENT: case POST_DECREMENT: return 110;
    case PRE_INCREMENT: case PRE_DECREMENT: case UNARY_MINUS: return 90;
    case LIST: return -1;
    case DOT: return 100;
    case INLINE_IF: return 15;
    case COMMA: return 4;
    case SYNC: return 0;
    case FUNCALL: case FUNCALL_EXT: return 110;
    default: break;
    }
    // Comes after the switch because the range also spans kinds with a value of their own:
    // PROBA_CMP (113) has already returned -1 and SIMULATE (115) has returned 50.
    if (k >= PROBA_MIN_BOX && k <= BOUNDS_VAR)
        return 3; // 109..112, 114, 119..132
    if (k >= UNKNOWN && k <= LSC_INSTANCE)
        return std::nullopt;
    if (k >= MITL_EXISTS && k <= INTERVAL_LIST)
        return std::nullopt;
    return -1; // 192..198, 205..213
}

int get_kind_precedence(int32_t kind)
{
    // Tests for presence, not for a nonzero value: SYNC returns 0 and LIST returns -1, while
    // SMC_UNARY throws.
    if (auto p = kind_precedence(kind))
        return *p;
    throw std::logic_error(std::string(unknown_precedence_text));
}

std::optional<uint32_t> kind_sub_count(int32_t k) noexcept
{
    // Zero rather than none, since none would tell the caller that the count is kept in the node.
    if (k < 0 || k > PROCESS_VAR)
        return 0u;
    if (is_builtin_function(k))
        return builtin_arity(k);
    if (is_assignment(k))
        return 2u;
    // Type kinds have no case below; without this test they would reach the default and count as
    // binary.
    if (k >= UNKNOWN && k <= LSC_INSTANCE)
        return 0u;
    switch (k) {
    case RATE: case NOT: return 1u;
    case EF: case EG: case AF: case AG: case SMC_UNARY: return 1u;
    case LEADS_TO: case A_UNTIL: case A_WEAK_UNTIL: case A_BUCHI: return 2u;
    case PROBA_MIN_BOX: case PROBA_MIN_DIAMOND: case PROBA_BOX: case PROBA_DIAMOND:
    case PROBA_EXP: return 5u;
    case PROBA_CMP: return 8u;
    case SIMULATE: case SIMULATE_REACH: case LIST: case FUNCALL: case FUNCALL_EXT:
    case INTERVAL_LIST: case SPAWN: return std::nullopt;
    case BOX: case DIAMOND: return 0u;
    case CONTROL: case EF_CONTROL: case CONTROL_TOPT_DEF2: return 1u;
    case PO_CONTROL: case CONTROL_TOPT_DEF1: return 2u;
    case CONTROL_TOPT: case SMC_CONTROL: return 3u;
    case MIN_EXP: case MAX_EXP: return 7u;
    case SAVE_STRAT: return 2u;
    case LOAD_STRAT: return 3u;
    case SUP_VAR: case INF_VAR: case BOUNDS_VAR: return 2u;
    case SCENARIO: return 1u;
    case OBSERVER_MIN_MAX: return 2u;
    case REF_CONSTANT: case IDENTIFIER: case CONSTANT: case DEADLOCK: return 0u;
    case ARRAY: return 2u;
    case POST_INCREMENT: case PRE_INCREMENT: case POST_DECREMENT: case PRE_DECREMENT:
    case UNARY_MINUS: return 1u;
    case DOT: case SYNC: return 1u;
    case INLINE_IF: return 3u;
    case COMMA: return 2u;
    case MITL_FORMULA: case MITL_NEXT: case MITL_ATOM: return 1u;
    case MITL_RELEASE: case MITL_UNTIL: return 4u;
    case MITL_CONJ: case MITL_DISJ: return 2u;
    case MITL_EXISTS: case MITL_FORALL: return 3u;
    case ACONTROL: return 2u;
    case DISCRETE_INTERVAL: return 3u;
    case INTERVAL: return 4u;
    case EXIT: case PROCESS_VAR: return 0u;
    case NUMOF: return 1u;
    case FORALL_DYNAMIC: case EXISTS_DYNAMIC: case SUM_DYNAMIC: case FOREACH_DYNAMIC: return 3u;
    case DYNAMIC_MEMBER: return 2u;
    // A kind added to the enumeration within the accepted range but without its own case also
    // lands here and is counted as having two sub-expressions.
    default: return 2u; // the binary operators 0..23 and the quantifiers 25..27
    }
}

std::string_view builtin_name(int32_t kind) noexcept
{
    // The range test guards the unchecked subscript. The view refers to a string literal, so it
    // stays valid for the whole run.
    return is_builtin_function(kind) ? builtins[kind - FN_ABS].name : std::string_view{};
}

uint32_t builtin_arity(int32_t kind) noexcept
{
    // Zero can only mean "not a built-in", because each row of the table has an arity of at least
    // 1.
    return is_builtin_function(kind) ? builtins[kind - FN_ABS].arity : 0u;
}

std::optional<kind_t> builtin_kind(std::string_view name) noexcept
{
    // A linear search over whole, case-sensitive names; "sqrt" is found at index 16 and gives 28 +
    // 16 = 44, FN_SQRT.
    for (size_t i = 0; i < builtins.size(); ++i)
        if (builtins[i].name == name)
            return static_cast<kind_t>(FN_ABS + static_cast<int32_t>(i));
    return std::nullopt;
}

} // namespace VRIX
