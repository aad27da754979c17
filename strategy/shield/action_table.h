// ActionTable: the numbered controllable choices of a model, the actions of
// the shields.
//
// A shield chooses between the controllable edges that leave a location
// offering at least two of them; those edges, process by process (static
// instances, in order), location by location (by number) and in each
// location's outgoing-edge order, are the actions 0, 1, .... A location
// with a single controllable edge offers no choice and adds nothing. The
// table depends on the model's structure only (guards and states play no
// part), is filled once when built and shares the edges with the System.
//
// Shield cells and strategy files hold action numbers; a file also holds
// the text of each action's edge (Edge::print without indentation), and a
// loader accepts it only when this table has exactly those texts at those
// numbers (matches).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include <nlohmann/json_fwd.hpp>

class ConcreteState;
class Edge;
class System;

namespace quenz {

class ActionTable {
public:
    /// The actions of the System's static processes (see above).
    explicit ActionTable(const System& system);
    ActionTable(const ActionTable&) = default;

    size_t size() const noexcept { return edges.size(); }
    /// The edge of action k; k < size().
    const std::shared_ptr<Edge>& get(uint8_t k) const noexcept { return edges[k]; }
    /// The number of the action whose edge is that very object (a linear
    /// search from the front); std::logic_error "Did not find edge." when no
    /// action is.
    uint8_t indexOf(const Edge& edge) const;
    /// Whether edge is one of the actions (by identity).
    bool contains(const Edge* edge) const noexcept;
    /// 0, 1, ..., size() - 1.
    std::vector<uint8_t> numbers() const;
    /// Whether the "actions" member of a strategy file describes this table:
    /// member "k" is the edge text of action k for every action. A table
    /// without actions matches anything; otherwise a value that is not an
    /// object raises the JSON library's type error, and a missing member, a
    /// member that is not a string or another text gives false. Members
    /// beyond the table's numbers are not looked at.
    bool matches(const nlohmann::json& actions) const;
    /// Writes the table as the "actions" object of a strategy file at
    /// indentation level level (entries indented 4 (level + 2) spaces, the
    /// closing brace 4 (level + 1)); the edge texts as JSON strings.
    std::ostream& print(std::ostream& os, int level) const;

private:
    std::vector<std::shared_ptr<Edge>> edges;
};

/// Whether a shield decides in state: some process of system has at least
/// two controllable edges leaving its current location, whatever their
/// guards.
bool atDecisionPoint(const ConcreteState& state, const System& system) noexcept;
/// Whether edge leaves the current location of its process in state: a
/// shield picks only actions the model can take from where it is.
bool leavesCurrentLocation(const ConcreteState& state, const Edge& edge) noexcept;

} // namespace quenz
