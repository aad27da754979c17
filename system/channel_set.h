// ChannelSet: the urgent binary channels a location can synchronise on.
//
// Two bit strings of 32-bit words, one for the channels that outgoing
// edges of the location receive on and one for those they send on, sized
// for the System's channel count. Channel number c (numbers start at 1) is
// bit c - 1: bit (c - 1) % 32 of word (c - 1) / 32. The urgency test of a
// state compares the sets of two processes' current locations word by word
// before it evaluates any guard: two locations can synchronise urgently
// only when one receives on a channel the other sends on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class ChannelSet {
public:
    /// Both sets empty, sized for channelCount channels (no words for 0).
    explicit ChannelSet(size_t channelCount = 0);

    // Set or clear bit i = channel number - 1; i must lie below the
    // channel count the set was made for.
    void addReceive(uint32_t i) noexcept { receive[i / 32] |= bit(i); }
    void removeReceive(uint32_t i) noexcept { receive[i / 32] &= ~bit(i); }
    void addSend(uint32_t i) noexcept { send[i / 32] |= bit(i); }
    void removeSend(uint32_t i) noexcept { send[i / 32] &= ~bit(i); }

    /// Whether this set receives on a channel other sends on or sends on one
    /// other receives on; both sets are sized for the same channel count.
    bool matches(const ChannelSet& other) const noexcept;
    /// Whether any bit of either set is set.
    bool any() const noexcept
    {
        for (size_t w = 0; w < receive.size(); ++w)
            if ((receive[w] | send[w]) != 0)
                return true;
        return false;
    }
    /// Whether mask shares a bit with some word of the send set.
    bool sendsAny(uint32_t mask) const noexcept;

    const std::vector<uint32_t>& getReceive() const noexcept { return receive; }
    const std::vector<uint32_t>& getSend() const noexcept { return send; }

private:
    static constexpr uint32_t bit(uint32_t i) noexcept { return uint32_t{1} << (i % 32); }

    std::vector<uint32_t> receive;
    std::vector<uint32_t> send;
};
