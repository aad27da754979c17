#include "server/session.h"

#include "base/random_generator.h"
#include "engine/options_parser.h"
#include "model/typecheck/model_loading.h"
#include "server/engine_checker.h"
#include "server/model_errors.h"
#include "server/protocol_errors.h"
#include "system/concrete_state.h"
#include "system/evaluation_errors.h"
#include "system/symbolic_state.h"
#include "system/system.h"

#include <cstdlib>
#include <ostream>
#include <streambuf>
#include <utility>

namespace {

// Defined before the session so that it is made first: the session copies it.
const VerificationOptions start_up_defaults;

engine_session the_session;

} // namespace

const bool old_syntax_mode = std::getenv("KAVREL_OLD_SYNTAX") != nullptr;

const char* const plot_colours[7] = {"0x000000", "0x0000FF", "0x0000DD", "0xDD0000",
                                     "0xA0A0FF", "0x00DD00", "0xA0A0A0"};

engine_session::engine_session() : options(start_up_defaults), make_model_checker(make_engine_checker) {}

engine_session& session() { return the_session; }

const VerificationOptions& default_options() { return start_up_defaults; }

void engine_session::set_program_dir(const std::filesystem::path& dir)
{
    library_paths.clear();
    library_paths.push_back(dir / "lib");
    library_paths.push_back(dir);
}

namespace {

// The parser's errors reach us through what(), which ends at the first NUL of
// a message that quotes the line. When the line holds NUL, the message is taken
// from a second parse of the line with each NUL replaced by a control byte that
// the line does not hold, a byte the parser treats as it treats NUL, and that
// byte is turned back into NUL. Empty when no such byte exists or the second
// parse does not fail with the same message.
std::string message_with_nul(const std::string& line, const char* shown)
{
    char stand_in = 1;
    while (stand_in < 0x20 && line.find(stand_in) != std::string::npos)
        stand_in = static_cast<char>(stand_in == 8 ? 14 : stand_in + 1); // skips tab to carriage return
    if (stand_in >= 0x20)
        return {};
    std::string copy = line;
    for (char& c : copy)
        if (c == '\0')
            c = stand_in;
    std::streambuf* no_buffer = nullptr;
    std::ostream no_warnings(no_buffer);
    VerificationOptions scratch = start_up_defaults;
    try {
        parse_options(scratch, copy, no_warnings);
    } catch (const std::exception& e) {
        std::string message = e.what();
        for (char& c : message)
            if (c == stand_in)
                c = '\0';
        const size_t nul = message.find('\0');
        if (nul != std::string::npos && message.compare(0, nul, shown) == 0)
            return message;
    }
    return {};
}

} // namespace

void engine_session::set_options(const std::string& line)
{
    // Parsed into a copy, so that a bad line leaves the options as they were
    // instead of half reset and half parsed.
    VerificationOptions parsed = start_up_defaults;
    try {
        parse_options(parsed, line);
    } catch (const std::logic_error& e) {
        if (line.find('\0') == std::string::npos)
            throw;
        const std::string whole = message_with_nul(line, e.what());
        if (whole.empty())
            throw;
        throw client_text_error(whole);
    }
    // The parser turns every switch the line leaves out off; here a line
    // sets only what it names, so a switch left out keeps its start-up value.
    parsed.reuse = parsed.reuse || start_up_defaults.reuse;
    parsed.modest = parsed.modest || start_up_defaults.modest;
    parsed.noSummary = parsed.noSummary || start_up_defaults.noSummary;
    parsed.silenceProgress = parsed.silenceProgress || start_up_defaults.silenceProgress;
    parsed.summary = parsed.summary || start_up_defaults.summary;
    apply_options([&parsed](VerificationOptions& o) { o = std::move(parsed); });
    // Seeds are explicit: every generator a later query makes takes the next
    // value of the counter, so the same options give the same runs.
    base::RandomGenerator::setSeedCounter(static_cast<uint32_t>(options.seed));
}

session_checker& engine_session::get_model_checker() const
{
    if (!model_checker)
        throw model_not_loaded_error();
    return *model_checker;
}

std::unique_ptr<ConcreteState> engine_session::get_concrete_initial_state() const
{
    return makeInitialConcreteState(get_model_checker().getSystem());
}

void engine_session::drop_model_checker()
{
    model_checker.reset();
    query_builder.reset();
}

void engine_session::ensure_model_checker()
{
    if (model_checker)
        return;
    if (!document)
        throw protocol_error("No document received");
    if (!document->errors.empty() || !make_model_checker)
        return;
    model_checker = make_model_checker(*document, options);
    try {
        model_checker->initialise();
    } catch (...) {
        // A half-made checker would answer later commands with errors that
        // end the server.
        drop_model_checker();
        throw;
    }
    if (!document->errors.empty())
        drop_model_checker();
}

void engine_session::apply_options(const std::function<void(VerificationOptions&)>& change)
{
    const VerificationOptions snapshot = options;
    change(options);
    if (VerificationOptions::invalidates(snapshot, options)) {
        drop_model_checker();
        if (document)
            ensure_model_checker();
    } else if (model_checker) {
        model_checker->setOptions(options);
    }
}

void engine_session::release_at_exit()
{
    query_builder.reset();
    model_checker.reset();
}

void engine_session::release_model()
{
    if (model_checker) {
        model_checker.reset();
        query_builder.reset();
    }
}

namespace {

// Builds the initial state and gives it straight back to the pool; what
// makes it fail becomes a diagnostic of the session's document.
void try_initial_state(const engine_session& session, System& system, VRIX::Document& document)
{
    try {
        system.getInitialState()->recycle();
    } catch (const InitialStateUndefinedException& e) {
        VRIX::error_t error = protocol::error_from_undefined_initial_state(session, e);
        error.message = "$The_initial_state_is_undefined";
        document.errors.push_back(std::move(error));
    } catch (const SymbolicEvaluationError& e) {
        VRIX::error_t warning = protocol::error_from_evaluation(session, e);
        warning.message = "$The_initial_state_with_invalid_invariant";
        document.warnings.push_back(std::move(warning));
    } catch (const CannotEvaluateExpression& e) {
        document.errors.push_back(protocol::error_from_evaluation(session, e));
    }
}

} // namespace

VRIX::Document& engine_session::load_xml_system(std::string text)
{
    drop_model_checker();
    // Each strategy was computed for the System it came with.
    zone_strategy.reset();
    strategy.reset();
    document = std::make_unique<VRIX::Document>();
    model_text = std::move(text);
    VRIX::parse_XML_buffer(model_text.c_str(), *document, !old_syntax_mode, library_paths);
    if (!document->errors.empty())
        return *document;
    // The model's own generator, made with the compiled program, takes the
    // options' seed; the queries' generators the values after it.
    base::RandomGenerator::setSeedCounter(static_cast<uint32_t>(options.seed));
    ensure_model_checker();
    if (!model_checker)
        return *document;
    try {
        try_initial_state(*this, model_checker->getSystem(), *document);
    } catch (...) {
        // Not a loaded model: the client gets an error, not the description.
        drop_model_checker();
        throw;
    }
    if (!document->errors.empty())
        drop_model_checker();
    return *document;
}
