#pragma once
// Small compiled networks for the successor computation tests, built
// through the System's factories as the compiler builds them (with the
// helpers of tests/system/system_fixture.h). Each model function below has
// its model text under tests/models/engine/ with the same name; the
// function builds what the compiler makes of that text, with integer
// guards and updates as hand-written code.
//
// Network adds clocks, integers, channels, processes, locations and edges,
// collects every process's edges and construct() hands them to the
// processes and constructs the system.
// compiled_network.h gives the same handle for a model text compiled by
// the real compiler.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "system/symbolic_state.h"
#include "system/system.h"
#include "system/system_fixture.h"

namespace engine_test {

using system_test::run;

struct Network {
    /// What a compiled network needs alive as long as its system (the
    /// document and the compiler); empty for networks built in code.
    std::shared_ptr<void> keepAlive;
    std::shared_ptr<System> system;
    std::vector<std::shared_ptr<Process>> processes;
    std::vector<std::vector<std::shared_ptr<Edge>>> edges;
    std::map<std::string, std::shared_ptr<ClockVariable>> clocks;
    std::map<std::string, std::shared_ptr<StateVariable>> ints;

    explicit Network(size_t locationReserve = 256) : system(std::make_shared<System>())
    {
        system->addClock("#t(0)", 0, false, false);
        system->addClock("#time", 0, false, false);
        system->reserveLocations(locationReserve);
    }

    int32_t channel(const std::string& name, bool broadcast = false, bool urgent = false)
    {
        const int32_t c = system->addChannel(urgent, broadcast, name);
        system->addConstant(c, false);
        return c;
    }
    std::shared_ptr<ClockVariable> clock(const std::string& name)
    {
        return clocks[name] = system->addClock(name, 0, false, false);
    }
    std::shared_ptr<StateVariable> integer(const std::string& name, int32_t min, int32_t max, int32_t initial = 0)
    {
        return ints[name] = system->addIntVariable(name, min, max, initial, false);
    }
    Process& process(const std::string& name, size_t locationCount)
    {
        auto p = std::make_shared<Process>(name, locationCount);
        system->addProcess(p, false);
        processes.push_back(p);
        edges.emplace_back();
        return *p;
    }
    /// Location number `number` of p, initial when it is the first.
    Location* location(Process& p, int32_t number, const std::string& name, bool committed = false)
    {
        Location* l = system->getLocations().addLocation(p.getIndex(), number, name, {}, committed, false, false);
        system->addLocationVariable(p.getIndex(), l, false);
        p.setLocation(number, l);
        if (p.getInitialLocation() == nullptr)
            p.setInitialLocation(l);
        return l;
    }
    /// An edge without guard, synchronisation or update.
    Edge& edge(Location* from, Location* to)
    {
        auto e = std::make_shared<Edge>();
        e->setSource(from);
        e->setTarget(to);
        const auto p = static_cast<size_t>(from->getProcessIndex());
        e->addPart(static_cast<int32_t>(edges[p].size()), {});
        e->setGuard(std::make_shared<Constant>(1), std::make_shared<Constant>(1), {});
        e->setSync(std::make_shared<Constant>(0), {}, {});
        edges[p].push_back(e);
        return *e;
    }
    /// The integer guard: v op value over one integer.
    static std::shared_ptr<Expression> test(std::shared_ptr<StateVariable> v, std::function<bool(int32_t)> holds)
    {
        return run([v, holds](EvaluationContext& c) { return holds(v->getValue(c, nullptr)) ? 1 : 0; });
    }
    static void guard(Edge& e, std::shared_ptr<Expression> integer, std::shared_ptr<Expression> clock = {})
    {
        e.setGuard(std::move(integer), clock ? std::move(clock) : std::make_shared<Constant>(1), {});
    }
    static void clockGuard(Edge& e, std::shared_ptr<Expression> clock)
    {
        e.setGuard(std::make_shared<Constant>(1), std::move(clock), {});
    }
    static void sync(Edge& e, int32_t value) { e.setSync(std::make_shared<Constant>(value), {{value, value}}, {}); }
    /// v := f(v).
    static void update(Edge& e, std::shared_ptr<StateVariable> v, std::function<int32_t(int32_t)> f)
    {
        e.setUpdate(run([v, f](EvaluationContext& c) {
                        v->setValue(c, f(v->getValue(c, nullptr)), nullptr);
                        return 1;
                    }),
                    {});
    }
    /// The clock := 0.
    static void reset(Edge& e, std::shared_ptr<ClockVariable> clock)
    {
        e.setUpdate(run([clock](EvaluationContext& c) {
                        c.resetClock(static_cast<uint32_t>(clock->getClockIndex()), 0);
                        return 1;
                    }),
                    {});
    }

    /// Hands the edges to the processes and constructs the system.
    System& construct()
    {
        for (size_t p = 0; p < processes.size(); ++p)
            processes[p]->setEdges(edges[p]);
        system->construct();
        return *system;
    }
};

/// clock - other op bound as the compiler makes it (other 0: the clock alone).
inline std::shared_ptr<Expression> upper(const ClockVariable& x, int32_t c, bool strict)
{
    return system_test::clockConstraint(static_cast<uint32_t>(x.getClockIndex()), 0, dbm::make_bound(c, strict));
}
/// x > c or x >= c: 0 - x < -c.
inline std::shared_ptr<Expression> lower(const ClockVariable& x, int32_t c, bool strict)
{
    return system_test::clockConstraint(0, static_cast<uint32_t>(x.getClockIndex()), dbm::make_bound(-c, strict));
}

/// tests/models/engine/internal.xml: edges without synchronisation and
/// committed locations.
Network internalModel();
/// tests/models/engine/pairwise.xml: binary channels, a process that both
/// sends and receives on one channel, a committed receiver.
Network pairwiseModel();
/// tests/models/engine/broadcast.xml: broadcast senders with receivers
/// offering 2 and 3 edges, a sender without receivers, committed receiving.
Network broadcastModel();
/// tests/models/engine/csp.xml: multi-way synchronisation with a channel of
/// one process's set, a blocking process and a committed location.
Network cspModel();
/// Fischer's protocol for n processes (clocks, an integer id, committed-free).
/// The integer guard of wait -> cs tests only id == pid; compiled, the whole
/// guard is the integer guard, its x > k asking whether the zone can hold it.
Network fischerModel(int32_t n);

} // namespace engine_test
