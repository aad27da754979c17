/*
 * Keeps one running value per action label and answers value queries from it. update, erase and
 * find share the same binary search, which holds only because update inserts a new label at the
 * position that keeps the vector sorted. bestAmong and print read the stored means in one pass; a
 * label that was erased or never updated has no entry for them to see.
 */
#include "learning/kobrisk/simple_regressor.h"

#include <algorithm>
#include <ostream>
#include <utility>

#include "base/shortest_number.h"

namespace kobrisk {

namespace {

bool before(const SimpleRegressor::Entry& e, label_t label) noexcept { return e.label < label; }

} // namespace

void tabs(std::ostream& os, int depth)
{
    for (int k = 0; k < depth; ++k)
        os.put('\t');
}

void SimpleRegressor::update(label_t label, double target, uint64_t alpha)
{
    auto at = std::lower_bound(list.begin(), list.end(), label, before);
    if (at == list.end() || at->label != label)
        at = list.insert(at, Entry{label, {}, 0});
    // The count is overwritten before the fold and visits raised after it. With alpha 2, targets
    // 10, 20 and 40 give means 10, 15 and 23.33 (steps 1, 1/2, 1/3), and every later step stays
    // 1/3.
    at->value.count = static_cast<double>(std::min(at->visits, alpha));
    ++at->visits;
    at->value += target;
}

void SimpleRegressor::erase(label_t label) noexcept
{
    const auto at = std::lower_bound(list.begin(), list.end(), label, before);
    if (at != list.end() && at->label == label)
        list.erase(at);
}

const SimpleRegressor::Entry* SimpleRegressor::find(label_t label) const noexcept
{
    const auto at = std::lower_bound(list.begin(), list.end(), label, before);
    return at == list.end() || at->label != label ? nullptr : &*at;
}

qvar_t SimpleRegressor::lookup(label_t label) const noexcept
{
    const Entry* e = find(label);
    return e == nullptr ? qvar_t::unknown() : e->value;
}

double SimpleRegressor::bestAmong(const label_t* labels, size_t count, bool minimize) const noexcept
{
    double best = minimize ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    size_t k = 0;
    for (const Entry& e : list) {
        if (labels != nullptr) {
            while (k < count && labels[k] < e.label)
                ++k;
            // Both sequences ascend, so k never moves back, and once the labels run out no later
            // entry can match.
            if (k == count)
                break;
            if (labels[k] != e.label)
                continue;
        }
        if (std::isfinite(e.value.mean) && better(e.value.mean, best, minimize))
            best = e.value.mean;
    }
    return std::isfinite(best) ? best : std::numeric_limits<double>::quiet_NaN();
}

void SimpleRegressor::print(std::ostream& os, int depth, const ActionNumbers& numbers) const
{
    std::vector<std::pair<uint64_t, double>> byNumber;
    for (const Entry& e : list)
        if (const auto at = numbers.find(edgeOf(e.label)); at != numbers.end())
            byNumber.emplace_back(at->second, e.value.mean);
    // Entries arrive in label order, which is address order; sorting by number keeps the text
    // independent of where the edges lie in memory.
    std::sort(byNumber.begin(), byNumber.end());
    tabs(os, depth);
    os << '{';
    for (size_t k = 0; k < byNumber.size(); ++k) {
        os << (k == 0 ? "\n" : ",\n");
        tabs(os, depth);
        os << '"' << byNumber[k].first << "\" : ";
        base::writeValue(os, byNumber[k].second);
    }
    os << '\n';
    tabs(os, depth);
    os << '}';
}

} // namespace kobrisk
