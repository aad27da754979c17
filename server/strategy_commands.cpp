/*
 * Serves the requests that list, print and choose strategies. Each handler reads its string
 * argument first, then goes through the session to the named strategies or to one of the two
 * choices, and writes one reply. The listing handlers share write_names_reply, and the choosing
 * itself is left to the session's setters.
 */
#include "server/strategy_commands.h"

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/strategy_interface.h"
#include "server/json_reader.h"
#include "server/message_writer.h"
#include "server/session.h"

namespace {

// Writes the complete reply including its end, so a caller must write nothing after it. An empty
// list gives an empty array.
void write_names_reply(const std::vector<std::string>& names, message_writer& writer)
{
    writer.begin_object();
    writer.write_cstring("res", "ok");
    writer.write_separator();
    writer.write_key("info");
    writer.stream() << '[';
    for (size_t k = 0; k < names.size(); ++k) {
        if (k > 0)
            writer.stream() << ',';
        writer.write_quoted(names[k]);
    }
    writer.stream() << ']';
    writer.end_object();
    writer.end_reply();
}

// A strategy that cannot tell raises its refusal: such a strategy cannot
// follow zones either.
bool is_zone_stable(const StrategyInterface& strategy)
{
    // Only std::logic_error and its subclasses count as a refusal; any other exception passes
    // through and fails the request.
    try {
        return strategy.is_zone_stable();
    } catch (const std::logic_error&) {
        return false;
    }
}

void get_strategies(message_reader& reader, message_writer& writer)
{
    read_string_args(reader);
    write_names_reply(session().strategy_names(), writer);
}

void get_zone_stable_strategies(message_reader& reader, message_writer& writer)
{
    read_string_args(reader);
    const engine_session& s = session();
    // The list starts with one element, the empty name, so the reply has an entry even when no
    // strategy qualifies.
    std::vector<std::string> names{""};
    for (const std::string& name : s.strategy_names()) {
        const std::shared_ptr<StrategyInterface> strategy = s.find_strategy(name);
        // The pointer is tested before it is dereferenced, since find_strategy can answer null.
        if (strategy && is_zone_stable(*strategy))
            names.push_back(name);
    }
    write_names_reply(names, writer);
}

void get_strategy_json(message_reader& reader, message_writer& writer)
{
    const std::string name = read_string_args(reader);
    const std::shared_ptr<StrategyInterface> strategy = session().find_strategy(name);
    // The session answers an unknown name with null instead of throwing, so the refusal is written
    // here as an ordinary reply.
    if (!strategy) {
        writer.begin_object();
        writer.write_cstring("res", "err");
        writer.write_cstring("info", "No such strategy");
        writer.end_object();
        writer.end_reply();
        return;
    }
    // Printed whole before anything goes out: a strategy that cannot print
    // itself leaves only the error answer.
    std::ostringstream text;
    strategy->print(text);
    writer.write_ok_string(text.str());
}

void set_strategy(message_reader& reader, message_writer& writer)
{
    // The reply is the same for an unknown name, which leaves null in the slot. If the lookup
    // throws, no ok has been written yet.
    session().set_strategy(read_string_args(reader));
    writer.write_ok_string("");
}

void set_zone_strategy(message_reader& reader, message_writer& writer)
{
    // Fills the slot that get_successors hands to compute_successors.
    session().set_zone_strategy(read_string_args(reader));
    writer.write_ok_string("");
}

} // namespace

void add_strategy_commands(command_table& table)
{
    table["getStrategies"] = get_strategies;
    table["getZoneStableStrategies"] = get_zone_stable_strategies;
    table["getStrategyJson"] = get_strategy_json;
    table["setStrategy"] = set_strategy;
    table["setZoneStrategy"] = set_zone_strategy;
}
