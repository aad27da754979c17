#pragma once
// A game state set made by hand over a model of tests/models/strategy/, and
// the zones, states and transitions the strategy tests build from it.
//
// FakeStateSet files discrete parts in a real discrete storage and gives,
// for each key, the moves a test added to it (kind 0 and kind 1 apart), so
// that a strategy can be collected from it without a game solver.

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "tests/concrete/concrete_models.h"
#include "dbm/bound.h"
#include "dbm/fed.h"
#include "storage/discrete_storage.h"
#include "strategy/strategy_state_set.h"
#include "system/concrete_state.h"
#include "system/edge.h"
#include "system/process.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace strategy_test {

class FakeStateSet : public murn::StrategyStateSet {
public:
    struct Key {
        murn::StrategyMoves moves[2];
    };

    explicit FakeStateSet(System& system) : storage(storage::createDiscreteStorage(system.shared_from_this(), 0)) {}
    ~FakeStateSet() override
    {
        for (const Key& k : keys) {
            storage->releaseLocations(k.moves[0].locationHandle);
            storage->releaseIntegers(k.moves[0].integerHandle);
        }
    }

    /// A key for the discrete part of state; its index.
    size_t addKey(const DiscreteState& state)
    {
        Key k;
        const uint32_t h = murn::strategyKeyHash(state);
        const uint64_t l = storage->storeLocations(state, h, false).handle;
        const uint64_t v = storage->storeIntegers(state, h, false).handle;
        for (murn::StrategyMoves& m : k.moves)
            std::tie(m.locationHandle, m.integerHandle, m.hash) = std::tuple(l, v, h);
        keys.push_back(k);
        return keys.size() - 1;
    }
    /// One more move of kind 0 or 1 for the key.
    void addMove(size_t key, int kind, EdgeVector transition, dbm::fed_t zone)
    {
        keys[key].moves[kind].moves.emplace_back(transition, std::move(zone));
    }
    const murn::StrategyMoves& movesAt(size_t key) const { return keys[key].moves[0]; }

    void forEachKey(const std::function<void(const void*)>& visit) override
    {
        for (const Key& k : keys)
            visit(&k);
    }
    std::shared_ptr<murn::StrategyMoves> movesOf(const void* key, int32_t kind, int32_t option,
                                                 bool notPermissive) override
    {
        asked.emplace_back(kind, option, notPermissive);
        const murn::StrategyMoves& m = static_cast<const Key*>(key)->moves[kind == 1 ? 1 : 0];
        return m.moves.empty() ? nullptr : std::make_shared<murn::StrategyMoves>(m);
    }
    void writeKey(uint64_t locations, uint64_t integers, SymbolicState& state) override
    {
        storage->decodeLocations(state, locations);
        storage->decodeIntegers(state, integers);
    }
    bool maybeWin() const override { return win; }
    bool maybeLose() const override { return lose; }
    std::shared_ptr<storage::DiscreteStorage> discreteStorage() const override { return storage; }

    std::shared_ptr<storage::DiscreteStorage> storage;
    std::deque<Key> keys;
    std::vector<std::tuple<int32_t, int32_t, bool>> asked;
    bool win = false;
    bool lose = false;
};

/// A compiled model of tests/models/strategy/ with its clock x.
struct Game {
    explicit Game(const std::string& file) : model(concrete_test::compileModel(file, "strategy"))
    {
        if (!model.system)
            throw std::runtime_error(file + " did not compile");
        x = model.clock("x");
        dim = static_cast<uint32_t>(model.system->getClocks().size());
        set = std::make_shared<FakeStateSet>(*model.system);
    }

    System& system() const { return *model.system; }
    /// The initial concrete state with x (and the time) at value.
    std::unique_ptr<ConcreteState> at(double value) const
    {
        auto s = makeInitialConcreteState(*model.system);
        for (size_t k = 1; k < dim; ++k)
            s->getClocks()[k] = value;
        return s;
    }
    /// The initial concrete state with process `process` at location `location`.
    std::unique_ptr<ConcreteState> in(const std::string& process, const std::string& location, double value) const
    {
        auto s = at(value);
        const Location* l = model.location(process, location);
        s->setLocation(static_cast<size_t>(l->getProcessIndex()), l);
        return s;
    }
    /// The valuations with lo <= x <= hi (hi < 0: no upper bound), every
    /// other clock free; strictLow and strictHigh make the bounds strict.
    dbm::fed_t xIn(int32_t lo, int32_t hi, bool strictLow = false, bool strictHigh = false) const
    {
        dbm::fed_t f(dim);
        f.setToUnconstrained();
        f.constrain(0, x, dbm::make_bound(-lo, strictLow));
        if (hi >= 0)
            f.constrain(x, 0, dbm::make_bound(hi, strictHigh));
        return f;
    }
    /// The transition of one edge, interned: edge k of the process's
    /// location (in the process's edge order).
    EdgeVector edge(const std::string& process, const std::string& location, size_t k) const
    {
        const Location* l = model.location(process, location);
        const Edge* e = model.process(process).getOutgoing()[static_cast<size_t>(l->getNumber())][k].get();
        const Edge* edges[] = {e, nullptr};
        return EdgeVector::intern(edges);
    }
    /// A pooled symbolic state with the discrete part of s and the zone z.
    SymbolicState* symbolic(const ConcreteState& s, const dbm::fed_t& z) const
    {
        SymbolicState* state = model.system->allocateState();
        state->locations = s.locations;
        state->integers = s.integers;
        state->metas = s.metas;
        state->zone = z;
        return state;
    }

    concrete_test::CompiledModel model;
    uint32_t x = 0;
    uint32_t dim = 0;
    std::shared_ptr<FakeStateSet> set;
};

/// Whether the two federations hold the same valuations.
inline bool sameSet(const dbm::fed_t& a, const dbm::fed_t& b) { return a.isIncludedIn(b) && b.isIncludedIn(a); }

} // namespace strategy_test
