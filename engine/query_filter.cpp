/*
 * Decides a query for each successor of a symbolic search and hands on those whose answer is not
 * 0. The answer comes from a location formula, from a hash table keyed by the state's location
 * vector, or from evaluation in a symbolic context. The first put after a set settles which of
 * them applies, and setting the system or the expression again drops both that choice and the
 * table. The stage holds the state while it decides: a 0 answer or an exception recycles it,
 * otherwise the next stage takes it over.
 */
#include "engine/query_filter.h"

#include <algorithm>
#include <cassert>

#include "engine/pipeline/keys.h"
#include "system/expression.h"
#include "system/program_expression.h"
#include "system/system.h"
#include "system/trivial_expressions.h"
#include "system/variable.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"

namespace {

uint64_t hashLocations(const Location* const* locations, size_t n)
{
    uint64_t h = 0x9e3779b97f4a7c15u ^ n;
    for (size_t k = 0; k < n; ++k) {
        h ^= reinterpret_cast<uintptr_t>(locations[k]);
        h *= 0xff51afd7ed558ccdu;
        // Folds the high half into the low one: a multiplication carries only upwards, while the
        // slot index is cut from the low bits.
        h ^= h >> 32;
    }
    return h;
}

uint64_t hashLocations(const std::vector<const Location*>& locations)
{
    return hashLocations(locations.data(), locations.size());
}

// Whether e is built only of what reads the current locations and nothing
// else: constants, location tests, negations and compiled code whose reads
// are all location tests and that writes nothing.
bool readsOnlyLocations(const Expression& e, const System& system)
{
    if (dynamic_cast<const Constant*>(&e) != nullptr || dynamic_cast<const LocationVariable*>(&e) != nullptr)
        return true;
    if (const auto* n = dynamic_cast<const NotExpression*>(&e))
        return n->getOperand() != nullptr && readsOnlyLocations(*n->getOperand(), system);
    if (const auto* p = dynamic_cast<const ProgramExpression*>(&e)) {
        const IntervalSet& reads = p->getReads();
        // The reads are a subset of the location variables exactly when the intersection leaves
        // them unchanged; empty reads pass too.
        return p->getWrites().empty() && reads.intersection(system.getLocationVariableIds()) == reads;
    }
    return false;
}

} // namespace

void QueryFilter::set(const char* key, void* value)
{
    if (key == pipeline::keys::SYSTEM) {
        system = static_cast<System*>(value);
        forget();
        return;
    }
    if (key != pipeline::keys::EXPRESSION)
        return;
    auto* e = static_cast<Expression*>(value);
    expression = e == nullptr ? nullptr : e->shared_from_this();
    forget();
}

void QueryFilter::clear() { forget(); }

void QueryFilter::forget()
{
    locationsOnly = -1;
    slots.clear();
    keys.clear();
    entries = 0;
    width = 0;
}

bool QueryFilter::answersByLocations()
{
    if (locationsOnly < 0) [[unlikely]] {
        // Without a system the reads cannot be classified, so the verdict is 0 and every state is
        // evaluated. Verdict 2 makes this method return false, because the table is not used then.
        locationsOnly = system != nullptr && readsOnlyLocations(*expression, *system) ? 1 : 0;
        if (locationsOnly == 1 && directAllowed && formula.build(*expression) &&
            formula.reaches(system->processCount()))
            locationsOnly = 2;
    }
    return locationsOnly == 1;
}

namespace {

constexpr uint64_t answerBit = uint64_t{1} << 32;
constexpr uint64_t fingerprintMask = ~((answerBit << 1) - 1);

} // namespace

int32_t QueryFilter::lookup(const std::vector<const Location*>& locations, uint64_t hash) const
{
    if (slots.empty() || locations.size() != width)
        return -1;
    const size_t mask = slots.size() - 1;
    const uint64_t fingerprint = hash & fingerprintMask;
    // Linear probing ends because remember keeps at least half of the slots free.
    for (size_t k = hash & mask;; k = (k + 1) & mask) {
        const uint64_t s = slots[k];
        if (s == 0)
            return -1;
        if ((s & fingerprintMask) != fingerprint)
            continue;
        // The low 32 bits are 1 + the entry's number: with 3 there and a width of 4, the key
        // starts at keys[8].
        const Location* const* key = keys.data() + size_t{static_cast<uint32_t>(s) - 1} * width;
        if (std::equal(locations.begin(), locations.end(), key))
            return (s & answerBit) != 0 ? 1 : 0;
    }
}

void QueryFilter::remember(const std::vector<const Location*>& locations, uint64_t hash, bool holds)
{
    if (slots.empty()) {
        width = locations.size();
        slots.assign(1024, 0);
    }
    if (locations.size() != width)
        return;
    // Keeps the table at most half full: with 1024 slots, adding the 513th entry doubles it to
    // 2048. The size stays a power of two, which the masks rely on.
    if (2 * (entries + 1) > slots.size()) {
        std::vector<uint64_t> grown(2 * slots.size(), 0);
        const size_t mask = grown.size() - 1;
        for (const uint64_t s : slots) {
            if (s == 0)
                continue;
            const Location* const* key = keys.data() + size_t{static_cast<uint32_t>(s) - 1} * width;
            // The slot holds only the top 31 bits of the hash and the index needs the low ones, so
            // the hash is computed again from the key. The slot's word moves unchanged, since it
            // names its entry by number.
            size_t k = hashLocations(key, width) & mask;
            while (grown[k] != 0)
                k = (k + 1) & mask;
            grown[k] = s;
        }
        slots.swap(grown);
    }
    const size_t mask = slots.size() - 1;
    size_t k = hash & mask;
    while (slots[k] != 0)
        k = (k + 1) & mask;
    keys.insert(keys.end(), locations.begin(), locations.end());
    // Counting first makes the stored number 1 + the entry's index, so a used slot is never 0.
    ++entries;
    slots[k] = (hash & fingerprintMask) | (holds ? answerBit : 0) | entries;
}

bool QueryFilter::put(Successor* item)
{
    assert(item != nullptr && item->state != nullptr && expression != nullptr && next != nullptr);
    SymbolicState* state = item->state;
    if (locationsOnly < 0) [[unlikely]]
        answersByLocations();
    // A state with fewer locations than the formula needs falls through to plain evaluation.
    if (locationsOnly == 2 && formula.reaches(state->locations.size())) [[likely]] {
        if (!formula.holds(state->locations.data())) {
            state->recycle();
            return false;
        }
        return next->put(item);
    }
    const bool byLocations = locationsOnly == 1;
    int32_t holds = 0;
    const uint64_t hash = byLocations ? hashLocations(state->locations) : 0;
    const int32_t known = byLocations ? lookup(state->locations, hash) : -1;
    if (known >= 0) {
        holds = known;
    } else {
        try {
            SymbolicEvalContext context(*state);
            holds = expression->evaluate(context);
            // Inside the try because growing the table may throw while the state is still held
            // here.
            if (byLocations)
                remember(state->locations, hash, holds != 0);
        } catch (...) {
            state->recycle();
            throw;
        }
    }
    if (holds == 0) {
        state->recycle();
        return false;
    }
    return next->put(item);
}

pipeline::Connectable* queryFilterNew(ComponentRegistry*) { return new QueryFilter(); }

pipeline::Connectable* canonizeZoneFilterNew(ComponentRegistry*) { return new CanonizeZoneFilter(); }
