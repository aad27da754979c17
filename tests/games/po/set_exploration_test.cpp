// The observation sets of small games explored with the action filter of
// reachability games and the set builder, set after set as the game filter
// will explore them, then decided by a plain fixpoint over the set graph (a
// set wins when some choice leads to winning sets only, loses when every
// choice may lead to a losing one). The verdict of the initial set is the
// game's under partial observation.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "games/po/po_action_filter.h"
#include "games/po/po_build_set.h"
#include "games/po/po_stages.h"
#include "po_model_fixture.h"

namespace po_test {
namespace {

namespace keys = pipeline::keys;
using SetNode = murn::POMurnSetGraph::SetNode;

/// The forward keys the builder queues.
class ForwardKeys : public pipeline::Sink<murn::waitingkey_t> {
public:
    bool put(murn::waitingkey_t* key) override
    {
        if (key->kind == 1)
            queue.push_back(reinterpret_cast<SetNode*>(key->key));
        return true;
    }
    std::deque<SetNode*> queue;
};

struct Exploration {
    Exploration(const std::string& file, const std::vector<std::string>& entries) :
        model(file, entries), filter(1, &model.registry), check(&mask)
    {
        System* system = model.game.system.get();
        filter.set(keys::SYSTEM, system);
        filter.set(keys::murn::POMURNPWLIST, model.list.get());
        filter.set(keys::JOB, model.job.get());
        waiting.set(keys::murn::POMURNPWLIST, model.list.get());
        builder.set(keys::murn::POMURNSETGRAPH, model.graph.get());
        builder.set(keys::murn::POMURNSTATESTORAGE, model.store.get());
        builder.set(keys::SYSTEM, system);
        builder.set(keys::JOB, model.job.get());
        builder.setSourceCell(&current);
        builder.connect(&keys);
        builder.prepare();
        fork.connect(&check);
        fork.setThenSink(&waiting);
        fork.setElseSink(&builder);
        filter.connect(&fork);
        filter.prepare();
    }
    ~Exploration()
    {
        filter.clear();
        builder.clear();
    }

    /// Explores every set reached from the initial state; false when the
    /// initial zone is cut by an observation.
    bool exploreAll()
    {
        SymbolicState* initial = model.game.system->getInitialState();
        const bool within = filter.initialCheck(initial);
        if (within)
            keys.queue.push_back(root = model.graph->createRoot(initial));
        initial->recycle();
        while (!keys.queue.empty()) {
            current = keys.queue.front();
            keys.queue.pop_front();
            mask = current->mask;
            for (const auto& group : current->groups)
                for (murn::POMurnStateStorage::Entry* e : group)
                    waiting.push(model.list->insertEntry(e));
            const void* node = nullptr;
            while (waiting.get(&node))
                filter.put(&node);
            waiting.reset();
            builder.put(nullptr);
            EXPECT_EQ(model.list->size(), 0u);
        }
        return within;
    }

    /// "T" when the initial set is winning, "F" when losing, "?" else.
    std::string verdict()
    {
        std::vector<SetNode*> sets{root};
        for (size_t i = 0; i < sets.size(); ++i)
            for (const auto& e : sets[i]->outgoing)
                if (std::find(sets.begin(), sets.end(), e.target) == sets.end())
                    sets.push_back(e.target);
        for (bool changed = true; changed;) {
            changed = false;
            for (SetNode* s : sets) {
                if ((s->flags & (murn::POMurnSetGraph::winning | murn::POMurnSetGraph::losing)) != 0 ||
                    s->outgoing.empty())
                    continue;
                std::map<int32_t, std::pair<bool, bool>> byChoice; // all winning, some losing
                for (const auto& e : s->outgoing) {
                    auto [it, fresh] = byChoice.try_emplace(e.action, true, false);
                    it->second.first = it->second.first && model.graph->isWinning(e.target);
                    it->second.second = it->second.second || model.graph->isLosing(e.target);
                }
                bool wins = false, loses = true;
                for (const auto& [choice, v] : byChoice) {
                    wins = wins || v.first;
                    loses = loses && v.second;
                }
                if (wins)
                    model.graph->setWinning(s);
                else if (loses)
                    model.graph->setLosing(s);
                changed = changed || wins || loses;
            }
        }
        return model.graph->isWinning(root) ? "T" : model.graph->isLosing(root) ? "F" : "?";
    }

    POModel model;
    murn::POActionFilterD filter;
    murn::POStateWaitingList waiting;
    murn::POPidFork fork;
    int32_t mask = 0;
    murn::POPidCheck check;
    murn::POBuildSetFilter builder;
    ForwardKeys keys;
    SetNode* current = nullptr;
    SetNode* root = nullptr;
};

TEST(POSetExploration, WhatTheControllerObservesDecidesTheGame)
{
    struct Case {
        std::string file;
        std::vector<std::string> observations; // then the losing and the goal formula
        std::string verdict;
    };
    const std::vector<Case> cases = {
        // The observation changes at x = 2, where go is taken before Bad opens.
        {"w_go.xml", {"P.A", "x >= 2"}, "T"},
        // Bad opens at x >= 1, before go.
        {"l_go.xml", {"P.A", "x >= 2"}, "F"},
        // Seeing L1 and L2 apart, a wins in L1 and b in L2; seeing only
        // Start, no one action wins in both.
        {"h.xml", {"P.L1", "P.L2"}, "T"},
        {"h.xml", {"P.Start"}, "F"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> entries = c.observations;
        entries.push_back("P.Bad");
        entries.push_back("P.Goal");
        Exploration run(c.file, entries);
        ASSERT_TRUE(run.exploreAll()) << c.file;
        EXPECT_EQ(run.verdict(), c.verdict) << c.file << " observing " << c.observations.front();
    }
}

} // namespace
} // namespace po_test
