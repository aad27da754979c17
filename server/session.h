// The engine session: the one process-wide object of the server that keeps
// what lives between two requests.
//
// It exists before main runs, filled with its defaults: the verification
// options (a copy of default_options(), a second record made at the same
// moment, so both carry the same start-up seed), no progress listener and no
// library search paths. main sets the library paths from the program's folder.
//
// The loaded model: the session owns the last document received (and its
// text), a model checker built from that document, the query builder that
// parses queries against it, and the two strategies the client chose.
// Invariants: a model checker exists only for the current document, and only
// while that document has no errors; the query builder is dropped whenever
// the checker is. The strategies belong to the System they were computed
// for, so loading a model empties both slots.
//
// Single-threaded: only the request thread uses the session.
#pragma once

#include "engine/options.h"
#include "model/builders/property_builder.h"
#include "model/document/document.h"
#include "server/model_checker.h"
#include "server/progress.h"
#include "server/query_results.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ConcreteState;
class ModelChecker;
class OwnedSymbolicState;
class StrategyInterface;
class SymbolicState;
struct StateTransition;

// One successor as the symbolic simulator lists it: the part of the source
// state from which the transition is taken, the transition (empty when no
// edge takes part) and the target state (none when the transition cannot be
// completed, or for a deadlock). It owns its states.
using symbolic_successor = StateTransition;

class engine_session {
public:
    // One verification request in progress (server/job.h).
    class Job;

    // Folders searched for the external function libraries a model imports.
    std::vector<std::filesystem::path> library_paths;
    // Every new model checker receives a copy.
    VerificationOptions options;
    // Receiver of progress reports; installed by the system-information command. Not owned.
    progress_listener* listener = nullptr;
    // Parses query texts against the document; made by the first query.
    std::shared_ptr<VRIX::PropertyBuilder> query_builder;
    // The strategies chosen by setZoneStrategy and setStrategy.
    std::shared_ptr<StrategyInterface> zone_strategy;
    std::shared_ptr<StrategyInterface> strategy;
    // The checker of the loaded model; empty while none is loaded.
    std::shared_ptr<session_checker> model_checker;
    // The last model received, and its text.
    std::unique_ptr<VRIX::Document> document;
    std::string model_text;
    // How checkers are made (server/model_checker.h): the engine's checker
    // (server/engine_checker.h) unless a test puts another; null: none is made.
    model_checker_factory make_model_checker;
    // The composed model of the last scenario query and its checker.
    std::shared_ptr<VRIX::Document> scenario_document;
    std::shared_ptr<session_checker> scenario_checker;

    engine_session();

    // The library paths become dir/lib, then dir.
    void set_program_dir(const std::filesystem::path& dir);

    // The checker; model_not_loaded_error ("Model Checker requested when not
    // initialized") while there is none.
    session_checker& get_model_checker() const;
    void require_model_checker() const { get_model_checker(); }
    // The initial concrete state of the checker's System (may raise
    // InitialStateUndefinedException); model_not_loaded_error without a
    // checker.
    std::unique_ptr<ConcreteState> get_concrete_initial_state() const;

    // Makes the checker for the current document when none exists: nothing
    // when one exists; protocol_error "No document received" without a
    // document; no checker for a document with errors, also when
    // initialising the new checker records some. An exception from
    // initialising drops the new checker (and the query builder) and passes
    // through.
    void ensure_model_checker();

    // Applies change to the options, then brings the checker in line: when
    // the new options invalidate the old ones (VerificationOptions::invalidates)
    // the checker and the query builder are dropped and, when a document
    // exists, a checker is made for it again (as ensure_model_checker);
    // otherwise an existing checker is handed the new options. The document
    // and the strategies stay.
    void apply_options(const std::function<void(VerificationOptions&)>& change);

    // The options become default_options() with the option line applied,
    // through apply_options (a switch the line leaves out keeps its
    // default: an empty line silences progress again). On a parse error, which propagates, the options
    // and the checker stay as they were; when the error's message quotes a
    // NUL of the line, the error is a client_text_error that carries the
    // whole message.
    void set_options(const std::string& line);

    // Loads a model text: drops the checker, the query builder and both
    // strategies, replaces the document (and its text) by a new one read
    // from text (in the old syntax under old_syntax_mode, with
    // library_paths searched for external libraries) and, when it has no
    // errors, makes its checker as ensure_model_checker does and tries the
    // initial state. An initial state that is undefined is the error
    // "$The_initial_state_is_undefined", one refused by symbolic evaluation
    // the warning "$The_initial_state_with_invalid_invariant" (the model
    // stays loaded), any other evaluation error an error with its own
    // message; each at the exception's source range, with its text as
    // context. When the document ends with errors no checker is kept.
    // Other exceptions pass through (without a checker). The caller replies
    // from the document's lists.
    VRIX::Document& load_xml_system(std::string text);

    // Query checking (server/verification.cpp).
    //
    // Checks one query text against the loaded model, from start when it
    // holds a state (its zone replaces the initial zone; the job owns it and
    // gives it back to its pool once, when the job goes). A text without a
    // property gives status 5; a syntax or type error, and an error the
    // engine meets while checking, an error_result (the document's lists are
    // emptied, so the next query starts clean). protocol_error
    // "$Can_only_handle_one_property_at_a_time" for a text with several
    // properties; model_not_loaded_error without a checker.
    query_result check_query(const std::string& text, OwnedSymbolicState start);
    query_result check_query(const std::string& text);
    // Runs the job on the checker, with the opening and closing progress
    // reports, and assembles its result. An interrupted job gives status 5;
    // a listener's failure (the client broke the conversation) passes
    // through, and so do protocol_error and std::bad_alloc; any other
    // exception of the run becomes an error_result and the checker keeps
    // the model.
    query_result run_job(const std::shared_ptr<Job>& job, const std::string& text);
    // The same on engine (the session's checker, or the checker of a
    // composed scenario model), which the job stops on an interrupt.
    query_result run_job(ModelChecker& engine, const std::shared_ptr<Job>& job, const std::string& text);
    // A scenario property (kind 44) over a chart instance, written as text.
    // Composing the model with the chart's observer edits the document it
    // works on, so it runs on a model of its own, read again from
    // model_text, compiled and composed; the loaded checker, document and
    // strategies stay as they were. The composed model is checked with a
    // checker of its own for obsTA.lmin --> obsTA.lmax, as a job like any
    // other (progress reports, interrupt), and kept (scenario_document,
    // scenario_checker) until the next scenario query. Its trace is read
    // back onto the loaded model (checkers/scenario_trace.h); one that
    // cannot be is left out. Any failure of the composition (an instance
    // line naming no process, an error recorded while composing, ...) is the
    // query's error_result.
    query_result check_scenario(const VRIX::property_t& property, const std::string& text);
    // The result of a finished job: an error_result for status 6 with a
    // document error (the last one), a statistical_result for statistical
    // kinds and randomized exploration, a symbolic_result otherwise.
    query_result build_result(ModelChecker& engine, Job& job, const std::string& text);
    // 5 when interrupted, else the job's status minus 2; Bug "Internal
    // error" for a job still waiting or running.
    static int32_t result_status(const Job& job);
    symbolic_result build_symbolic_result(ModelChecker& engine, Job& job);
    statistical_result build_statistical_result(ModelChecker& engine, Job& job);
    error_result build_error_result(ModelChecker& engine, Job& job, error_record error);

    // Symbolic simulation (server/symbolic_simulation.cpp).
    //
    // The initial symbolic state of the loaded System, owned by the caller.
    // A state that cannot be computed is a VRIX::error_t at the exception's
    // source range: "$The_initial_state_is_not_defined" (undefined) or
    // "$The_initial_state_with_invalid_invariant" (another evaluation
    // error), with the exception's text as context. model_not_loaded_error
    // without a checker.
    OwnedSymbolicState get_initial_symbolic_state() const;
    // The successors of state (an initial state the client's state was read
    // into) under strategy (may be empty): state is first let delay unless
    // an urgent or committed location or an enabled urgent synchronisation
    // forbids it, and must then satisfy its invariants, else
    // CannotEvaluateExpression "Invalid invariant for this state" at the
    // violated invariant. One entry per transition and zone of the state it
    // is enabled from (every zone of the successor listed), an entry without
    // target for a transition whose successor is dropped after its guards
    // held, and last, when part of state is deadlocked, the deadlocked part
    // with the empty transition and no target. A model condition that ends
    // the computation (a KavrelException: an overflow, a rate conflict) is
    // raised again as std::runtime_error with its message, which the request
    // loop answers as an error text.
    std::vector<symbolic_successor> compute_successors(SymbolicState& state,
                                                       const std::shared_ptr<StrategyInterface>& strategy) const;

    // Named strategies (server/strategy_selection.cpp).
    //
    // The checker stores the strategies of control and learning queries and
    // of loaded strategy files by their declared names; the client chooses
    // among them for the simulators. Each operation below but the clearing
    // by an empty name raises model_not_loaded_error without a checker.
    //
    // The names of the checker's strategies, in the map's (byte-wise) order.
    std::vector<std::string> strategy_names() const;
    // The strategy stored under exactly name; empty when there is none (an
    // entry without a strategy counts as none). The slots stay as they are.
    std::shared_ptr<StrategyInterface> find_strategy(const std::string& name) const;
    // strategy becomes the strategy named (empty for the empty name or an
    // unknown one). The selection holds its own reference: a later query
    // that replaces the map's entry does not change it.
    void set_strategy(const std::string& name);
    // The same for zone_strategy; strategy stays as it is.
    void set_zone_strategy(const std::string& name);

    // Drops the checker and the query builder (at exit: the builder first;
    // after the request loop: the checker first).
    void release_at_exit();
    void release_model();

private:
    void drop_model_checker();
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
