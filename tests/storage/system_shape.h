#pragma once
// A System of a given shape, built through its factories the way the
// compiler builds one, for the storage tests: processes with given numbers
// of locations (static ones, then instances of dynamic templates), integer
// and meta variables, and clocks. Nothing else: no edges, no expressions.
//
// Clocks: #t(0) and #time, then x1 .. xn, so zones have dimension n + 2.
// Process p is named "P<p>" and its locations "L0", "L1", ...; dynamic
// processes stand at no location in a fresh state.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "system/discrete_state.h"
#include "system/location.h"
#include "system/process.h"
#include "system/system.h"

namespace storage_test {

struct SystemShape {
    SystemShape(std::vector<uint32_t> locations = {}, uint32_t integers = 0, uint32_t metas = 0, uint32_t clocks = 0,
                std::vector<uint32_t> dynamicLocations = {}) :
        locations(std::move(locations)),
        integers(integers), metas(metas), clocks(clocks), dynamicLocations(std::move(dynamicLocations))
    {
    }

    std::vector<uint32_t> locations; // per static process
    uint32_t integers;
    uint32_t metas;
    uint32_t clocks;
    std::vector<uint32_t> dynamicLocations; // per dynamic process
};

struct ShapedSystem {
    std::shared_ptr<System> system = std::make_shared<System>();
    std::vector<std::shared_ptr<Process>> processes;
    std::vector<std::shared_ptr<StateVariable>> integers;
    std::vector<std::shared_ptr<StateMetaVariable>> metas;
    std::vector<std::shared_ptr<ClockVariable>> clocks;

    explicit ShapedSystem(const SystemShape& shape)
    {
        System& s = *system;
        s.addClock("#t(0)", 0, false, false);
        s.addClock("#time", 0, false, false);
        size_t total = 0;
        for (uint32_t n : shape.locations)
            total += n;
        s.reserveLocations(total);
        for (uint32_t n : shape.locations)
            addProcess(n, false);
        for (uint32_t n : shape.dynamicLocations)
            addProcess(n, true);
        for (uint32_t k = 0; k < shape.integers; ++k)
            integers.push_back(s.addIntVariable("i" + std::to_string(k), -2147483647 - 1, 2147483647, 0, false));
        for (uint32_t k = 0; k < shape.metas; ++k)
            metas.push_back(s.addMetaVariable("m" + std::to_string(k), -2147483647 - 1, 2147483647, 0));
        for (uint32_t k = 1; k <= shape.clocks; ++k)
            clocks.push_back(s.addClock("x" + std::to_string(k), 0, false, false));
    }

    // Location number k of process p.
    const Location* location(size_t p, uint32_t k) const { return processes[p]->getLocations()[k]; }

    // A state with process p at its location number at[p] (-1: none), the
    // integers and the metas given (missing ones 0).
    DiscreteState state(const std::vector<int32_t>& at, const std::vector<int32_t>& ints = {},
                        const std::vector<int32_t>& meta = {}) const
    {
        DiscreteState d(*system);
        fill(d, at, ints, meta);
        return d;
    }

    void fill(DiscreteState& d, const std::vector<int32_t>& at, const std::vector<int32_t>& ints = {},
              const std::vector<int32_t>& meta = {}) const
    {
        for (size_t p = 0; p < at.size(); ++p)
            d.setLocation(p, at[p] < 0 ? nullptr : location(p, static_cast<uint32_t>(at[p])));
        for (size_t k = 0; k < ints.size(); ++k)
            d.integers[k] = ints[k];
        for (size_t k = 0; k < meta.size(); ++k)
            d.metas[k] = meta[k];
    }

private:
    void addProcess(uint32_t n, bool dynamic)
    {
        auto p = std::make_shared<Process>("P" + std::to_string(processes.size()), n);
        system->addProcess(p, dynamic);
        for (uint32_t k = 0; k < n; ++k) {
            Location* l = system->getLocations().addLocation(p->getIndex(), static_cast<int32_t>(k),
                                                             "L" + std::to_string(k), {}, false, false, dynamic);
            p->setLocation(static_cast<int32_t>(k), l);
        }
        if (n > 0)
            p->setInitialLocation(p->getLocations()[0]);
        processes.push_back(std::move(p));
    }
};

} // namespace storage_test
