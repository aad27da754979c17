// State storage: encoding and decoding rates of the two discrete encoders,
// the zone storage's store and relation with its cache hit and missed, and
// the colored state set on the symbolic states of Fischer's protocol with 10
// processes (tests/storage/fischer.h): inserts, lookups, and a search that
// fills a store with up to 2,000,000 states to weigh what it holds.
//
// Discrete shapes: "fischer" is the discrete part of Fischer's protocol with
// 10 processes (4 locations each, one shared integer id in 0..10); "mixed"
// has 12 processes of 2 to 9 locations and 32 integers as a model's
// variables often are (flags, small counters, runs of zeros, a few large
// values). Each benchmark cycles through 1024 random vectors of its shape;
// the counter "bytes" is the mean encoded length, "raw" the unencoded one.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <memory>
#include <random>
#include <vector>

#include "dbm/alloc_counter.h"
#include "dbm/matrix.h"
#include "dbm/zone_block.h"
#include "storage/css.h"
#include "storage/dbm_storage.h"
#include "storage/discrete_encoders.h"
#include "storage/fischer.h"

namespace {

using storage::AlignedEncoder;
using storage::ByteSpan;
using storage::CopyEncoder;
using storage::DiscreteLayout;

constexpr size_t vectorCount = 1024;

struct Shape {
    DiscreteLayout layout;
    std::vector<std::vector<uint32_t>> locations;
    std::vector<std::vector<int32_t>> integers;
};

Shape fischer()
{
    Shape s{{std::vector<uint32_t>(10, 4), 1, 0}, {}, {}};
    std::mt19937 rng(10);
    for (size_t k = 0; k < vectorCount; ++k) {
        std::vector<uint32_t> loc(10);
        for (uint32_t p = 0; p < 10; ++p)
            loc[p] = rng() % 4;
        s.locations.push_back(loc);
        s.integers.push_back({static_cast<int32_t>(rng() % 11)});
    }
    return s;
}

Shape mixed()
{
    Shape s{{{2, 3, 4, 5, 6, 7, 8, 9, 2, 3, 4, 5}, 32, 0}, {}, {}};
    std::mt19937 rng(32);
    for (size_t k = 0; k < vectorCount; ++k) {
        std::vector<uint32_t> loc(12);
        for (uint32_t p = 0; p < 12; ++p)
            loc[p] = rng() % s.layout.locationCounts[p];
        s.locations.push_back(loc);
        std::vector<int32_t> v(32, 0);
        for (size_t i = 0; i < 8; ++i)
            v[i] = static_cast<int32_t>(rng() % 2); // flags
        for (size_t i = 8; i < 16; ++i)
            v[i] = static_cast<int32_t>(rng() % 6); // small counters
        // 16..23 stay 0 (unused array cells)
        for (size_t i = 24; i < 30; ++i)
            v[i] = static_cast<int32_t>(rng() % 300);
        v[30] = static_cast<int32_t>(rng() % 100000) - 50000;
        v[31] = v[30] + 1;
        s.integers.push_back(v);
    }
    return s;
}

const Shape& shape(int64_t which)
{
    static const Shape f = fischer(), m = mixed();
    return which == 0 ? f : m;
}

// The two vectors of a shape, each with its encoder functions.
struct Locations {
    static const auto& inputs(const Shape& s) { return s.locations; }
    static double rawBytes(const Shape& s) { return 4.0 * s.layout.processCount(); }
    template <typename E>
    static ByteSpan encode(E& e, const std::vector<uint32_t>& v)
    {
        return e.encodeLocations(v.data());
    }
    template <typename E>
    static void decode(const E& e, ByteSpan b, std::vector<uint32_t>& out)
    {
        e.decodeLocations(b, out.data());
    }
};

struct Integers {
    static const auto& inputs(const Shape& s) { return s.integers; }
    static double rawBytes(const Shape& s) { return 4.0 * s.layout.integerCount; }
    template <typename E>
    static ByteSpan encode(E& e, const std::vector<int32_t>& v)
    {
        return e.encodeIntegers(v.data());
    }
    template <typename E>
    static void decode(const E& e, ByteSpan b, std::vector<int32_t>& out)
    {
        e.decodeIntegers(b, out.data());
    }
};

template <typename Encoder, typename Part>
void BM_Encode(benchmark::State& state)
{
    const Shape& s = shape(state.range(0));
    const auto& inputs = Part::inputs(s);
    Encoder e(s.layout);
    size_t k = 0, bytes = 0;
    for (auto _ : state) {
        const ByteSpan b = Part::encode(e, inputs[k]);
        benchmark::DoNotOptimize(b.data());
        bytes += b.size();
        k = (k + 1) % vectorCount;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
    state.counters["raw"] = Part::rawBytes(s);
    state.SetLabel(state.range(0) == 0 ? "fischer" : "mixed");
}

template <typename Encoder, typename Part>
void BM_Decode(benchmark::State& state)
{
    const Shape& s = shape(state.range(0));
    const auto& inputs = Part::inputs(s);
    Encoder e(s.layout);
    std::vector<std::vector<uint8_t>> coded;
    for (const auto& v : inputs) {
        const ByteSpan b = Part::encode(e, v);
        coded.emplace_back(b.begin(), b.end());
    }
    auto out = inputs[0];
    size_t k = 0;
    for (auto _ : state) {
        Part::decode(e, coded[k], out);
        benchmark::DoNotOptimize(out.data());
        k = (k + 1) % vectorCount;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(state.range(0) == 0 ? "fischer" : "mixed");
}

BENCHMARK_TEMPLATE(BM_Encode, CopyEncoder, Locations)->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_Encode, AlignedEncoder, Locations)->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_Decode, CopyEncoder, Locations)->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_Decode, AlignedEncoder, Locations)->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_Encode, CopyEncoder, Integers)->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_Encode, AlignedEncoder, Integers)->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_Decode, CopyEncoder, Integers)->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_Decode, AlignedEncoder, Integers)->Arg(0)->Arg(1);

// ---- Zones ---------------------------------------------------------------

using Matrix = std::vector<dbm::packed_bound_t>;

// Fischer-like zones of 11 clocks: each clock below a bound, some pairs
// ordered; distinct for distinct k.
Matrix fischerZone(uint32_t k)
{
    constexpr uint32_t d = 11;
    Matrix m(d * d);
    dbm::matrix_init(m.data(), d);
    for (uint32_t i = 1; i < d; ++i)
        dbm::matrix_constrain(m.data(), d, i, 0, dbm::bound_le(static_cast<int32_t>(2 + (k + i) % 7)));
    for (uint32_t i = 1; i + 1 < d; i += 2)
        dbm::matrix_constrain(m.data(), d, i, i + 1, dbm::bound_le(static_cast<int32_t>((k >> i) % 3)));
    return m;
}

struct StoredZones {
    std::shared_ptr<storage::ZoneStorage> zones;
    std::vector<dbm::shared_dbm_t> live;
    std::vector<storage::StoredZone> handles;

    StoredZones(int type, size_t n) :
        zones(storage::createZoneStorage(std::make_shared<base::DataAllocator>(), 0, type))
    {
        for (uint32_t k = 0; k < n; ++k) {
            const Matrix m = fischerZone(k);
            live.emplace_back(m.data(), 11);
            handles.push_back(zones->store(live.back(), dbm::dbm_hash(m.data(), 11)));
        }
    }
};

// A stored zone found again (the storage holds 1000 zones).
void BM_ZoneStoreHit(benchmark::State& state)
{
    StoredZones s(static_cast<int>(state.range(0)), 1000);
    std::vector<uint32_t> hashes;
    for (const auto& z : s.live)
        hashes.push_back(dbm::dbm_hash(z.matrix(), 11));
    size_t k = 0;
    for (auto _ : state) {
        s.zones->release(s.zones->store(s.live[k], hashes[k]));
        k = (k + 1) % s.live.size();
    }
    state.SetLabel(storage::zoneStorageName(static_cast<int>(state.range(0))));
}

// Relation of live zones with a stored zone: with range(1) 1 always the same
// stored zone, decoded into the cache first; with 0 a walk over the 1000
// stored zones, which share the 373 cache slots (hit rate as reported; full
// forms are compared in place and cached only by stores and decodings).
void BM_ZoneRelation(benchmark::State& state)
{
    StoredZones s(static_cast<int>(state.range(0)), 1000);
    auto& dbms = dynamic_cast<storage::DBMStorage&>(*s.zones);
    const bool cached = state.range(1) == 1;
    dbm::shared_dbm_t scratch;
    s.zones->decode(scratch, s.handles[0]);
    const uint64_t hits = dbms.cacheHits(), misses = dbms.cacheMisses();
    size_t k = 0;
    for (auto _ : state) {
        const size_t j = cached ? 0 : (k * 373 + 1) % s.handles.size();
        benchmark::DoNotOptimize(s.zones->relation(s.live[k], s.handles[j]));
        k = (k + 1) % s.live.size();
    }
    const double lookups = static_cast<double>(dbms.cacheHits() - hits + dbms.cacheMisses() - misses);
    state.counters["hit_rate"] = lookups == 0 ? 0 : static_cast<double>(dbms.cacheHits() - hits) / lookups;
    state.SetLabel(storage::zoneStorageName(static_cast<int>(state.range(0))));
}

// A zone not stored yet, given by its cells: its hash, its encoding (with
// the minimal graph for the graph forms) in a new record, and the release
// of that record.
void BM_ZoneStoreNew(benchmark::State& state)
{
    const auto zones =
        storage::createZoneStorage(std::make_shared<base::DataAllocator>(), 0, static_cast<int>(state.range(0)));
    std::vector<Matrix> cells;
    for (uint32_t k = 0; k < 1000; ++k)
        cells.push_back(fischerZone(k));
    size_t k = 0;
    for (auto _ : state) {
        const dbm::shared_dbm_t zone(cells[k].data(), 11);
        zones->release(zones->store(zone, dbm::dbm_hash(cells[k].data(), 11)));
        k = (k + 1) % cells.size();
    }
    state.SetLabel(storage::zoneStorageName(static_cast<int>(state.range(0))));
}

BENCHMARK(BM_ZoneStoreHit)->Arg(1)->Arg(3);
BENCHMARK(BM_ZoneStoreNew)->Arg(1)->Arg(3);
BENCHMARK(BM_ZoneRelation)->Args({1, 1})->Args({1, 0})->Args({3, 1})->Args({3, 0});

// ---- The colored state set on Fischer's protocol -------------------------

using storage_test::Fischer;

constexpr uint32_t fischerProcesses = 10;
constexpr size_t insertedStates = 100000;
constexpr size_t missedStates = 10000;

// zones: 3 compact (minimal graphs on 16 bits), 1 full matrices on 16 bits.
std::shared_ptr<CSS> newStore(const Fischer& f, int zones, int discreteKind = 1)
{
    return std::make_shared<CSS>(zones == 3, std::make_shared<base::DataAllocator>(),
                                 storage::createDiscreteStorage(f.system(), discreteKind));
}

storage::DBMStorage& zoneStorageOf(CSS& css) { return dynamic_cast<storage::DBMStorage&>(css.zoneStorage()); }

// The first insertedStates + missedStates symbolic states a breadth-first
// search stores (each a distinct zone of its discrete part), in the store's
// table order, which mixes the discrete parts; the first insertedStates are
// inserted, the rest are looked up without being stored. Every zone gets a
// block of its own, so that nothing is computed for it before the benchmark
// does.
struct FischerStates {
    Fischer model{fischerProcesses};
    std::vector<SymbolicState*> states;

    FischerStates()
    {
        auto css = newStore(model, 1);
        storage_test::breadthFirst(model, *css, insertedStates + missedStates,
                                   [](const SymbolicState&) { return true; });
        for (CSS::Iterator it = css->scanFirst(CSS::emptyColorSet);
             it.entry != nullptr && states.size() < insertedStates + missedStates; css->scanNext(it)) {
            SymbolicState* c = model.system()->allocateState();
            css->load(it.entry->payload(), *c);
            c->zone.assignMatrix(c->zone.head()->zone.matrix());
            states.push_back(c);
        }
    }
};

const FischerStates& fischerStates()
{
    static const FischerStates f;
    return f;
}

void reportAllocations(benchmark::State& state, uint64_t before)
{
    state.counters["allocs/op"] = benchmark::Counter(static_cast<double>(dbm_test::heap_allocations() - before),
                                                     benchmark::Counter::kAvgIterations);
}

void reportHitRate(benchmark::State& state, CSS& css, uint64_t hits, uint64_t misses)
{
    storage::DBMStorage& z = zoneStorageOf(css);
    const double h = static_cast<double>(z.cacheHits() - hits), m = static_cast<double>(z.cacheMisses() - misses);
    state.counters["hit_rate"] = h + m == 0 ? 0 : h / (h + m);
    state.counters["relations/op"] = benchmark::Counter(h + m, benchmark::Counter::kAvgIterations);
}

// CSS::insert of each collected state, as a passed-waiting list stores a
// new state (8-byte payload, held, released); every zone is new to the store
// and its block has no minimal graph yet. range(1): 0 into an empty store,
// whose pools and tables take fresh memory from the system as they fill; 1
// into a store that held the same states before and erased them (one other
// entry kept the discrete storage), so that the pools hand back memory
// already touched and the tables are grown.
void BM_CSSInsert(benchmark::State& state)
{
    const FischerStates& f = fischerStates();
    auto css = newStore(f.model, static_cast<int>(state.range(0)));
    const uint32_t color = css->newColor(), keep = css->newColor();
    std::vector<dbm::shared_dbm_t> zones;
    auto freshZones = [&] {
        zones.clear();
        for (size_t k = 0; k < insertedStates; ++k)
            zones.emplace_back(f.states[k]->zone.head()->zone.matrix(), f.model.dimension());
    };
    auto insert = [&](size_t k) {
        void* payload = nullptr;
        css->insert(CSSKey(f.states[k]), zones[k], color, payload, 8);
        css->releaseHold(payload);
    };
    freshZones();
    if (state.range(1) == 1) {
        SymbolicState* other = f.states[insertedStates];
        void* payload = nullptr;
        css->insert(CSSKey(other), other->zone.head()->zone, keep, payload, 8);
        css->releaseHold(payload);
        for (size_t k = 0; k < insertedStates; ++k)
            insert(k);
        css->recolorAll({color}, 0);
        freshZones();
    }
    size_t k = 0;
    const uint64_t before = dbm_test::heap_allocations();
    for (auto _ : state)
        insert(k++);
    reportAllocations(state, before);
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(std::string(storage::zoneStorageName(static_cast<int>(state.range(0)))) +
                   (state.range(1) == 1 ? ", warm" : ", empty"));
}

// CSS::checkInclusion, as a passed-waiting list puts a successor, in a store
// holding the insertedStates states. range(1): 0 stored states whose own
// entry is the first of their discrete part and is cached (a successor met
// again soon after it was stored: one relation, on a cached zone); 1 every
// stored state in turn (covered, mostly not cached); 2 states not stored
// (every entry of the discrete part is compared).
void BM_CSSLookup(benchmark::State& state)
{
    const FischerStates& f = fischerStates();
    auto css = newStore(f.model, static_cast<int>(state.range(0)));
    const uint32_t color = css->newColor();
    for (size_t k = 0; k < insertedStates; ++k) {
        SymbolicState* s = f.states[k];
        void* payload = nullptr;
        css->insert(CSSKey(s), s->zone.head()->zone, color, payload, 8);
        css->releaseHold(payload);
    }
    const CSS::ColorSet own{color};
    std::vector<SymbolicState*> checked;
    switch (state.range(1)) {
    case 0:
        // At most one state per cache slot, so that the 64 stay cached.
        for (size_t k = insertedStates; k-- > 0 && checked.size() < 64;) {
            SymbolicState* s = f.states[k];
            const CSS::Iterator it = css->find(CSSKey(s), own);
            if (css->zoneStorage().relation(s->zone.head()->zone, it.entry->zone) != dbm::relation_equal)
                continue;
            const uint32_t slot = zoneStorageOf(*css).slotOf(it.entry->zone);
            bool taken = false;
            for (SymbolicState* t : checked)
                taken = taken || zoneStorageOf(*css).slotOf(css->find(CSSKey(t), own).entry->zone) == slot;
            if (!taken)
                checked.push_back(s);
        }
        for (SymbolicState* s : checked) {
            dbm::shared_dbm_t scratch;
            css->zoneStorage().decode(scratch, css->find(CSSKey(s), own).entry->zone);
        }
        break;
    case 1: checked.assign(f.states.begin(), f.states.begin() + insertedStates); break;
    default: checked.assign(f.states.begin() + insertedStates, f.states.end()); break;
    }
    storage::DBMStorage& z = zoneStorageOf(*css);
    const uint64_t hits = z.cacheHits(), misses = z.cacheMisses();
    uint64_t covered = 0;
    size_t k = 0;
    const uint64_t before = dbm_test::heap_allocations();
    for (auto _ : state) {
        SymbolicState* s = checked[k];
        k = k + 1 == checked.size() ? 0 : k + 1;
        dbm::fed_t zone = s->zone; // the stored states keep their zones
        covered += css->checkInclusion(CSSKey(s), zone, CSS::emptyColorSet, own, own);
    }
    reportAllocations(state, before);
    reportHitRate(state, *css, hits, misses);
    state.counters["covered"] = static_cast<double>(covered) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(storage::zoneStorageName(static_cast<int>(state.range(0))));
}

BENCHMARK(BM_CSSInsert)->ArgsProduct({{3, 1}, {0, 1}})->Iterations(insertedStates);
BENCHMARK(BM_CSSLookup)->ArgsProduct({{3, 1}, {0, 1, 2}});

// A breadth-first search of Fischer's protocol with the store as passed and
// waiting set, until the store holds range(2) entries (2,000,000, and
// 500,000 for a quicker look; the search to 2,000,000 runs for many minutes,
// so run it alone with --benchmark_filter): the time per successor checked (with its insert when new, and the successor
// computation), and every byte the store holds over the entries it holds,
// per component: entries (the entry pool's chunks), zones (records in the
// data allocator, buckets, decoded cache), discrete (entry blocks, buffers,
// table nodes and buckets of the shared discrete storage) and table (the
// store's buckets and color counts).
void BM_CSSFischerSearch(benchmark::State& state)
{
    const Fischer model(fischerProcesses);
    for (auto _ : state) {
        auto css = newStore(model, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
        const auto start = std::chrono::steady_clock::now();
        const storage_test::SearchStatistics stats = storage_test::breadthFirst(
            model, *css, static_cast<uint64_t>(state.range(2)), [](const SymbolicState&) { return true; });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const CSSFootprint fp = css->footprint();
        const double n = static_cast<double>(fp.entries);
        const double zones = static_cast<double>(fp.zones.recordBytes + fp.zones.bucketBytes + fp.zones.cacheBytes);
        const double discrete =
            static_cast<double>(fp.discrete.blockBytes + fp.discrete.bufferBytes + fp.discrete.tableBytes);
        state.counters["states"] = n;
        state.counters["explored"] = static_cast<double>(stats.explored);
        state.counters["ns/successor"] = 1e9 * seconds / static_cast<double>(stats.successors);
        state.counters["B/state"] = (static_cast<double>(fp.entryBytes + fp.tableBytes) + zones + discrete) / n;
        state.counters["B/entry"] = static_cast<double>(fp.entryBytes) / n;
        state.counters["B/zone"] = zones / n;
        state.counters["B/discrete"] = discrete / n;
        state.counters["B/table"] = static_cast<double>(fp.tableBytes) / n;
        state.counters["zone_records"] = static_cast<double>(fp.zones.records);
        state.counters["hit_rate"] =
            static_cast<double>(zoneStorageOf(*css).cacheHits()) /
            static_cast<double>(zoneStorageOf(*css).cacheHits() + zoneStorageOf(*css).cacheMisses());
    }
    state.SetLabel(std::string(storage::zoneStorageName(static_cast<int>(state.range(0)))) + ", " +
                   storage::discreteStorageName(static_cast<int>(state.range(1))));
}

BENCHMARK(BM_CSSFischerSearch)->ArgsProduct({{3, 1}, {1, 0}, {2000000}})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_CSSFischerSearch)->ArgsProduct({{3, 1}, {1}, {500000}})->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
