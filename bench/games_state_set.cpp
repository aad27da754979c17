// The game state set and waiting lists on the symbolic states of Fischer's
// protocol (tests/storage/fischer.h) with 8 and 10 processes.
//
// The states: a breadth-first search with a state set as its store, up to
// 100,000 records, whose records are then decoded back into states, in
// table order: an antichain of zones in each discrete part. In Fischer's
// protocol a discrete part holds many zones (orders of the clocks), and a
// look-up or an insertion walks the records of its discrete part, so the
// cases below tell the walk from the rest. Zone storage: range(1) 1 full
// matrices, 3 minimal graphs (both on 16-bit cells).
//   BM_InsertNew     the states, each given an integer value of its own (a
//                    discrete part of its own), into a fresh set: insertions
//                    without absorption and without a walk;
//   BM_InsertAll     every state into a fresh set: each walks the records of
//                    its discrete part stored before it. Counters:
//                    bytes/record (record and edge pools, zone storage,
//                    discrete storage, record table), the chain lengths of
//                    the table (mean over non-empty buckets, longest);
//   BM_Find          range(2): 0 the newest records of 64 discrete parts in
//                    turn (a successor met again soon after it was stored:
//                    one relation, on memory in cache), 1 every stored state
//                    in turn (the walk over its discrete part, mostly out of
//                    cache), 2 states of discrete parts never stored;
//   BM_PutGet        put and get of keys with a one-transition trail on a
//                    double list holding 1,000 keys;
//   BM_Absorbing     per state (one of each discrete part): two pieces of
//                    its zone inserted with their forward keys queued, then
//                    the state itself, which absorbs both while their keys
//                    wait; range(1) keys served and released per state: 1
//                    keeps the list short (a pruning at every state), 0
//                    lets it grow (a pruning pass over the whole list each
//                    time the records waiting outnumber a quarter of the
//                    keys). The time per state; prunings per state and the
//                    largest pendingFree.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "base/data_allocator.h"
#include "dbm/bound.h"
#include "engine/pipeline/keys.h"
#include "games/storage_state_set.h"
#include "games/waiting_lists.h"
#include "storage/discrete_storage.h"
#include "storage/fischer.h"
#include "system/symbolic_state.h"

namespace {

using murn::MurnStateSet;
using murn::MurnStorageStateSet;
using murn::waitingkey_t;
using Record = MurnStateSet::StateRecord;
namespace keys = pipeline::keys;

constexpr uint32_t recordLimit = 100000;

std::shared_ptr<MurnStorageStateSet> newSet(const storage_test::Fischer& model, int zones = 1)
{
    auto set = std::make_shared<MurnStorageStateSet>(zones == 3);
    set->set(keys::SYSTEM, model.system().get());
    set->setAllocator(std::make_shared<base::DataAllocator>());
    set->setDiscreteStorage(storage::createDiscreteStorage(model.system(), 1));
    return set;
}

Record* recordOf(const void* key) { return static_cast<Record*>(const_cast<void*>(key)); }

struct Model {
    explicit Model(uint32_t n) : fischer(n)
    {
        auto set = newSet(fischer);
        std::deque<SymbolicState*> queue{fischer.initial()};
        std::vector<SymbolicState*> next;
        while (!queue.empty() && set->size() < recordLimit) {
            SymbolicState* s = queue.front();
            queue.pop_front();
            Record* r = nullptr;
            bool explore = false;
            set->insert(s, &r, &explore);
            if (explore) {
                set->releaseForwardKey(r);
                fischer.successors(*s, next);
                queue.insert(queue.end(), next.begin(), next.end());
                next.clear();
            }
            s->recycle();
        }
        for (SymbolicState* s : queue)
            s->recycle();
        // Table order; the newest record of a discrete part is the first of
        // its chain.
        std::map<std::pair<uint64_t, uint64_t>, bool> seen;
        set->forEachKey([&](const void* key) {
            Record* r = recordOf(key);
            SymbolicState* s = fischer.system()->allocateState();
            set->decode(r, s);
            states.push_back(s);
            if (seen.emplace(std::pair{r->locationHandle, r->integerHandle}, true).second)
                firsts.push_back(s);
        });
        for (SymbolicState* s : firsts) {
            SymbolicState* m = s->copy();
            m->integers[0] = 99;
            misses.push_back(m);
        }
        int32_t value = 100;
        for (SymbolicState* s : states) {
            SymbolicState* u = s->copy();
            u->integers[0] = value++;
            uniques.push_back(u);
        }
    }
    ~Model()
    {
        for (const std::vector<SymbolicState*>* v : {&states, &misses, &uniques})
            for (SymbolicState* s : *v)
                s->recycle();
    }

    storage_test::Fischer fischer;
    std::vector<SymbolicState*> states;
    std::vector<SymbolicState*> firsts; // of states: the newest of each discrete part
    std::vector<SymbolicState*> misses;
    std::vector<SymbolicState*> uniques; // the states, each made a discrete part of its own
};

const Model& model(int64_t n)
{
    if (n == 8) {
        static const Model eight(8);
        return eight;
    }
    static const Model ten(10);
    return ten;
}

void fill(MurnStorageStateSet& set, const std::vector<SymbolicState*>& states)
{
    for (SymbolicState* s : states) {
        Record* r = nullptr;
        bool explore = false;
        set.insert(s, &r, &explore);
        if (explore)
            set.releaseForwardKey(r);
    }
}

void reportMemory(benchmark::State& state, MurnStorageStateSet& set)
{
    const storage::ZoneFootprint z = set.zoneStorage()->footprint();
    const storage::DiscreteFootprint d = set.discreteStorage()->footprint();
    const IntrusiveHashTable& table = set.recordTable();
    state.counters["bytes/record"] =
        static_cast<double>(set.poolBytes() + z.recordBytes + z.bucketBytes + z.cacheBytes + d.blockBytes +
                            d.bufferBytes + d.tableBytes + table.bucketCount * sizeof(void*)) /
        set.size();
    uint64_t chains = 0, longest = 0;
    for (uint64_t b = 0; b < table.bucketCount; ++b) {
        uint64_t length = 0;
        for (const IntrusiveHashNode* n = table.buckets[b]; n != nullptr; n = n->next)
            ++length;
        chains += length != 0;
        longest = std::max(longest, length);
    }
    state.counters["mean_chain"] = static_cast<double>(table.count) / static_cast<double>(chains);
    state.counters["longest_chain"] = static_cast<double>(longest);
}

void insertAll(benchmark::State& state, const std::vector<SymbolicState*>& states, bool report)
{
    const Model& m = model(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto set = newSet(m.fischer, static_cast<int>(state.range(1)));
        state.ResumeTiming();
        fill(*set, states);
        state.PauseTiming();
        if (set->size() != states.size())
            state.SkipWithError("an insertion absorbed or was covered");
        if (report)
            reportMemory(state, *set);
        set.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(states.size()));
    state.counters["states"] = static_cast<double>(states.size());
}

void BM_InsertNew(benchmark::State& state) { insertAll(state, model(state.range(0)).uniques, false); }

void BM_InsertAll(benchmark::State& state) { insertAll(state, model(state.range(0)).states, true); }

void BM_Find(benchmark::State& state)
{
    const Model& m = model(state.range(0));
    const std::vector<SymbolicState*> probes =
        state.range(2) == 0   ? std::vector<SymbolicState*>(m.firsts.begin(), m.firsts.begin() + 64)
        : state.range(2) == 1 ? m.states
                              : m.misses;
    auto set = newSet(m.fischer, static_cast<int>(state.range(1)));
    // In reverse, so that the newest record of a discrete part is again the
    // first of its chain.
    fill(*set, std::vector<SymbolicState*>(m.states.rbegin(), m.states.rend()));
    size_t k = 0, found = 0;
    for (auto _ : state) {
        found += set->find(probes[k]) != nullptr;
        k = k + 1 == probes.size() ? 0 : k + 1;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
    state.SetLabel(state.range(2) == 0 ? "newest" : state.range(2) == 1 ? "every stored" : "never stored");
}

void BM_PutGet(benchmark::State& state)
{
    const Model& m = model(state.range(0));
    auto set = newSet(m.fischer);
    fill(*set, std::vector<SymbolicState*>(m.states.begin(), m.states.begin() + 1000));
    std::vector<Record*> records;
    set->forEachKey([&](const void* key) { records.push_back(recordOf(key)); });
    std::unique_ptr<pipeline::Connectable> made(murn::newDoubleWaitingList(nullptr));
    auto& list = dynamic_cast<murn::WaitingList&>(*made);
    list.set(keys::murn::MURNSTATESET, set.get());
    int edge = 0;
    waitingkey_t key{nullptr, 1, {&edge}}, out;
    out.transitions.reserve(1);
    for (Record* r : records) {
        key.key = r;
        list.put(&key);
    }
    size_t k = 0;
    for (auto _ : state) {
        key.key = records[k];
        key.kind = static_cast<int32_t>(k & 1);
        list.put(&key);
        list.get(&out);
        k = k + 1 == records.size() ? 0 : k + 1;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Absorbing(benchmark::State& state)
{
    const Model& m = model(state.range(0));
    const std::vector<SymbolicState*>& states = m.firsts;
    System& system = *m.fischer.system();
    uint64_t prunings = 0, mostPending = 0, absorbed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto set = newSet(m.fischer);
        std::unique_ptr<pipeline::Connectable> made(murn::newAutomaticSingleWaitingList(nullptr));
        auto& list = dynamic_cast<murn::GeneralWaitingList&>(*made);
        list.set(keys::murn::MURNSTATESET, set.get());
        SymbolicState* piece = system.allocateState();
        waitingkey_t key, out;
        mostPending = 0;
        uint64_t made_ = 0;
        state.ResumeTiming();
        const auto offer = [&](SymbolicState* s) {
            Record* r = nullptr;
            bool explore = false;
            if (set->insert(s, &r, &explore)) {
                ++made_;
                mostPending = std::max<uint64_t>(mostPending, set->pendingFree());
                key.key = r;
                key.kind = 1;
                list.put(&key);
            }
        };
        for (SymbolicState* s : states) {
            // #time is free in every zone: x1 <= 1 and x1 >= 2 cut two
            // disjoint pieces out of it.
            s->copyDiscreteTo(*piece);
            piece->zone = s->zone;
            if (piece->zone.constrain(1, 0, dbm::bound_le(1)))
                offer(piece);
            piece->zone = s->zone;
            if (piece->zone.constrain(0, 1, dbm::bound_le(-2)))
                offer(piece);
            offer(s);
            for (int64_t k = 0; k < state.range(1) && list.get(&out); ++k)
                set->releaseForwardKey(out.key);
        }
        state.PauseTiming();
        piece->recycle();
        list.clear();
        prunings = list.prunings();
        absorbed = made_ - set->size();
        made.reset();
        set.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(states.size()));
    state.counters["absorbed/state"] = static_cast<double>(absorbed) / static_cast<double>(states.size());
    state.counters["prunings/state"] = static_cast<double>(prunings) / static_cast<double>(states.size());
    state.counters["most_pending"] = static_cast<double>(mostPending);
}

BENCHMARK(BM_InsertNew)->ArgsProduct({{8, 10}, {1, 3}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertAll)->ArgsProduct({{8, 10}, {1, 3}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Find)->ArgsProduct({{8, 10}, {1, 3}, {0, 1, 2}});
BENCHMARK(BM_PutGet)->Arg(8)->Arg(10);
BENCHMARK(BM_Absorbing)->ArgsProduct({{8, 10}, {1, 0}})->Unit(benchmark::kMillisecond);

} // namespace
