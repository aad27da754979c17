/*
 * Answers the general requests of the server and joins them with the entries that four other
 * modules add to one table. A handler first reads the rest of its request, then works on the one
 * session() object, then writes a single reply. The options and the listener set here live in that
 * session, so later commands run with them.
 */
#include "server/commands.h"

#include "base/process_statistics.h"
#include "server/options_xml.h"
#include "server/session.h"
#include "server/concrete_simulation_commands.h"
#include "server/simulation_commands.h"
#include "server/strategy_commands.h"
#include "server/verification_commands.h"
#include "server/version.h"

#include <cstdlib>
#include <sstream>

namespace {

void get_version(message_reader& reader, message_writer& writer)
{
    read_ignored_args(reader);
    writer.write_ok_string(version_banner());
}

void get_options_info(message_reader& reader, message_writer& writer)
{
    read_ignored_args(reader);
    std::ostringstream xml;
    write_options_xml(xml, default_options(), session().options);
    writer.write_ok_string(xml.str());
}

void set_options(message_reader& reader, message_writer& writer)
{
    const std::string args = read_string_args(reader);
    // Only the first line of the argument counts: "a\nb" passes "a" on. Without a newline find
    // gives npos, and substr then takes the whole text.
    session().set_options(args.substr(0, args.find('\n')));
    writer.write_ok_string("");
}

void get_system_info(progress_listener& listener, message_reader& reader, message_writer& writer)
{
    read_ignored_args(reader);
    base::SystemMemory memory;
    base::getSystemMemory(memory);
    session().listener = &listener;
    // Through apply_options, so that a loaded checker reports progress too
    // (the statistical checkers read their own option copy).
    session().apply_options([](VerificationOptions& o) { o.silenceProgress = false; });
    writer.begin_object();
    writer.write_cstring("res", "ok");
    writer.write_separator();
    writer.write_key("info");
    writer.begin_object();
    writer.write_uint64("virt", memory.virtualTotal);
    writer.write_uint64("phys", memory.physicalTotal);
    writer.write_uint64("swap", memory.pageFileTotal);
    writer.end_object();
    writer.end_object();
    writer.end_reply();
}

// std::exit runs static destructors but does not unwind the stack, so local objects of the callers
// are not destroyed.
[[noreturn]] void end_session(message_reader&, message_writer&) { std::exit(0); }

} // namespace

command_table get_command_map(progress_listener& listener)
{
    command_table table;
    table["getVersion"] = get_version;
    table["getOptionsInfo"] = get_options_info;
    table["setOptions"] = set_options;
    // Handlers take only a reader and a writer, so the listener is bound here, by reference.
    table["getSystemInfo"] = [&listener](message_reader& reader, message_writer& writer) {
        get_system_info(listener, reader, writer);
    };
    add_verification_commands(table);
    add_symbolic_simulation_commands(table);
    add_concrete_simulation_commands(table);
    add_strategy_commands(table);
    table["close"] = end_session;
    table["quit"] = end_session;
    return table;
}
