// What the interactive concrete simulator offers in a state: every
// transition that can be taken next with the exact delays after which it
// can be taken, the longest delay the state allows and the values of the
// model's gantt rows.
//
// Edge windows (the delays that enable one edge) come from the trace
// generator (collectEdgeWindows); the functions here pair senders with
// receivers, split broadcasts by which receivers are enabled, cut every
// candidate at the first urgent synchronisation, and let an attached
// strategy narrow them (TraceGenerator::restrictToStrategy).
#pragma once

#include <cstdint>
#include <vector>

#include "concrete/delay_interval.h"
#include "system/edge_vector.h"

class ChannelLibrary;
class ConcreteState;
class Edge;
class System;
class TraceGenerator;

/// The delays, measured from the state given to collectEdgeWindows, after
/// which edge can be taken.
struct EdgeWindow {
    const Edge* edge = nullptr;
    DelayIntervalList ranges;
    bool sourceCommitted = false;
};

/// One transition: the interned edges (internal: the edge; binary: sender
/// then receiver; broadcast: sender then the receivers in window order) and
/// the delays after which exactly this transition can be taken.
struct TransitionCandidate {
    EdgeVector edges;
    DelayIntervalList ranges;
};

/// A gantt row whose guard holds, and the value it shows.
struct GuardedValue {
    int32_t id;
    int32_t value;
};

struct ConcreteChoices {
    /// The state described; not owned.
    ConcreteState* state = nullptr;
    std::vector<TransitionCandidate> transitions;
    std::vector<GuardedValue> gantt;
    double maxDelay = 0;
};

/// Every synchronisation value of e is a reception (its last range ends
/// below 0); an edge without synchronisation is not receiving.
bool isReceivingEdge(const Edge& e) noexcept;

/// For every gantt row of the System in row order and every (guard, value)
/// entry whose guard holds in (a copy of) the state, the row and the value.
std::vector<GuardedValue> evaluateGuardedValues(const System& system, const ConcreteState& state);

/// Windows, candidates, the urgent deadline, the strategy, the gantt rows.
/// horizon may be +infinity.
ConcreteChoices computeConcreteChoices(const ChannelLibrary& channels, TraceGenerator& generator, ConcreteState& state,
                                       double horizon);

/// Internal candidates first, then those of each sender in sender order.
/// Raises NonDeterministicInputs when two receivers of one process overlap
/// on a broadcast.
std::vector<TransitionCandidate> collectTransitionCandidates(const ChannelLibrary& channels,
                                                             const std::vector<EdgeWindow>& windows,
                                                             ConcreteState& state);

/// The receiving windows of other processes whose ranges meet the sender's
/// and whose synchronisation is -channel in the state, in order.
std::vector<const EdgeWindow*> findReceivePartners(const std::vector<const EdgeWindow*>& receivers,
                                                   const EdgeWindow& sender, int32_t channel, ConcreteState& state);

void addBinarySyncCandidates(const EdgeWindow& sender, int32_t channel, const std::vector<const EdgeWindow*>& receivers,
                             ConcreteState& state, std::vector<TransitionCandidate>& out);
void addBroadcastCandidates(const EdgeWindow& sender, int32_t channel, const std::vector<const EdgeWindow*>& receivers,
                            ConcreteState& state, std::vector<TransitionCandidate>& out);

/// The earliest delay of a candidate on an urgent channel (+infinity when
/// none); every candidate is clipped to [0, it] and emptied ones removed.
double applyUrgentDeadline(const ChannelLibrary& channels, std::vector<TransitionCandidate>& candidates,
                           ConcreteState& state);
