// The full reachability search of A[] mutual exclusion on Fischer's
// protocol with n processes (k = 2: invariant x <= k in req, guard x > k
// in wait), default options, through ModelChecker::run with a test job.
// Counters: states explored (progress steps), states stored, peak resident
// memory of the process (VmHWM, kB); for the cost of fresh memory, the
// resident memory before the search (VmRSS_before_kB), the page faults taken
// during it and the anonymous memory in huge pages after it (kB).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/job.h"
#include "engine/model_checker.h"
#include "engine/reachability_filter.h"
#include "model/builders/property_builder.h"
#include "model/typecheck/model_loading.h"
#include "storage/list_tables.h"
#include "engine/passed_waiting_list.h"
#include "bench/bench_job.h"

namespace {

std::string fischer(int n)
{
    std::ostringstream os;
    os << R"(<?xml version="1.0" encoding="utf-8"?><nta><declaration>const int k = 2; int[0,)" << n
       << R"(] id = 0;</declaration><template><name>P</name><parameter>const int pid</parameter>
<declaration>clock x;</declaration>
<location id="a"><name>A</name></location>
<location id="req"><name>req</name><label kind="invariant">x &lt;= k</label></location>
<location id="wait"><name>wait</name></location>
<location id="cs"><name>cs</name></location>
<init ref="a"/>
<transition><source ref="a"/><target ref="req"/><label kind="guard">id == 0</label><label kind="assignment">x = 0</label></transition>
<transition><source ref="req"/><target ref="wait"/><label kind="guard">x &lt;= k</label><label kind="assignment">x = 0, id = pid</label></transition>
<transition><source ref="wait"/><target ref="req"/><label kind="guard">id == 0</label><label kind="assignment">x = 0</label></transition>
<transition><source ref="wait"/><target ref="cs"/><label kind="guard">id == pid &amp;&amp; x &gt; k</label></transition>
<transition><source ref="cs"/><target ref="a"/><label kind="assignment">id = 0</label></transition>
</template><system>)";
    for (int i = 1; i <= n; ++i)
        os << "P" << i << " = P(" << i << ");";
    os << "system ";
    for (int i = 1; i <= n; ++i)
        os << (i > 1 ? ", " : "") << "P" << i;
    os << ";</system></nta>";
    return os.str();
}

std::string mutex(int n)
{
    std::ostringstream os;
    os << "A[] ";
    bool first = true;
    for (int i = 1; i <= n; ++i)
        for (int j = i + 1; j <= n; ++j) {
            os << (first ? "" : " && ") << "not (P" << i << ".cs && P" << j << ".cs)";
            first = false;
        }
    return os.str();
}

using bench_support::BenchJob;

// Exposes the search head to read the list's stored count.
class BenchChecker : public ModelChecker {
public:
    using ModelChecker::ModelChecker;
    uint64_t stored() const
    {
        auto* head = dynamic_cast<ReachabilityFilter*>(pipelineHead.get());
        PassedWaitingList* list = head ? head->getPassedWaitingList() : nullptr;
        return list ? list->storedCount() : 0;
    }
};

// The first field named key (with its colon) of a /proc file, in kB; 0 when absent.
long procKb(const char* file, const std::string& key)
{
    std::ifstream status(file);
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    return 0;
}

long peakKb() { return procKb("/proc/self/status", "VmHWM:"); }

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

void BM_FischerMutex(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    VRIX::Document document;
    if (VRIX::parse_XML_buffer(fischer(n).c_str(), document, true) != 0 || !document.errors.empty()) {
        state.SkipWithError("model not read");
        return;
    }
    auto checker = std::make_shared<BenchChecker>(&document, VerificationOptions{});
    checker->setStorageFactories(storage::storageFactories());
    checker->initialise();
    auto queries = checker->makePropertyBuilder();
    queries->parse(mutex(n).c_str());
    if (queries->get_properties().empty()) {
        state.SkipWithError("query not parsed");
        return;
    }
    int64_t explored = 0;
    uint64_t stored = 0;
    int32_t status = 0;
    const long residentBefore = procKb("/proc/self/status", "VmRSS:");
    long faults = 0;
    for (auto _ : state) {
        auto job = std::make_shared<BenchJob>(VRIX::property_t(queries->get_properties().back()));
        const long faultsBefore = minorFaults();
        checker->run(job, std::cerr);
        faults = minorFaults() - faultsBefore;
        explored = job->steps;
        stored = checker->stored();
        status = job->status;
    }
    if (status != 2)
        state.SkipWithError("mutual exclusion not satisfied");
    state.counters["explored"] = static_cast<double>(explored);
    state.counters["stored"] = static_cast<double>(stored);
    state.counters["VmHWM_kB"] = static_cast<double>(peakKb());
    state.counters["VmRSS_before_kB"] = static_cast<double>(residentBefore);
    state.counters["faults"] = static_cast<double>(faults);
    state.counters["huge_kB"] = static_cast<double>(procKb("/proc/self/smaps_rollup", "AnonHugePages:"));
}

} // namespace

BENCHMARK(BM_FischerMutex)->Arg(6)->Arg(8)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
