// ChannelLibrary: the channels of a compiled model.
//
// Every declared channel (each element of a channel array is one channel)
// is added once while the model is compiled and keeps its number for the
// life of the System: numbers run from 1 in the order of addition, so the
// channel with number c is entry c - 1. Number 0 stands for "no channel":
// a synchronisation evaluates to +c for sending on channel c, -c for
// receiving on it and 0 for no synchronisation, and row and column 0 of the
// System's priority matrix hold the default priority level.
//
// A channel may be urgent (no delay while a synchronisation on it is
// enabled) and broadcast (one sender, every enabled receiver). The System
// derives from this class; processes and locations read the marks when
// they prepare their urgency lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

struct Channel
{
    /// Position + 1.
    int32_t number;
    bool urgent;
    bool broadcast;
    std::string name;
};

class ChannelLibrary
{
public:
    /// Appends a channel and returns its number (the new size).
    int32_t addChannel(bool urgent, bool broadcast, std::string name);
    /// Removes every channel.
    void clear() noexcept;

    size_t getChannelCount() const noexcept { return channels.size(); }
    const std::vector<Channel>& getChannels() const noexcept { return channels; }
    /// The channel with number 1 <= number <= getChannelCount().
    const Channel& getChannel(int32_t number) const noexcept { return channels[static_cast<size_t>(number) - 1]; }
    /// Number of urgent channels; 0 lets the urgency tests return at once.
    uint64_t getUrgentCount() const noexcept { return urgentCount; }

    /// "Number of channels: " and the count, then for each channel "  ",
    /// its name, " (", its urgent mark as "true" or "false", ", ", its
    /// position (not its number) and ")", one per line.
    std::ostream& print(std::ostream& os) const;

private:
    std::vector<Channel> channels;
    uint64_t urgentCount = 0;
};
