// Process: one compiled process instance of the network.
//
// The compiler creates it with room for its template's locations, files
// its Locations by number, hands it its Edges (setEdges), fills the sets of
// its own variables, doubles, clocks and parameters and its channel usage.
// prepare then derives, once, everything the successor computation, the
// urgency tests and the simulators read:
//  - the outgoing and incoming edge lists of every location, each edge's
//    owning process and the clocks its clock guard reads;
//  - per location: the union of the outgoing synchronisation values, the
//    urgent binary channels they receive and send on (ChannelSet), the
//    outgoing edges on urgent binary channels and those that send on urgent
//    broadcast channels (an edge receiving on an urgent broadcast channel
//    is in neither list), the clocks the invariant and the clock rates read;
//  - locality: a location stays local unless it has clock rates, or its
//    invariant, rates or non-receiving outgoing edges read a variable or a
//    clock that is not the process's own (committed and urgent locations are
//    judged by their edges alone); an edge writes non-locally when its update
//    writes one. "Own" means in ownVariables or ownDoubles for variables,
//    in ownClocks for clocks;
//  - loop entries: a depth-first search from the initial location over the
//    outgoing edges marks every target of an edge that closes a cycle.
// computeClockBounds derives the clock bounds of every location for local
// extrapolation whenever the model checker sets up a search.
//
// A Process is held by a shared pointer in its System and lives as long as
// it. Getters are named after the fields they read.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "system/expression.h"
#include "system/interval_set.h"
#include "system/model_visitor.h"

class ChannelLibrary;
class Edge;
class ExtrapolationInfo;
class Location;
class System;

/// A parameter of a process and the value bound to it, as text.
struct ProcessParameter
{
    std::string name;
    std::string value;
    bool reference;
    bool constant;
};

/// The union of two sets: ranges that overlap or touch merge.
IntervalSet uniteRanges(const IntervalSet& a, const IntervalSet& b);

class Process : public ModelElement, public std::enable_shared_from_this<Process>
{
public:
    /// Room for locationCount locations (all unset) and their edge lists.
    Process(std::string name, size_t locationCount);
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    /// Every location accepts the visitor in number order, then every edge
    /// in edge order, then visitProcess.
    void accept(ModelVisitor& visitor) override;

    // ---- Building (the compiler) ----------------------------------------

    void setIndex(int32_t value) noexcept { index = value; }
    /// Files the location under its number (below the location count).
    void setLocation(int32_t number, Location* location);
    void setInitialLocation(Location* location) noexcept { initialLocation = location; }
    /// Replaces the edges waiting for prepare.
    void setEdges(std::vector<std::shared_ptr<Edge>> edges);
    void addOutgoing(int32_t number, std::shared_ptr<Edge> edge);
    void addIncoming(int32_t number, std::shared_ptr<Edge> edge);
    /// Sets bit c (a channel number) of the channels the process receives
    /// on, sizing the set for the library's channels on first use.
    void addInputChannel(const ChannelLibrary& channels, int32_t c);
    void addOutputChannel(const ChannelLibrary& channels, int32_t c);
    void addCspChannel(const ChannelLibrary& channels, int32_t c);
    /// Registers an own id: into ownParameters when parameter, else into
    /// ownVariables.
    void addVariableSlot(int32_t id, bool parameter);
    void addOwnDouble(int32_t id) { ownDoubles.insert(id); }
    void addOwnClock(int32_t id) { ownClocks.insert(id); }
    void addParameter(ProcessParameter parameter) { parameters.push_back(std::move(parameter)); }
    void setLocationExpression(std::shared_ptr<Expression> expression) { locationExpression = std::move(expression); }
    void setTemplateName(std::string value) { templateName = std::move(value); }
    void setDynamicTemplate(int32_t number) noexcept { dynamicTemplate = number; }
    void setPriority(int32_t value) noexcept { priority = value; }
    void addDynamicExpression(std::shared_ptr<Expression> expression)
    {
        dynamicExpressions.push_back(std::move(expression));
    }

    // ---- Derivation ---------------------------------------------------------

    /// Derives the lists and flags above from the pending edges, which move
    /// to the edge list (a second call finds none); marks the loop entries
    /// unless skipLoopEntries.
    void prepare(const System& system, bool skipLoopEntries);
    /// The depth-first search of the loop entries from start; marks holds one
    /// entry per location number (0 unvisited, 1 on the current path,
    /// 2 done). Uses its own stack, so long chains of locations are fine.
    void markLoopEntries(Location* start, std::vector<int32_t>& marks);
    /// Gives every location the bounds of the global info, of its invariant
    /// and of its outgoing edges' clock guards and updates (each collected
    /// by an info of the global info's own kind), then moves bounds from
    /// targets back to sources until nothing changes: except for the clocks
    /// an edge writes, and, when the System has clock copies, with the
    /// bounds of the written clocks also given to the clocks the edge reads.
    void computeClockBounds(const System& system, const ExtrapolationInfo& global);

    /// "Process: " name, the count of states, each location (a loop entry
    /// between '+') with its print and an empty line, then "Edges: " and
    /// each edge at indent 0; flushes at every line end.
    std::ostream& print(std::ostream& os) const;

    // ---- Reading --------------------------------------------------------

    int32_t getIndex() const noexcept { return index; }
    const std::string& getName() const noexcept { return name; }
    Location* getInitialLocation() const noexcept { return initialLocation; }
    /// By number within the process.
    const std::vector<Location*>& getLocations() const noexcept { return locations; }
    /// Edges by source location number.
    const std::vector<std::vector<std::shared_ptr<Edge>>>& getOutgoing() const noexcept { return outgoing; }
    /// Edges by target location number.
    const std::vector<std::vector<std::shared_ptr<Edge>>>& getIncoming() const noexcept { return incoming; }
    const std::vector<std::shared_ptr<Edge>>& getPendingEdges() const noexcept { return pendingEdges; }
    /// The prepared edges, in the compiler's order.
    const std::vector<std::shared_ptr<Edge>>& getEdges() const noexcept { return edges; }
    const IntervalSet& getOwnVariables() const noexcept { return ownVariables; }
    const IntervalSet& getOwnDoubles() const noexcept { return ownDoubles; }
    const IntervalSet& getOwnClocks() const noexcept { return ownClocks; }
    const IntervalSet& getOwnParameters() const noexcept { return ownParameters; }
    /// Bit c for channel number c; empty when the process declares none.
    const std::vector<uint32_t>& getInputChannels() const noexcept { return inputChannels; }
    const std::vector<uint32_t>& getOutputChannels() const noexcept { return outputChannels; }
    const std::vector<uint32_t>& getCspChannels() const noexcept { return cspChannels; }
    const std::vector<ProcessParameter>& getParameters() const noexcept { return parameters; }
    /// Yields the process's current location.
    const std::shared_ptr<Expression>& getLocationExpression() const noexcept { return locationExpression; }
    const std::string& getTemplateName() const noexcept { return templateName; }
    /// The dynamic-template number of an instance of a dynamic template, else -1.
    int32_t getDynamicTemplate() const noexcept { return dynamicTemplate; }
    /// The priority level of the process (-1 for dynamic instances).
    int32_t getPriority() const noexcept { return priority; }
    /// The expressions compiled for the instance's dynamic references.
    const std::vector<std::shared_ptr<Expression>>& getDynamicExpressions() const noexcept
    {
        return dynamicExpressions;
    }

private:
    // Whether reads lie within the own variables and clocksRead within the
    // own clocks.
    bool withinProcess(const IntervalSet& variablesUsed, const IntervalSet& clocksUsed) const;

    Location* initialLocation = nullptr;
    std::vector<Location*> locations;
    std::vector<std::vector<std::shared_ptr<Edge>>> outgoing;
    std::vector<std::vector<std::shared_ptr<Edge>>> incoming;
    std::vector<std::shared_ptr<Edge>> pendingEdges;
    std::vector<std::shared_ptr<Edge>> edges;
    // Per prepared edge, the clock indexes its clock guard, integer guard,
    // synchronisation and update write (as ReadWriteVisitor::collectEdge
    // with the update finds them).
    std::vector<IntervalSet> edgeClockWrites;
    IntervalSet ownVariables;
    IntervalSet ownDoubles;
    IntervalSet ownClocks;
    IntervalSet ownParameters;
    std::vector<uint32_t> inputChannels;
    std::vector<uint32_t> outputChannels;
    std::vector<uint32_t> cspChannels;
    int32_t index = 0;
    std::string name;
    std::vector<ProcessParameter> parameters;
    std::shared_ptr<Expression> locationExpression;
    std::string templateName;
    int32_t dynamicTemplate = -1;
    int32_t priority = 0;
    std::vector<std::shared_ptr<Expression>> dynamicExpressions;
};
