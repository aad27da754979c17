// ProbaEChecker: the expected value of the maximum (or minimum) an
// expression reaches along a bounded run, from the number of runs the query
// gives (property kind 10).
//
// Each run is followed by an ExtremumRecorder; the per-run extremes are the
// samples. The checker writes the samples and their Student's t interval
// into the job, builds their distribution, sets the feedback "(n runs) " and
// pushes true. Keys as ProbaChecker's (smc/proba_checker.h), without
// PROBABILITY_BOUND.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "smc/bounded_run_checker.h"

namespace smc {

class ProbaEChecker : public BoundedRunChecker {
public:
    ProbaEChecker();
    ~ProbaEChecker() override;

    void set(const char* key, void* value) override;
    bool put(ConcreteState* initial) override;

private:
    template <class Bound>
    bool runLoop(ConcreteState& initial, Bound bound);

    int64_t runsWanted = 0;
};

} // namespace smc
