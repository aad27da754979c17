/*
 * Answers the two symbolic-simulation requests and turns successor entries into JSON. A handler
 * reads its arguments, asks the session for a state or for successor entries, and writes the reply
 * through a callback. Before printing, write_successors expands the entries so that a listed
 * target holds one zone, or the source does when there is no target. The expansion works on
 * clones, so the entries passed in stay as they were.
 */
#include "server/simulation_commands.h"

#include <vector>

#include "engine/job.h"
#include "server/json_reader.h"
#include "server/message_writer.h"
#include "server/session.h"
#include "server/state_codecs.h"
#include "system/symbolic_state.h"

namespace {

// A copy of state holding the one zone.
SymbolicState* with_zone(const SymbolicState& state, const dbm::fed_node_t* zone)
{
    // The clone's zone is replaced by this one DBM, while everything else comes from state. The
    // callers hand the returned pointer straight to an entry.
    SymbolicState* copy = state.cloneDiscrete();
    copy->zone.assignZone(zone->zone);
    return copy;
}

// The entries as the reply lists them: one per zone of the target (of the
// source when there is no target).
std::vector<symbolic_successor> split_by_zones(const std::vector<symbolic_successor>& entries)
{
    std::vector<symbolic_successor> out;
    for (const symbolic_successor& e : entries) {
        // A target of three zones gives three entries, each with its own clone of the whole
        // source. A target without any zone gives no entry.
        if (e.target != nullptr && e.target->zone.size() == 1) {
            // The entry is built with a null target and completed afterwards, so the source clone
            // already sits in the vector when the target is cloned.
            out.emplace_back(e.source->clone(), e.transition, nullptr);
            out.back().target = e.target->clone();
        } else if (e.target != nullptr) {
            for (const dbm::fed_node_t* z = e.target->zone.head(); z != nullptr; z = z->next) {
                out.emplace_back(e.source->clone(), e.transition, nullptr);
                out.back().target = with_zone(*e.target, z);
            }
        } else if (e.source->zone.size() == 1) {
            out.emplace_back(e.source->clone(), e.transition, nullptr);
        } else {
            for (const dbm::fed_node_t* z = e.source->zone.head(); z != nullptr; z = z->next)
                out.emplace_back(with_zone(*e.source, z), e.transition, nullptr);
        }
    }
    return out;
}

// write_symbolic_state emits bare members, so the braces around them have to come from here.
void write_state_member(const char* key, const SymbolicState& state, message_writer& writer)
{
    writer.write_separator();
    writer.write_key(key);
    writer.begin_object();
    protocol::write_symbolic_state(state, writer);
    writer.end_object();
}

} // namespace

void protocol::write_successors(const std::vector<symbolic_successor>& entries, message_writer& writer)
{
    const std::vector<symbolic_successor> listed = split_by_zones(entries);
    writer.write_separator();
    writer.write_key("succ");
    writer.stream() << '[';
    for (size_t k = 0; k < listed.size(); ++k) {
        const symbolic_successor& e = listed[k];
        // Array commas are written by hand; the separators between members come from the writer.
        if (k > 0)
            writer.stream() << ',';
        writer.begin_object();
        write_state_member("src", *e.source, writer);
        // A null transition and an empty one both leave trans out; isNull is asked first so that
        // size is not called on a null one.
        if (!e.transition.isNull() && e.transition.size() > 0)
            writer.write_transition("trans", e.transition);
        if (e.target != nullptr)
            write_state_member("dest", *e.target, writer);
        writer.end_object();
    }
    writer.stream() << ']';
}

namespace {

void get_initial_state_symbolic(message_reader& reader, message_writer& writer)
{
    read_ignored_args(reader);
    const OwnedSymbolicState initial = session().get_initial_symbolic_state();
    writer.write_composed_reply("ok",
                                [&](message_writer& info) { protocol::write_symbolic_state(*initial.get(), info); });
}

void get_successors(message_reader& reader, message_writer& writer)
{
    engine_session& s = session();
    // The initial state serves as a template: reading overwrites just what the client sent, so the
    // rest must already hold values that fit the loaded system.
    OwnedSymbolicState state = s.get_initial_symbolic_state();
    json_reader& json = as_json(reader);
    json.read_member_header("args");
    protocol::read_symbolic_state(*state.get(), json);
    // This brace closes the request; the one that closes the state object was taken by
    // read_symbolic_state.
    json.expect('}');

    // The zone strategy is passed, not the session's other choice. The call may let time pass in
    // state, so afterwards it need not be the state the client sent.
    const std::vector<symbolic_successor> entries = s.compute_successors(*state.get(), s.zone_strategy);
    writer.write_composed_reply("ok", [&](message_writer& info) { protocol::write_successors(entries, info); });
}

} // namespace

void add_symbolic_simulation_commands(command_table& table)
{
    table["getInitialStateSymbolic"] = get_initial_state_symbolic;
    table["getSuccessors"] = get_successors;
}
