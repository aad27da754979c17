/*
 * Carries one formula through a run, replacing current by its rewritten form at each observation.
 * Control alternates: maxDelay rewrites for the coming delay, onDelay then only judges that
 * result, and onTransition does both. Calling onDelay without maxDelay before it would judge a
 * stale formula.
 */
#include "smc/mitl_monitor.h"

namespace smc {

// current copies the pointer before initial moves it; this relies on current being declared first.
MitlMonitor::MitlMonitor(std::shared_ptr<System> system, MitlPtr formula) :
    system(std::move(system)), current(formula), initial(std::move(formula))
{
}

bool MitlMonitor::reset()
{
    verdict = false;
    current = initial;
    return true;
}

std::pair<double, bool> MitlMonitor::maxDelay(ConcreteState& state, const std::vector<double>&, double proposed)
{
    if (recorder != nullptr)
        recorder->commitStep(state);
    current = alterator.alter(current, state, proposed);
    return {proposed, true};
}

bool MitlMonitor::onDelay(ConcreteState& state, double delay, uint64_t)
{
    if (recorder != nullptr)
        recorder->addDelay(delay, state);
    return decide();
}

void MitlMonitor::recordTransition(ConcreteState& state, const Edge* const* edges)
{
    if (recorder != nullptr)
        recorder->addTransition(edges, state);
}

void MitlMonitor::finish(ConcreteState& state)
{
    if (recorder != nullptr) {
        recorder->endRun(state);
        recorder = nullptr;
    }
}

bool MitlMonitor::onTransition(ConcreteState& state, const Edge* const*)
{
    // Delay 0 leaves time windows unshifted: [2, 5] stays [2, 5].
    current = alterator.alter(current, state, 0);
    return decide();
}

bool MitlMonitor::decide()
{
    if (current->isTrue()) {
        verdict = true;
        return false;
    }
    if (current->isFalse()) {
        verdict = false;
        return false;
    }
    if (job && !silent)
        job->step();
    return true;
}

} // namespace smc
