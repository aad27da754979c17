// The partial-observability state storage and passed/waiting list on the
// symbolic states of Fischer's protocol with 8 processes
// (tests/storage/fischer.h): a breadth-first search that keeps every state
// whose discrete part and zone it has not stored yet, up to 50,000.
//   BM_Intern   every state interned into a fresh storage (a new entry each);
//   BM_Find     range(0): 0 every stored state in turn (a hit, mostly out
//               of cache), 1 states of discrete parts never stored (the
//               integer vector misses), 2 64 stored states in turn (a hit
//               on memory in cache: a state met again soon after);
//   BM_Add      the first 10,000 states added to a fresh passed/waiting list
//               with one action (a new node each), range(0) 1 then each
//               again with the same action (covered: null). An add compares
//               the state with every node of its discrete part (inclusion),
//               and Fischer's discrete parts hold many zones each.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "engine/pipeline/keys.h"
#include "games/po/po_pw_list.h"
#include "games/po/po_state_storage.h"
#include "storage/fischer.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace {

namespace keys = pipeline::keys;
using Storage = murn::POMurnStateStorage;

constexpr uint64_t stateLimit = 50000;

std::shared_ptr<Storage> newStorage(const storage_test::Fischer& fischer)
{
    auto s = std::make_shared<Storage>();
    s->set(keys::SYSTEM, fischer.system().get());
    return s;
}

struct Model {
    Model() : fischer(8)
    {
        fischer.system()->actionCount = 4;
        auto seen = newStorage(fischer);
        std::deque<SymbolicState*> queue{fischer.initial()};
        std::vector<SymbolicState*> next;
        while (!queue.empty() && states.size() < stateLimit) {
            SymbolicState* s = queue.front();
            queue.pop_front();
            if (seen->find(s) != nullptr) {
                s->recycle();
                continue;
            }
            seen->insert(s);
            fischer.successors(*s, next);
            queue.insert(queue.end(), next.begin(), next.end());
            next.clear();
            states.push_back(s);
        }
        for (SymbolicState* s : queue)
            s->recycle();
        for (SymbolicState* s : states) {
            SymbolicState* m = s->copy();
            m->integers[0] = 99;
            misses.push_back(m);
        }
    }

    storage_test::Fischer fischer;
    std::vector<SymbolicState*> states;
    std::vector<SymbolicState*> misses;
};

const Model& model()
{
    static const Model m;
    return m;
}

void BM_Intern(benchmark::State& st)
{
    const Model& m = model();
    for (auto _ : st) {
        st.PauseTiming();
        auto storage = newStorage(m.fischer);
        st.ResumeTiming();
        for (SymbolicState* s : m.states)
            benchmark::DoNotOptimize(storage->intern(s));
        st.PauseTiming();
        storage.reset();
        st.ResumeTiming();
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * m.states.size()));
}
BENCHMARK(BM_Intern)->Unit(benchmark::kMillisecond);

void BM_Find(benchmark::State& st)
{
    const Model& m = model();
    auto storage = newStorage(m.fischer);
    for (SymbolicState* s : m.states)
        storage->intern(s);
    std::vector<SymbolicState*> probes = st.range(0) == 1 ? m.misses : m.states;
    if (st.range(0) == 2)
        probes.resize(64);
    const IntrusiveHashTable& t = storage->entryTable();
    uint64_t used = 0, longest = 0;
    for (uint64_t b = 0; b < t.bucketCount; ++b) {
        uint64_t len = 0;
        for (const IntrusiveHashNode* e = t.buckets[b]; e != nullptr; e = e->next)
            ++len;
        used += len != 0;
        longest = std::max(longest, len);
    }
    st.counters["entries"] = static_cast<double>(t.count);
    st.counters["chain"] = used == 0 ? 0.0 : static_cast<double>(t.count) / static_cast<double>(used);
    st.counters["longest"] = static_cast<double>(longest);
    size_t k = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(storage->find(probes[k]));
        if (++k == probes.size())
            k = 0;
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()));
}
BENCHMARK(BM_Find)->Arg(0)->Arg(1)->Arg(2);

void BM_Add(benchmark::State& st)
{
    const Model& m = model();
    const bool again = st.range(0) == 1;
    const size_t addCount = std::min<size_t>(10000, m.states.size());
    for (auto _ : st) {
        st.PauseTiming();
        auto storage = newStorage(m.fischer);
        auto list = std::make_shared<murn::POStatePWList>();
        list->set(keys::murn::POMURNSTATESTORAGE, storage.get());
        list->set(keys::SYSTEM, m.fischer.system().get());
        list->prepare();
        st.ResumeTiming();
        for (int round = 0; round < (again ? 2 : 1); ++round) {
            for (size_t k = 0; k < addCount; ++k) {
                SymbolicState* s = m.states[k];
                murn::POSuccessor ps{s->copy(), {1}};
                benchmark::DoNotOptimize(list->add(&ps));
            }
        }
        st.PauseTiming();
        list.reset();
        storage.reset();
        st.ResumeTiming();
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * addCount * (again ? 2 : 1)));
}
BENCHMARK(BM_Add)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
