/*
 * Collects memory, CPU time and clock figures and converts them to the units of the reports.
 * LinuxSource reads the raw figures, passing /proc text through readFile and the two parsers,
 * which pick out lines with fieldBytes. getSystemMemory and getProcessUsage take any source,
 * replace failed reads by zeros and scale bytes to kB. ProcessUsagePeak folds such samples into
 * maxima. The message helpers at the end are independent of the rest.
 */
#include "base/process_statistics.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace base {

namespace {

constexpr uint64_t kB = 1024;
// Milliseconds from 1601-01-01 to 1970-01-01 (369 years, 89 of them leap years).
constexpr uint64_t unixEpochIn1601Ms = 11644473600000ull;
// The user part of the x86-64 address space.
constexpr uint64_t userAddressSpace = 1ull << 47;

// Reads a small /proc file whole; false when it cannot be opened or read.
bool readFile(const char* path, std::string& out)
{
    // O_CLOEXEC keeps the descriptor from leaking into a program started by another thread
    // meanwhile.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    out.clear();
    char buffer[4096];
    bool ok = true;
    for (;;) {
        // One read may return just part of the file, so reading goes on until 0. An interrupted
        // call (EINTR) is repeated; after another error out may hold partial text, which the false
        // result tells the caller to ignore.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    return ok;
}

// The value of a "Key:   123 kB" line in bytes; false when the key is absent.
bool fieldBytes(std::string_view text, std::string_view key, uint64_t& out)
{
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        // The colon must follow the key directly, so a key that is a mere prefix of a longer name
        // does not match. The length test comes first because it makes line[key.size()] valid.
        if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':')
            continue;
        size_t i = key.size() + 1;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        // A matching line without a number counts as absent, and out keeps its value. The parsers
        // rely on this: they preset 0 and ignore the result for optional fields.
        if (i == line.size() || line[i] < '0' || line[i] > '9')
            return false;
        uint64_t value = 0;
        for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
            value = value * 10 + static_cast<uint64_t>(line[i] - '0');
        const std::string_view unit = line.substr(i);
        // "MemTotal:   2048 kB" gives 2048 * 1024 = 2097152; a number without the unit is taken as
        // it stands.
        out = unit.find("kB") != std::string_view::npos ? value * kB : value;
        return true;
    }
    return false;
}

class LinuxSource final : public StatisticsSource
{
public:
    bool machineMemory(MachineMemoryFigures& out) const override
    {
        std::string text;
        if (!readFile("/proc/meminfo", text) || !parseMeminfo(text, out))
            return false;
        out.virtualTotal = addressSpaceLimit();
        // Stays 0 if the status file cannot be read or parsed; the whole address space then counts
        // as available, and the call still succeeds.
        uint64_t mapped = 0;
        ProcessMemoryFigures unused;
        if (readFile("/proc/self/status", text))
            parseProcStatus(text, unused, mapped);
        // The mapped size can exceed a limit that was lowered later; the comparison keeps the
        // unsigned difference from wrapping.
        out.virtualAvailable = out.virtualTotal > mapped ? out.virtualTotal - mapped : 0;
        return true;
    }

    bool processMemory(ProcessMemoryFigures& out) const override
    {
        std::string text;
        uint64_t mapped = 0;
        return readFile("/proc/self/status", text) && parseProcStatus(text, out, mapped);
    }

    bool processTimes(ProcessTimeFigures& out) const override
    {
        struct rusage usage;
        // RUSAGE_SELF sums over the threads of the process.
        if (::getrusage(RUSAGE_SELF, &usage) != 0)
            return false;
        out.userMs = toMs(usage.ru_utime);
        out.systemMs = toMs(usage.ru_stime);
        return true;
    }

    uint64_t systemTimeMs() const override
    {
        struct timespec now;
        if (::clock_gettime(CLOCK_REALTIME, &now) != 0)
            return 0;
        // One and a half seconds after the Unix epoch gives 11644473600000 + 1000 + 500 =
        // 11644473601500.
        return unixEpochIn1601Ms + static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
    }

private:
    static uint64_t toMs(const struct timeval& t)
    {
        // Rounds down: 2 s and 345678 us become 2345 ms.
        return static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_usec) / 1000;
    }

    static uint64_t addressSpaceLimit()
    {
        // The soft limit is the one enforced. Without a limit, or with one above 2^47, the user
        // address space is the bound.
        struct rlimit limit;
        if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            return std::min<uint64_t>(limit.rlim_cur, userAddressSpace);
        return userAddressSpace;
    }
};

}  // namespace

bool parseMeminfo(std::string_view text, MachineMemoryFigures& out)
{
    uint64_t total = 0, available = 0, swapTotal = 0, swapFree = 0;
    // MemTotal is the one required field. Results gather in locals, so out is untouched on
    // failure.
    if (!fieldBytes(text, "MemTotal", total))
        return false;
    if (!fieldBytes(text, "MemAvailable", available)) {
        uint64_t free = 0, buffers = 0, cached = 0;
        fieldBytes(text, "MemFree", free);
        fieldBytes(text, "Buffers", buffers);
        fieldBytes(text, "Cached", cached);
        available = free + buffers + cached;
    }
    fieldBytes(text, "SwapTotal", swapTotal);
    fieldBytes(text, "SwapFree", swapFree);
    out.physicalTotal = total;
    out.physicalAvailable = available;
    out.pageFileTotal = total + swapTotal;
    out.pageFileAvailable = available + swapFree;
    return true;
}

bool parseProcStatus(std::string_view text, ProcessMemoryFigures& out, uint64_t& mappedBytes)
{
    uint64_t resident = 0, anonymous = 0, swapped = 0, mapped = 0;
    if (!fieldBytes(text, "VmRSS", resident))
        return false;
    fieldBytes(text, "RssAnon", anonymous);
    fieldBytes(text, "VmSwap", swapped);
    fieldBytes(text, "VmSize", mapped);
    out.residentBytes = resident;
    // Anonymous pages that are swapped out drop out of RssAnon, so VmSwap adds them back.
    out.privateBytes = anonymous + swapped;
    mappedBytes = mapped;
    return true;
}

const StatisticsSource& systemSource()
{
    // Built on the first call, with initialization guarded by the language against concurrent
    // callers. It has no fields, so one instance can serve everyone.
    static const LinuxSource source;
    return source;
}

void getSystemMemory(SystemMemory& out, const StatisticsSource& source)
{
    MachineMemoryFigures figures;
    // A source may have filled some fields before it failed; resetting keeps partial figures out
    // of the report.
    if (!source.machineMemory(figures))
        figures = MachineMemoryFigures{};
    out.physicalTotal = figures.physicalTotal / kB;
    out.physicalAvailable = figures.physicalAvailable / kB;
    out.cache = 0;
    out.pageFileTotal = figures.pageFileTotal / kB;
    out.pageFileAvailable = figures.pageFileAvailable / kB;
    out.virtualTotal = figures.virtualTotal / kB;
    out.virtualAvailable = figures.virtualAvailable / kB;
}

void cacheProcessHandle() {}

void getProcessUsage(ProcessUsage& out, const StatisticsSource& source)
{
    out.timestamp = source.systemTimeMs();
    ProcessMemoryFigures memory;
    // Memory and times fail separately: losing one leaves the other intact.
    if (!source.processMemory(memory))
        memory = ProcessMemoryFigures{};
    ProcessTimeFigures times;
    if (!source.processTimes(times))
        times = ProcessTimeFigures{};
    out.privateMemory = memory.privateBytes / kB;
    out.residentMemory = memory.residentBytes / kB;
    // Added before dividing, so the result can exceed the sum of the two rounded fields: 1536 +
    // 1536 bytes give 3 kB, though each alone gives 1.
    out.virtualMemory = (memory.privateBytes + memory.residentBytes) / kB;
    out.userTime = times.userMs;
    out.systemTime = times.systemMs;
}

void ProcessUsagePeak::update(const StatisticsSource& source)
{
    ProcessUsage sample;
    getProcessUsage(sample, source);
    update(sample);
}

void ProcessUsagePeak::update(const ProcessUsage& sample)
{
    // Each maximum is taken on its own, so the figures may stem from different samples. They start
    // at 0, so the first sample sets them.
    virtualMemory = std::max(virtualMemory, sample.virtualMemory);
    residentMemory = std::max(residentMemory, sample.residentMemory);
    privateMemory = std::max(privateMemory, sample.privateMemory);
    userTime = std::max(userTime, sample.userTime);
    systemTime = std::max(systemTime, sample.systemTime);
    // If the clock is set back, the later time already seen stays.
    timestamp = std::max(timestamp, sample.timestamp);
}

std::string joinMessageLines(std::string_view text)
{
    std::string line;
    line.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') {
            // "a\nb\n" becomes "a.b": the first line feed has text after it, the last has none. Of
            // two final line feeds, the first still becomes a dot.
            line += text[i];
        } else if (i + 1 == text.size()) {
            break;
        } else {
            line += '.';
        }
    }
    return line;
}

std::string systemErrorText(int code)
{
    // strerrordesc_np has no "Unknown error N" fallback: null means no message.
    const char* text = ::strerrordesc_np(code);
    if (text == nullptr)
        return "(error message not available)";
    return joinMessageLines(text);
}

}  // namespace base
