// Query checking and result assembly: the engine session's road from a query
// text to a query_result (server/session.h, server/query_results.h).

#include "base/exceptions.h"
#include "base/run_statistics.h"
#include "checkers/compiled_model_facts.h"
#include "checkers/observer/composer.h"
#include "checkers/scenario_trace.h"
#include "compiler/compiler.h"
#include "engine/component_registry.h"
#include "engine/job.h"
#include "engine/model_checker.h"
#include "engine/symbolic_trace.h"
#include "engine/trace.h"
#include "model/builders/property_builder.h"
#include "model/document/document.h"
#include "model/typecheck/model_loading.h"
#include "server/engine_checker.h"
#include "server/error_records.h"
#include "server/job.h"
#include "server/model_errors.h"
#include "server/protocol_errors.h"
#include "server/session.h"
#include "system/evaluation_errors.h"
#include "system/symbolic_state.h"
#include "system/system.h"

#include <iostream>
#include <new>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace {

// The engine's checker behind the session's; queries run on it.
ModelChecker& engine_of(const engine_session& session) { return engine_model_checker(session.get_model_checker()); }

void clear_diagnostics(VRIX::Document& document)
{
    document.errors.clear();
    document.warnings.clear();
}

// The error of an exception that ends a run: placed in the model when it
// carries a source range, else only its message.
error_record run_error(const engine_session& session, const std::exception& e)
{
    if (const auto* evaluation = dynamic_cast<const CannotEvaluateExpression*>(&e))
        return make_error_record(protocol::error_from_evaluation(session, *evaluation));
    error_record error;
    error.msg = e.what();
    return error;
}

// The job's diagnostic trace rebuilt from its start (the initial state, with
// the job's start zone when it has one) to a state satisfying goal (none:
// the end of the trace). Null when the job holds no trace; protocol_error
// "$Cannot_generate_trace" when it cannot be replayed.
std::shared_ptr<Path> rebuild_trace(ModelChecker& engine, const AbstractJob& job,
                                    const std::shared_ptr<Expression>& goal)
{
    if (!job.pathTrace)
        return nullptr;
    const std::shared_ptr<Trace> cycle = job.createdTrace ? job.createdTrace : std::make_shared<NullTrace>();
    const std::shared_ptr<Trace> joined = concatTraces(job.pathTrace, cycle);
    joined->rewind();
    OwnedSymbolicState initial(engine.getSystem()->getInitialState());
    if (job.startState)
        initial->zone = job.startState->zone;
    std::shared_ptr<Path> trace = engine.selectSuccessor(*initial.get(), *joined, goal);
    if (!trace)
        throw protocol_error("$Cannot_generate_trace");
    return trace;
}

// The members both verdicts share: status, the checker's message and result
// texts, the declared name.
template <typename Result>
void fill_common(Result& result, const engine_session::Job& job, const ModelChecker& engine)
{
    result.status = engine_session::result_status(job);
    result.message = engine.resultText;
    result.result = engine.resultValues;
    result.declared_name = job.getDeclaredName();
}

} // namespace

query_result engine_session::check_query(const std::string& text) { return check_query(text, OwnedSymbolicState()); }

query_result engine_session::check_query(const std::string& text, OwnedSymbolicState start)
{
    ModelChecker& engine = engine_of(*this);
    VRIX::Document& document = *engine.getDocument();
    if (!query_builder)
        query_builder = engine.makePropertyBuilder();
    const size_t before = query_builder->get_properties().size();
    try {
        query_builder->parse(text.c_str());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        // What the builder raises rather than records (a scenario that names
        // no chart, an operation it lacks) is this query's error all the
        // same, placed where the builder stood.
        document.add_error(query_builder->position, e.what(), "");
    }
    if (!document.errors.empty()) {
        error_result result;
        result.error = make_error_record(document.errors.front(), &text);
        clear_diagnostics(document);
        return result;
    }
    const size_t after = query_builder->get_properties().size();
    if (after == before) {
        symbolic_result nothing;
        nothing.status = 5;
        return nothing;
    }
    if (after > before + 1)
        throw protocol_error("$Can_only_handle_one_property_at_a_time");
    VRIX::property_t property = query_builder->get_properties().back();
    if (property.kind == 44)
        return check_scenario(property, text);
    auto job = std::make_shared<Job>(*this, std::move(property));
    job->startState = std::move(start);
    return run_job(job, text);
}

query_result engine_session::run_job(const std::shared_ptr<Job>& job, const std::string& text)
{
    return run_job(engine_of(*this), job, text);
}

query_result engine_session::run_job(ModelChecker& engine, const std::shared_ptr<Job>& job, const std::string& text)
{
    VRIX::Document& document = *engine.getDocument();
    job->checker = &engine;
    try {
        if (listener != nullptr) {
            job->sample();
            job->reportProgress();
            job->raise_listener_failure();
        }
        // An interrupt in answer to the opening report leaves nothing to run.
        if (!job->interrupted) {
            try {
                job->run_on(engine, std::cerr);
            } catch (const InterruptedException&) {
                // The checker stopped the search on the client's word: the
                // job is interrupted, its result says so.
                job->interrupted = true;
            }
        }
        job->restartProgress();
        if (!options.silenceProgress && listener != nullptr) {
            job->sample();
            job->reportProgress(true);
            job->raise_listener_failure();
        }
        query_result result = build_result(engine, *job, text);
        clear_diagnostics(document);
        return result;
    } catch (const InterruptedException&) {
        throw;
    } catch (const protocol_error&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        // The client's side of the conversation failed: no verification
        // reply follows, the loop answers the failure.
        if (job->listener_failure)
            throw;
        // A model error in the middle of the query fails this query only.
        error_result result;
        result.error = run_error(*this, e);
        engine.clear();
        clear_diagnostics(document);
        return result;
    }
}

query_result engine_session::check_scenario(const VRIX::property_t& property, const std::string& text)
{
    // The model of the previous scenario query goes: its checker first.
    scenario_checker.reset();
    scenario_document.reset();
    std::vector<observer::Composer::SplitSend> splits;
    std::shared_ptr<Job> job;
    ModelChecker* composedEngine = nullptr;
    try {
        auto composed = std::make_shared<VRIX::Document>();
        VRIX::parse_XML_buffer(model_text.c_str(), *composed, !old_syntax_mode, library_paths);
        if (!composed->errors.empty()) {
            error_result failed;
            failed.error = make_error_record(composed->errors.front());
            return failed;
        }
        {
            Compiler compiler(*composed);
            const std::shared_ptr<System> system = compiler.compileSystem(0);
            checkers::CompiledModelFacts facts(compiler, *system);
            const VRIX::expression_t& chart = property.formula.sub(0);
            VRIX::symbol_t symbol;
            if (chart.get_symbol().empty() || !composed->globals.frame.resolve(chart.get_symbol().get_name(), symbol) ||
                symbol.get_type().get_kind() != VRIX::LSC_INSTANCE || symbol.get_data() == nullptr ||
                static_cast<VRIX::instance_t*>(symbol.get_data())->templ == nullptr)
                throw std::runtime_error("$No_such_scenario: " + chart.str());
            observer::Composer composer(*composed, facts, *static_cast<VRIX::instance_t*>(symbol.get_data()));
            composer.addObserverAutomaton();
            splits = composer.splitSends;
        }

        // Whenever the observer reaches the start of the main chart, the run
        // must go on to complete the chart.
        std::shared_ptr<session_checker> checker = make_engine_checker(*composed, options);
        scenario_document = composed;
        scenario_checker = checker;
        checker->initialise();
        if (!composed->errors.empty()) {
            error_result failed;
            failed.error = make_error_record(composed->errors.front());
            return failed;
        }
        composedEngine = &engine_model_checker(*checker);
        const std::shared_ptr<VRIX::PropertyBuilder> builder = composedEngine->makePropertyBuilder();
        const std::string& observer = composed->observer_name;
        builder->parse((observer + ".lmin --> " + observer + ".lmax").c_str());
        if (!composed->errors.empty() || builder->get_properties().empty())
            throw std::logic_error("The observer's property does not read");
        job = std::make_shared<Job>(*this, VRIX::property_t(builder->get_properties().back()));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const protocol_error&) {
        throw;
    } catch (const std::exception& e) {
        error_result failed;
        failed.error = run_error(*this, e);
        return failed;
    }

    query_result result = run_job(*composedEngine, job, text);
    // The client shows the trace on the model it loaded.
    auto project = [&](std::shared_ptr<Path>& trace, int32_t& cycle) {
        if (!trace)
            return;
        try {
            const checkers::ScenarioTraceProjection projection(
                *composedEngine->getSystem(), *engine_of(*this).getSystem(), scenario_document->observer_name, splits);
            trace = projection.project(trace, cycle);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            // The verdict stands without a trace the client could show.
            std::cerr << "The trace of the scenario is left out: " << e.what() << std::endl;
            trace.reset();
            cycle = -1;
        }
    };
    if (auto* symbolic = std::get_if<symbolic_result>(&result)) {
        project(symbolic->trace, symbolic->cycle_length);
    } else if (auto* error = std::get_if<error_result>(&result)) {
        int32_t cycle = -1;
        project(error->trace, cycle);
    }
    return result;
}

query_result engine_session::build_result(ModelChecker& engine, Job& job, const std::string& text)
{
    const VRIX::Document& document = *engine.getDocument();
    if (job.status == 6 && !document.errors.empty())
        return build_error_result(engine, job, make_error_record(document.errors.back(), &text));
    if (job.isStatisticalKind() || engine.getOptions().exploration == 1)
        return build_statistical_result(engine, job);
    return build_symbolic_result(engine, job);
}

int32_t engine_session::result_status(const Job& job)
{
    if (job.interrupted)
        return 5;
    if (job.status < 2 || job.status > 6)
        throw Bug("Internal error");
    return job.status - 2;
}

symbolic_result engine_session::build_symbolic_result(ModelChecker& engine, Job& job)
{
    symbolic_result result;
    fill_common(result, job, engine);
    const int32_t kind = job.property.kind;
    const std::shared_ptr<Expression> goal = kind >= 0 && kind <= 3 ? job.getProperty(0) : nullptr;
    result.trace = rebuild_trace(engine, job, goal);
    if (result.trace)
        result.cycle_length = job.createdTrace ? static_cast<int32_t>(job.createdTrace->size()) : 0;
    return result;
}

error_result engine_session::build_error_result(ModelChecker& engine, Job& job, error_record error)
{
    error_result result;
    result.error = std::move(error);
    result.trace = rebuild_trace(engine, job, nullptr);
    job.swapTrace(result.concrete_trace);
    return result;
}

statistical_result engine_session::build_statistical_result(ModelChecker& engine, Job& job)
{
    statistical_result result;
    fill_common(result, job, engine);
    const int32_t kind = job.property.kind;
    if (kind == 0 || kind == 1) {
        // Randomized exploration reports its bounds and depth in its message.
        result.result = exploration_result_text(result.message);
    } else if (kind == 7 || kind == 8 || kind == 10 || kind == 12 || kind == 13) {
        // Probability estimates and expected values; the acceptance
        // probability of a filtered simulation.
        const AbstractJob::Estimate& e =
            static_cast<const AbstractJob&>(job).interval; // Job::interval is the report interval
        result.lower = e.low;
        result.upper = e.high;
        result.estimate = e.estimate;
        result.alpha = e.alpha;
        result.runs = static_cast<int32_t>(kind == 10 ? job.values.size() : job.runsDone);
        result.result = probabilityIntervalToString({e.low, e.high, e.estimate, e.alpha});
    }
    result.plots = smc::buildResultPlots(job, options.alpha, options.epsilon);
    job.swapTrace(result.concrete_trace);
    return result;
}
