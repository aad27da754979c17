/*
 * Converts symbolic states to and from the client's JSON, and writes transitions. Writing lists
 * the locations, the constraints of the head zone and the integer variables. Reading first parses
 * all three members into local vectors, then sets locations, zone and variables in that order,
 * checking each against the system as it goes. A state that does not fit therefore stops the
 * reader halfway, with the earlier parts already assigned.
 */
#include "server/state_codecs.h"

#include <cstdint>
#include <vector>

#include "dbm/bound.h"
#include "server/json_reader.h"
#include "server/message_writer.h"
#include "server/protocol_errors.h"
#include "system/edge.h"
#include "system/location.h"
#include "system/minimal_constraints.h"
#include "system/process.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "system/system.h"
#include "system/variable.h"

namespace {

// Shared exit for each misfit the reader finds. The checks rely on it not returning, since the
// lines after them index with the value just tested.
[[noreturn]] void inconsistent() { throw protocol::ProtocolError("$State_inconsistent_with_current_system"); }

// Whether b, a bound as the client sends it, is a bound a zone can hold:
// the encoded infinity, or a constant within the zone bounds.
bool acceptableBound(int32_t b)
{
    // The lowest bit holds the strictness and the remaining bits the constant. For example, b = 10
    // gives raw 11 and c = 5, b = 11 gives raw 10 and again c = 5, and b = -6 gives raw -5 and c =
    // -3.
    const int32_t raw = b ^ 1;
    if (raw == dbm::bound_infinity)
        return true;
    const int32_t c = raw >> 1;
    return c >= -dbm::bound_max_value && c <= dbm::bound_max_value;
}

// An empty name counts as not internal and is settled before its first character is looked at.
bool isInternal(const Variable& v) { return !v.getName().empty() && v.getName()[0] == '#'; }

} // namespace

void protocol::write_symbolic_state(const SymbolicState& state, message_writer& writer)
{
    // Constness is dropped for the calls below, among them the evaluation context that the
    // variables are read through; no line here assigns to the state.
    SymbolicState& s = const_cast<SymbolicState&>(state);
    const System& system = *s.system;
    std::ostream& out = writer.stream();

    writer.write_separator();
    writer.write_key("locs");
    out << '[';
    const size_t processes = system.getProcesses().size();
    for (size_t p = 0; p < processes; ++p) {
        const Location* at = s.getLocation(p);
        // A process without a current location is written as 0 rather than skipped, because the
        // reader matches entries to processes by position.
        out << (p > 0 ? "," : "") << (at != nullptr ? static_cast<uint32_t>(at->getNumber()) : 0u);
    }
    out << ']';

    writer.write_separator();
    writer.write_key("dbm");
    out << '[';
    // Only the head zone is written, so a union has to be split by the caller beforehand, as
    // split_by_zones does for targets. Without any zone the array stays empty.
    if (const dbm::fed_node_t* first = s.zone.head()) {
        bool firstConstraint = true;
        for (MinimalConstraints::Constraint c : MinimalConstraints(first->zone, true)) {
            if (!firstConstraint)
                out << ',';
            firstConstraint = false;
            writer.begin_object();
            writer.write_uint("i", static_cast<uint32_t>(c.i));
            writer.write_uint("j", static_cast<uint32_t>(c.j));
            writer.write_int("b", c.raw);
            writer.end_object();
        }
    }
    out << ']';

    writer.write_separator();
    writer.write_key("vars");
    out << '[';
    SymbolicEvalContext context(s);
    bool firstValue = true;
    for (Variable* v : system.getIntVariables()) {
        out << (firstValue ? "" : ",") << v->getValue(context, nullptr);
        firstValue = false;
    }
    out << ']';
}

void protocol::read_symbolic_state(SymbolicState& state, json_reader& reader)
{
    // Parsing into locals means that malformed text raises its error before state has been
    // touched.
    std::vector<uint64_t> locs;
    std::vector<constraint_record> constraints;
    std::vector<int32_t> vars;
    reader.expect('{');
    reader.set_first_member();
    reader.read_field("locs", locs);
    reader.read_field("dbm", constraints);
    reader.read_field("vars", vars);
    reader.expect('}');

    const System& system = *state.system;
    // Constraints can only narrow a zone, so it is widened first; otherwise the result would also
    // be cut by the zone of the initial state.
    state.zone.setToUnconstrained();

    const auto& processes = system.getProcesses();
    // Fewer entries than processes are accepted and leave the remaining processes at their
    // prepared locations. More are refused before processes[k] could run past the end.
    if (locs.size() > processes.size())
        inconsistent();
    for (size_t k = 0; k < locs.size(); ++k) {
        const std::vector<Location*>& locations = processes[k]->getLocations();
        if (locs[k] >= locations.size() || locations[locs[k]] == nullptr)
            inconsistent();
        // The state is addressed by the process's own index, not by its position k in the list.
        state.setLocation(static_cast<size_t>(processes[k]->getIndex()), locations[locs[k]]);
    }

    const uint32_t dim = state.zone.dim();
    for (const constraint_record& c : constraints) {
        if (c.i >= dim || c.j >= dim || !acceptableBound(c.b))
            inconsistent();
        // Flipping the lowest bit turns the client's form into the zone's: b = 7, meaning x_i -
        // x_j < 3, is stored as 6, and b = 6, meaning <= 3, as 7.
        state.zone.constrain(c.i, c.j, c.b ^ 1);
    }
    // Constraints that no clock valuation meets describe no state at all.
    if (state.zone.isEmpty())
        inconsistent();

    // Checked once up front, so that vars[next++] in the integer loop cannot pass the end.
    const std::vector<Variable*>& integers = system.getIntVariables();
    if (vars.size() < integers.size())
        inconsistent();
    SymbolicEvalContext context(state);
    size_t next = 0;
    for (Variable* v : integers)
        if (!v->setValue(context, vars[next++], nullptr))
            inconsistent();
    // next now stands just past the integers. With 3 integers and 5 values, the first two eligible
    // meta variables get vars[3] and vars[4]; a skipped variable uses up no value.
    for (Variable* v : system.getMetaVariables()) {
        if (next == vars.size())
            break;
        if (dynamic_cast<StateMetaVariable*>(v) == nullptr || isInternal(*v))
            continue;
        if (!v->setValue(context, vars[next++], nullptr))
            inconsistent();
    }
}

// Each edge becomes an object whose parts array holds one object per EdgePart. A null transition
// still writes the key, with an empty array.
void message_writer::write_transition(const char* key, EdgeVector transition)
{
    write_separator();
    write_key(key);
    *out << '[';
    if (!transition.isNull()) {
        bool firstEdge = true;
        for (const Edge* edge : transition) {
            if (!firstEdge)
                *out << ',';
            firstEdge = false;
            begin_object();
            write_separator();
            write_key("parts");
            *out << '[';
            bool firstPart = true;
            // The process belongs to the edge and so repeats in each of its parts, while eid and
            // the selected values belong to the part.
            for (const EdgePart& part : edge->getParts()) {
                if (!firstPart)
                    *out << ',';
                firstPart = false;
                begin_object();
                write_int("procnum", edge->getProcess()->getIndex());
                write_uint("eid", static_cast<uint32_t>(part.eid));
                write_separator();
                write_key("sel_vals");
                *out << '[';
                for (size_t k = 0; k < part.selVals.size(); ++k)
                    *out << (k > 0 ? "," : "") << part.selVals[k];
                *out << ']';
                end_object();
            }
            *out << ']';
            end_object();
        }
    }
    *out << ']';
}
