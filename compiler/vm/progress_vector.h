#pragma once
// Progress vectors: how far a state has come by the model's progress
// measures, for the sweep-line passed and waiting lists.
//
// A model may declare integer expressions that measure progress; a
// state's progress is the vector of their values in it, in the order of the
// measure list the caller holds (the sweep-line lists decide what the
// order of vectors means for them). The bottom entry is -1073741823, the
// negated infinity of the zone bounds, below every value a measure takes
// in practice. All comparisons walk the first vector's entries and need
// both vectors of one length.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

class Expression;
class SymbolicState;

/// One entry per progress measure. A type of its own so that its printed
/// form is found wherever it is written.
struct ProgressVector : std::vector<int32_t> {
  using std::vector<int32_t>::vector;
};

using ProgressMeasures = std::vector<std::shared_ptr<Expression>>;

/// The bottom value of an entry.
inline constexpr int32_t bottomProgress = -1073741823;

/// One entry per measure, each bottomProgress.
ProgressVector makeBottomProgress(const ProgressMeasures& measures);
/// Entry i is measure i evaluated in a SymbolicEvalContext over the state
/// (which may restrict its zone as any evaluation there does). An
/// evaluation error propagates; nothing is returned then.
ProgressVector evaluateProgress(SymbolicState& state, const ProgressMeasures& measures);
/// The same into out, resized to one entry per measure (no allocation once
/// out has that capacity). An evaluation error leaves out unspecified.
void evaluateProgress(SymbolicState& state, const ProgressMeasures& measures, ProgressVector& out);
/// a[i] >= b[i] for every i (true for empty vectors).
bool progressAtLeast(const ProgressVector& a, const ProgressVector& b) noexcept;
/// a[i] > b[i] for every i (true for empty vectors).
bool progressExceeds(const ProgressVector& a, const ProgressVector& b) noexcept;
/// a[i] != b[i] for some i (false for empty vectors).
bool progressDiffers(const ProgressVector& a, const ProgressVector& b) noexcept;
/// Adds 1 to every entry, wrapping as the machine's integers do.
void incrementProgress(ProgressVector& a) noexcept;
/// "(" the entries in decimal separated by single blanks ")"; "()" when
/// empty.
std::ostream& operator<<(std::ostream& os, const ProgressVector& progress);
