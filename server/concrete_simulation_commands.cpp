/*
 * Serves the concrete simulator's commands, which keep no simulation position on the server: the
 * client sends the state to continue from with every request except the first. A handler takes a
 * fresh initial state, overwrites it with the client's values, runs one computation with the
 * session's strategy and options, and writes the result. The request is read to its last brace
 * before the computation starts, and the reply is put together only after it ends. Members must
 * arrive in the order in which they are read.
 */
#include "server/concrete_simulation_commands.h"

#include <memory>
#include <sstream>
#include <vector>

#include "concrete/concrete_horizon.h"
#include "concrete/concrete_simulator.h"
#include "server/concrete_codecs.h"
#include "server/json_reader.h"
#include "server/message_writer.h"
#include "server/model_errors.h"
#include "server/protocol_errors.h"
#include "server/session.h"
#include "system/concrete_state.h"
#include "system/edge.h"
#include "system/evaluation_errors.h"
#include "system/system.h"

// Reads the whole object, both braces included. request.state must already point to a state of
// system, because its contents are overwritten in place.
void protocol::read_concrete_step(System& system, ConcreteSuccessorRequest& request, json_reader& reader)
{
    reader.expect('{');
    reader.set_first_member();
    reader.read_member_header("state");
    read_concrete_state(*request.state, reader);
    reader.read_field("delay", request.delay);
    reader.read_member_header("edges");
    transition_parts parts;
    reader.read_transition(parts);
    std::vector<const Edge*> edges;
    for (const edge_parts& edge : parts) {
        // One edge may have parts in several processes. They are gathered first, since findEdge
        // looks the edge up by all its parts together.
        std::vector<ClientEdgePart> entries;
        for (const edge_part& p : edge)
            entries.push_back(ClientEdgePart{p.procnum, static_cast<int32_t>(p.eid), p.sel_vals});
        const std::shared_ptr<Edge> found = system.findEdge(entries);
        if (!found)
            throw ProtocolError("Invalid edge received");
        edges.push_back(found.get());
    }
    // intern gets a pointer and no count, so a null marks the end: two edges give three entries.
    // With no edges the array still holds the null, which stands for an empty transition.
    edges.push_back(nullptr);
    request.edges = EdgeVector::intern(edges.data());
    reader.read_field("interval", request.interval);
    reader.expect('}');
}

// Writes members only; the caller opens and closes the object around them. write_double and
// write_transition put their own separator in front, while write_key needs a write_separator
// before it. Commas between array elements are written by hand.
void protocol::write_concrete_successors(const ConcreteChoices& choices, message_writer& writer)
{
    std::ostream& out = writer.stream();
    writer.write_separator();
    writer.write_key("state");
    writer.begin_object();
    write_concrete_state(*choices.state, writer);
    writer.end_object();
    writer.write_separator();
    writer.write_key("transitions");
    out << '[';
    for (size_t k = 0; k < choices.transitions.size(); ++k) {
        const TransitionCandidate& c = choices.transitions[k];
        out << (k > 0 ? "," : "");
        writer.begin_object();
        writer.write_transition("edges", c.edges);
        writer.write_separator();
        writer.write_key("ranges");
        out << '[';
        // A transition can have several ranges of delay, each with its own start and finish;
        // without any, the array is empty.
        for (size_t i = 0; i < c.ranges.size(); ++i) {
            out << (i > 0 ? "," : "");
            writer.begin_object();
            writer.write_double("start", c.ranges[i].start);
            writer.write_double("finish", c.ranges[i].finish);
            writer.end_object();
        }
        out << ']';
        writer.end_object();
    }
    out << ']';
    writer.write_double("maxDelay", choices.maxDelay);
    writer.write_separator();
    writer.write_key("gantt");
    out << '[';
    for (size_t k = 0; k < choices.gantt.size(); ++k) {
        out << (k > 0 ? "," : "");
        writer.begin_object();
        writer.write_uint("id", static_cast<uint32_t>(choices.gantt[k].id));
        writer.write_int("value", choices.gantt[k].value);
        writer.end_object();
    }
    out << ']';
}

namespace {

void concrete_get_initial(message_reader& reader, message_writer& writer)
{
    read_ignored_args(reader);
    const std::unique_ptr<ConcreteState> initial = session().get_concrete_initial_state();
    // write_composed_reply supplies the frame around info, so the callback writes just the members
    // of the state.
    writer.write_composed_reply("ok", [&](message_writer& info) { protocol::write_concrete_state(*initial, info); });
}

void concrete_get_successor(message_reader& reader, message_writer& writer)
{
    engine_session& s = session();
    System& system = s.get_model_checker().getSystem();
    ConcreteSuccessorRequest request;
    // The initial state serves as a container that already belongs to this System and has room for
    // its clocks. read_concrete_state requires that and then replaces the values.
    request.state = s.get_concrete_initial_state();
    json_reader& json = as_json(reader);
    json.read_member_header("args");
    protocol::read_concrete_step(system, request, json);
    // read_concrete_step has consumed the brace of args, so this one closes the request.
    json.expect('}');
    // Computed before any output, so an exception from the simulation leaves no half-written reply
    // behind.
    const ConcreteChoices choices = computeConcreteSuccessor(system, s.strategy, s.options, request);
    writer.write_composed_reply("ok",
                                [&](message_writer& info) { protocol::write_concrete_successors(choices, info); });
}

// Reads the member args up to and with its first member, a concrete state
// read into state; the caller reads the other members and the closing braces.
json_reader& open_state_args(message_reader& reader, ConcreteState& state)
{
    json_reader& json = as_json(reader);
    json.read_member_header("args");
    json.expect('{');
    json.set_first_member();
    json.read_member_header("state");
    protocol::read_concrete_state(state, json);
    return json;
}

void concrete_get_random(message_reader& reader, message_writer& writer)
{
    engine_session& s = session();
    System& system = s.get_model_checker().getSystem();
    ConcreteRandomRequest request;
    request.state = s.get_concrete_initial_state();
    json_reader& json = open_state_args(reader, *request.state);
    // Reading goes on right after the state, inside the args object that open_state_args left
    // open.
    json.read_field("semantics", request.semantics);
    json.read_field("horizon", request.horizon);
    json.expect('}'); // args
    json.expect('}');
    const ConcreteStep step = computeRandomConcreteRun(system, s.strategy, s.options, request);
    writer.write_composed_reply("ok", [&](message_writer& info) {
        info.write_transition("edges", step.edges);
        info.write_double("delay", step.delay);
    });
}

void concrete_get_horizon(message_reader& reader, message_writer& writer)
{
    engine_session& s = session();
    System& system = s.get_model_checker().getSystem();
    ConcreteHorizonRequest request;
    request.state = s.get_concrete_initial_state();
    json_reader& json = open_state_args(reader, *request.state);
    json.read_field("horizon", request.horizon);
    json.expect('}'); // args
    json.expect('}');
    const ConcreteHorizon horizon = computeConcreteHorizon(system, s.strategy, s.options, request);
    // info is an array here: composed in memory as the other replies are.
    std::ostringstream text;
    // Carries over the number formatting of the real stream, such as its precision, so that
    // doubles look the same as in other replies.
    text.copyfmt(writer.stream());
    message_writer reply(text);
    reply.begin_object();
    reply.write_cstring("res", "ok");
    reply.write_separator();
    reply.write_key("info");
    text << '[';
    bool first = true;
    for (const HorizonPlotSeries& series : horizon.getPlots()) {
        if (!first)
            text << ',';
        first = false;
        reply.write_plot(plot_series{series.title, series.type, series.color, series.data->points});
    }
    text << ']';
    reply.end_object();
    // The client's stream is touched only now, when the text is complete. end_reply is called on
    // the real writer, not on the one in memory.
    writer.stream() << text.str();
    writer.end_reply();
}

} // namespace

void add_concrete_simulation_commands(command_table& table)
{
    table["concreteGetInitial"] = concrete_get_initial;
    table["concreteGetSuccessor"] = concrete_get_successor;
    table["concreteGetRandom"] = concrete_get_random;
    table["concreteGetHorizon"] = concrete_get_horizon;
}
