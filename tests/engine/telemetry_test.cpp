// Providers publish statistics in a job's collector and take them away when
// they go; the reader looks a statistic up by name at every read.
#include "engine/pipeline/keys.h"
#include "engine/telemetry.h"
#include "base/exceptions.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// A component with counters, attached the way pipeline components are: by
// the TELEMETRY key.
class CountingProvider : public AbstractTelemetryProvider
{
public:
    // Each pair is an id and the name it is published under. Nothing is published until set
    // receives a collector.
    explicit CountingProvider(std::vector<std::pair<int32_t, std::string>> statistics)
        : statistics(std::move(statistics))
    {
    }

    // Attaching has a fixed order: setCollector makes the given collector the current one, then
    // every statistic is published. A second call with the same collector repeats both steps.
    void set(const char* key, void* value)
    {
        // This compares addresses, not text, so a caller has to pass the key constant itself.
        if (key != pipeline::keys::TELEMETRY)
            return;
        // The cast back is valid only if the void pointer was made from a TelemetryCollector*, as
        // attach does.
        setCollector(static_cast<TelemetryCollector*>(value));
        for (const auto& [id, name] : statistics)
            publish(id, "Passed/Waiting set", name, "states");
    }

    // An id without a counter raises Bug instead of reading as 0, so a test fills counters before
    // it reads a published name. Tests that only list entries can leave counters empty.
    int32_t value(int32_t id) const override
    {
        const auto found = counters.find(id);
        if (found == counters.end())
            throw Bug("Unknown statistics ID");
        return found->second;
    }

    // Public so that a test can change a value after attaching and check that the next read
    // returns it.
    std::map<int32_t, int32_t> counters;

private:
    std::vector<std::pair<int32_t, std::string>> statistics;
};

void attach(CountingProvider& provider, const std::shared_ptr<DefaultTelemetryCollector>& collector)
{
    // Converts to the base before the pointer becomes void*, because set casts it back to exactly
    // that type.
    provider.set(pipeline::keys::TELEMETRY, static_cast<TelemetryCollector*>(collector.get()));
}

// The collector's entries as "name@provider" in order.
std::vector<std::string> entries(const DefaultTelemetryCollector& collector,
                                 const std::map<const TelemetryProvider*, std::string>& names)
{
    // A provider missing from names makes at throw std::out_of_range, so an unexpected entry
    // cannot go unnoticed. Provider pointers serve only as map keys here and are not dereferenced.
    std::vector<std::string> out;
    for (const StatisticDescriptor& s : collector.statistics())
        out.push_back(s.name + "@" + names.at(s.provider));
    return out;
}

}  // namespace

TEST(Telemetry, AttachingTwiceLeavesNoDuplicateAndMovingDetaches)
{
    auto first = std::make_shared<DefaultTelemetryCollector>();
    auto second = std::make_shared<DefaultTelemetryCollector>();
    CountingProvider list({{1, "Size"}, {2, "Load"}});
    const std::map<const TelemetryProvider*, std::string> names{{&list, "list"}};

    attach(list, first);
    attach(list, first);
    EXPECT_EQ((std::vector<std::string>{"Size@list", "Load@list"}), entries(*first, names));

    // Moving has to withdraw both entries from first, or it would go on listing a provider
    // attached elsewhere.
    attach(list, second);
    EXPECT_TRUE(first->statistics().empty());
    EXPECT_EQ((std::vector<std::string>{"Size@list", "Load@list"}), entries(*second, names));

    const StatisticDescriptor& load = second->statistics()[1];
    EXPECT_EQ(2, load.id);
    EXPECT_EQ("Passed/Waiting set", load.group);
    EXPECT_EQ("states", load.unit);
}

// The ids and names overlap: a and b both have id 2 as "Load", and c has id 2 as "Size". Removal
// by id or by name alone would take entries of the others too.
TEST(Telemetry, DestroyingAProviderRemovesOnlyItsEntries)
{
    auto collector = std::make_shared<DefaultTelemetryCollector>();
    CountingProvider a({{1, "Size"}, {2, "Load"}});
    auto b = std::make_unique<CountingProvider>(std::vector<std::pair<int32_t, std::string>>{{2, "Load"}});
    CountingProvider c({{1, "Pruned"}, {2, "Size"}});
    // The address of b stays a key after b is destroyed, so an entry left behind would show up as
    // "Load@b".
    const std::map<const TelemetryProvider*, std::string> names{{&a, "a"}, {b.get(), "b"}, {&c, "c"}};
    attach(a, collector);
    attach(*b, collector);
    attach(c, collector);

    b.reset();
    EXPECT_EQ((std::vector<std::string>{"Size@a", "Load@a", "Pruned@c", "Size@c"}), entries(*collector, names));
}

TEST(Telemetry, LoadIsReadFromTheFirstRegisteredProviderStillAttached)
{
    auto collector = std::make_shared<DefaultTelemetryCollector>();
    EXPECT_EQ(nullptr, collector->find("Load"));
    EXPECT_EQ(std::nullopt, collector->read("Load"));

    auto main = std::make_unique<CountingProvider>(std::vector<std::pair<int32_t, std::string>>{{2, "Load"}});
    // Same name as in main but another id, so a read has to use the id that belongs to the
    // provider it picked.
    auto other = std::make_unique<CountingProvider>(std::vector<std::pair<int32_t, std::string>>{{3, "Load"}});
    main->counters[2] = 40;
    other->counters[3] = 7;
    attach(*main, collector);
    attach(*other, collector);

    EXPECT_EQ(40, collector->read("Load"));
    main->counters[2] = 41;
    EXPECT_EQ(41, collector->read("Load"));  // the current value, not a copy
    EXPECT_EQ(std::nullopt, collector->read("load"));

    // Once the earlier provider is gone, the same name resolves to the next one, and with none
    // left the read is empty again.
    main.reset();
    EXPECT_EQ(7, collector->read("Load"));
    other.reset();
    EXPECT_EQ(std::nullopt, collector->read("Load"));
}

TEST(Telemetry, ProviderKeepsItsCollectorAliveUntilItDetaches)
{
    auto collector = std::make_shared<DefaultTelemetryCollector>();
    // A weak pointer is no owner, so expired tells whether anyone else still holds the collector.
    std::weak_ptr<DefaultTelemetryCollector> watch = collector;
    auto provider = std::make_unique<CountingProvider>(std::vector<std::pair<int32_t, std::string>>{{1, "Load"}});
    attach(*provider, collector);
    collector.reset();  // the job goes first
    EXPECT_FALSE(watch.expired());
    provider.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(Telemetry, CollectorNotOwnedBySharedPointerIsRefusedAndTheOldOneKept)
{
    auto owned = std::make_shared<DefaultTelemetryCollector>();
    CountingProvider provider({{1, "Load"}});
    attach(provider, owned);

    // No shared_ptr owns this stack object, so the provider cannot obtain shared ownership from
    // its address.
    DefaultTelemetryCollector unowned;
    EXPECT_THROW(provider.setCollector(&unowned), std::bad_weak_ptr);
    // The entry is still there, so the refusal must come before the provider lets go of owned.
    EXPECT_EQ(1u, owned->statistics().size());

    provider.setCollector(nullptr);
    EXPECT_TRUE(owned->statistics().empty());
}
