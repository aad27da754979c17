/*
 * Fills progress vectors by evaluating the measures over a symbolic state and compares them entry
 * by entry, so that two vectors can be unordered: neither of (1, 2) and (2, 1) is at least the
 * other.
 */
#include "compiler/vm/progress_vector.h"

#include <ostream>

#include "system/expression.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"

ProgressVector makeBottomProgress(const ProgressMeasures& measures) {
  return ProgressVector(measures.size(), bottomProgress);
}

ProgressVector evaluateProgress(SymbolicState& state, const ProgressMeasures& measures) {
  ProgressVector progress;
  evaluateProgress(state, measures, progress);
  return progress;
}

void evaluateProgress(SymbolicState& state, const ProgressMeasures& measures, ProgressVector& out) {
  SymbolicEvalContext context(state);
  out.resize(measures.size());
  for (size_t i = 0; i < measures.size(); ++i) out[i] = measures[i]->evaluate(context);
}

bool progressAtLeast(const ProgressVector& a, const ProgressVector& b) noexcept {
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] < b[i]) return false;
  return true;
}

bool progressExceeds(const ProgressVector& a, const ProgressVector& b) noexcept {
  // (3, 5) does not exceed (3, 4), because the equal first entry already fails, though
  // progressAtLeast holds for the pair.
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] <= b[i]) return false;
  return true;
}

bool progressDiffers(const ProgressVector& a, const ProgressVector& b) noexcept {
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return true;
  return false;
}

void incrementProgress(ProgressVector& a) noexcept {
  // The addition goes through uint32_t because signed overflow is undefined; 2147483647 becomes
  // -2147483648.
  for (int32_t& entry : a) entry = static_cast<int32_t>(static_cast<uint32_t>(entry) + 1u);
}

std::ostream& operator<<(std::ostream& os, const ProgressVector& progress) {
  os << '(';
  for (size_t i = 0; i < progress.size(); ++i) os << (i == 0 ? "" : " ") << progress[i];
  return os << ')';
}
