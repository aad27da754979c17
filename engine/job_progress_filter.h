// JobProgressFilter<T>: gives the job one progress step per item.
//
// The job's step samples time and memory, may send a progress report and
// may ask the search to stop (through "verifier:STOP"); the item goes on in
// any case. Made for states, successors and the keys of timed games.
#pragma once

#include <memory>
#include <type_traits>

#include "engine/job.h"
#include "engine/pipeline/filter.h"
#include "engine/pipeline/keys.h"
#include "system/symbolic_state.h"

class ComponentRegistry;

template <class T>
class JobProgressFilter : public pipeline::AbstractFilter<T, T> {
public:
    /// "verifier:JOB" (AbstractJob*, shared); std::bad_weak_ptr when the job
    /// is not owned by a shared pointer. "verifier:HANDOVER" (states and
    /// successors): each state is handed over to the filter, which gives it
    /// back to its pool when the step fails before the state goes on.
    void set(const char* key, void* value) override
    {
        if (key == pipeline::keys::HANDOVER) {
            handedOver = true;
            return;
        }
        if (key != pipeline::keys::JOB)
            return;
        auto* j = static_cast<AbstractJob*>(value);
        job = j == nullptr ? nullptr : j->shared_from_this();
    }
    /// One step of the job (when set), then the downstream answer.
    bool put(T* item) override
    {
        if (job) {
            try {
                job->step();
            } catch (...) {
                if constexpr (std::is_same_v<T, SymbolicState>) {
                    if (handedOver)
                        item->recycle();
                } else if constexpr (std::is_same_v<T, Successor>) {
                    if (handedOver)
                        item->state->recycle();
                }
                throw;
            }
        }
        return this->next->put(item);
    }

private:
    std::shared_ptr<AbstractJob> job;
    bool handedOver = false;
};

/// The registry factory ("progress-filter"): a JobProgressFilter over
/// symbolic states; the registry is not used.
pipeline::Connectable* jobProgressFilterNew(ComponentRegistry* registry);
