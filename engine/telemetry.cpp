/*
 * Keeps published statistics in registration order and fetches their values on demand. A provider
 * attaches with setCollector and then publishes descriptors that carry its own address; read finds
 * one by name and calls back through that address, so entries must go before their provider does.
 */
#include "engine/telemetry.h"

#include <algorithm>
#include <utility>

void DefaultTelemetryCollector::add(const StatisticDescriptor& statistic)
{
    entries.push_back(statistic);
}

void DefaultTelemetryCollector::remove(const TelemetryProvider* provider)
{
    std::erase_if(entries, [provider](const StatisticDescriptor& s) { return s.provider == provider; });
}

const StatisticDescriptor* DefaultTelemetryCollector::find(std::string_view name) const
{
    const auto found =
        std::find_if(entries.begin(), entries.end(), [name](const StatisticDescriptor& s) { return s.name == name; });
    return found == entries.end() ? nullptr : &*found;
}

std::optional<int32_t> DefaultTelemetryCollector::read(std::string_view name) const
{
    const StatisticDescriptor* statistic = find(name);
    if (statistic == nullptr)
        return std::nullopt;
    return statistic->provider->value(statistic->id);
}

AbstractTelemetryProvider::~AbstractTelemetryProvider()
{
    // remove gets the address only for comparison; the derived component is already destroyed
    // here, so value must not be called.
    if (collector)
        collector->remove(this);
}

void AbstractTelemetryProvider::setCollector(TelemetryCollector* newCollector)
{
    // Obtained first because shared_from_this can throw, at which point the old attachment is
    // still whole.
    std::shared_ptr<TelemetryCollector> attached;
    if (newCollector != nullptr)
        attached = newCollector->shared_from_this();
    if (collector)
        collector->remove(this);
    collector = std::move(attached);
}

void AbstractTelemetryProvider::publish(int32_t id, std::string group, std::string name, std::string unit)
{
    if (!collector)
        return;
    StatisticDescriptor statistic;
    statistic.id = id;
    statistic.provider = this;
    statistic.group = std::move(group);
    statistic.name = std::move(name);
    statistic.unit = std::move(unit);
    collector->add(statistic);
}
