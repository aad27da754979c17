// The engine session: the one process-wide object of the server that keeps
// what lives between two requests.
//
// It exists before main runs, filled with its defaults: the verification
// options (a copy of default_options(), a second record made at the same
// moment, so both carry the same start-up seed), no progress listener and no
// library search paths. main sets the library paths from the program's folder.
// The loaded model, its checker, the query builder and the strategies join the
// session with the commands that load and check models.
#pragma once

#include "engine/options.h"
#include "server/progress.h"

#include <filesystem>
#include <string>
#include <vector>

class engine_session
{
public:
    // Folders searched for the external function libraries a model imports.
    std::vector<std::filesystem::path> library_paths;
    // Every new model checker receives a copy.
    VerificationOptions options;
    // Receiver of progress reports; installed by the system-information command. Not owned.
    progress_listener* listener = nullptr;

    engine_session();

    // The library paths become dir/lib, then dir.
    void set_program_dir(const std::filesystem::path& dir);

    // The options become default_options() with the option line applied. On
    // a parse error, which propagates, the options stay as they were; when
    // the error's message quotes a NUL of the line, the error is a
    // client_text_error that carries the whole message.
    void set_options(const std::string& line);

    // Throws model_not_loaded_error while no model checker exists.
    void require_model_checker() const;

    // Release of the model checker and query builder, at exit and after the
    // request loop; nothing to release while no model can be loaded.
    void release_at_exit() {}
    void release_model() {}
};

// The process-wide session.
engine_session& session();

// The start-up defaults that setOptions starts from.
const VerificationOptions& default_options();

// Whether models are read in the old syntax: the environment variable
// KAVREL_OLD_SYNTAX exists.
extern const bool old_syntax_mode;

// Colours of the series of statistical plots.
extern const char* const plot_colours[7];
