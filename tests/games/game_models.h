// A game state set over a model compiled from its text, for the tests of the
// back-propagation and of the whole-set operations: records made from
// intervals of one clock x (every other clock free), edges between them
// from the model's transitions, conditions compiled from formula texts, and
// a strategy that records the moves it is given.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "tests/games/game_fixture.h"

#include "base/data_allocator.h"
#include "compiler/compiler.h"
#include "dbm/fed.h"
#include "engine/pipeline/keys.h"
#include "games/backward_filters.h"
#include "games/storage_state_set.h"
#include "model/document/document.h"
#include "model/typecheck/model_loading.h"
#include "storage/discrete_storage.h"
#include "strategy/zone_strategy.h"
#include "system/edge.h"
#include "system/location.h"
#include "system/process.h"
#include "system/symbolic_state.h"
#include "system/system.h"
#include "system/variable.h"

namespace games_test {

using Record = murn::MurnStateSet::StateRecord;

/// The XML of a model of one template P with clock x: the locations (each
/// "<location .../>" text) and the transitions given, P's first location
/// initial.
inline std::string oneProcessModel(const std::string& locations, const std::string& transitions,
                                   const std::string& declarations = "clock x;")
{
    const size_t id = locations.find("id=\"") + 4;
    const std::string first = locations.substr(id, locations.find('"', id) - id);
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><nta><declaration>" + declarations +
           "</declaration><template><name>P</name>" + locations + "<init ref=\"" + first + "\"/>" + transitions +
           "</template><system>system P;</system></nta>";
}

/// A model compiled from its text, its document and compiler kept alive.
struct CompiledGame {
    explicit CompiledGame(const std::string& xml)
    {
        if (VRIX::parse_XML_buffer(xml.c_str(), document, true) != 0)
            throw std::runtime_error("model not read");
        for (const auto& e : document.errors)
            ADD_FAILURE() << "model error: " << e.message;
        compiler = std::make_unique<Compiler>(document);
        system = compiler->compileSystem(0);
        system->construct();
        x = clock("x");
    }
    CompiledGame(const CompiledGame&) = delete;
    CompiledGame& operator=(const CompiledGame&) = delete;

    uint32_t dim() const { return static_cast<uint32_t>(system->getClocks().size()); }
    uint32_t clock(const std::string& name) const
    {
        const auto* c = dynamic_cast<const ClockVariable*>(system->findVariable(name).get());
        if (c == nullptr)
            throw std::runtime_error("no clock " + name);
        return static_cast<uint32_t>(c->getClockIndex());
    }
    const Location* location(const std::string& name) const
    {
        for (const Location* l : system->findProcess("P")->getLocations())
            if (l->getName() == name)
                return l;
        throw std::runtime_error("no location " + name);
    }
    /// The interned transition of P's k-th edge out of the location.
    EdgeVector edge(const std::string& from, size_t k) const
    {
        const Location* l = location(from);
        const Edge* e = system->findProcess("P")->getOutgoing()[static_cast<size_t>(l->getNumber())].at(k).get();
        const Edge* edges[] = {e, nullptr};
        return EdgeVector::intern(edges);
    }
    /// A condition compiled from its text, over the model's names.
    std::shared_ptr<Expression> formula(const std::string& text)
    {
        const VRIX::expression_t e = VRIX::parse_expression(text.c_str(), document, true);
        if (e.empty())
            throw std::runtime_error("no formula " + text);
        return compiler->compileFormula(e, nullptr);
    }

    VRIX::Document document;
    std::unique_ptr<Compiler> compiler;
    std::shared_ptr<System> system;
    uint32_t x = 0;
};

/// lo <= x <= hi (hi < 0: no upper bound), strict where asked; every other
/// clock free.
struct Span {
    int32_t lo = 0;
    int32_t hi = -1;
    bool strictLo = false;
    bool strictHi = false;
};

/// A game state set over a compiled model with its own storages.
struct GameSet {
    explicit GameSet(CompiledGame& game) : game(game), set(std::make_shared<murn::MurnStorageStateSet>(false))
    {
        set->set(pipeline::keys::SYSTEM, game.system.get());
        set->setAllocator(std::make_shared<base::DataAllocator>());
        set->setDiscreteStorage(storage::createDiscreteStorage(game.system, 1));
    }

    /// One put of r into a back-propagation filter that the factory makes
    /// over this set, with nothing connected after it, storing its moves
    /// in the strategy if one is given.
    void propagate(pipeline::Connectable* (*factory)(ComponentRegistry*), Record* r,
                   murn::Strategy* strategy = nullptr) const
    {
        std::unique_ptr<pipeline::Connectable> made(factory(nullptr));
        auto& filter = dynamic_cast<murn::MurnBackwardFilter&>(*made);
        filter.set(pipeline::keys::SYSTEM, game.system.get());
        filter.set(pipeline::keys::murn::MURNSTATESET, set.get());
        if (strategy != nullptr)
            filter.set(pipeline::keys::murn::STORESTRATEGY, strategy);
        const void* item = r;
        filter.put(&item);
    }

    /// The valuations with x in the spans, every other clock free.
    dbm::fed_t zone(std::initializer_list<Span> spans) const { return zone(std::vector<Span>(spans)); }
    dbm::fed_t zone(const std::vector<Span>& spans) const
    {
        dbm::fed_t all(game.dim());
        for (const Span& s : spans) {
            dbm::fed_t f(game.dim());
            f.setToUnconstrained();
            f.constrain(0, game.x, dbm::make_bound(-s.lo, s.strictLo));
            if (s.hi >= 0)
                f.constrain(game.x, 0, dbm::make_bound(s.hi, s.strictHi));
            all.unionWith(f);
        }
        return all;
    }

    /// A new record of P at the location with the zone (its forward key
    /// released), the first integer variable at the value given, the others
    /// as the initial state has them.
    Record* record(const std::string& at, const dbm::fed_t& z, int32_t integer = 0)
    {
        SymbolicState* s = game.system->getInitialState();
        s->setLocation(0, game.location(at));
        if (!s->integers.empty())
            s->integers[0] = integer;
        s->zone = z;
        Record* r = nullptr;
        bool explore = false;
        set->insert(s, &r, &explore);
        s->recycle();
        EXPECT_TRUE(explore) << "the record's zone was stored already";
        if (explore)
            set->releaseForwardKey(r);
        return r;
    }

    CompiledGame& game;
    std::shared_ptr<murn::MurnStorageStateSet> set;
};

/// A strategy that records every move it is given.
class RecordingStrategy : public murn::Strategy {
public:
    struct Move {
        uint64_t locations;
        uint64_t integers;
        uint32_t hash;
        dbm::fed_t zone;
        uint64_t id;
        bool controller;
    };

    RecordingStrategy(std::shared_ptr<murn::StrategyStateSet> set, System& system) :
        Strategy(std::move(set), system, false, 0, false)
    {
    }

    void add_move(uint64_t locations, uint64_t integers, uint32_t hash, dbm::fed_t zone, uint64_t id,
                  bool controller) override
    {
        moves.push_back(Move{locations, integers, hash, std::move(zone), id, controller});
    }
    void compact(bool) override {}
    void release_zones() override {}
    void swap_tables() override {}
    void print_moves(std::ostream&) override {}
    void constrain_delay(SymbolicState&) override {}
    bool strat_allows(SymbolicState&, EdgeVector) override { return true; }

    std::vector<Move> moves;
};

} // namespace games_test
