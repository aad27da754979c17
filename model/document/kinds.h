// Kind codes of expression and type nodes.
//
// One signed 32-bit enumeration, codes 0 to 214 without gaps, names every
// operator, built-in function, query form and temporal operator of the model
// language and, in 152..191, 213 and 214, the kinds of type nodes.  Tables
// elsewhere are indexed by these numbers and test ranges of them, so the
// values are fixed.  This header also gives, per kind, the precedence used
// by the printer, the number of sub-expressions and the built-in names.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace VRIX {

enum kind_t : int32_t {
    PLUS = 0, MINUS, MULT, DIV, MOD, BIT_AND, BIT_OR, BIT_XOR, BIT_LSHIFT, BIT_RSHIFT,
    AND = 10, OR, XOR, POW, MIN, MAX, RATE, FRACTION,
    LT = 18, LE, EQ, NEQ, GE, GT, NOT, FORALL, EXISTS, SUM,

    FN_ABS = 28, FN_FABS, FN_FMOD, FN_FMA, FN_FMAX, FN_FMIN, FN_FDIM, FN_EXP, FN_EXP2,
    FN_EXPM1, FN_LN, FN_LOG, FN_LOG10, FN_LOG2, FN_LOG1P, FN_POW, FN_SQRT, FN_CBRT,
    FN_HYPOT, FN_SIN, FN_COS, FN_TAN, FN_ASIN, FN_ACOS, FN_ATAN, FN_ATAN2, FN_SINH,
    FN_COSH, FN_TANH, FN_ASINH, FN_ACOSH, FN_ATANH, FN_ERF, FN_ERFC, FN_TGAMMA,
    FN_LGAMMA, FN_CEIL, FN_FLOOR, FN_TRUNC, FN_ROUND, FN_FINT, FN_LDEXP, FN_ILOGB,
    FN_LOGB, FN_NEXTAFTER, FN_COPYSIGN, FN_FPCLASSIFY, FN_ISFINITE, FN_ISINF, FN_ISNAN,
    FN_ISNORMAL, FN_SIGNBIT, FN_ISUNORDERED, FN_RANDOM, FN_RANDOM_ARCSINE,
    FN_RANDOM_BETA, FN_RANDOM_GAMMA, FN_RANDOM_NORMAL, FN_RANDOM_POISSON,
    FN_RANDOM_TRI, FN_RANDOM_WEIBULL = 88,

    ASSIGN = 89, ASSIGN_PLUS, ASSIGN_MINUS, ASSIGN_DIV, ASSIGN_MOD, ASSIGN_MULT,
    ASSIGN_AND, ASSIGN_OR, ASSIGN_XOR, ASSIGN_LSHIFT, ASSIGN_RSHIFT = 99,

    EF = 100, EG, AF, AG, LEADS_TO, A_UNTIL, A_WEAK_UNTIL, A_BUCHI, SMC_UNARY,
    PROBA_MIN_BOX = 109, PROBA_MIN_DIAMOND, PROBA_BOX, PROBA_DIAMOND, PROBA_CMP,
    PROBA_EXP, SIMULATE, SIMULATE_REACH, BOX, DIAMOND, CONTROL, PO_CONTROL,
    EF_CONTROL, CONTROL_TOPT, CONTROL_TOPT_DEF1, CONTROL_TOPT_DEF2, SMC_CONTROL,
    MIN_EXP = 126, MAX_EXP, SAVE_STRAT, LOAD_STRAT, SUP_VAR, INF_VAR, BOUNDS_VAR,
    SCENARIO, OBSERVER_MIN_MAX = 134,

    REF_CONSTANT = 135, IDENTIFIER, CONSTANT, ARRAY, POST_INCREMENT, PRE_INCREMENT,
    POST_DECREMENT, PRE_DECREMENT, UNARY_MINUS, LIST, DOT, INLINE_IF, COMMA, SYNC,
    DEADLOCK, FUNCALL, FUNCALL_EXT = 151,

    UNKNOWN = 152, VOID_TYPE, CLOCK, INT, DOUBLE, STRING, BOOL, SCALAR, LOCATION,
    LOCATION_EXPR, CHANNEL, COST, INVARIANT,
    // 165 has no name here; the type checker makes and tests it.
    GUARD = 166, DIFF, CONSTRAINT, FORMULA, BRANCHPOINT,
    // 171 has no name here; the type checker tests for it.
    INSTANCE_LINE = 172, MESSAGE, CONDITION, UPDATE, RANGE, LABEL, RECORD, REF,
    URGENT, COMMITTED, BROADCAST, HYBRID, TYPEDEF, PROCESS, PROCESS_SET, INSTANCE,
    SYSTEM_META, FUNCTION, EXTERNAL_FUNCTION, LSC_INSTANCE = 191,

    MITL_FORMULA = 192, MITL_RELEASE, MITL_UNTIL, MITL_CONJ, MITL_DISJ, MITL_NEXT,
    MITL_ATOM, MITL_EXISTS, MITL_FORALL, ACONTROL, DISCRETE_INTERVAL, INTERVAL,
    INTERVAL_LIST, SPAWN, EXIT, NUMOF, FORALL_DYNAMIC, EXISTS_DYNAMIC, SUM_DYNAMIC,
    FOREACH_DYNAMIC, DYNAMIC_MEMBER, PROCESS_VAR = 213
    // 214 is a type kind only, without a name here.
};

/// Largest kind code in use (a type kind made by the type checker).
inline constexpr int32_t last_kind_code = 214;

/// Direction of a synchronisation, held in the value of a SYNC node.
enum synchronisation_t : int32_t { SYNC_QUE = 0, SYNC_BANG = 1, SYNC_CSP = 2 };

/// Text of the error raised for a kind without precedence.
inline constexpr std::string_view unknown_precedence_text = "Unknown precedence of the expression";

/// Precedence of a kind, or none for the kinds the printer cannot place
/// (108, 152..191, 199..204 and codes outside 0..213).
std::optional<int> kind_precedence(int32_t kind) noexcept;

/// Precedence of a kind; throws std::logic_error "Unknown precedence of the
/// expression" for a kind without one.
int get_kind_precedence(int32_t kind);

/// Fixed number of sub-expressions of a kind, or none for the n-ary kinds
/// whose count lives in the node's integer value (LIST, FUNCALL, FUNCALL_EXT,
/// SIMULATE, SIMULATE_REACH, INTERVAL_LIST, SPAWN).  Codes outside 0..213 give 0.
std::optional<uint32_t> kind_sub_count(int32_t kind) noexcept;

/// True for the built-in function kinds 28..88.
constexpr bool is_builtin_function(int32_t kind) noexcept { return kind >= FN_ABS && kind <= FN_RANDOM_WEIBULL; }
/// True for the random built-ins 81..88.
constexpr bool is_random_builtin(int32_t kind) noexcept { return kind >= FN_RANDOM && kind <= FN_RANDOM_WEIBULL; }
/// True for the assignment kinds 89..99.
constexpr bool is_assignment(int32_t kind) noexcept { return kind >= ASSIGN && kind <= ASSIGN_RSHIFT; }

/// Printed name of a built-in function kind ("abs" ... "random_weibull");
/// empty for any other kind.
std::string_view builtin_name(int32_t kind) noexcept;

/// Number of arguments of a built-in function kind; 0 for any other kind.
uint32_t builtin_arity(int32_t kind) noexcept;

/// Built-in function kind of a printed name, if there is one.
std::optional<kind_t> builtin_kind(std::string_view name) noexcept;

} // namespace VRIX
