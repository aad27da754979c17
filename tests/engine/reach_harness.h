#pragma once
// The reachability head over compiled models: a registry with the search's
// real stages, an exact passed/waiting list that records what the head asks
// of it, a job, and a helper that runs one search into a stop sink.

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "compiled_network.h"
#include "engine/component_registry.h"
#include "engine/copy_filters.h"
#include "engine/delay_filter.h"
#include "engine/expansion_filter.h"
#include "engine/job.h"
#include "engine/job_progress_filter.h"
#include "engine/passed_waiting_list.h"
#include "engine/pipeline/keys.h"
#include "engine/query_filter.h"
#include "engine/reachability_filter.h"
#include "engine/stop_sinks.h"
#include "engine/successor_filter.h"
#include "engine/trace_store.h"
#include "engine/transition_filter.h"
#include "successor_harness.h"
#include "system/symbolic_state.h"

namespace engine_test {

/// A location's name without its process prefix.
inline std::string shortName(const Location* l)
{
    const std::string& name = l->getName();
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

/// The name of process 0's location in s.
inline std::string locationOf(const SymbolicState& s) { return shortName(s.locations[0]); }

/// The interned transition of process 0's edge between the named locations.
inline EdgeVector edgeBetween(const Network& n, const std::string& from, const std::string& to)
{
    for (const auto& e : n.edges[0])
        if (shortName(e->getSource()) == from && shortName(e->getTarget()) == to) {
            const Edge* edges[] = {e.get(), nullptr};
            return EdgeVector::intern(edges);
        }
    ADD_FAILURE() << "no edge " << from << " -> " << to;
    return EdgeVector::empty();
}

/// An exact passed/waiting list: a successor included in a stored state of
/// its discrete part is dropped, any other is stored (a copy), queued and
/// passed on. It records the keys' effects the head causes.
class ExactList : public PassedWaitingList, private SymbolicStateReference {
public:
    ~ExactList() override { forget(); }

    bool put(Successor* s) override
    {
        auto& same = byKey[discreteKey(*s->state)];
        for (size_t k : same)
            if ((s->state->relation(*stored[k]) & 2) != 0) {
                s->state->recycle();
                return false;
            }
        same.push_back(stored.size());
        waiting.push_back(stored.size());
        stored.push_back(s->state->copy());
        if (next != nullptr)
            next->put(s);
        else
            s->state->recycle();
        return true;
    }
    bool get(SymbolicStateReference** out) override
    {
        if (waiting.empty())
            return false;
        current = waiting.front();
        waiting.pop_front();
        *out = this;
        return true;
    }
    uint64_t size() const override { return waiting.size(); }
    uint64_t storedCount() const override { return stored.size(); }
    /// Over every stored state when reuse is on.
    std::unique_ptr<pipeline::Source<SymbolicStateReference*>> enumerate() override
    {
        if (!reuse)
            return nullptr;
        return std::make_unique<Enumeration>(*this);
    }
    void reset() override
    {
        ++resets;
        forget();
    }
    void replaceState(SymbolicState* state) override { replaced.push_back(locationOf(*state)); }
    void removeState(SymbolicState* state) override { removed.push_back(locationOf(*state)); }

    std::vector<SymbolicState*> stored;
    std::deque<size_t> waiting;
    std::map<std::pair<std::vector<int32_t>, std::vector<int32_t>>, std::vector<size_t>> byKey;
    std::vector<bool> releases;
    std::vector<std::string> replaced;
    std::vector<std::string> removed;
    int resets = 0;
    bool reuse = false;

private:
    class Enumeration : public pipeline::Source<SymbolicStateReference*>, private SymbolicStateReference {
    public:
        explicit Enumeration(ExactList& list) : list(&list) {}
        bool get(SymbolicStateReference** out) override
        {
            if (position == list->stored.size())
                return false;
            current = position++;
            *out = this;
            return true;
        }

    private:
        int32_t load(SymbolicState& out) override
        {
            out = *list->stored[current];
            return out.storeSlot;
        }
        void release(bool) override {}
        ExactList* list;
        size_t position = 0;
        size_t current = 0;
    };

    int32_t load(SymbolicState& out) override
    {
        out = *stored[current];
        return out.storeSlot;
    }
    void release(bool forgetIt) override { releases.push_back(forgetIt); }
    void forget()
    {
        for (SymbolicState* s : stored)
            s->recycle();
        stored.clear();
        waiting.clear();
        byKey.clear();
    }
    size_t current = 0;
};

/// A registry with the stages of a search over models without
/// extrapolation; "passed-waiting-list" makes an ExactList.
inline void fillSearchRegistry(ComponentRegistry& registry)
{
    // A fresh registry holds the checker's defaults, extrapolation among
    // them.
    registry.erase("extrapolation-filter");
    registry.setFactory("reachability-filter", reachabilityFilterNew);
    registry.setFactory("progress-filter", jobProgressFilterNew);
    registry.setFactory("transition-filter", transitionFilterNew);
    registry.setFactory("copy-filter", lazyCopyFilterNew);
    registry.setFactory("successor-filter", successorFilterNew);
    registry.setFactory("delay-filter", [](ComponentRegistry*) -> pipeline::Connectable* { return delayFilterNew(); });
    registry.setFactory("canonize-filter", canonizeZoneFilterNew);
    registry.setFactory("query-filter", queryFilterNew);
    registry.setFactory("expansion-filter", expansionFilterNew);
    registry.setFactory("tracestore-filter", [](ComponentRegistry*) { return newTraceStoreFilter(); });
    registry.setFactory("passed-waiting-list",
                        [](ComponentRegistry*) -> pipeline::Connectable* { return new ExactList(); });
}

class TestJob : public AbstractJob {
public:
    using AbstractJob::AbstractJob;
    void restartProgress() override {}
    int64_t step() override
    {
        ++steps;
        return 1;
    }
    void fail(const std::string& message) override { throw std::logic_error(message); }
    int64_t steps = 0;
};

/// A job of the kind with the expressions as its entries.
inline std::shared_ptr<TestJob> makeJob(int32_t kind, std::vector<std::shared_ptr<Expression>> entries)
{
    VRIX::property_t property;
    property.kind = kind;
    auto job = std::make_shared<TestJob>(std::move(property));
    for (auto& e : entries)
        job->addProperty(VRIX::expression_t(), std::move(e));
    return job;
}

/// An expression over the integer named in the network.
inline std::shared_ptr<Expression> onInteger(const Network& n, const std::string& name, std::function<bool(int32_t)> f)
{
    const size_t index = n.ints.at(name)->getIndex();
    return run([index, f](EvaluationContext& c) { return f(c.getInteger(index, nullptr)) ? 1 : 0; });
}

/// True where process 0 is at the named location.
inline std::shared_ptr<Expression> atLocation(const std::string& name)
{
    return run([name](EvaluationContext& c) {
        auto* s = c.getSymbolicState();
        return s != nullptr && locationOf(*s) == name ? 1 : 0;
    });
}

/// One search of a compiled model: the head made by the registry, its
/// output a StopSink, the job's entries, and the sets of sup, inf and
/// bounds queries.
struct Search {
    /// listFactory, when given, makes the passed/waiting list.
    Search(const std::string& file, int32_t kind, std::vector<std::shared_ptr<Expression>> entries,
           ComponentRegistry::Factory listFactory = nullptr) :
        net(compiledNetwork(file)),
        job(makeJob(kind, std::move(entries)))
    {
        fillSearchRegistry(registry);
        if (listFactory != nullptr)
            registry.setFactory("passed-waiting-list", listFactory);
        made.reset(registry.create("reachability-filter"));
        head = dynamic_cast<ReachabilityFilter*>(made.get());
        list = head == nullptr ? nullptr : dynamic_cast<ExactList*>(head->getPassedWaitingList());
        anyList = head == nullptr ? nullptr : head->getPassedWaitingList();
        sink = std::make_unique<StopSink>(head, nullptr);
    }
    ~Search()
    {
        sink.reset();
        made.reset();
    }

    /// Sets the keys (the expression is the last entry), prepares, runs.
    void run(std::vector<FeedbackSet> initialSets = {})
    {
        sets = std::move(initialSets);
        head->connect(sink.get());
        head->set(pipeline::keys::SYSTEM, net.system.get());
        head->set(pipeline::keys::JOB, job.get());
        head->set(pipeline::keys::EXPRESSION, job->lastProperty().get());
        head->set(pipeline::keys::SUP_FEEDBACK, sets.data());
        if (store) {
            head->set(pipeline::keys::TRACESTORE, static_cast<TraceStore*>(store.get()));
        }
        if (checkTrace)
            head->set(pipeline::keys::CHECKTRACE, nullptr);
        head->prepare();
        again();
    }
    /// Another search through the prepared head.
    void again()
    {
        SymbolicState* initial = net.system->getInitialState();
        if (store)
            initial->storeSlot = store->add(nullptr, -1);
        Successor p{initial, EdgeVector::empty(), nullptr};
        head->put(&p);
    }

    Network net;
    ComponentRegistry registry;
    std::shared_ptr<TestJob> job;
    std::unique_ptr<pipeline::Connectable> made;
    ReachabilityFilter* head = nullptr;
    ExactList* list = nullptr; // null when listFactory made another kind
    PassedWaitingList* anyList = nullptr;
    std::unique_ptr<StopSink> sink;
    std::vector<FeedbackSet> sets;
    std::shared_ptr<TraceStore> store;
    bool checkTrace = false;
};

} // namespace engine_test
