/*
 * Runs the request loop of the server and the progress exchange of running jobs over one shared
 * reader and writer. serve_request reads a request up to its command name and leaves the rest to
 * the command found in the table. An exception that escapes is answered by the loop, which then
 * skips what is left of the request. While a command runs, report_progress can use the same
 * streams for a report and the client's decision.
 */
#include "server/protocol_handler.h"

#include "base/exceptions.h"
#include "model/document/position.h"
#include "server/error_records.h"
#include "server/protocol_errors.h"
#include "server/model_errors.h"
#include "system/evaluation_errors.h"

#include <cstdlib>
#include <istream>
#include <new>
#include <ostream>
#include <string>
#include <utility>

namespace {

// Fills in the message alone; the path, range and context keep their defaults.
error_record plain_error(const std::exception& e)
{
    error_record error;
    error.msg = message_of(e);
    return error;
}

// Stands in for the lookups of server/model_errors.h while no session is set, so that the loop
// need not dereference a null model_session.
VRIX::error_t unplaced(std::string message, std::string context)
{
    return VRIX::error_t({}, {}, VRIX::position_t::unknown(), std::move(message), std::move(context));
}

} // namespace

// The reader is built in place as a json_reader, the kind as_json asks for later. The command
// table starts empty and is filled through commands().
protocol_handler::protocol_handler(std::istream& in, std::ostream& out) :
    end_process([](int status) { std::exit(status); }), out(&out),
    request_reader(std::in_place_type<json_reader>, in, true), reply_writer(out, true)
{
    set_protocol_number_format(out);
}

void protocol_handler::serve_request()
{
    json_reader& json = as_json(request_reader);
    json.begin_request();
    json.expect('{');
    json.set_first_member();
    std::string name;
    json.read_field("cmd", name);
    const auto entry = table.find(name);
    // At this point only the name has been read; the loop's skip_request disposes of the remaining
    // members.
    if (entry == table.end())
        throw unknown_command_error(name);
    entry->second(request_reader, reply_writer);
}

void protocol_handler::run_protocol_loop()
{
    *out << "json\n";
    out->flush();
    json_reader& json = as_json(request_reader);
    while (!json.at_end()) {
        // Stays true unless serve_request returns normally, so each handler below leads to the
        // skip without having to set anything.
        bool failed = true;
        try {
            serve_request();
            // Handlers are tried from top to bottom, so a derived class must stand above its base:
            // std::bad_alloc below std::exception would lose its own text. Exceptions outside the
            // listed types leave the loop.
            failed = false;
        } catch (const LogicError& e) {
            reply_writer.write_error_reply(plain_error(e));
        } catch (const FatalError& e) {
            reply_writer.write_error_reply(plain_error(e));
            // std::exit does not unwind the stack, and the return bypasses the flush at the end of
            // the loop, so the answer is flushed here before the process ends.
            out->flush();
            end_process(1);
            return;
        } catch (const CannotEvaluateExpression& e) {
            reply_writer.write_error_reply(make_error_record(model_session
                                                                 ? protocol::error_from_evaluation(*model_session, e)
                                                                 : unplaced(e.what(), e.getDetail())));
        } catch (const NoTransitionAvailableException& e) {
            reply_writer.write_error_reply(plain_error(e));
        } catch (const InitialStateUndefinedException& e) {
            reply_writer.write_error_reply(
                make_error_record(model_session ? protocol::error_from_undefined_initial_state(*model_session, e)
                                                : unplaced("$The_initial_state_is_not_defined", e.getText())));
        } catch (const VRIX::error_t& e) {
            reply_writer.write_error_reply(make_error_record(e));
        } catch (const InterruptedException& e) {
            reply_writer.write_error_reply(plain_error(e));
        } catch (const protocol_error& e) {
            reply_writer.write_error_text(message_of(e));
        } catch (const std::logic_error& e) {
            reply_writer.write_error_text(message_of(e));
        } catch (const std::runtime_error& e) {
            reply_writer.write_error_text(message_of(e));
        } catch (const std::bad_alloc&) {
            // A fixed text is used because the wording of what() for this exception differs
            // between standard libraries.
            reply_writer.write_error_text("$memory_exhausted");
        } catch (const std::exception& e) {
            // Whatever else a command raises (an engine condition, an
            // operation a builder lacks) fails that request only: the
            // session keeps its model and the next request is served.
            reply_writer.write_error_text(message_of(e));
        }
        // The answer is out before the skip, which may wait for more input.
        if (failed)
            json.skip_request();
        out->flush();
    }
    *out << '\n';
    out->flush();
}

bool protocol_handler::report_progress(const progress_info& info)
{
    // The report is a complete reply of its own, with both objects closed and the reply ended
    // before the decision is read.
    message_writer& w = reply_writer;
    w.begin_object();
    w.write_cstring("res", "prog");
    w.write_separator();
    w.write_key("info");
    w.begin_object();
    w.write_int("load", info.load);
    w.write_uint64("vm", info.vm);
    w.write_uint64("rss", info.rss);
    w.write_uint64("cache", info.cache);
    w.write_uint64("avail", info.avail);
    w.write_uint64("swap", info.swap);
    w.write_uint64("swapfree", info.swapfree);
    w.write_uint64("user", info.user);
    w.write_uint64("sys", info.sys);
    w.write_uint64("timestamp", info.timestamp);
    w.end_object();
    w.end_object();
    w.end_reply();

    json_reader& json = as_json(request_reader);
    json.begin_request();
    json.expect('{');
    json.set_first_member();
    std::string name, args;
    json.read_field("cmd", name);
    json.read_field("args", args);
    // The whole decision is consumed before its name is judged, so a refused command leaves none
    // of its members unread.
    json.expect('}');
    if (name == "interrupt")
        return true;
    if (name == "continue")
        return false;
    throw unexpected_command_error(name);
}
