/*
 * Builds, empties and prints the channel list; the urgent count must change with it, as urgency
 * tests may read the count alone.
 */
#include "system/channel_library.h"

#include <ostream>
#include <utility>

int32_t ChannelLibrary::addChannel(bool urgent, bool broadcast, std::string name)
{
    // Read before push_back: with two channels present, the third gets number 3 at position 2.
    const auto number = static_cast<int32_t>(channels.size() + 1);
    channels.push_back(Channel{number, urgent, broadcast, std::move(name)});
    if (urgent) ++urgentCount;
    return number;
}

void ChannelLibrary::clear() noexcept
{
    channels.clear();
    urgentCount = 0;
}

std::ostream& ChannelLibrary::print(std::ostream& os) const
{
    os << "Number of channels: " << channels.size() << '\n';
    for (size_t i = 0; i < channels.size(); ++i)
        os << "  " << channels[i].name << " (" << (channels[i].urgent ? "true" : "false") << ", " << i << ")\n";
    return os;
}
