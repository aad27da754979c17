/*
 * Works out, without running the model, which values an expression can take and which variable
 * slots it can denote, read or write. Names are resolved in the current scope, so that scope must
 * be the one the expression belongs to. The two analyses feed each other: the range of an index
 * limits the slots of an array access, and the slots of a constant give back the values that form
 * its range. Slot starts are widened by the symbol's size into a footprint, from which the read
 * and write sets are built, calls adding the sets the compiler recorded for the function. Ranges
 * are computed in 64 bits and may be wider than the exact set of values.
 */
#include "compiler/expression_analyser.h"

#include <algorithm>
#include <initializer_list>

#include "base/exceptions.h"
#include "compiler/compile_error.h"
#include "model/document/type_errors.h"
#include "system/evaluation_context.h"
#include "system/variable.h"

using namespace VRIX;
using Range = ExpressionAnalyser::Range;

namespace {

// ---- Range arithmetic --------------------------------------------------------

// [lo, hi] when both bounds fit in int32; the whole int32 range otherwise,
// since the run time wraps and every value is then possible.
Range fit(int64_t lo, int64_t hi) {
  // One bound outside int32 is enough to give up both: after wrapping, INT32_MAX + 1 becomes
  // INT32_MIN, so a clipped interval would miss values.
  if (lo < INT32_MIN || lo > INT32_MAX || hi < INT32_MIN || hi > INT32_MAX) return ExpressionAnalyser::fullRange;
  return {static_cast<int32_t>(lo), static_cast<int32_t>(hi)};
}

// For operators whose extremes lie among a few candidate results.
Range fitAll(std::initializer_list<int64_t> values) {
  return fit(std::min(values), std::max(values));
}

constexpr Range zeroOne{0, 1};

bool isPoint(Range r, int32_t v) { return r.low == v && r.high == v; }
bool containsZero(Range r) { return r.low <= 0 && 0 <= r.high; }
// The first test makes an empty range, with low above high, contain no value at all.
bool containsNonZero(Range r) { return r.low <= r.high && !isPoint(r, 0); }

// The boolean result from whether it can be 0 and whether it can be 1.
Range truthRange(bool canBeFalse, bool canBeTrue) { return {canBeFalse ? 0 : 1, canBeTrue ? 1 : 0}; }

// Both conditions false means that the bounds decide nothing, hence 0 to 1.
Range comparison(bool alwaysTrue, bool alwaysFalse) {
  if (alwaysTrue) return {1, 1};
  if (alwaysFalse) return {0, 0};
  return zeroOne;
}

// The shift counts that take effect for counts in [c, d]: the run time
// refuses negative counts and reduces the others modulo 32. False when no
// count takes effect.
bool effectiveShifts(int64_t c, int64_t d, int64_t& first, int64_t& last) {
  // Negative counts are dropped, so counts from -1 to 2 are treated as 0 to 2.
  c = std::max<int64_t>(c, 0);
  if (d < c) return false;
  // Counts in the same block of 32 keep their order after the reduction: 33 to 35 become 1 to 3.
  // Across a block border they wrap, as 30 to 33 give 30, 31, 0 and 1, and the whole span 0 to 31
  // is taken instead.
  if ((c >> 5) == (d >> 5)) {
    first = c & 31;
    last = d & 31;
  } else {
    first = 0;
    last = 31;
  }
  return true;
}

// The bitwise operators: with P the smallest power of two above every
// operand bound's magnitude, every operand and every result lies in
// [-P, P - 1]; the signs of the operands narrow that where they are known.
Range bitwise(kind_t op, int64_t a, int64_t b, int64_t c, int64_t d) {
  // For operands in [0, 5] and [0, 9], m is 9 and p becomes 16, so an or lies in [0, 15]. An
  // operand bound of INT32_MIN makes p 2^32, and fit then turns a bound of -p into the full range.
  const int64_t m = std::max({a < 0 ? -a : a, b < 0 ? -b : b, c < 0 ? -c : c, d < 0 ? -d : d});
  int64_t p = 1;
  while (p <= m) p <<= 1;
  const bool leftNonNegative = a >= 0, rightNonNegative = c >= 0;
  const bool leftNegative = b < 0, rightNegative = d < 0;
  switch (op) {
  case BIT_AND:
    // One operand without a sign bit clears the sign of an and; two negative operands keep it.
    if (leftNonNegative || rightNonNegative) return fit(0, p - 1);
    if (leftNegative && rightNegative) return fit(-p, -1);
    break;
  case BIT_OR:
    if (leftNonNegative && rightNonNegative) return fit(0, p - 1);
    // One negative operand is enough to make an or negative.
    if (leftNegative || rightNegative) return fit(-p, -1);
    break;
  default:  // BIT_XOR
    // An xor is negative exactly when the signs differ, so two known signs decide the sign of the
    // result.
    if ((leftNonNegative && rightNonNegative) || (leftNegative && rightNegative)) return fit(0, p - 1);
    if ((leftNonNegative && rightNegative) || (leftNegative && rightNonNegative)) return fit(-p, -1);
    break;
  }
  return fit(-p, p - 1);
}

// The result is empty, with low above high, when the ranges do not meet; callers get it in that
// form.
Range intersect(Range a, Range b) { return {std::max(a.low, b.low), std::min(a.high, b.high)}; }

// The operator that a compound assignment applies.
kind_t compoundOperator(kind_t k) {
  // Callers pass compound assignments only; the right shift is the one left for the default.
  switch (k) {
  case ASSIGN_PLUS: return PLUS;
  case ASSIGN_MINUS: return MINUS;
  case ASSIGN_DIV: return DIV;
  case ASSIGN_MOD: return MOD;
  case ASSIGN_MULT: return MULT;
  case ASSIGN_AND: return BIT_AND;
  case ASSIGN_OR: return BIT_OR;
  case ASSIGN_XOR: return BIT_XOR;
  case ASSIGN_LSHIFT: return BIT_LSHIFT;
  default: return BIT_RSHIFT;
  }
}

// ---- Expression forms ----------------------------------------------------------

bool isBinaryOperator(kind_t k) {
  // Relies on the order of the kinds in the enumeration: a kind inserted into one of these spans
  // would count as a binary operator and be read through its first two operands.
  return (k >= PLUS && k <= XOR) || k == MIN || k == MAX || k == FRACTION || (k >= LT && k <= GT);
}

bool isQueryForm(kind_t k) {
  return (k >= EF && k <= OBSERVER_MIN_MAX) || (k >= MITL_FORMULA && k <= INTERVAL_LIST);
}

bool isCall(kind_t k) { return k == FUNCALL || k == FUNCALL_EXT; }

// Forms that read and write nothing themselves: names and constants, whose
// footprint the enclosing node adds, and the dynamic-process forms, whose
// accesses happen in other processes.
bool accessesNothing(kind_t k) {
  switch (k) {
  case IDENTIFIER:
  case CONSTANT:
  case REF_CONSTANT:
  case SPAWN:
  case EXIT:
  case NUMOF:
  case FORALL_DYNAMIC:
  case EXISTS_DYNAMIC:
  case SUM_DYNAMIC:
  case FOREACH_DYNAMIC:
  case DYNAMIC_MEMBER:
    return true;
  default:
    return false;
  }
}

[[noreturn]] void unsupported(const expression_t& e) {
  throw Bug(boost::format("Expression not supported (%1%)") % static_cast<int32_t>(e.get_kind()));
}

[[noreturn]] void notImplemented() { throw Bug(boost::format("Not Implemented: %1%") % "collectPossibleIndex"); }

[[noreturn]] void undefinedRange(const expression_t& e) { throw UndefinedRangeException("getRange: " + e.str()); }

// Goes from a reference symbol to the symbol it stands for, through several levels if needed. A
// reference without a child is returned as it is, and null stays null.
Symbol* followReferences(Symbol* s) {
  while (s != nullptr && s->ref && s->firstChild) s = s->firstChild.get();
  return s;
}

// The function type of a callee, through its wrappers; empty when none.
type_t functionType(type_t t) {
  // Each wrapper holds the wrapped type as its first part; a type with no parts ends the search.
  while (!t.empty() && t.get_kind() != FUNCTION && t.get_kind() != EXTERNAL_FUNCTION) {
    if (t.size() == 0) return type_t();
    t = t[0];
  }
  return t;
}

// The name the compiler records a called function's accesses under: its
// own name, or for a function reached through a member (P(1).f(...)) the
// call's text without the argument list, brackets written as parentheses.
std::string calleeName(const expression_t& call) {
  // The result must match the name under which the sets were recorded. A call whose text is
  // P[1].f(g(2)) gives P(1).f.
  const expression_t& callee = call.sub(0);
  if (callee.get_kind() != DOT) {
    const symbol_t s = callee.get_symbol();
    return s.empty() ? std::string() : s.get_name();
  }
  std::string text = call.str();
  if (!text.empty() && text.back() == ')') {
    int depth = 0;
    // The scan goes backwards from the closing bracket to its partner, so brackets nested in the
    // arguments are passed over, and those before the member name are kept.
    for (size_t i = text.size(); i-- > 0;) {
      if (text[i] == ')') {
        ++depth;
      } else if (text[i] == '(' && --depth == 0) {
        text.resize(i);
        break;
      }
    }
  }
  std::replace(text.begin(), text.end(), '[', '(');
  std::replace(text.begin(), text.end(), ']', ')');
  return text;
}

}  // namespace

// ---- Names -------------------------------------------------------------------

Symbol* ExpressionAnalyser::resolveSymbol(const expression_t& e) {
  switch (e.get_kind()) {
  // Any element of an array has the same symbol, so the index plays no part here.
  case ARRAY: {
    Symbol* array = followReferences(resolveSymbol(e.sub(0)));
    return array != nullptr ? array->firstChild.get() : nullptr;
  }
  case DOT: {
    if (isCall(e.sub(0).get_kind())) return nullptr;
    Symbol* record = followReferences(resolveSymbol(e.sub(0)));
    // A member of something that has no symbol is a type error, whereas an unresolved plain name
    // only gives null.
    if (record == nullptr) throw TypeException(e.str());
    return record->childWithIndex(e.get_index());
  }
  default: {
    const symbol_t s = e.get_symbol();
    if (s.empty() || scope == nullptr) return nullptr;
    return scope->find(s);
  }
  }
}

// ---- Ranges ------------------------------------------------------------------

Range ExpressionAnalyser::getTypeRange(const type_t& type) {
  type_t t = type;
  // Peels one prefix or array level per round, so an array has the range of its elements. Continue
  // starts the next round; break leaves only the switch and so reaches the throw at the end.
  for (;;) {
    switch (t.get_kind()) {
    case CONSTANT:
    case ARRAY:
    case LABEL:
    case REF:
    case URGENT:
    case COMMITTED:
    case SYSTEM_META:
      if (t.empty() || t.size() == 0) break;
      t = t[0];
      continue;
    case CLOCK:
    case DOUBLE:
      return fullRange;
    case INT:
      return {-32768, 32767};
    case STRING:
    case LOCATION_EXPR:
      return {0, INT32_MAX};
    case BOOL:
    case LOCATION:
      return {0, 1};
    case RANGE: {
      const auto [lower, upper] = t.get_range();
      if (lower.empty() || upper.empty()) break;
      return {compiler->evaluateInt(lower), compiler->evaluateInt(upper)};
    }
    default:
      break;
    }
    throw UndefinedRangeException("ExpressionAnalyser::getRange(type_t): " + type.str());
  }
}

// The range of a name, element or member by what is known of its symbol: a variable by its type, a
// constant by its actual values, a parameter by the argument bound to it.
Range ExpressionAnalyser::getDeclaredRange(const expression_t& e) {
  Symbol* s = resolveSymbol(e);
  if (s == nullptr) return getTypeRange(e.peek_type());
  if (!s->parameter) {
    if (!s->type.is(CONSTANT)) return getTypeRange(s->type);
    // Reads the values of all slots the expression may denote. For a constant array holding 2, 5,
    // 9 and an index in [0, 1], the range is [2, 5], which is narrower than the type.
    IntervalSet indexes;
    collectPossibleIndex(e, indexes);
    int64_t lo = INT32_MAX, hi = INT32_MIN;
    for (const auto& r : indexes) {
      for (int64_t i = r.low; i <= r.high; ++i) {
        Variable* v = compiler->getVariable(static_cast<int32_t>(i));
        if (v == nullptr || !v->isConstant()) throw Bug("Problem in getDeclaredRange(). Please report this.");
        const int32_t value = v->getValue(EvaluationContext::empty, nullptr);
        lo = std::min<int64_t>(lo, value);
        hi = std::max<int64_t>(hi, value);
      }
    }
    return {static_cast<int32_t>(lo), static_cast<int32_t>(hi)};
  }
  // A parameter that is not bound to an argument can only be judged by its type.
  if (s->initialiser.empty()) return getTypeRange(s->type);
  // A reference parameter can be changed through its target, so the target's type counts and not a
  // value; a value parameter takes the range of its argument.
  if (s->ref) {
    Symbol* target = resolveSymbol(s->initialiser);
    return getTypeRange(target != nullptr ? target->type : s->type);
  }
  return getRange(s->initialiser);
}

// The range of an expression's value; throws UndefinedRangeException for forms that have none,
// which the operands pass on.
Range ExpressionAnalyser::getRange(const expression_t& e) {
  const kind_t k = e.get_kind();
  if (isBinaryOperator(k) && k != XOR && k != FRACTION) return rangeOfBinary(e.sub(0), k, e.sub(1));
  if (is_assignment(k)) {
    // An assignment yields the stored value, which must lie in the target's range: x += 3 with x
    // in [0, 10] gives [3, 13], cut to [3, 10].
    const Range declared = getDeclaredRange(e.sub(0));
    if (k == ASSIGN) return intersect(getRange(e.sub(1)), declared);
    return intersect(rangeOfBinary(e.sub(0), compoundOperator(k), e.sub(1)), declared);
  }
  switch (k) {
  case CONSTANT: {
    // Constants of other kinds have no int to report, so their type decides.
    if (!std::holds_alternative<int32_t>(e.get_raw_value())) return getTypeRange(e.peek_type());
    // A constant the compiler made without a type is an int constant.
    const int32_t v = e.peek_type().unknown() ? e.get_int_value() : e.get_value();
    return {v, v};
  }
  case IDENTIFIER:
  case ARRAY:
  case DOT:
    return getDeclaredRange(e);
  case NOT: {
    // Only an operand that is surely zero or surely non-zero fixes the result.
    const Range r = getRange(e.sub(0));
    if (isPoint(r, 0)) return {1, 1};
    if (r.high < 0 || r.low > 0) return {0, 0};
    return zeroOne;
  }
  case UNARY_MINUS: {
    const Range r = getRange(e.sub(0));
    // Negation swaps the bounds: [-3, 5] becomes [-5, 3]. For a low bound of INT32_MIN the result
    // 2^31 does not fit and the full range follows.
    return fit(-int64_t{r.high}, -int64_t{r.low});
  }
  case PRE_INCREMENT:
  case PRE_DECREMENT: {
    const Range r = getDeclaredRange(e.sub(0));
    const int64_t step = k == PRE_INCREMENT ? 1 : -1;
    return fit(r.low + step, r.high + step);
  }
  case POST_INCREMENT:
  case POST_DECREMENT:
    // The value is that of the operand before the step.
    return getRange(e.sub(0));
  case INLINE_IF: {
    // A condition with a known outcome leaves one branch, and the other is not examined, so an
    // undefined range there does no harm. Otherwise the result spans both.
    const Range c = getRange(e.sub(0));
    if (isPoint(c, 0)) return getRange(e.sub(2));
    if (c.high < 0 || c.low > 0) return getRange(e.sub(1));
    const Range a = getRange(e.sub(1)), b = getRange(e.sub(2));
    return {std::min(a.low, b.low), std::max(a.high, b.high)};
  }
  case COMMA:
    return getRange(e.sub(1));
  case SUM:
    return sumRange(e);
  case FUNCALL:
  case FUNCALL_EXT:
    return getTypeRange(e.peek_type());
  case FN_ABS:
  case FN_FABS: {
    const Range r = getRange(e.sub(0));
    // A range below zero is mirrored, so [-7, -2] gives [2, 7]. One that crosses zero starts at 0
    // and ends at the larger magnitude, so [-7, 3] gives [0, 7].
    if (r.low >= 0) return r;
    if (r.high < 0) return fit(-int64_t{r.high}, -int64_t{r.low});
    return fit(0, std::max(-int64_t{r.low}, int64_t{r.high}));
  }
  case FN_CEIL:
  case FN_FLOOR:
  case FN_TRUNC:
  case FN_ROUND:
  case FN_FINT:
    // The bounds are integers, so rounding a value between them cannot leave the range.
    return getRange(e.sub(0));
  case FN_SIN:
  case FN_COS:
    return {-1, 1};
  case FN_ASIN:
  case FN_ACOS:
  case FN_ATAN:
  case FN_ATAN2:
    return {-2, 2};
  case FN_FDIM:
    return {0, INT32_MAX};
  case FN_FPCLASSIFY:
    return {256, 17408};
  case FN_ISFINITE:
  case FN_ISINF:
  case FN_ISNAN:
  case FN_ISNORMAL:
  case FN_SIGNBIT:
  case FN_ISUNORDERED:
    return zeroOne;
  default:
    // The other built-ins (exponentials, logarithms, powers, roots, the
    // other trigonometric functions, ldexp and the like, the random draws).
    if (is_builtin_function(k)) return fullRange;
    undefinedRange(e);
  }
}

// [lo, hi] of the bound variable of a quantifier, by constant evaluation.
Range ExpressionAnalyser::boundRange(const expression_t& q) {
  const symbol_t bound = q.sub(0).get_symbol();
  const auto [lower, upper] = bound.empty() ? std::pair<expression_t, expression_t>() : bound.get_type().get_range();
  if (lower.empty() || upper.empty()) undefinedRange(q);
  return {compiler->evaluateInt(lower), compiler->evaluateInt(upper)};
}

// The first term is widened to take in 0, every later term adds its
// bounds: a superset of the exact sum of the terms' ranges.
Range ExpressionAnalyser::sumRange(const expression_t& e) {
  // For i from 1 to 3 and the term i, the first term [1, 1] is widened to [0, 1]; adding 2 and 3
  // gives [5, 6], which contains the exact sum 6. With no values at all the sum is [0, 0].
  const Range values = boundRange(e);
  const symbol_t bound = e.sub(0).get_symbol();
  int64_t lo = 0, hi = 0;
  for (int64_t v = values.low; v <= values.high; ++v) {
    // The term is analysed anew for each value, so its range can depend on the bound name; the
    // cost grows with the number of values.
    const Range term = getRange(compiler->substituteSymbol(e.sub(1), bound, static_cast<int32_t>(v)));
    if (v == values.low) {
      lo = std::min<int64_t>(0, term.low);
      hi = std::max<int64_t>(0, term.high);
    } else {
      lo += term.low;
      hi += term.high;
    }
  }
  return fit(lo, hi);
}

Range ExpressionAnalyser::rangeOfBinary(const expression_t& left, kind_t op, const expression_t& right) {
  // Operands are analysed first, so an undefined range in one of them is reported for that operand
  // and not for the operator.
  if (auto r = binaryRange(op, getRange(left), getRange(right))) return *r;
  throw UndefinedRangeException("rangeOfBinary: " + left.str() + " " + right.str());
}

// Combines two operand ranges; an operator it does not know gives no result instead of an error.
std::optional<Range> ExpressionAnalyser::binaryRange(kind_t op, Range left, Range right) {
  const int64_t a = left.low, b = left.high, c = right.low, d = right.high;
  switch (op) {
  case PLUS:
    return fit(a + c, b + d);
  case MINUS:
    return fit(a - d, b - c);
  case MULT:
    // Signs can turn the order round, so all four corner products count: [-3, 2] times [4, 5]
    // gives -12, -15, 8 and 10, hence [-15, 10].
    return fitAll({a * c, a * d, b * c, b * d});
  case DIV: {
    // The divisors at which the quotients take their extremes.
    int64_t p, q;
    // Neither p nor q is zero in any case. A divisor range that ends at zero is cut to the nearest
    // non-zero value: [10, 20] by [0, 4] uses 4 and 1, giving 2, 5, 10 and 20, hence [2, 20]. When
    // zero lies inside, 1 and -1 give the largest quotients of either sign.
    if ((c > 0 && d > 0) || (c < 0 && d < 0)) {
      p = c;
      q = d;
    } else if (c == 0 && d != 0) {
      p = d;
      q = 1;
    } else if (d == 0 && c != 0) {
      p = c;
      q = -1;
    } else {
      p = 1;
      q = -1;
    }
    return fitAll({a / p, b / p, a / q, b / q});
  }
  case MOD: {
    if (c == 0 && d == 0) return fullRange;
    // Two fixed operands give the exact remainder; c is not zero here, since that case returned
    // above.
    if (a == b && c == d) return fit(a % c, a % c);
    const int64_t m = std::max(c < 0 ? -c : c, d < 0 ? -d : d);
    // A remainder takes the sign of the dividend and exceeds neither it nor m in magnitude. For
    // [-3, 20] and divisors [1, 5], m is 5 and the range is [-3, 5].
    return fit(std::max(-m, std::min<int64_t>(a, 0)), std::min(m, std::max<int64_t>(b, 0)));
  }
  case BIT_AND:
  case BIT_OR:
  case BIT_XOR:
    return bitwise(op, a, b, c, d);
  case BIT_LSHIFT:
  case BIT_RSHIFT: {
    int64_t first, last;
    // With no count that takes effect nothing is known of the result.
    if (!effectiveShifts(c, d, first, last)) return fullRange;
    // For a fixed operand the result is monotone in the count and for a
    // fixed count in the operand, so the extremes lie at the corners.
    if (op == BIT_LSHIFT)
      return fitAll({a * (int64_t{1} << first), a * (int64_t{1} << last), b * (int64_t{1} << first),
                     b * (int64_t{1} << last)});
    // The left shift multiplies in 64 bits, so an overflow shows up in fit: [1, 3] by counts 2 to
    // 4 gives 4, 16, 12 and 48, hence [4, 48].
    return fitAll({a >> first, a >> last, b >> first, b >> last});
  }
  case AND:
    // a && b is 0 when a is 0, else whether b is non-zero.
    return truthRange(containsZero(left) || (containsNonZero(left) && containsZero(right)),
                      containsNonZero(left) && containsNonZero(right));
  case OR:
    // An or is false only when both sides can be zero, and its right side matters only when the
    // left one can be zero.
    return truthRange(containsZero(left) && containsZero(right),
                      containsNonZero(left) || (containsZero(left) && containsNonZero(right)));
  case MIN:
    return Range{std::min(left.low, right.low), std::min(left.high, right.high)};
  case MAX:
    return Range{std::max(left.low, right.low), std::max(left.high, right.high)};
  case LT:
    return comparison(b < c, a > d);
  case LE:
    return comparison(b <= c, a > d);
  case EQ:
    // Equality is certain only if both ranges are the same single value, and excluded only if they
    // do not overlap.
    return comparison(a == b && b == c && c == d, b < c || a > d);
  case NEQ:
    return comparison(b < c || a > d, a == b && b == c && c == d);
  case GE:
    return comparison(a >= d, b < c);
  case GT:
    return comparison(a > d, b < c);
  default:
    return std::nullopt;
  }
}

// ---- Possible indexes ----------------------------------------------------------

Symbol* ExpressionAnalyser::collectPossibleIndex(const expression_t& e, IntervalSet& out) {
  const kind_t k = e.get_kind();
  // The value of these forms lies in their target, unlike that of the postfix forms, which is a
  // copy.
  if (is_assignment(k) || k == PRE_INCREMENT || k == PRE_DECREMENT) return collectPossibleIndex(e.sub(0), out);
  switch (k) {
  case IDENTIFIER: {
    Symbol* s = resolveSymbol(e);
    if (s == nullptr) return nullptr;
    if (!s->ref) {
      out.insert(s->absoluteOffset());
      return s;
    }
    if (!s->parameter) notImplemented();
    // An unbound reference parameter may refer to any slot: the symbol is returned but no slot is
    // added.
    if (s->initialiser.empty()) return s;
    if (s->initialiser.get_kind() == REF_CONSTANT) {
      out.insert(s->initialiser.get_int_value());
      return s;
    }
    // A bound reference parameter denotes whatever its argument denotes.
    return collectPossibleIndex(s->initialiser, out);
  }
  case ARRAY: {
    const expression_t& indexExpression = e.sub(1);
    const Range index = getRange(indexExpression);
    IntervalSet starts;
    Symbol* array = followReferences(collectPossibleIndex(e.sub(0), starts));
    if (array == nullptr || !array->firstChild) return nullptr;
    Symbol* element = array->firstChild.get();
    const int64_t first = array->arrayLow;
    // The index range is cut to the array's bounds, so an index that may be out of bounds is
    // accepted; only one that surely is raises the error.
    const int64_t low = std::max<int64_t>(first, index.low);
    const int64_t high = std::min<int64_t>(array->arrayHigh, index.high);
    if (high < low) throw CompileError("Array index out of bounds", sourcePosition(indexExpression.get_position()));
    // Slots are counted from the array's start, so the low bound is subtracted from the index.
    // With the array at slot 10, bounds 0 to 4 and an index in [1, 2], elements of size 3 start at
    // 13 and 16, while elements of size 1 give the single interval 11 to 12.
    const int64_t h = element->size;
    const int64_t skip = low - first, end = high - first;
    for (const auto& r : starts) {
      if (h <= 1) {
        out.insert(static_cast<int32_t>(r.low + skip), static_cast<int32_t>(r.high + end));
      } else if (low < high) {
        for (int64_t s = r.low; s <= r.high; ++s)
          for (int64_t j = skip; j <= end; ++j) out.insert(static_cast<int32_t>(s + j * h));
      } else {
        // A single index moves the starts as a block, with no need to list them.
        out.insert(static_cast<int32_t>(r.low + skip * h), static_cast<int32_t>(r.high + skip * h));
      }
    }
    return element;
  }
  case DOT: {
    IntervalSet starts;
    Symbol* record = followReferences(collectPossibleIndex(e.sub(0), starts));
    if (record == nullptr) return nullptr;
    if (e.peek_type().is(LOCATION_EXPR)) {
      // The current location of a process: every location test of it.
      Symbol* last = nullptr;
      for (Symbol* c = record->firstChild.get(); c != nullptr; c = c->nextSibling.get()) {
        if (!c->type.is(LOCATION) || starts.empty()) continue;
        out.insert(c->offset + starts[0].low);
        last = c;
      }
      return last;
    }
    Symbol* member = record->childWithIndex(e.get_index());
    if (member == nullptr) throw Bug("Problem in collectPossibleIndex()::DOT. Please report this.");
    // A reference member has no storage in the record, so the slots come from its argument and not
    // from the record's start.
    if (member->ref) {
      if (!member->parameter) notImplemented();
      if (!member->initialiser.empty()) collectPossibleIndex(member->initialiser, out);
      return member;
    }
    // The member's offset is relative to its record: starts 10 and 13 with offset 2 give 12 and
    // 15.
    for (const auto& r : starts) out.insert(r.low + member->offset, r.high + member->offset);
    return member;
  }
  case INLINE_IF:
    // Either branch may be the one denoted, so both add slots. The symbol of the last one stands
    // for both, and its size is used for all the starts.
    collectPossibleIndex(e.sub(1), out);
    return collectPossibleIndex(e.sub(2), out);
  case COMMA:
    return collectPossibleIndex(e.sub(1), out);
  case FUNCALL:
  case FUNCALL_EXT:
    out.insert(0);
    return resolveSymbol(e);
  default:
    // A member of a dynamic instance lies in whichever instance the
    // iteration reaches, so no slot is known here.
    if (k == CONSTANT || k <= SUM || is_builtin_function(k) || k == POST_INCREMENT || k == POST_DECREMENT ||
        k == UNARY_MINUS || isQueryForm(k) || accessesNothing(k))
      return nullptr;
    unsupported(e);
  }
}

IntervalSet ExpressionAnalyser::expandIndexRanges(const expression_t& e) {
  IntervalSet words;
  footprint(e, words);
  return words;
}

// ---- Reads and writes ----------------------------------------------------------

void ExpressionAnalyser::footprint(const expression_t& e, IntervalSet& out) {
  const kind_t k = e.get_kind();
  // A literal or an operator's value lies in no storage (what
  // collectPossibleIndex finds for it): most operands of a model's
  // expressions are such.
  if (k == CONSTANT || k <= SUM) return;
  // A reference falls through to the general path below, since its slots are those of its target.
  if (k == IDENTIFIER) {
    // The common case, a plain variable: its words, with no sets between.
    Symbol* s = resolveSymbol(e);
    if (s == nullptr) return;
    if (!s->ref) {
      if (s->size >= 1) {
        const int32_t offset = s->absoluteOffset();
        out.insert(offset, static_cast<int32_t>(std::min<int64_t>(int64_t{offset} + s->size - 1, INT32_MAX)));
      }
      return;
    }
  }
  IntervalSet starts;
  Symbol* s = collectPossibleIndex(e, starts);
  if (s == nullptr || s->size < 1) return;
  for (const auto& r : starts) {
    // A start range covers each object beginning in it, so its end moves by size - 1: an object of
    // size 3 at slot 13 covers 13 to 15. The sum is formed in 64 bits and capped.
    const int64_t end = int64_t{r.high} + s->size - 1;
    out.insert(r.low, static_cast<int32_t>(std::min<int64_t>(end, INT32_MAX)));
  }
}

// For an operand whose value is used: first what its evaluation reads, then the storage the value
// itself is taken from.
void ExpressionAnalyser::readsAndFootprint(const expression_t& e, IntervalSet& out) {
  collectReads(e, out);
  footprint(e, out);
}

// Leaves out the storage of e itself, since only the user of e knows whether its value is read.
// For a plain name alone nothing is added.
void ExpressionAnalyser::collectReads(const expression_t& e, IntervalSet& out) {
  if (e.empty()) return;
  const kind_t k = e.get_kind();
  if (accessesNothing(k)) return;
  // Stands before the group tests, so that POW is refused whichever group its kind falls into.
  if (k == POW) unsupported(e);
  if (isBinaryOperator(k)) {
    readsAndFootprint(e.sub(0), out);
    readsAndFootprint(e.sub(1), out);
    return;
  }
  if (is_builtin_function(k)) {
    for (size_t i = 0; i < e.get_sub_count(); ++i) readsAndFootprint(e.sub(i), out);
    return;
  }
  if (is_assignment(k)) {
    // In a[i] = x this adds i but not a, whose old value is not needed.
    collectReads(e.sub(0), out);
    // A compound assignment reads its target as well.
    if (k != ASSIGN) footprint(e.sub(0), out);
    readsAndFootprint(e.sub(1), out);
    return;
  }
  switch (k) {
  case RATE:
  case NOT:
  case UNARY_MINUS:
  case POST_INCREMENT:
  case POST_DECREMENT:
  case PRE_INCREMENT:
  case PRE_DECREMENT:
    readsAndFootprint(e.sub(0), out);
    return;
  case FORALL:
  case EXISTS:
  case SUM: {
    // The body is expanded for each value, so an index that depends on the bound name adds exactly
    // the slots of that value.
    const Range values = boundRange(e);
    const symbol_t bound = e.sub(0).get_symbol();
    for (int64_t v = values.low; v <= values.high; ++v)
      readsAndFootprint(compiler->substituteSymbol(e.sub(1), bound, static_cast<int32_t>(v)), out);
    return;
  }
  case ARRAY:
    collectReads(e.sub(0), out);
    // The index is read, whereas the array's own slots are left to the footprint of the whole
    // access.
    readsAndFootprint(e.sub(1), out);
    return;
  case LIST:
    for (size_t i = 0; i < e.get_sub_count(); ++i) readsAndFootprint(e.sub(i), out);
    return;
  case DOT: {
    const expression_t& s = e.sub(0);
    if (!s.peek_type().is(PROCESS)) {
      collectReads(s, out);
    } else if (e.peek_type().is(LOCATION_EXPR)) {
      // The current location is told by the location tests of the process, so all of them count as
      // read.
      collectPossibleIndex(e, out);
    } else if (static_cast<uint32_t>(e.get_index()) == location_member_index) {
      footprint(s, out);
    } else {
      Symbol* process = resolveSymbol(s);
      Symbol* member = process != nullptr ? process->childWithIndex(e.get_index()) : nullptr;
      if (member == nullptr) throw Bug("Problem in collectPossibleIndex()::DOT. Please report this.");
      out.insert(member->absoluteOffset());
    }
    return;
  }
  case INLINE_IF:
    // The condition's value is used here; a branch's value is passed on, and its storage comes
    // with the footprint of the whole expression.
    readsAndFootprint(e.sub(0), out);
    collectReads(e.sub(1), out);
    collectReads(e.sub(2), out);
    return;
  case COMMA:
    collectReads(e.sub(0), out);
    collectReads(e.sub(1), out);
    return;
  case SYNC:
    collectReads(e.sub(0), out);
    return;
  case FUNCALL:
  case FUNCALL_EXT:
    // Operand 0 is the callee, so arguments start at 1. What the body reads comes from the
    // recorded set.
    for (size_t i = 1; i < e.get_sub_count(); ++i) readsAndFootprint(e.sub(i), out);
    out.join(compiler->functionReads(calleeName(e)));
    return;
  default:
    unsupported(e);
  }
}

// Adds what e may write, taking both branches and all operands, since which of them run is not
// known. Only assignments, increments, decrements and calls add slots themselves; the other forms
// pass on what their operands write.
void ExpressionAnalyser::collectWrites(const expression_t& e, IntervalSet& out) {
  if (e.empty()) return;
  const kind_t k = e.get_kind();
  if (accessesNothing(k)) return;
  if (k == POW) unsupported(e);
  // Both operands count for &&, || and xor too: a write in the right
  // operand happens whenever the left one lets it run.
  if (isBinaryOperator(k)) {
    collectWrites(e.sub(0), out);
    collectWrites(e.sub(1), out);
    return;
  }
  if (is_builtin_function(k)) {
    for (size_t i = 0; i < e.get_sub_count(); ++i) collectWrites(e.sub(i), out);
    return;
  }
  if (is_assignment(k)) {
    // The target itself can hold writes, as in a[i++] = x, apart from the slots being assigned.
    collectWrites(e.sub(0), out);
    collectWrites(e.sub(1), out);
    footprint(e.sub(0), out);
    return;
  }
  switch (k) {
  case RATE:
  case NOT:
  case UNARY_MINUS:
  case DOT:
  case SYNC:
    collectWrites(e.sub(0), out);
    return;
  case POST_INCREMENT:
  case POST_DECREMENT:
  case PRE_INCREMENT:
  case PRE_DECREMENT:
    collectWrites(e.sub(0), out);
    footprint(e.sub(0), out);
    return;
  case FORALL:
  case EXISTS:
  case SUM:
    // The body is taken once, with the bound name left in place, so an index using it is judged by
    // its range and not value by value as in collectReads.
    collectWrites(e.sub(1), out);
    return;
  case ARRAY:
  case COMMA:
    collectWrites(e.sub(0), out);
    collectWrites(e.sub(1), out);
    return;
  case INLINE_IF:
    collectWrites(e.sub(0), out);
    collectWrites(e.sub(1), out);
    collectWrites(e.sub(2), out);
    return;
  case FUNCALL:
  case FUNCALL_EXT: {
    out.join(compiler->functionWrites(calleeName(e)));
    // What the arguments write, and what the function writes through its
    // non-constant reference parameters, which its own list cannot name.
    const type_t f = functionType(e.sub(0).get_type());
    for (size_t i = 1; i < e.get_sub_count(); ++i) {
      collectWrites(e.sub(i), out);
      // Part i of the function type belongs to argument i, as the counting from 1 matches the
      // operands. An argument beyond the type's parts adds only its own writes.
      if (!f.empty() && i < f.size() && f[i].is(REF) && !f[i].is_constant()) footprint(e.sub(i), out);
    }
    return;
  }
  default:
    unsupported(e);
  }
}
