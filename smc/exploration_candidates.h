#pragma once
// The transitions a randomized walk may take from a concrete state, each
// with the window of delays after which it can be taken, and the per-process
// invariant bounds a walk caches between steps.
//
// A broadcast sender and the receivers that can join it are swept over
// time: every stretch during which the same set of edges is enabled becomes
// one candidate, consecutive stretches separated by kWindowGap; a process
// that can receive on several edges in a stretch takes one of them in each
// of the stretch's candidates. The lists
// are reused from step to step: after the first steps nothing allocates.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

class Edge;

namespace smc {

/// The delay bound when no process limits time (2^30 - 1).
inline constexpr double kNoInvariantBound = 1073741823.0;
/// The gap between two consecutive windows of one sweep.
inline constexpr double kWindowGap = 1e-9;
/// A clock this close to an integer after a delay is set to it.
inline constexpr double kClockSnap = 5e-10;

/// How long a process's invariant still lets time pass, valid until the
/// process moves or what its invariant reads changes.
struct ProcessDelayCache {
    bool valid = false;
    /// The process's current location is committed.
    bool committed = false;
    double remaining = 0;
};

/// A stable sort that allocates nothing (a library stable sort takes a
/// buffer on every call): insertion, for the short lists of one step.
template <class It, class Less>
void insertionSort(It first, It last, Less less)
{
    for (It i = first; i != last; ++i)
        std::rotate(std::upper_bound(first, i, *i, less), i, std::next(i));
}

/// A transition that can be taken after any delay in [lower, upper]: the
/// initiating edge first, then the receiving edges, then a null.
struct ExplorationCandidate {
    std::vector<const Edge*> edges;
    double lower = 0;
    double upper = 0;

    /// The edges without the terminating null.
    std::span<const Edge* const> transition() const noexcept { return {edges.data(), edges.size() - 1}; }
};

/// Candidates kept between steps: clear forgets them but keeps their
/// storage, add hands out the next slot.
class CandidateList {
public:
    void clear() noexcept { count = 0; }
    /// A fresh candidate, its edge list empty.
    ExplorationCandidate& add();
    /// Drops the candidate at i, keeping the order of the others.
    void erase(size_t i);
    /// Keeps the first n candidates (n at most size()).
    void truncate(size_t n) noexcept { count = n; }
    size_t size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }
    /// Stable sort of the candidates held.
    template <class Less>
    void sort(Less less)
    {
        insertionSort(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(count), less);
    }
    ExplorationCandidate& operator[](size_t i) noexcept { return items[i]; }
    const ExplorationCandidate& operator[](size_t i) const noexcept { return items[i]; }

private:
    std::vector<ExplorationCandidate> items;
    size_t count = 0;
};

/// The start or the end of the window of an edge taking part in a
/// broadcast (or of the sender itself).
struct WindowEvent {
    const Edge* edge = nullptr;
    double time = 0;
    bool start = false;
    bool initiator = false;
};

/// Orders events by time; at equal times a start precedes an end, and of
/// two starts or two ends the initiator's comes first.
void sortWindowEvents(std::vector<WindowEvent>& events);

/// Appends to out one candidate per stretch of the sorted events during
/// which the same edges are active; active is scratch storage. The edges of
/// a candidate are in the order they became active.
void sweepWindows(std::span<const WindowEvent> events, std::vector<const Edge*>& active, CandidateList& out);

/// The window of a binary synchronisation: the sender's [h, m] met with the
/// partner's [a, b]; false when they do not meet (or a > b).
bool partnerWindow(double h, double m, double a, double b, double& lower, double& upper) noexcept;

/// Lets d time units pass: every clock but clock 0 grows by its rate times
/// d and is set to the nearest integer (ties to even) when within
/// kClockSnap of it; every cached bound loses d.
void delayClocks(std::span<double> clocks, std::span<const double> rates, double d,
                 std::span<ProcessDelayCache> cache) noexcept;

} // namespace smc

class ConcreteState;
class DelayEvalContext;
class System;

namespace smc {

/// The candidate operations of a randomized walk over one System: the clock
/// rates of the current locations, the per-process invariant bounds and the
/// candidate transitions. Every list is a reused member.
class CandidateCollector {
public:
    explicit CandidateCollector(System& system) : system(&system) {}

    /// Every rate 1, then the rate assignments of the current locations.
    void computeRates(ConcreteState& state);
    /// One fresh entry per process, committed from its current location.
    void resetProcessCache(ConcreteState& state);
    /// Lets d pass in state (delayClocks with the rates and the cache).
    void delay(ConcreteState& state, double d) noexcept;
    /// How long every current invariant lets time pass: kNoInvariantBound
    /// without processes, 0 for an urgent location, -1 when an invariant
    /// already fails (sanityFailed is then set).
    double maxInvariantDelay(ConcreteState& state);
    /// The candidates from state (see the header comment).
    CandidateList& collectCandidates(ConcreteState& state);

    /// Forgets the cached bound of process p (it moved, or what its
    /// invariant reads changed).
    void invalidate(size_t p) noexcept
    {
        if (p < cache.size())
            cache[p].valid = false;
    }
    std::vector<double>& getRates() noexcept { return rates; }
    std::vector<ProcessDelayCache>& getCache() noexcept { return cache; }
    bool sanityFailed = false;

private:
    void collectBinary(const Edge& s, DelayEvalContext& ctx, double u, ConcreteState& state);
    void collectBroadcast(const Edge& s, DelayEvalContext& ctx, double u, ConcreteState& state);
    /// Replaces every candidate from first on in which a process takes part
    /// with several receiving edges by one candidate per choice of one edge
    /// in every process, the window kept.
    void splitReceivers(size_t first);
    /// Whether r may join a synchronisation of value -c; its window in a, b.
    bool partner(const Edge& r, int32_t c, DelayEvalContext& ctx, double& a, double& b);
    const std::vector<std::shared_ptr<Edge>>& outgoing(const ConcreteState& state, size_t p) const;

    System* system;
    std::vector<double> rates;
    std::vector<ProcessDelayCache> cache;
    CandidateList candidates;
    std::vector<WindowEvent> events;
    std::vector<const Edge*> active;
    std::vector<ExplorationCandidate> pending;
    std::vector<std::vector<const Edge*>> groups;
    std::vector<size_t> picks;
};

} // namespace smc
