/*
 * Checks the conversion of raw memory and time figures into kilobyte samples, the running peak,
 * the parsers for the Linux proc files and the error text helpers. Most sampling checks feed fixed
 * byte counts through a fake source and compare exact results. One test leaves the source argument
 * out and reads the real machine, so it can only assert relations between figures, such as
 * available not exceeding total. The parsers get literal file text and need no source at all.
 */
#include "base/process_statistics.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <vector>

using namespace base;

namespace {

// Hands back whatever figures the test last stored in its public fields, so one object can play
// several successive samples.
class FakeSource : public StatisticsSource
{
public:
    MachineMemoryFigures machine;
    ProcessMemoryFigures memory;
    ProcessTimeFigures times;
    uint64_t now = 0;
    // Shared result of the three queries that can fail; the clock ignores it.
    bool available = true;

    bool machineMemory(MachineMemoryFigures& out) const override
    {
        // The figures are written even when the call reports failure, so zeros in a result after a
        // failed call come from the caller honouring the return value.
        out = machine;
        return available;
    }
    bool processMemory(ProcessMemoryFigures& out) const override
    {
        out = memory;
        return available;
    }
    bool processTimes(ProcessTimeFigures& out) const override
    {
        out = times;
        return available;
    }
    uint64_t systemTimeMs() const override { return now; }
};

constexpr uint64_t GiB = 1ull << 30;

}  // namespace

TEST(ProcessStatistics, MachineFiguresComeBackInKilobytes)
{
    FakeSource source;
    // Bytes go in and kilobytes come out: 16 GiB / 1024 = 16777216, and 2^47 / 1024 = 2^37. The
    // extra 1023 bytes are one short of another kilobyte and must vanish.
    source.machine = {16 * GiB, 5 * GiB + 1023, 20 * GiB, 9 * GiB, 1ull << 47, (1ull << 47) - 3 * GiB};
    SystemMemory m;
    getSystemMemory(m, source);
    EXPECT_EQ(16777216u, m.physicalTotal);
    EXPECT_EQ(5u * 1048576, m.physicalAvailable);  // rounded down
    EXPECT_EQ(0u, m.cache);
    EXPECT_EQ(20u * 1048576, m.pageFileTotal);
    EXPECT_EQ(9u * 1048576, m.pageFileAvailable);
    EXPECT_EQ(1ull << 37, m.virtualTotal);
    EXPECT_EQ((1ull << 37) - 3 * 1048576, m.virtualAvailable);

    // The same m is reused on purpose: it still holds the earlier figures, which a failed query
    // must overwrite with zeros.
    source.available = false;
    getSystemMemory(m, source);
    EXPECT_EQ(0u, m.physicalTotal);
    EXPECT_EQ(0u, m.virtualAvailable);
}

TEST(ProcessStatistics, ProcessSampleAndPeak)
{
    FakeSource source;
    // Private bytes come first, resident bytes second. Virtual memory is expected as their sum,
    // 512,512 bytes or 500.5 kB, rounded down to 500.
    source.memory = {300 * 1024, 200 * 1024 + 512};
    source.times = {1500, 20};
    source.now = 13'000'000'000'000;
    ProcessUsage u;
    getProcessUsage(u, source);
    EXPECT_EQ(500u, u.virtualMemory);
    EXPECT_EQ(200u, u.residentMemory);
    EXPECT_EQ(300u, u.privateMemory);
    EXPECT_EQ(1500u, u.userTime);
    EXPECT_EQ(20u, u.systemTime);
    EXPECT_EQ(13'000'000'000'000u, u.timestamp);

    ProcessUsagePeak peak;
    peak.update(source);
    // Private memory falls while resident memory rises, so the peak must keep each field's own
    // maximum: 300 from the first sample, 400 from this one. Virtual memory stays at 500, the
    // larger of the two sums, and not 300 + 400.
    source.memory = {100 * 1024, 400 * 1024};
    source.times = {1600, 25};
    source.now += 250;
    peak.update(source);
    EXPECT_EQ(500u, peak.virtualMemory);
    EXPECT_EQ(400u, peak.residentMemory);
    EXPECT_EQ(300u, peak.privateMemory);
    EXPECT_EQ(1600u, peak.userTime);
    EXPECT_EQ(25u, peak.systemTime);
    EXPECT_EQ(13'000'000'000'250u, peak.timestamp);
}

TEST(ProcessStatistics, ParsesProcFiles)
{
    const char* meminfo =
        "MemTotal:       16384000 kB\n"
        "MemFree:         1000000 kB\n"
        "MemAvailable:    8000000 kB\n"
        "Buffers:          100000 kB\n"
        "Cached:          2000000 kB\n"
        "SwapCached:            0 kB\n"
        "SwapTotal:       2097148 kB\n"
        "SwapFree:        2000000 kB\n"
        "HugePages_Total:       0\n";
    // The page file figures add swap to physical memory: MemTotal + SwapTotal, and MemAvailable +
    // SwapFree.
    MachineMemoryFigures m;
    ASSERT_TRUE(parseMeminfo(meminfo, m));
    EXPECT_EQ(16384000ull * 1024, m.physicalTotal);
    EXPECT_EQ(8000000ull * 1024, m.physicalAvailable);
    EXPECT_EQ((16384000ull + 2097148) * 1024, m.pageFileTotal);
    EXPECT_EQ((8000000ull + 2000000) * 1024, m.pageFileAvailable);

    // Kernels without MemAvailable: free memory plus buffers and page cache.
    MachineMemoryFigures old;
    ASSERT_TRUE(parseMeminfo("MemTotal: 100 kB\nMemFree: 10 kB\nBuffers: 2 kB\nCached: 3 kB\n", old));
    EXPECT_EQ(15u * 1024, old.physicalAvailable);
    EXPECT_EQ(100u * 1024, old.pageFileTotal);
    // MemTotal has to be present with a number, otherwise parsing fails.
    EXPECT_FALSE(parseMeminfo("garbage\n", old));
    EXPECT_FALSE(parseMeminfo("MemTotal: kB\n", old));

    const char* status =
        "Name:\tbase_tests\n"
        "VmPeak:\t  20000 kB\n"
        "VmSize:\t  18000 kB\n"
        "VmRSS:\t    5000 kB\n"
        "RssAnon:\t    3000 kB\n"
        "RssFile:\t    2000 kB\n"
        "VmSwap:\t      10 kB\n";
    // Private memory is RssAnon plus VmSwap, 3000 + 10 kB; the mapped size comes from VmSize and
    // not from the larger VmPeak.
    ProcessMemoryFigures p;
    uint64_t mapped = 0;
    ASSERT_TRUE(parseProcStatus(status, p, mapped));
    EXPECT_EQ(5000u * 1024, p.residentBytes);
    EXPECT_EQ(3010u * 1024, p.privateBytes);
    EXPECT_EQ(18000u * 1024, mapped);
    // VmRSSx must not be taken for VmRSS.
    EXPECT_FALSE(parseProcStatus("VmRSSx: 5 kB\n", p, mapped));
}

TEST(ProcessStatistics, RealMachineFiguresArePlausible)
{
    SystemMemory m;
    getSystemMemory(m);
    EXPECT_GT(m.physicalTotal, 0u);
    EXPECT_LE(m.physicalAvailable, m.physicalTotal);
    EXPECT_GE(m.pageFileTotal, m.physicalTotal);
    EXPECT_GT(m.virtualTotal, 0u);
    EXPECT_LE(m.virtualAvailable, m.virtualTotal);

    cacheProcessHandle();
    ProcessUsage before;
    getProcessUsage(before);
    EXPECT_GT(before.residentMemory, 0u);
    EXPECT_GE(before.virtualMemory, before.residentMemory);

    // Burn CPU time until the process times move (or give up after 5 s).
    std::vector<char> block(32 << 20, 1);
    // volatile keeps the compiler from dropping the summing loop, whose result is not used
    // otherwise.
    volatile uint64_t sink = 0;
    const auto start = std::chrono::steady_clock::now();
    ProcessUsage after;
    do {
        // The index steps by 4096 and wraps after 8192 steps, which is exactly the 32 MiB of the
        // block.
        for (int i = 0; i < 100000; ++i)
            sink = sink + static_cast<uint64_t>(block[static_cast<size_t>(i % 8192) * 4096]);
        getProcessUsage(after);
    } while (after.userTime + after.systemTime <= before.userTime + before.systemTime + 10 &&
             std::chrono::steady_clock::now() - start < std::chrono::seconds(5));
    // Any progress is enough here: the loop aims for more than 10 ms, but may have stopped at its
    // time limit.
    EXPECT_GT(after.userTime + after.systemTime, before.userTime + before.systemTime);
    // In kilobytes, 32 << 10 is the 32 MiB block, which was filled on construction and is still
    // alive.
    EXPECT_GE(after.residentMemory, 32u << 10);
    EXPECT_GE(after.timestamp, before.timestamp);
    const uint64_t unixMs = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    // The timestamp counts milliseconds from an epoch 11,644,473,600 seconds before the Unix one;
    // five seconds of slack cover the delay between the two clock readings.
    EXPECT_NEAR(double(unixMs + 11644473600000ull), double(after.timestamp), 5000.0);
}

TEST(ProcessStatistics, ErrorTexts)
{
    EXPECT_EQ("No such file or directory", systemErrorText(ENOENT));
    EXPECT_EQ("(error message not available)", systemErrorText(123456));
    EXPECT_EQ("(error message not available)", systemErrorText(-1));

    // One closing newline is dropped and each other newline becomes a full stop, so two in a row
    // give two stops; carriage returns stay.
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"one line\n", "one line"},
        {"first\nsecond", "first.second"},
        {"first\r\nsecond\r\n", "first\r.second\r"},
        {"a\n\nb", "a..b"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.out, joinMessageLines(c.in)) << c.in;
}
