/*
 * Sizes and tests the two bit strings word by word, stopping at the first hit.
 */
#include "system/channel_set.h"

// Rounds up to whole words: 32 channels take one, 33 take two.
ChannelSet::ChannelSet(size_t channelCount) : receive((channelCount + 31) / 32, 0), send((channelCount + 31) / 32, 0) {}

bool ChannelSet::matches(const ChannelSet& other) const noexcept
{
    for (size_t w = 0; w < receive.size(); ++w)
        if ((receive[w] & other.send[w]) != 0 || (send[w] & other.receive[w]) != 0)
            return true;
    return false;
}

bool ChannelSet::sendsAny(uint32_t mask) const noexcept
{
    for (uint32_t word : send)
        if ((word & mask) != 0)
            return true;
    return false;
}
