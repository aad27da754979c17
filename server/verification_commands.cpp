/*
 * Decodes the arguments of three commands, hands the work to the session and writes its answer.
 * The handlers take in their whole input before they load or check anything, and write only once
 * the session has returned, so an exception from reading or checking leaves them with nothing
 * written. The handlers keep no state of their own; the model lives in the session between
 * commands.
 */
#include "server/verification_commands.h"

#include "engine/job.h"
#include "server/json_reader.h"
#include "server/query_results.h"
#include "server/session.h"
#include "server/state_codecs.h"
#include "server/system_description.h"

namespace {

void write_errors(const char* key, const std::vector<VRIX::error_t>& errors, message_writer& writer)
{
    writer.write_separator();
    writer.write_key(key);
    writer.stream() << '[';
    // The comma goes before an element and is skipped for the first, so an empty list comes out as
    // [].
    for (size_t k = 0; k < errors.size(); ++k) {
        if (k > 0)
            writer.stream() << ',';
        protocol::write_error(errors[k], writer);
    }
    writer.stream() << ']';
}

void new_xml_system(message_reader& reader, message_writer& writer)
{
    engine_session& s = session();
    const VRIX::Document& document = s.load_xml_system(read_string_args(reader));
    if (document.errors.empty()) {
        const System& system = s.get_model_checker().getSystem();
        writer.write_composed_reply("ok",
                                    [&](message_writer& info) { protocol::write_system(document, system, info); });
    } else {
        writer.write_composed_reply("error", [&document](message_writer& info) {
            write_errors("errors", document.errors, info);
            write_errors("warnings", document.warnings, info);
        });
    }
}

void model_check(message_reader& reader, message_writer& writer)
{
    const std::string query = read_string_args(reader);
    const query_result result = session().check_query(query);
    protocol::write_query_reply(result, writer);
}

void model_check_state(message_reader& reader, message_writer& writer)
{
    engine_session& s = session();
    // The shape of the state the client sends; it goes back to its pool
    // when reading fails, and otherwise with the job that checks from it.
    OwnedSymbolicState state = s.get_initial_symbolic_state();
    json_reader& json = as_json(reader);
    json.read_member_header("args");
    json.expect('{');
    // The opening brace was consumed by hand, so the reader is told that the next member header is
    // the first of its object.
    json.set_first_member();
    json.read_member_header("state");
    protocol::read_symbolic_state(*state.get(), json);
    std::string query;
    json.read_field("query", query);
    // The first brace closes args, the second the command object around it.
    json.expect('}');
    json.expect('}');
    // The state is given away here and must not be used afterwards.
    const query_result result = s.check_query(query, std::move(state));
    protocol::write_query_reply(result, writer);
}

} // namespace

void add_verification_commands(command_table& table)
{
    table["newXMLSystem3"] = new_xml_system;
    table["modelCheck"] = model_check;
    table["modelCheckState"] = model_check_state;
}
