// The peak resident memory of the benchmark process, for the counters of
// the benchmarks that report it.
#pragma once

#include <fstream>
#include <string>

namespace bench_support {

/// VmHWM of /proc/self/status in kB; 0 where it cannot be read.
inline long peakKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

} // namespace bench_support
