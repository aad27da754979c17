// SimpleRegressor: the Q-learning learner of a discrete state without
// continuous features, one value per action.
//
// The entries are sorted by label, one per label, so that a lookup is a
// binary search and the best value among a sorted list of allowed labels is
// one merge walk. An update is a 1/n step capped at --qlearning-alpha: the
// entry's count is set to min(visits, alpha) before the target is folded
// in, so the history never weighs more than alpha observations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <vector>

#include "learning/kobrisk/values.h"

namespace kobrisk {

class SimpleRegressor {
public:
    struct Entry {
        label_t label;
        qvar_t value;
        /// The number of updates.
        uint64_t visits;
    };

    /// Folds target into label's entry (made with visits 0 when new).
    void update(label_t label, double target, uint64_t alpha);
    /// Forgets label's entry.
    void erase(label_t label) noexcept;
    /// The entry of label, or null.
    const Entry* find(label_t label) const noexcept;
    /// label's value; NaN mean when unknown.
    qvar_t lookup(label_t label) const noexcept;
    /// The best finite mean (lowest when minimizing) among the entries whose
    /// labels are in the ascending list (all entries when labels is null);
    /// NaN when there is none.
    double bestAmong(const label_t* labels, size_t count, bool minimize) const noexcept;
    /// "{", per entry with a number "\n", depth tabs, "\"", the number,
    /// "\" : " and the mean (the string "inf" when not finite), "," between,
    /// then "\n", depth tabs, "}" (after depth tabs). Entries by action
    /// number; a label without number is left out.
    void print(std::ostream& os, int depth, const ActionNumbers& numbers) const;

    const std::vector<Entry>& entries() const noexcept { return list; }

private:
    std::vector<Entry> list;
};

/// Writes depth tabs.
void tabs(std::ostream& os, int depth);

} // namespace kobrisk
