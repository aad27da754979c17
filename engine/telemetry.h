// Telemetry: live counters that the components of a running search publish
// for the job's progress report (states stored, states waiting, runs done,
// best cost known).
//
// A job owns one collector, shared with every provider attached to it. The
// search hands the collector to the pipeline head under the key
// pipeline::keys::TELEMETRY (as a TelemetryCollector*); compound filters
// forward it, and each component that is an AbstractTelemetryProvider
// attaches itself (setCollector) and publishes one statistic per counter it
// keeps. A provider's entries leave the collector when the provider is
// destroyed or attached elsewhere, so the collector never lists a provider
// that is gone.
//
// The reader holds no entry: DefaultTelemetryCollector::read looks the
// statistic up by name at every call and asks its provider for the current
// value, so a provider destroyed while the job lives (a checker replaced in
// the middle of a job) leaves nothing behind to read. With several providers
// of one name the first registered answers; in a reachability search the
// "Load" of the main passed/waiting list comes first.
//
// Single-threaded: providers, collector and reader run on the job's thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TelemetryProvider
{
public:
    virtual ~TelemetryProvider() = default;
    /// The current value of the statistic the provider registered under id.
    /// An id it did not register raises Bug ("Unknown statistics ID").
    virtual int32_t value(int32_t id) const = 0;
};

struct StatisticDescriptor
{
    int32_t id = 0;                          // the provider's own, passed back to value
    TelemetryProvider* provider = nullptr;   // not owned
    std::string group;                       // the component, e.g. "Passed/Waiting set"
    std::string name;                        // the statistic, e.g. "Load"
    std::string unit;                        // e.g. "states"
    std::array<bool, 3> flags{};             // carried with the statistic; not interpreted here
};

// Must be owned by a shared pointer: providers keep shared references to it.
class TelemetryCollector : public std::enable_shared_from_this<TelemetryCollector>
{
public:
    virtual ~TelemetryCollector() = default;
    /// Registers a copy of statistic after those registered before.
    virtual void add(const StatisticDescriptor& statistic) = 0;
    /// Forgets every statistic of provider; the others keep their order.
    virtual void remove(const TelemetryProvider* provider) = 0;
};

class DefaultTelemetryCollector : public TelemetryCollector
{
public:
    void add(const StatisticDescriptor& statistic) override;
    void remove(const TelemetryProvider* provider) override;

    /// The first statistic, in registration order, whose name is exactly
    /// name; null when there is none. The pointer is valid only until the
    /// next add or remove: keep the name, not the entry.
    const StatisticDescriptor* find(std::string_view name) const;

    /// The current value of the first statistic named name, asked of its
    /// provider now; empty when nobody has registered one. Exceptions of the
    /// provider's value pass through.
    std::optional<int32_t> read(std::string_view name) const;

    /// Every registered statistic, in registration order.
    const std::vector<StatisticDescriptor>& statistics() const { return entries; }

private:
    std::vector<StatisticDescriptor> entries;
};

// The base of every component that publishes statistics; mixed into the
// component by multiple inheritance. The component implements value and, in
// its set, answers pipeline::keys::TELEMETRY with setCollector followed by
// one publish per statistic.
class AbstractTelemetryProvider : public TelemetryProvider
{
public:
    AbstractTelemetryProvider() = default;
    AbstractTelemetryProvider(const AbstractTelemetryProvider&) = delete;
    AbstractTelemetryProvider& operator=(const AbstractTelemetryProvider&) = delete;
    /// Removes this provider's statistics from its collector.
    ~AbstractTelemetryProvider() override;

    /// Attaches to collector: takes a shared reference to it, then removes
    /// this provider's statistics from the collector held before (attaching
    /// twice to one collector thus leaves no duplicate once the statistics
    /// are published again). Null detaches. A collector not owned by a shared
    /// pointer raises std::bad_weak_ptr and leaves the provider as it was.
    void setCollector(TelemetryCollector* collector);

protected:
    /// Registers one statistic of this provider with the collector; nothing
    /// while detached.
    void publish(int32_t id, std::string group, std::string name, std::string unit);

private:
    std::shared_ptr<TelemetryCollector> collector;
};
