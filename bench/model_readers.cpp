// Streaming read of generated model documents: time per byte should stay
// flat from 1 MB to 50 MB, and the resident memory should stay far below
// the document's size.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <string>

#include "model/readers/xml_reader.h"
#include "tests/model/readers/recording_builder.h"

namespace {

// Takes every call and forgets it again at the next text, so that the
// builder's own memory does not grow with the document.
class ForgettingBuilder : public kavrel_test::RecordingBuilder {
public:
    void add_position(uint32_t, uint32_t, uint32_t, const std::shared_ptr<std::string>&) override
    {
        calls.clear();
        errors.clear();
    }
};

std::string template_text(size_t index)
{
    const std::string n = std::to_string(index);
    std::string text = "<template><name>T" + n + "</name><parameter>int a</parameter>"
                       "<declaration>clock x; int v = 1;</declaration>";
    for (int l = 0; l < 10; ++l) {
        const std::string id = "id" + n + "_" + std::to_string(l);
        text += "<location id=\"" + id + "\" x=\"0\" y=\"0\"><name>l" + std::to_string(l) +
                "</name><label kind=\"invariant\">x &lt;= " + std::to_string(l + 5) + "</label></location>";
    }
    text += "<init ref=\"id" + n + "_0\"/>";
    for (int l = 0; l < 10; ++l) {
        text += "<transition><source ref=\"id" + n + "_" + std::to_string(l) + "\"/><target ref=\"id" + n + "_" +
                std::to_string((l + 1) % 10) +
                "\"/><label kind=\"guard\">x &gt;= 1 &amp;&amp; v &lt; 10</label>"
                "<label kind=\"synchronisation\">c[a]!</label><label kind=\"assignment\">x = 0, v = v + 1</label>"
                "<nail x=\"1\" y=\"2\"/></transition>";
    }
    return text + "</template>\n";
}

std::string document(size_t bytes)
{
    std::string text = "<?xml version=\"1.0\"?>\n<nta><declaration>chan c[4];</declaration>\n";
    size_t count = 0;
    while (text.size() < bytes)
        text += template_text(count++);
    text += "<system>system T0;</system></nta>\n";
    return text;
}

long peak_rss_kib()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_read_document(benchmark::State& state)
{
    const std::string text = document(static_cast<size_t>(state.range(0)) << 20);
    const long rss_before = peak_rss_kib();
    for (auto _ : state) {
        ForgettingBuilder builder;
        benchmark::DoNotOptimize(VRIX::parse_XML_memory(text.c_str(), builder, true));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(peak_rss_kib() - rss_before) / 1024.0;
}

BENCHMARK(BM_read_document)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

} // namespace
