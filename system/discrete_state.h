// DiscreteState: the discrete part of every state.
//
// The current location of each process and the values of the integer, meta
// and double variables, each in a plain array indexed by the numbers the
// System gave them: slot p of `locations` is the location of process p (the
// static processes first, then the dynamic ones; null for a process that is
// not active), and a variable's state index is its slot in `integers`,
// `metas` or `doubles`. Evaluation contexts read and write these arrays
// directly, with no bounds check: the indexes come from the System.
//
// The state belongs to one System and keeps pointing to it; the Locations
// and the System are not owned. Symbolic and concrete states derive from
// it and add their clock part.
#pragma once

#include <cstdint>
#include <vector>

#include "system/location.h"
#include "system/system.h"

class DiscreteState
{
public:
    DiscreteState() = default;
    DiscreteState(const DiscreteState&) = default;
    DiscreteState& operator=(const DiscreteState&) = default;
    virtual ~DiscreteState() = default;

    System* system = nullptr;
    std::vector<const Location*> locations;
    std::vector<int32_t> integers;
    std::vector<int32_t> metas;
    std::vector<double> doubles;
};
