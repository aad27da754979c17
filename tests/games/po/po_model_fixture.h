// A partial-observability exploration over a model of tests/models/games/po/
// compiled from its file: the PO state storage, passed/waiting list and set
// graph on its System, a job whose property entries are formulas compiled
// from texts, the engine's stages made by name from a component registry,
// states of P at a location with the clock x in an interval (every other
// clock free), and a sink that records what it receives as text.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/games/game_models.h"
#include "po_fixture.h"

#include "engine/component_registry.h"
#include "engine/pipeline/keys.h"
#include "games/po/po_items.h"
#include "games/po/po_pw_list.h"
#include "games/po/po_set_graph.h"
#include "games/po/po_state_storage.h"
#include "system/symbolic_state.h"

namespace po_test {

inline std::string modelText(const std::string& name)
{
    std::ifstream in(std::string(KAVREL_TEST_MODELS) + "/games/po/" + name);
    if (!in)
        throw std::runtime_error("no model " + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// "L <zone> m<mask> [choices]" of a state of P and a choice list; the
/// zone as SymbolicState::printZone writes it ("" for no constraint).
inline std::string describe(SymbolicState& s, const murn::ChoiceList& choices, const games_test::CompiledGame& game)
{
    std::ostringstream os;
    const Location* at = s.getLocation(0);
    os << (at == nullptr ? std::string("?") : at->getName()) << " ";
    if (!murn::isRemoval(choices))
        s.printZone(os);
    os << " m" << s.counter << " [";
    for (int c : choices)
        os << " " << (c >= 0 ? game.system->getActionName(c) : std::to_string(c));
    os << " ]";
    return os.str();
}

/// Records every successor it receives (as text) and recycles its state.
class RecordingSink : public pipeline::Sink<murn::POSuccessor> {
public:
    explicit RecordingSink(const games_test::CompiledGame& game) : game(game) {}
    bool put(murn::POSuccessor* ps) override
    {
        got.push_back(describe(*ps->state, ps->actions, game));
        ps->state->recycle();
        ps->state = nullptr;
        return true;
    }
    const games_test::CompiledGame& game;
    std::vector<std::string> got;
};

struct POModel {
    /// The model file and the property entries (formula texts, in order).
    POModel(const std::string& file, const std::vector<std::string>& entries) : game(modelText(file))
    {
        for (const std::string& text : entries)
            job->addProperty(VRIX::expression_t(), game.formula(text));
        System* system = game.system.get();
        store->set(pipeline::keys::SYSTEM, system);
        list->set(pipeline::keys::murn::POMURNSTATESTORAGE, store.get());
        list->set(pipeline::keys::SYSTEM, system);
        list->prepare();
        graph->set(pipeline::keys::murn::POMURNSTATESTORAGE, store.get());
    }

    /// The action index of a name.
    int action(const std::string& name) const
    {
        const auto& names = game.system->getActionNames();
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name)
                return static_cast<int>(i);
        throw std::runtime_error("no action " + name);
    }

    /// lo <= x <= hi (hi < 0: unbounded), strict where asked, the other
    /// clocks free, as extrapolation leaves the clocks no constraint reads
    /// (the hidden one among them).
    dbm::fed_t zone(games_test::Span x) const
    {
        dbm::fed_t z(game.dim());
        z.setToUnconstrained();
        bool ok = z.constrain(0, game.x, dbm::make_bound(-x.lo, x.strictLo));
        if (x.hi >= 0)
            ok = ok && z.constrain(game.x, 0, dbm::make_bound(x.hi, x.strictHi));
        EXPECT_TRUE(ok) << "an empty interval";
        return z;
    }

    /// A state of the pool at the location, given back by its receiver.
    SymbolicState* state(const std::string& at, games_test::Span x, int32_t mask = 0) const
    {
        SymbolicState* s = game.system->allocateState();
        SymbolicState* init = game.system->getInitialState();
        init->copyDiscreteTo(*s);
        init->recycle();
        s->setLocation(0, game.location(at));
        s->counter = mask;
        s->zone = zone(x);
        return s;
    }

    /// A node of the passed/waiting list for the state with the choices.
    murn::POStatePWList::Node* node(const std::string& at, games_test::Span x, murn::ChoiceList choices,
                                    int32_t mask = 0)
    {
        murn::POSuccessor ps{state(at, x, mask), std::move(choices)};
        murn::POStatePWList::Node* n = list->add(&ps);
        EXPECT_NE(n, nullptr);
        return n;
    }

    games_test::CompiledGame game;
    ComponentRegistry registry;
    std::shared_ptr<EntriesJob> job = std::make_shared<EntriesJob>();
    std::shared_ptr<murn::POMurnStateStorage> store = std::make_shared<murn::POMurnStateStorage>();
    std::shared_ptr<murn::POStatePWList> list = std::make_shared<murn::POStatePWList>();
    std::shared_ptr<murn::POMurnSetGraph> graph = std::make_shared<murn::POMurnSetGraph>();
};

} // namespace po_test
