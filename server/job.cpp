/*
 * Paces a verification run by the clock and links it with the client that may stop it. Once the
 * counted steps reach the budget, readClock measures the rate, sets the next budget and, when an
 * interval has passed, samples and reports. A report can set interrupted or keep an exception in
 * listener_failure; either way the checker's stop flag is raised, and run_on sorts out the two
 * cases once the search has unwound.
 */
#include "server/job.h"

#include "base/exceptions.h"
#include "engine/model_checker.h"
#include "engine/telemetry.h"
#include "server/protocol_errors.h"

#include <utility>

namespace {

// Keeps the budget and its doubling far from the end of the range.
constexpr uint64_t largestBudget = uint64_t{1} << 62;

// Clock readings aimed at per interval.
constexpr double readingsPerInterval = 8;

// Saturates at 2^62, so the result cannot wrap and still fits the int64_t that readClock returns.
uint64_t doubled(uint64_t budget) { return budget < largestBudget ? budget * 2 : largestBudget; }

// The steps expected in the time to the next reading at the rate measured,
// at least 1 and at most twice the budget before.
uint64_t budgetFor(uint64_t budget, uint64_t steps, double interval, double seconds)
{
    const double wanted = static_cast<double>(steps) * interval / (readingsPerInterval * seconds);
    const uint64_t ceiling = doubled(budget);
    // The negated less-than also sends a NaN to the ceiling. With budget 100, interval 1 and 100
    // steps in 0.05 s, wanted is 250 and the ceiling of 200 wins; in 0.5 s wanted is 25.
    if (!(wanted < static_cast<double>(ceiling)))
        return ceiling;
    const auto whole = static_cast<uint64_t>(wanted);
    return whole == 0 ? 1 : whole;
}

} // namespace

// this->clock is the member, since the parameter of that name has been moved from by then. The
// header must keep clock declared before startTime for this to work.
engine_session::Job::Job(engine_session& session, VRIX::property_t&& property, clock_function clock,
                         const base::StatisticsSource& figures) :
    AbstractJob(std::move(property)),
    session(&session), listener(session.listener), clock(std::move(clock)), figures(&figures), startTime(this->clock())
{
}

int64_t engine_session::Job::readClock()
{
    const auto now = clock();
    elapsed = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - startTime).count()) / 1e9;
    timeSinceReport = elapsed - lastReport;
    const double timeSinceReading = elapsed - lastReading;
    // The limit also catches a system clock that was set back, where the difference is negative.
    stepBudget = timeSinceReading >= 1e-6 ? budgetFor(stepBudget, stepsSinceReading, interval, timeSinceReading)
                                          : doubled(stepBudget);
    stepsSinceReading = 0;
    lastReading = elapsed;
    if (timeSinceReport >= interval) {
        // Must come before the report, because progress() only copies the stored samples.
        sample();
        reportProgress();
        lastReport = elapsed;
    }
    return static_cast<int64_t>(stepBudget);
}

void engine_session::Job::sample()
{
    base::getSystemMemory(memory, *figures);
    usage.update(*figures);
}

progress_info engine_session::Job::progress() const
{
    progress_info info;
    info.load = telemetry->read("Load").value_or(0);
    info.vm = usage.virtualMemory;
    info.rss = usage.residentMemory;
    info.cache = memory.cache;
    info.avail = memory.physicalAvailable;
    info.swap = usage.privateMemory;
    info.swapfree = memory.pageFileAvailable;
    info.user = usage.userTime;
    info.sys = usage.systemTime;
    info.timestamp = usage.timestamp;
    return info;
}

void engine_session::Job::reportProgress(bool closing)
{
    if (session->listener == nullptr || listener_failure || (interrupted && !closing))
        return;
    const progress_info info = progress();
    try {
        if (!session->listener->report_progress(info))
            return;
        interrupted = true;
    } catch (...) {
        listener_failure = std::current_exception();
    }
    if (checker != nullptr)
        checker->setStopFlag("Interrupted by the user");
    else if (session->model_checker)
        session->model_checker->setStopFlag("Interrupted by the user");
}

void engine_session::Job::raise_listener_failure() const
{
    if (listener_failure)
        std::rethrow_exception(listener_failure);
}

void engine_session::Job::run_on(ModelChecker& engine, std::ostream& testOutput)
{
    checker = &engine;
    try {
        engine.run(shared_from_this(), testOutput);
    } catch (const InterruptedException&) {
        // A client's interrupt and a listener's failure both end the search with this exception; a
        // kept failure takes precedence.
        raise_listener_failure();
        throw;
    }
    // The search may finish by itself before it notices the stop flag, so a normal return is
    // checked too.
    raise_listener_failure();
}

void engine_session::Job::fail(const std::string& message) { throw protocol_error(message); }
