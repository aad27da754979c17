// The language service on a large model: every upload reparses the whole
// document, so an upload followed by one completion is what the editor
// waits for after a change.  The target is 150 ms for 200 templates and
// 10,000 edges.  Completion alone should cost only the frames in scope.
#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "langserver/autocomplete.h"
#include "langserver/repository.h"
#include "langserver/server.h"

namespace {

// Generates one large XML model as text and times three routes through the language service over
// it: the JSON request loop, document parsing alone, and completion against a document already
// loaded. The benchmarks share the text, built once on first use, while the request loop and the
// parse build a new document in each iteration. The probed paths and process names are fixed
// strings, so these sizes must leave at least 100 templates, 25 edges per template and a process
// P150.
constexpr int template_count = 200;
constexpr int edges_per_template = 50;
constexpr int locations_per_template = 10;

// The index goes into the template name and into every location id, so ids such as id7_3 stay
// unique across the document. Operators in labels are written as XML entities because the text is
// concatenated by hand.
std::string template_text(int index)
{
    const std::string n = std::to_string(index);
    std::string text = "<template><name>T" + n + "</name><parameter>const int id</parameter>"
                       "<declaration>clock x;\nint v = 1;\nvoid reset() {\n    v = 0;\n}</declaration>";
    for (int l = 0; l < locations_per_template; ++l) {
        const std::string location = "id" + n + "_" + std::to_string(l);
        text += "<location id=\"" + location + "\"><name>l" + std::to_string(l) +
                "</name><label kind=\"invariant\">x &lt;= " + std::to_string(l + 5) + "</label></location>";
    }
    text += "<init ref=\"id" + n + "_0\"/>";
    for (int e = 0; e < edges_per_template; ++e) {
        const int source = e % locations_per_template;
        // The target depends only on e modulo 10, so the five edges leaving a location run in
        // parallel: e = 0, 10, 20 all go from 0 to 3. No edge is a self-loop.
        const int target = (e * 7 + 3) % locations_per_template;
        text += "<transition><source ref=\"id" + n + "_" + std::to_string(source) + "\"/><target ref=\"id" + n +
                "_" + std::to_string(target) + "\"/><label kind=\"guard\">x &gt;= 1 &amp;&amp; v &lt; 10 &amp;&amp; " +
                "count[id] &lt; 5</label><label kind=\"synchronisation\">go[id]!</label>"
                "<label kind=\"assignment\">x = 0, v = v + 1, count[id]++</label></transition>";
    }
    return text + "</template>\n";
}

std::string large_model()
{
    std::string text = "<?xml version=\"1.0\"?>\n<nta><declaration>const int N = " +
                       std::to_string(template_count) +
                       ";\ntypedef int[0,N-1] id_t;\nchan go[N];\nint count[N];\n"
                       "int total() {\n    int all = 0;\n    for (i : id_t) all += count[i];\n    return all;\n}"
                       "</declaration>\n";
    for (int t = 0; t < template_count; ++t)
        text += template_text(t);
    std::string system = "<system>";
    // Process t passes t as its template's id, which stays within 0 to N-1, the bounds of go and
    // count.
    for (int t = 0; t < template_count; ++t)
        system += "P" + std::to_string(t) + " = T" + std::to_string(t) + "(" + std::to_string(t) + ");\n";
    system += "system P0";
    for (int t = 1; t < template_count; ++t)
        system += ", P" + std::to_string(t);
    return text + system + ";</system></nta>\n";
}

const std::string& model()
{
    static const std::string text = large_model();
    return text;
}

// XPath positions count from 1, so this is the guard in T99 of the edge with e = 24, from location
// 4 to location 1.
const char* const guard_path = "/nta/template[100]/transition[25]/label[@kind=\"guard\"]";

// The whole exchange through the request loop, as the program runs it.
void BM_UploadAndCompletion(benchmark::State& state)
{
    // The three JSON values follow each other with no separator. The last one names the close
    // command registered below.
    const std::string requests =
        nlohmann::json{{"cmd", "upload"}, {"args", model()}}.dump() +
        nlohmann::json{{"cmd", "autocomplete"},
                       {"args", {{"xpath", guard_path}, {"offset", 3}, {"identifier", ""}}}}.dump() +
        R"({"cmd":"exit"})";
    size_t replies = 0;
    for (auto _ : state) {
        std::istringstream input(requests);
        std::ostringstream output;
        // Declared inside the loop, so each iteration starts without a document, and tearing it
        // down is timed too.
        SystemRepository repository;
        AutocompleteModule completion(repository);
        Server server(input, output);
        server.add_close_command("exit").add_module(repository).add_module(completion);
        server.run();
        replies = output.str().size();
        benchmark::DoNotOptimize(replies);
    }
    state.counters["model_bytes"] = static_cast<double>(model().size());
    state.counters["reply_bytes"] = static_cast<double>(replies);
}
BENCHMARK(BM_UploadAndCompletion)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The model library's share: reading and checking the document, and
// destroying it when the next upload replaces it.
void BM_ParseDocument(benchmark::State& state)
{
    for (auto _ : state) {
        std::unique_ptr<VRIX::Document> document = SystemRepository::parse_document(model());
        benchmark::DoNotOptimize(document.get());
        // With argument 0 the document is destroyed while the clock is stopped; with 1 it dies at
        // the end of the loop body, inside the measured time.
        if (state.range(0) == 0) {
            state.PauseTiming();
            document.reset();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_ParseDocument)->ArgName("with_destruction")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Completion alone, in a guard, in the system section and after a process name.
void BM_Completion(benchmark::State& state)
{
    // Static because the library may call this function several times per argument; the null check
    // then limits the upload to the first call.
    static SystemRepository repository;
    if (repository.get_document() == nullptr)
        repository.upload_model(model());
    const AutocompleteModule completion(repository);
    const Identifier places[] = {{guard_path, 3, ""}, {"/nta/system!", 100, ""}, {"/nta/queries!", 0, "P150."}};
    // The benchmark argument indexes places directly, so registered values must stay within 0 to
    // 2.
    const Identifier& id = places[state.range(0)];
    for (auto _ : state) {
        nlohmann::json reply = completion.handle_autocomplete(id);
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_Completion)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

} // namespace
