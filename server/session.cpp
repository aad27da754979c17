#include "server/session.h"

#include "engine/options_parser.h"
#include "server/protocol_errors.h"

#include <cstdlib>

namespace {

// Defined before the session so that it is made first: the session copies it.
const VerificationOptions start_up_defaults;

engine_session the_session;

}  // namespace

const bool old_syntax_mode = std::getenv("KAVREL_OLD_SYNTAX") != nullptr;

const char* const plot_colours[7] = {"0x000000", "0x0000FF", "0x0000DD", "0xDD0000",
                                     "0xA0A0FF", "0x00DD00", "0xA0A0A0"};

engine_session::engine_session(): options(start_up_defaults) {}

engine_session& session() { return the_session; }

const VerificationOptions& default_options() { return start_up_defaults; }

void engine_session::set_program_dir(const std::filesystem::path& dir)
{
    library_paths.clear();
    library_paths.push_back(dir / "lib");
    library_paths.push_back(dir);
}

void engine_session::set_options(const std::string& line)
{
    // Parsed into a copy, so that a bad line leaves the options as they were
    // instead of half reset and half parsed.
    VerificationOptions parsed = start_up_defaults;
    parse_options(parsed, line);
    options = parsed;
}

void engine_session::require_model_checker() const { throw model_not_loaded_error(); }
