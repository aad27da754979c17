/*
 * Keeps successors in a vector used from its back: put interns the transition and appends, get
 * copies the last entry out and removes it. The vector's length also serves as the telemetry
 * value.
 */
#include "storage/waiting_stack.h"

#include "base/exceptions.h"
#include "engine/pipeline/keys.h"

void WaitingStack::set(const char* key, void* value)
{
    if (key != pipeline::keys::TELEMETRY)
        return;
    setCollector(static_cast<TelemetryCollector*>(value));
    publish(2, "Waiting stack", "Load", "states");
}

bool WaitingStack::put(Successor* s)
{
    if (s->transition.isNull() || s->transition[0] == nullptr)
        return true;
    // The transition may be lent in the transition stage's scratch array.
    entries.push_back({s->state, EdgeVector::intern(s->transition.data())});
    return true;
}

bool WaitingStack::get(Successor* out)
{
    if (entries.empty())
        return false;
    // A reference into the vector, so both fields must be copied out before pop_back destroys the
    // entry.
    const Entry& e = entries.back();
    out->state = e.state;
    out->transition = e.transition;
    out->guard.reset();
    entries.pop_back();
    return true;
}

int32_t WaitingStack::value(int32_t id) const
{
    if (id != 2)
        throw Bug("Unknown telemetry ID");
    return static_cast<int32_t>(entries.size());
}

// The swap hands the buffer to a temporary that frees it; clear() would keep the capacity.
void WaitingStack::clearEntries() noexcept { std::vector<Entry>().swap(entries); }
