// The job the benchmarks run their searches and runs under: it counts the
// progress steps it is given, reports nothing and turns a refusal into an
// exception.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "engine/job.h"

namespace bench_support {

class BenchJob : public AbstractJob {
public:
    using AbstractJob::AbstractJob;
    void restartProgress() override {}
    int64_t step() override { return ++steps; }
    void fail(const std::string& message) override { throw std::logic_error(message); }
    int64_t steps = 0;
};

} // namespace bench_support
