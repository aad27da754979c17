// The leads-to checker: whenever the premise holds, does the conclusion
// eventually hold?
//
// LeadsToChecker nests two searches. The outer one is the model checker's
// reachability head, searching for states that satisfy the premise (the
// job's property 0) with its sup feedback off; every such state it hands on
// enters an inner LivenessChecker, which looks from it for a maximal run
// along which the negated conclusion (the job's property 1) holds in every
// state. Such a run is a counterexample: its witness reaches this checker's
// output, whose sink stops both searches. Both record into the one trace
// store they share, so the witness's prefix runs through the outer search
// to the premise state and on through the inner search.
//
// The inner checker keeps its passed list across the premise states of one
// check: what an earlier inner search finished is not searched again. Once
// a stop arrived no further inner search starts.
//
// The outer head belongs to the model checker and is neither owned nor
// destroyed here; the inner checker is the only member. Use: create, set
// the common keys, "verifier:STRATEGY", connect the output, "verifier:JOB"
// (which also sets both expressions), prepare, put, read the sink, clear,
// delete.
#pragma once

#include "engine/pipeline/compound_filter.h"
#include "engine/trace_item.h"
#include "system/edge_vector.h"

class ComponentRegistry;
class LivenessChecker;

class LeadsToChecker : public pipeline::CompoundFilter<Successor, trace_t> {
public:
    /// outer: a Sink and Generator of successors (the reachability head),
    /// not owned. Bug when it is not both.
    LeadsToChecker(pipeline::Connectable* outer, ComponentRegistry* registry);

    /// "verifier:JOB": the outer search gets "verifier:SUP_FEEDBACK" null
    /// and "verifier:EXPRESSION" property 0, the inner one
    /// "verifier:EXPRESSION" property 1. Then every key goes to the outer
    /// search and the inner checker.
    void set(const char* key, void* value) override;
    /// Connects outer -> inner -> output, prepares the outer search and the
    /// inner checker.
    void prepare() override;
    /// The outer search from the item; its answer.
    bool put(Successor* item) override;
    /// Clears the outer search and the inner checker.
    void clear() override;

    LivenessChecker& innerChecker() const noexcept { return *inner; }

private:
    // Between the two searches: once stopped, the premise states the outer
    // search still hands on in its current batch go back to the pool
    // instead of starting an inner search.
    class Gate : public pipeline::Sink<Successor> {
    public:
        bool put(Successor* item) override;
        LivenessChecker* inner = nullptr;
        bool stopped = false;
    };

    Gate gate;
    pipeline::Connectable* outer;
    pipeline::Sink<Successor>* outerInput;
    pipeline::Generator<Successor>* outerOutput;
    LivenessChecker* inner = nullptr;
};

/// A new leads-to checker over outer and the registry; the caller owns it.
LeadsToChecker* newLeadsToChecker(pipeline::Connectable* outer, ComponentRegistry* registry);
