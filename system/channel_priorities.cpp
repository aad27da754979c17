// The channel priority matrix of System: recording, grouping, closing and
// checking the relation.

#include <boost/format.hpp>

#include <string>
#include <vector>

#include "base/exceptions.h"
#include "system/system.h"

// One bit per ordered pair, rounded up to whole words: 6 channels give 7 * 7 = 49 bits in 2 words.
// Bit positions depend on the channel count, so all channels must be added before the first
// priority is recorded.
void System::sizePriorityMatrix()
{
    const size_t n = getChannelCount() + 1;
    const size_t words = (n * n + 31) / 32;
    if (channelPriorities.size() != words) channelPriorities.assign(words, 0);
}

bool System::priorityBit(size_t a, size_t b) const noexcept
{
    const size_t k = a * (getChannelCount() + 1) + b;
    return ((channelPriorities[k / 32] >> (k % 32)) & 1u) != 0;
}

void System::setPriorityBit(size_t a, size_t b) noexcept
{
    const size_t k = a * (getChannelCount() + 1) + b;
    channelPriorities[k / 32] |= uint32_t{1} << (k % 32);
}

bool System::hasPriorityOver(int32_t a, int32_t b) const noexcept
{
    const size_t n = getChannelCount() + 1;
    if (a < 0 || b < 0 || static_cast<size_t>(a) >= n || static_cast<size_t>(b) >= n) return false;
    // Without a matrix of the right size no priority has been recorded, and nothing precedes
    // anything.
    if (channelPriorities.size() != (n * n + 31) / 32) return false;
    return priorityBit(static_cast<size_t>(a), static_cast<size_t>(b));
}

void System::addChannelPriority(const std::vector<int32_t>& first, const std::vector<int32_t>& second)
{
    sizePriorityMatrix();
    const size_t n = getChannelCount() + 1;
    for (int32_t a : first)
        for (int32_t b : second) {
            if (a < 0 || b < 0 || static_cast<size_t>(a) >= n || static_cast<size_t>(b) >= n)
                throw Bug("Channel priority names no channel");
            setPriorityBit(static_cast<size_t>(a), static_cast<size_t>(b));
        }
}

size_t System::groupChannelPriorities(const std::vector<bool>& mentioned)
{
    sizePriorityMatrix();
    const size_t n = getChannelCount() + 1;
    auto in = [&](size_t c) { return c < mentioned.size() && mentioned[c]; };
    // A channel that is not mentioned takes over the relation of the default level 0: if bit (1,
    // 0) is set and 2 is unmentioned, bit (1, 2) is set as well.
    for (size_t i = 1; i < n; ++i) {
        if (!in(i)) continue;
        for (size_t j = 1; j < n; ++j) {
            if (in(j)) continue;
            if (priorityBit(i, 0)) setPriorityBit(i, j);
            if (priorityBit(0, i)) setPriorityBit(j, i);
        }
    }
    return n;
}

bool System::checkChannelPriorities(std::string& message)
{
    sizePriorityMatrix();
    const size_t n = getChannelCount() + 1;
    // Transitive closure; the middle channel k must stay the outermost loop. Bits (1, 2) and (2,
    // 3) add (1, 3) when k is 2.
    for (size_t k = 0; k < n; ++k)
        for (size_t i = 0; i < n; ++i)
            if (priorityBit(i, k))
                for (size_t j = 0; j < n; ++j)
                    if (priorityBit(k, j)) setPriorityBit(i, j);

    // Needs the closed relation: a longer cycle shows up as opposite bits only after the closing.
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            if (priorityBit(i, j) && priorityBit(j, i)) {
                message = (boost::format("$Inconsistent_priorities_for_channels %1% $and %2%") % i % j).str();
                return false;
            }
        }
    }

    // Related channels are split into different levels. The order is total when channels of
    // different levels are always related: with 1 over 2 alone, 0 and 2 differ in level but are
    // unrelated, so the flag stays untouched. The result is true either way, as it reports
    // consistency only.
    std::vector<uint64_t> level(n, 0);
    for (size_t k = 0; k < n; ++k)
        for (size_t j = k + 1; j < n; ++j)
            if (level[j] == level[k] && (priorityBit(k, j) || priorityBit(j, k))) level[j] = k + 1;
    for (size_t l = 0; l < n; ++l)
        for (size_t t = 0; t < n; ++t)
            if (level[l] != level[t] && !priorityBit(l, t) && !priorityBit(t, l)) return true;
    priorityOrderTotal = true;
    return true;
}
