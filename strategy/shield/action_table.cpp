/*
 * Collects a model's controllable choices into one ordered edge list at construction; the other
 * members only read that list, so an edge's position serves as its action number throughout. print
 * and matches are two halves of a round trip: both key an action by its decimal position and take
 * its text from Edge::toString, so a change to one must be made in the other. The two free
 * functions work on a concrete state instead of the table, and atDecisionPoint applies the same
 * threshold of two controllable edges as the constructor.
 */
#include "strategy/shield/action_table.h"

#include <nlohmann/json.hpp>

#include <ostream>
#include <stdexcept>
#include <string>

#include "system/concrete_state.h"
#include "system/edge.h"
#include "system/location.h"
#include "system/process.h"
#include "system/system.h"

namespace quenz {

ActionTable::ActionTable(const System& system)
{
    std::vector<std::shared_ptr<Edge>> choice;
    for (const std::shared_ptr<Process>& process : system.getProcesses())
        for (const std::vector<std::shared_ptr<Edge>>& outgoing : process->getOutgoing()) {
            choice.clear();
            for (const std::shared_ptr<Edge>& e : outgoing)
                if (e->isControllable())
                    choice.push_back(e);
            // Locations with one, three and two controllable edges, met in that order, add
            // nothing, actions 0 to 2 and actions 3 to 4.
            if (choice.size() >= 2)
                edges.insert(edges.end(), choice.begin(), choice.end());
        }
}

uint8_t ActionTable::indexOf(const Edge& edge) const
{
    for (size_t k = 0; k < edges.size(); ++k)
        if (edges[k].get() == &edge)
            return static_cast<uint8_t>(k);
    throw std::logic_error("Did not find edge.");
}

bool ActionTable::contains(const Edge* edge) const noexcept
{
    for (const std::shared_ptr<Edge>& e : edges)
        if (e.get() == edge)
            return true;
    return false;
}

std::vector<uint8_t> ActionTable::numbers() const
{
    std::vector<uint8_t> all(edges.size());
    for (size_t k = 0; k < all.size(); ++k)
        all[k] = static_cast<uint8_t>(k);
    return all;
}

bool ActionTable::matches(const nlohmann::json& actions) const
{
    for (size_t k = 0; k < edges.size(); ++k) {
        const std::string key = std::to_string(k);
        // operator[] on a const value that is not an object raises the
        // library's type error; a missing key must not be created.
        if (!actions.is_object())
            (void)actions[key];
        const auto found = actions.find(key);
        if (found == actions.end() || !found->is_string() || found->get_ref<const std::string&>() != edges[k]->toString())
            return false;
    }
    return true;
}

std::ostream& ActionTable::print(std::ostream& os, int level) const
{
    const std::string outer(static_cast<size_t>(4 * (level + 1)), ' ');
    const std::string inner = outer + "    ";
    os << "{\n";
    for (size_t k = 0; k < edges.size(); ++k) {
        // Guards and updates may hold quotes and backslashes: the texts are
        // written as JSON strings, which leaves ordinary texts unchanged.
        os << inner << '"' << k << "\": " << nlohmann::json(edges[k]->toString()).dump();
        // JSON allows no comma after the last entry; an empty table writes just the braces.
        os << (k + 1 < edges.size() ? ", \n" : "\n");
    }
    return os << outer << '}';
}

bool atDecisionPoint(const ConcreteState& state, const System& system) noexcept
{
    for (size_t i = 0; i < state.locations.size(); ++i) {
        const Location* l = state.getLocation(i);
        const Process* p = l != nullptr ? system.getProcess(static_cast<int64_t>(i)) : nullptr;
        if (p == nullptr)
            continue;
        // Starts again for each process: two processes with one controllable edge each do not make
        // a decision point.
        int controllable = 0;
        for (const std::shared_ptr<Edge>& e : p->getOutgoing()[static_cast<size_t>(l->getNumber())])
            if (e->isControllable() && ++controllable >= 2)
                return true;
    }
    return false;
}

bool leavesCurrentLocation(const ConcreteState& state, const Edge& edge) noexcept
{
    const auto p = static_cast<size_t>(edge.getProcess()->getIndex());
    // The bound is tested first so that getLocation is not asked for an index past the state's
    // locations.
    return p < state.locations.size() && state.getLocation(p) == edge.getSource();
}

} // namespace quenz
