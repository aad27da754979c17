// The server's verification job: an AbstractJob (engine/job.h) that counts
// the steps of its search, reports progress to the session's listener about
// once an interval, and stops the search when the client interrupts.
//
// Step budget. Reading the clock at every explored state would cost more
// than the state, so step() only counts, and reads the clock when the count
// since the last reading reaches the budget (1 at first, so the first step
// reads it). At each reading the budget is set from the rate measured since
// the last reading so that the next reading falls about an eighth of an
// interval later: steps × interval ÷ (8 × time since the reading), at least
// 1 and at most twice the budget before; while less than 1e-6 s has passed
// the rate cannot be measured and the budget doubles instead. The readings
// several times an interval and the bounded growth keep a search whose
// steps become slower (a leads-to check's inner searches, a long cycle
// test) from running far past the interval before the clock is read again.
// A reading at least one interval after the last report takes a memory and
// a process sample and reports. A search slower than one step per interval
// thus reads the clock and reports at every step.
//
// Report. The load is the search's "Load" statistic, read through the
// telemetry collector at each report (0 while nobody publishes one); the
// figures are the latest samples (process figures are peaks). With no
// listener installed nothing is written. A listener's "interrupt" marks the
// job interrupted and asks the checker the job runs on (the session's, or
// the checker of a composed scenario model) to stop with "Interrupted by
// the user"; the search notices it at its next state. An exception of
// the listener (an unexpected command, a malformed answer, the end of input)
// stops the search the same way and is kept: run_on raises it once the
// search has ended, in place of the verdict, so the checker's pipeline is
// cleared as after an interrupt and the checker stays usable. After an
// interrupt or a failure no more reports are sent during the search; the
// closing report follows an interrupt, not a failure.
//
// The clock and the figures' source can be replaced (tests). Jobs are made
// through shared pointers, one per verification request, on the request
// thread.
#pragma once

#include "base/process_statistics.h"
#include "engine/job.h"
#include "server/session.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <iosfwd>
#include <functional>
#include <string>

class ModelChecker;

class engine_session::Job : public AbstractJob {
public:
    using clock_function = std::function<std::chrono::system_clock::time_point()>;

    // Takes the start time from clock and the session's current listener.
    Job(
        engine_session& session, VRIX::property_t&& property,
        clock_function clock = [] { return std::chrono::system_clock::now(); },
        const base::StatisticsSource& figures = base::systemSource());

    // Nothing to forget: the load is looked up at each report.
    void restartProgress() override {}

    // Counts one step; reads the clock when the budget is used up. Returns
    // the budget.
    int64_t step() final
    {
        ++totalSteps;
        if (++stepsSinceReading < stepBudget)
            return static_cast<int64_t>(stepBudget);
        return readClock();
    }

    // Takes a memory and a process sample.
    void sample();
    // Gives the session's listener a report of the latest samples; on
    // "interrupt" marks the job interrupted and stops the session's checker.
    // The closing report, after the search, goes out also when the job was
    // interrupted (never after a listener's failure).
    void reportProgress(bool closing = false);

    // Checks this job's query on engine, which becomes the job's checker
    // (test-mode lines to testOutput); raises the listener's failure when
    // one came during the search, else whatever the check raises
    // (InterruptedException after an interrupt).
    void run_on(ModelChecker& engine, std::ostream& testOutput);
    // Raises the exception the listener raised, if any.
    void raise_listener_failure() const;

    // Throws protocol_error with message.
    [[noreturn]] void fail(const std::string& message) override;

    // The record a report sends: the load read now and the latest samples.
    progress_info progress() const;

    uint64_t totalSteps = 0;
    bool interrupted = false;
    // What the listener raised during a report; the search was stopped.
    std::exception_ptr listener_failure;
    // Wanted time between two reports, in seconds.
    double interval = 1.0;
    // Seconds, as measured at the last clock reading.
    double timeSinceReport = 0;
    double elapsed = 0;
    double lastReport = 0;
    // Seconds since the start at the last clock reading.
    double lastReading = 0;
    uint64_t stepsSinceReading = 0;
    uint64_t stepBudget = 1;
    engine_session* session;
    // The checker the job runs on, stopped on an interrupt; null: the
    // session's.
    ModelChecker* checker = nullptr;
    // The listener at creation, kept for reference; reports go to the session's current one.
    progress_listener* listener;

private:
    int64_t readClock();

    clock_function clock;
    const base::StatisticsSource* figures;
    std::chrono::system_clock::time_point startTime;
};
