// Location: one compiled location of one process.
//
// States hold the current location of each process as a pointer into the
// System's location table (system/location_table.h), where Locations stay
// at fixed addresses for the life of the System: they are neither copied
// nor moved. A Location has two numbers: its id, the global number in the
// table, and its number within its process (the index into the process's
// location vector and per-location lists, and what states compare).
//
// Three hands fill it:
//  - the compiler creates it through the location table and sets its
//    expressions with the setters below: the invariant (the constant 1 when
//    the model gives none), the cost rate (the constant 0 when none), the
//    exponential rate (absent when none) and the clock rates x' == e;
//  - Process::prepare derives the lists the successor computation reads:
//    the synchronisation values and urgent channels of the outgoing edges,
//    the urgent edge lists, the clocks the invariant and the rates read, and
//    whether the location is local;
//  - Process::computeClockBounds fills its clock bounds for local
//    extrapolation.
// A location may be committed or urgent; time may not pass while a process
// is at such a location. Simulations count entries and time spent here.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "model/document/expression.h"
#include "system/channel_set.h"
#include "system/expression.h"
#include "system/extrapolation_info.h"
#include "system/interval_set.h"
#include "system/model_visitor.h"
#include "system/source_position.h"

class ChannelLibrary;
class Edge;

/// A clock rate x' == e: the clock as a constant expression holding its
/// index, and the rate.
struct RateAssignment {
    std::shared_ptr<Expression> clock;
    std::shared_ptr<Expression> rate;
};

class Location : public ModelElement {
public:
    /// No expressions, empty lists, channel set for 0 channels, a fresh
    /// ExtrapolationInfo, counters 0, not a loop entry, local.
    Location(int32_t id, int32_t number, std::string name, SourcePosition position, bool committed, bool urgent,
             int32_t processIndex);
    Location(const Location&) = delete;
    Location& operator=(const Location&) = delete;

    /// Calls visitLocation with this location.
    void accept(ModelVisitor& visitor) override;

    ~Location() override;

    void setCommitted(bool value) noexcept;
    void setUrgent(bool value) noexcept;
    /// Whether some Location alive in the program (of any System) is
    /// committed, or committed or urgent: while none is, no state has a
    /// committed (or urgent) location and the searches skip the test.
    static bool anyCommittedAlive() noexcept { return committedAlive.load(std::memory_order_relaxed) != 0; }
    static bool anyUrgentOrCommittedAlive() noexcept
    {
        return urgentOrCommittedAlive.load(std::memory_order_relaxed) != 0;
    }
    void setLoopEntry(bool value) noexcept { loopEntry = value; }
    /// The compiled invariant and the model's expression for printing.
    void setInvariant(std::shared_ptr<Expression> expression, VRIX::expression_t text);
    /// The compiled exponential rate and the model's expression for printing.
    void setExponentialRate(std::shared_ptr<Expression> expression, VRIX::expression_t text);
    void setCostRate(std::shared_ptr<Expression> expression) { costRate = std::move(expression); }
    void addClockRate(std::shared_ptr<Expression> clock, std::shared_ptr<Expression> rate);
    /// An empty channel set sized for the library's channel count (a System
    /// is its own channel library).
    void initChannelSet(const ChannelLibrary& channelLibrary);
    void addUrgentSyncEdge(std::shared_ptr<Edge> edge) { urgentSyncEdges.push_back(std::move(edge)); }
    void addUrgentBroadcastEdge(std::shared_ptr<Edge> edge)
    {
        urgentBroadcastSenders.push_back(std::move(edge));
        urgentSync = true;
        noteUrgencyShare();
    }
    /// Adds urgent binary channel i + 1 to the channel set, received on or sent on.
    void addUrgentChannel(uint32_t i, bool receive) noexcept
    {
        if (receive)
            channels.addReceive(i);
        else
            channels.addSend(i);
        urgentSync = true;
        noteUrgencyShare();
    }

    int32_t getId() const noexcept { return id; }
    int32_t getNumber() const noexcept { return number; }
    bool isCommitted() const noexcept { return committed; }
    bool isUrgent() const noexcept { return urgent; }
    bool isLoopEntry() const noexcept { return loopEntry; }
    const std::string& getName() const noexcept { return name; }
    /// The union of the synchronisation values of the outgoing edges.
    const IntervalSet& getSyncValues() const noexcept { return syncValues; }
    /// The urgent binary channels the outgoing edges receive and send on.
    const ChannelSet& getChannels() const noexcept { return channels; }
    /// Outgoing edges on urgent binary channels, senders and receivers.
    const std::vector<std::shared_ptr<Edge>>& getUrgentSyncEdges() const noexcept { return urgentSyncEdges; }
    /// Outgoing edges that send on urgent broadcast channels.
    const std::vector<std::shared_ptr<Edge>>& getUrgentBroadcastSenders() const noexcept
    {
        return urgentBroadcastSenders;
    }
    /// Whether getUrgentBroadcastSenders or getChannels holds anything: the
    /// urgency test of a state passes the other locations by.
    bool offersUrgentSync() const noexcept { return urgentSync; }
    /// What the location adds to the urgency facts of a state
    /// (DiscreteState::urgencyOfLocations), kept by the setters above and
    /// the urgent channel and edge additions, so that the state's one pass
    /// ORs two words per location. `flags`: the fact bits it sets (low byte,
    /// in DiscreteState's values: committed, urgent or committed, an urgent
    /// broadcast sender), candidateFlag when its channel set holds a channel,
    /// wideFlag when that set has more than one word; `channels`: else the
    /// one word sent on (low half) and received on (high half).
    struct UrgencyShare {
        uint64_t flags = 0;
        uint64_t channels = 0;
    };
    static constexpr uint8_t committedFacts = 2 | 4, urgentFacts = 4, broadcastFacts = 8;
    static constexpr uint64_t candidateFlag = uint64_t{1} << 8, wideFlag = uint64_t{1} << 9;
    const UrgencyShare& getUrgencyShare() const noexcept { return urgencyShare; }
    const std::shared_ptr<Expression>& getCostRate() const noexcept { return costRate; }
    const std::vector<RateAssignment>& getRates() const noexcept { return rates; }
    /// Ids of the clocks whose rate expression reads a clock.
    const IntervalSet& getRateDependentClocks() const noexcept { return rateDependentClocks; }
    const std::shared_ptr<Expression>& getInvariant() const noexcept { return invariant; }
    /// No invariant, or the constant invariant of a value other than 0.
    bool hasTrueInvariant() const noexcept { return trueInvariant; }
    /// Ids of the clocks the invariant reads.
    const IntervalSet& getInvariantReads() const noexcept { return invariantReads; }
    const std::shared_ptr<Expression>& getExponentialRate() const noexcept { return exponentialRate; }
    const VRIX::expression_t& getInvariantText() const noexcept { return invariantText; }
    const VRIX::expression_t& getExponentialRateText() const noexcept { return exponentialRateText; }
    int32_t getProcessIndex() const noexcept { return processIndex; }
    const ExtrapolationInfo& getClockBounds() const noexcept { return clockBounds; }
    /// False when the location has clock rates, or when its invariant,
    /// rates or non-receiving outgoing edges read variables or clocks that
    /// are not its process's own (committed and urgent locations are judged
    /// by their edges alone); concrete simulation then re-evaluates it after
    /// every transition.
    bool isLocal() const noexcept { return local; }
    const SourcePosition& getPosition() const noexcept { return position; }

    // Visit statistics of simulation runs.
    int64_t getEnteredCount() const noexcept { return enteredCount; }
    void setEnteredCount(int64_t value) noexcept { enteredCount = value; }
    double getTimeSpent() const noexcept { return timeSpent; }
    void setTimeSpent(double value) noexcept { timeSpent = value; }

    /// "{ ", the invariant's model text, "; ", the exponential rate's model
    /// text, "}" and a line end; flushes.
    std::ostream& print(std::ostream& os) const;

private:
    friend class Process; // fills the derived lists and flags in prepare

    // Counts of the Locations alive that are committed, and that are
    // committed or urgent; kept by the constructor, the two setters and the
    // destructor.
    static inline std::atomic<int64_t> committedAlive{0};
    static inline std::atomic<int64_t> urgentOrCommittedAlive{0};
    void count(int64_t sign) noexcept;
    // Recomputes urgencyShare from the flags, the broadcast senders and the
    // channel set.
    void noteUrgencyShare() noexcept;

    int32_t id;
    int32_t number;
    bool committed;
    bool urgent;
    bool loopEntry = false;
    std::string name;
    IntervalSet syncValues;
    ChannelSet channels;
    bool urgentSync = false;
    UrgencyShare urgencyShare;
    std::vector<std::shared_ptr<Edge>> urgentSyncEdges;
    std::vector<std::shared_ptr<Edge>> urgentBroadcastSenders;
    std::shared_ptr<Expression> costRate;
    std::vector<RateAssignment> rates;
    IntervalSet rateDependentClocks;
    std::shared_ptr<Expression> invariant;
    IntervalSet invariantReads;
    std::shared_ptr<Expression> exponentialRate;
    VRIX::expression_t invariantText;
    VRIX::expression_t exponentialRateText;
    int32_t processIndex;
    ExtrapolationInfo clockBounds;
    int64_t enteredCount = 0;
    double timeSpent = 0;
    bool local = true;
    bool trueInvariant = true;
    SourcePosition position;
};
