// Machine and process statistics for the server's system information and
// progress reports.
//
// getSystemMemory() reads the machine's memory figures, getProcessUsage()
// samples this process, and ProcessUsagePeak keeps the largest value of every
// process figure over its samples. Memory figures are in kB (1024 bytes,
// rounded down), CPU times in ms, and the timestamp in ms since
// 1 January 1601 UTC.
//
// The figures come from a StatisticsSource. The default source reads Linux:
// /proc/meminfo, /proc/self/status, getrusage and clock_gettime. Tests hand
// in a source of their own. A figure that cannot be read is reported as 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace base {

struct SystemMemory
{
    uint64_t physicalTotal;      // kB
    uint64_t physicalAvailable;  // kB
    uint64_t cache;              // always 0
    uint64_t pageFileTotal;      // kB: physical memory plus swap
    uint64_t pageFileAvailable;  // kB: available physical memory plus free swap
    uint64_t virtualTotal;       // kB: the process's address space
    uint64_t virtualAvailable;   // kB: the part of it not mapped yet
};

struct ProcessUsage
{
    uint64_t virtualMemory;  // kB: private plus resident
    uint64_t residentMemory;  // kB
    uint64_t privateMemory;  // kB: anonymous memory, resident or swapped out
    uint64_t userTime;  // ms
    uint64_t systemTime;  // ms, in the kernel
    uint64_t timestamp;  // ms since 1601-01-01 UTC
};

// Raw figures as the operating system gives them, in bytes and milliseconds.
struct MachineMemoryFigures
{
    uint64_t physicalTotal = 0, physicalAvailable = 0;
    uint64_t pageFileTotal = 0, pageFileAvailable = 0;
    uint64_t virtualTotal = 0, virtualAvailable = 0;
};

struct ProcessMemoryFigures
{
    uint64_t privateBytes = 0;   // the part of the process backed by swap
    uint64_t residentBytes = 0;  // the resident set
};

struct ProcessTimeFigures
{
    uint64_t userMs = 0, systemMs = 0;
};

// Where the figures come from. Each read returns false when the figures are
// not available; the caller then reports zeros.
class StatisticsSource
{
public:
    virtual ~StatisticsSource() = default;
    virtual bool machineMemory(MachineMemoryFigures& out) const = 0;
    virtual bool processMemory(ProcessMemoryFigures& out) const = 0;
    virtual bool processTimes(ProcessTimeFigures& out) const = 0;
    // The current time in ms since 1601-01-01 UTC.
    virtual uint64_t systemTimeMs() const = 0;
};

// The machine this process runs on.
const StatisticsSource& systemSource();

void getSystemMemory(SystemMemory& out, const StatisticsSource& source = systemSource());

// Kept for the server's job, which calls it before its first sample. Linux
// needs no process handle: /proc/self always names the current process.
void cacheProcessHandle();

void getProcessUsage(ProcessUsage& out, const StatisticsSource& source = systemSource());

struct ProcessUsagePeak : ProcessUsage
{
    ProcessUsagePeak(): ProcessUsage{} {}

    // Takes one sample and keeps the larger of each figure and the sample's,
    // so the timestamp ends up as the latest sample's.
    void update(const StatisticsSource& source = systemSource());
    void update(const ProcessUsage& sample);
};

// The system's one-line text for an errno value, or
// "(error message not available)" when it has none.
std::string systemErrorText(int code);

// Turns a multi-line message into one line: a line feed followed by more text
// becomes ".", a final line feed is dropped (a carriage return before it stays).
std::string joinMessageLines(std::string_view text);

// Parsers of the Linux files behind the default source, exposed for tests.
// Figures are returned in bytes; a missing field leaves the figure at 0.
// parseMeminfo reads MemTotal, MemAvailable (MemFree + Buffers + Cached on old
// kernels), SwapTotal and SwapFree; the virtual figures are left alone.
bool parseMeminfo(std::string_view text, MachineMemoryFigures& out);
// parseProcStatus reads VmRSS, RssAnon and VmSwap (private = RssAnon + VmSwap)
// and VmSize (returned separately: the mapped address space).
bool parseProcStatus(std::string_view text, ProcessMemoryFigures& out, uint64_t& mappedBytes);

}  // namespace base
