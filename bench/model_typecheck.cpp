// Type check of a generated model: 200 templates with 50 edges each
// (10,000 edges), every edge with a clock guard, a synchronisation and an
// update, every location with an invariant.  Documents cannot be reused
// (the check rewrites them), so each iteration builds a fresh one outside
// the timed region.  The second benchmark reads the same shape of model
// from text and checks it.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "model/typecheck/model_loading.h"
#include "model/typecheck/type_checker.h"

namespace {

using namespace VRIX;

type_t prim(kind_t k) { return type_t::create_primitive(k); }
expression_t lit(int32_t v) { return expression_t::create_constant(v); }
type_t ranged(int32_t lo, int32_t hi) { return type_t::create_range(prim(INT), lit(lo), lit(hi)); }

// Builds the model through the document's own calls, with no text parsed, so the benchmark that
// uses it measures the check alone. The globals come first because every template's frame is
// created as a child of the global frame and its expressions refer to the global symbols. The
// result has templates * edges_per_template edges.
std::unique_ptr<Document> generate(int templates, int edges_per_template)
{
    auto doc = std::make_unique<Document>();
    doc->add_position(0, 0, 1, nullptr);
    auto& g = doc->globals;
    const symbol_t n = doc->add_variable(g, prim(INT).create_prefix(CONSTANT), "N", lit(10), {}).uid;
    const symbol_t v = doc->add_variable(g, ranged(-32768, 32767), "v", lit(0), {}).uid;
    // The index range 0 to 9 gives ten channels, which is why the edges below index with e % 10.
    const symbol_t c = doc->add_variable(g, type_t::create_array(prim(CHANNEL).create_prefix(BROADCAST), ranged(0, 9)),
                                         "c", {}, {})
                           .uid;
    // Expressions are tied to symbols rather than names, so the symbols returned by add_variable
    // have to be kept for later use.
    auto id = [](const symbol_t& s) { return expression_t::create_identifier(s); };
    for (int t = 0; t < templates; ++t) {
        template_t& templ = doc->add_template("T" + std::to_string(t), frame_t::create_sub(g.frame), {});
        const symbol_t x = doc->add_variable(templ, prim(CLOCK), "x", {}, {}).uid;
        const symbol_t i = doc->add_variable(templ, ranged(0, 100), "i", lit(0), {}).uid;
        constexpr int locations = 10;
        // The bound differs by location: with N = 10, location 3 gets x <= N + 3, that is 13.
        for (int l = 0; l < locations; ++l)
            templ.add_location("L" + std::to_string(l),
                               expression_t::create_binary(LE, id(x), expression_t::create_binary(PLUS, id(n), lit(l))),
                               {}, {});
        // The edges run round the ring of ten locations: edge 9 leads from location 9 back to 0,
        // and edge 10 starts again at 0. With 50 edges, each neighbouring pair is joined by five
        // parallel edges.
        for (int e = 0; e < edges_per_template; ++e) {
            edge_t& edge = templ.add_edge(templ.locations[e % locations].uid,
                                          templ.locations[(e + 1) % locations].uid, true, "");
            // The guard joins a clock bound with an integer test. The clock bound cycles through 0
            // to 6, so edge 9 asks for x >= 2 and i < N - 1.
            edge.guard = expression_t::create_binary(
                AND, expression_t::create_binary(GE, id(x), lit(e % 7)),
                expression_t::create_binary(LT, id(i), expression_t::create_binary(MINUS, id(n), lit(1))));
            // Even edges send and odd ones receive. As e % 10 has the parity of e, channels with
            // an even index are only sent on and those with an odd index only received on.
            edge.sync = expression_t::create_sync(expression_t::create_binary(ARRAY, id(c), lit(e % 10),
                                                                              {}, prim(CHANNEL).create_prefix(BROADCAST)),
                                                  e % 2 == 0 ? SYNC_BANG : SYNC_QUE);
            // The comma operator takes two operands, so three updates need two nested nodes: i = i
            // + 1, then the pair x = 0 and v += e.
            edge.assign = expression_t::create_binary(
                COMMA,
                expression_t::create_binary(ASSIGN, id(i), expression_t::create_binary(PLUS, id(i), lit(1))),
                expression_t::create_binary(COMMA, expression_t::create_binary(ASSIGN, id(x), lit(0)),
                                            expression_t::create_binary(ASSIGN_PLUS, id(v), lit(e))));
            edge.prob = lit(1);
        }
        doc->add_process(templ, {});
    }
    return doc;
}

void BM_TypeCheckGeneratedModel(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto doc = generate(200, 50);
        state.ResumeTiming();
        type_check(*doc);
        if (!doc->errors.empty())
            state.SkipWithError("the generated model has errors");
        benchmark::DoNotOptimize(doc->supports_symbolic);
        // Tearing down 10,000 edges is kept out of the measured time, just as building them is.
        state.PauseTiming();
        doc.reset();
        state.ResumeTiming();
    }
    // 10000 is 200 templates times 50 edges; it must change together with the arguments of
    // generate.
    state.SetItemsProcessed(state.iterations() * 10000);
    state.SetLabel("edges");
}
BENCHMARK(BM_TypeCheckGeneratedModel)->Unit(benchmark::kMillisecond);

// Writes the model in the textual syntax, with the same ring, guards and updates as generate. Edge
// 8, for example, becomes L8 -> L9 with guard x >= 1 && i < N - 1, sync c[8]! and v += 8.
std::string generate_text(int templates, int edges_per_template)
{
    std::string text = "const int N = 10; int v; broadcast chan c[10];\n";
    for (int t = 0; t < templates; ++t) {
        text += "process T" + std::to_string(t) + "() { clock x; int[0,100] i;\n  state ";
        for (int l = 0; l < 10; ++l)
            text += (l ? ", L" : "L") + std::to_string(l) + " { x <= N + " + std::to_string(l) + " }";
        text += ";\n  init L0;\n  trans ";
        for (int e = 0; e < edges_per_template; ++e) {
            // The separator precedes every edge but the first, so the list has no trailing comma
            // before the semicolon that closes it.
            text += e ? ",\n    " : "";
            text += "L" + std::to_string(e % 10) + " -> L" + std::to_string((e + 1) % 10) + " { guard x >= " +
                    std::to_string(e % 7) + " && i < N - 1; sync c[" + std::to_string(e % 10) +
                    (e % 2 == 0 ? "]!" : "]?") + "; assign i = i + 1, x = 0, v += " + std::to_string(e) + "; }";
        }
        text += ";\n}\n";
    }
    text += "system ";
    for (int t = 0; t < templates; ++t)
        text += (t ? ", T" : "T") + std::to_string(t);
    text += ";\n";
    return text;
}

// The text is made once, before the loop. Creating the document, parsing and checking are timed
// together; only the teardown is not.
void BM_ParseAndCheckTextModel(benchmark::State& state)
{
    const std::string text = generate_text(200, 50);
    for (auto _ : state) {
        auto doc = std::make_unique<Document>();
        if (!parse_KTA_model_buffer(text.c_str(), *doc, true)) {
            state.SkipWithError(doc->errors.front().str().c_str());
            break;
        }
        state.PauseTiming();
        doc.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
    state.SetLabel("edges");
}
BENCHMARK(BM_ParseAndCheckTextModel)->Unit(benchmark::kMillisecond);

} // namespace
