#pragma once
// The search's own successor stages (transition, lazy copy, successor,
// delay and global extrapolation filters) computing the symbolic successors
// of a compiled model: the model shape that the list oracle (list_oracle.h)
// drives.

#include <memory>
#include <string>
#include <vector>

#include "engine/compiled_network.h"
#include "engine/copy_filters.h"
#include "engine/delay_filter.h"
#include "engine/extrapolation.h"
#include "engine/pipeline/keys.h"
#include "engine/successor_filter.h"
#include "engine/transition_filter.h"
#include "system/extrapolation_info.h"
#include "system/process.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace storage_test {

// The successor stages over a constructed System.
class SearchStages {
public:
    explicit SearchStages(std::shared_ptr<System> compiled) :
        sys(std::move(compiled)), extrapolation(extrapolationFilterNew())
    {
        System& system = *sys;
        transitions.set(pipeline::keys::SYSTEM, &system);
        successor.set(pipeline::keys::SYSTEM, &system);
        transitions.prepare();
        for (const auto& p : system.getProcesses())
            p->computeClockBounds(system, info);
        extrapolation->set(pipeline::keys::SYSTEM, &system);
        extrapolation->set(pipeline::keys::EXPRESSION_INFO, &info);
        extrapolation->prepare();
        transitions.connect(&copy);
        copy.connect(&successor);
        successor.connect(&delay);
        delay.connect(extrapolation.get());
        extrapolation->connect(&collect);
    }
    SearchStages(const SearchStages&) = delete;
    SearchStages& operator=(const SearchStages&) = delete;

    const std::shared_ptr<System>& system() const noexcept { return sys; }

    // The initial state, delayed and extrapolated.
    SymbolicState* initial() const
    {
        std::vector<SymbolicState*> out;
        collect.out = &out;
        Successor first{sys->getInitialState(), EdgeVector::empty(), nullptr};
        delay.put(&first);
        return out.empty() ? nullptr : out.front();
    }

    // Appends the successors of s, which stays the caller's (the copy stage
    // takes a copy of it).
    void successors(const SymbolicState& s, std::vector<SymbolicState*>& out) const
    {
        collect.out = &out;
        transitions.put(s.copy());
    }

private:
    struct Collect : pipeline::Sink<Successor> {
        bool put(Successor* item) override
        {
            if (item != nullptr)
                out->push_back(item->state);
            return true;
        }
        std::vector<SymbolicState*>* out = nullptr;
    };

    std::shared_ptr<System> sys;
    ExtrapolationInfo info;
    mutable TransitionFilter transitions;
    mutable LazyCopyFilter copy;
    mutable SuccessorFilter successor;
    mutable DelayFilter delay;
    std::unique_ptr<pipeline::AbstractFilter<Successor, Successor>> extrapolation;
    mutable Collect collect;
};

// A model text under tests/models/<folder>/ compiled, with its stages.
class CompiledSearch {
public:
    explicit CompiledSearch(const std::string& file, const std::string& folder = "storage") :
        network(engine_test::compiledNetwork(file, folder))
    {
        if (loaded())
            stages = std::make_unique<SearchStages>(network.system);
    }

    bool loaded() const noexcept { return !network.processes.empty(); }
    const std::shared_ptr<System>& system() const noexcept { return network.system; }
    engine_test::Network& model() noexcept { return network; }
    SymbolicState* initial() const { return stages->initial(); }
    void successors(const SymbolicState& s, std::vector<SymbolicState*>& out) const { stages->successors(s, out); }

private:
    engine_test::Network network;
    std::unique_ptr<SearchStages> stages;
};

} // namespace storage_test
