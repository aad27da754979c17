// The back-propagation of one record and the moves of a record, against the
// number of zones per federation and the number of edges.
//
// The model: P at A (x <= 100) with n edges A -> Tk, guard x >= k, every
// other one uncontrollable, every third one resetting x. Every target's
// zone is x >= 0; its winning federation has z zones (x in [8j, 8j + 2] for
// j < z) and its losing federation z zones (x in [8j + 4, 8j + 5]). A's
// predecessor Q -> A receives the backward key.
//   BM_Put      range(0) zones z, range(1) edges n, range(2) the filter (0
//               winning only, 1 losing only, 2 both): one put of A, whose
//               federations are emptied before every put so that each put
//               evaluates every edge, stores and queues Q;
//   BM_Actions  the same game after a put of the full filter: the moves of
//               A for the controller (mode 0), disjoint.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "base/data_allocator.h"
#include "compiler/compiler.h"
#include "dbm/bound.h"
#include "engine/pipeline/keys.h"
#include "games/backward_filters.h"
#include "games/storage_state_set.h"
#include "model/document/document.h"
#include "model/typecheck/model_loading.h"
#include "storage/discrete_storage.h"
#include "system/edge.h"
#include "system/location.h"
#include "system/process.h"
#include "system/symbolic_state.h"
#include "system/system.h"
#include "system/variable.h"

namespace {

using murn::MurnStateSet;
using Record = MurnStateSet::StateRecord;
namespace keys = pipeline::keys;

// Writes the game as XML. The edges leaving A are emitted in ascending k, and Game picks them by
// that position, so the order must stay. For example k = 5 gives an uncontrollable edge with guard
// x >= 5 that resets x.
std::string modelText(int edges)
{
    std::string locations = "<location id=\"a\"><name>A</name><label kind=\"invariant\">x &lt;= 100</label></location>"
                            "<location id=\"q\"><name>Q</name></location>";
    // The only edge out of Q, hence index 0 when Game looks it up.
    std::string transitions = "<transition><source ref=\"q\"/><target ref=\"a\"/></transition>";
    for (int k = 0; k < edges; ++k) {
        const std::string t = "t" + std::to_string(k);
        locations += "<location id=\"" + t + "\"><name>T" + std::to_string(k) + "</name></location>";
        transitions += std::string("<transition") + (k % 2 == 1 ? " controllable=\"false\"" : "") +
                       "><source ref=\"a\"/><target ref=\"" + t + "\"/><label kind=\"guard\">x &gt;= " +
                       std::to_string(k) + "</label>" + (k % 3 == 2 ? "<label kind=\"assignment\">x := 0</label>" : "") +
                       "</transition>";
    }
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><nta><declaration>clock x;</declaration><template><name>P"
           "</name>" +
           locations + "<init ref=\"a\"/>" + transitions + "</template><system>system P;</system></nta>";
}

// Builds the state graph by hand instead of by a forward search: one record per location,
// federations written straight into the targets, and edges added in the direction of the moves.
// The benchmarks then only run the backward step on A.
struct Game {
    Game(int zones, int edges)
    {
        const std::string text = modelText(edges);
        // A model can parse and still carry errors, so both are checked.
        if (VRIX::parse_XML_buffer(text.c_str(), document, true) != 0 || !document.errors.empty())
            throw std::runtime_error("model not read");
        compiler = std::make_unique<Compiler>(document);
        system = compiler->compileSystem(0);
        system->construct();
        // The cast is to a reference, so it throws if x is not a clock. The index is what span
        // uses to address x in a zone.
        x = static_cast<uint32_t>(dynamic_cast<const ClockVariable&>(*system->findVariable("x")).getClockIndex());
        dim = static_cast<uint32_t>(system->getClocks().size());
        set = std::make_shared<murn::MurnStorageStateSet>(false);
        set->set(keys::SYSTEM, system.get());
        set->setAllocator(std::make_shared<base::DataAllocator>());
        set->setDiscreteStorage(storage::createDiscreteStorage(system, 1));

        a = record("A", span(0, 100));
        // The negative upper bound means none, so Q covers x >= 0.
        Record* q = record("Q", span(0, -1));
        const Process& p = *system->findProcess("P");
        set->addEdge(q, a, transition(p, "Q", 0));
        // Winning and losing zones never meet: j = 1 gives [8, 10] and [12, 13]. With 16 zones the
        // last ones lie beyond A's bound of 100; j = 13 starts at 104. A resetting edge enters its
        // target at x = 0, which is inside the first winning zone and in no losing one.
        for (int k = 0; k < edges; ++k) {
            Record* t = record("T" + std::to_string(k), span(0, -1));
            dbm::fed_t win(dim), lose(dim);
            for (int j = 0; j < zones; ++j) {
                win.unionWith(span(8 * j, 8 * j + 2));
                lose.unionWith(span(8 * j + 4, 8 * j + 5));
            }
            *set->winning(t) = win;
            *set->losing(t) = lose;
            set->addEdge(a, t, transition(p, "A", static_cast<size_t>(k)));
        }
        // Kept so that BM_Put can clear the flags of Q between puts.
        source = q;
    }

    // The federation lo <= x <= hi, or x >= lo when hi is negative. It is made unconstrained first
    // because a new federation is empty. The lower bound is written as 0 - x <= -lo, which is why
    // the value is negated.
    dbm::fed_t span(int lo, int hi) const
    {
        dbm::fed_t f(dim);
        f.setToUnconstrained();
        f.constrain(0, x, dbm::make_bound(-lo, false));
        if (hi >= 0)
            f.constrain(x, 0, dbm::make_bound(hi, false));
        return f;
    }
    // Throws on an unknown name, so callers may use the result without a null check.
    const Location* location(const std::string& name) const
    {
        for (const Location* l : system->findProcess("P")->getLocations())
            if (l->getName() == name)
                return l;
        throw std::runtime_error("no location " + name);
    }
    // The k-th edge out of the named location, as a transition of one edge. There is no bounds
    // check on k.
    EdgeVector transition(const Process& p, const std::string& from, size_t k) const
    {
        const Edge* e = p.getOutgoing()[static_cast<size_t>(location(from)->getNumber())][k].get();
        // The list ends with a null pointer. It is interned rather than borrowed because this
        // array is gone once the function returns.
        const Edge* edges[] = {e, nullptr};
        return EdgeVector::intern(edges);
    }
    // Inserts one state and returns its record. Process 0 is P, the only process of the model.
    Record* record(const std::string& at, const dbm::fed_t& zone)
    {
        SymbolicState* s = system->getInitialState();
        s->setLocation(0, location(at));
        s->zone = zone;
        Record* r = nullptr;
        bool explore = false;
        set->insert(s, &r, &explore);
        // The state was only needed for the insertion, so it goes back to the pool here.
        s->recycle();
        // No forward search runs to take up the record, so its forward key is released by hand.
        set->releaseForwardKey(r);
        return r;
    }

    // The order of these members matters: they are destroyed in reverse, so the set goes before
    // the system it was given as a raw pointer, and the compiler before the document it was built
    // from.
    VRIX::Document document;
    std::unique_ptr<Compiler> compiler;
    std::shared_ptr<System> system;
    uint32_t x = 0, dim = 0;
    std::shared_ptr<murn::MurnStorageStateSet> set;
    // Both records come from the set and are not released here.
    Record* a = nullptr;
    Record* source = nullptr;
};

// Accepts and discards the keys the filter queues, so propagation ends after A and never continues
// to Q.
struct Drop : pipeline::Sink<murn::waitingkey_t> {
    bool put(murn::waitingkey_t*) override { return true; }
};

// Indexed by range(2) of BM_Put, so the order here must match the numbers in its arguments.
pipeline::Connectable* (*const factories[])(ComponentRegistry*) = {
    murn::newWinBackPropagationFilter, murn::newLoseBackPropagationFilter, murn::newFullBackPropagationFilter};

void BM_Put(benchmark::State& state)
{
    // Declared before the filter, so it outlives the raw pointers the filter receives below.
    Game game(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::unique_ptr<pipeline::Connectable> made(factories[state.range(2)](nullptr));
    auto& filter = dynamic_cast<murn::MurnBackwardFilter&>(*made);
    Drop sink;
    filter.connect(&sink);
    filter.set(keys::SYSTEM, game.system.get());
    filter.set(keys::murn::MURNSTATESET, game.set.get());
    const dbm::fed_t none(game.dim);
    // The filter takes the address of an untyped pointer to the record, hence this variable
    // instead of the record itself.
    const void* item = game.a;
    uint64_t winZones = 0, loseZones = 0;
    // The resets are part of the measured time, as the timer is not paused for them.
    for (auto _ : state) {
        *game.set->winning(game.a) = none;
        *game.set->losing(game.a) = none;
        // The mark left by the previous put has to go along with the federations, or A would start
        // out as decided.
        game.a->flags &= ~MurnStateSet::decided;
        // Likewise for Q: with its pending mark still set, later puts would not repeat the
        // queueing.
        game.source->flags &= ~(MurnStateSet::backwardPending | MurnStateSet::referenced);
        filter.put(&item);
        // Overwritten on each pass; the counters report the last put.
        winZones = game.set->winning(game.a)->size();
        loseZones = game.set->losing(game.a)->size();
    }
    state.counters["win zones"] = static_cast<double>(winZones);
    state.counters["lose zones"] = static_cast<double>(loseZones);
}
// 27 combinations: zones, edges, filter.
BENCHMARK(BM_Put)->ArgsProduct({{1, 4, 16}, {1, 4, 16}, {0, 1, 2}})->Unit(benchmark::kMicrosecond);

void BM_Actions(benchmark::State& state)
{
    Game game(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::unique_ptr<pipeline::Connectable> made(murn::newFullBackPropagationFilter(nullptr));
    auto& filter = dynamic_cast<murn::MurnBackwardFilter&>(*made);
    Drop sink;
    filter.connect(&sink);
    filter.set(keys::SYSTEM, game.system.get());
    filter.set(keys::murn::MURNSTATESET, game.set.get());
    const void* item = game.a;
    // A single put outside the loop fills A's federations, which the moves are then computed from.
    filter.put(&item);
    size_t moves = 0;
    for (auto _ : state) {
        const auto list = game.set->actions(game.a, 0, 0, true);
        // The list may be null, which counts as no moves.
        moves = list ? list->moves.size() : 0;
        benchmark::DoNotOptimize(list);
    }
    state.counters["moves"] = static_cast<double>(moves);
}
// No third argument, since the full filter is used throughout: 9 combinations.
BENCHMARK(BM_Actions)->ArgsProduct({{1, 4, 16}, {1, 4, 16}})->Unit(benchmark::kMicrosecond);

} // namespace
