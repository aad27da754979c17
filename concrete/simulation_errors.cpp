/*
 * Builds the texts of the errors that stop a simulated run. The exception constructors format the
 * message at once and hand it to the base class, so the error carries the state as it was when
 * raised and keeps no reference to it. The format functions can also be called alone for the text.
 */
#include "concrete/simulation_errors.h"

#include <cstdio>
#include <sstream>

#include "system/location.h"
#include "system/process.h"

TimeLockError::TimeLockError(const System& system, ConcreteState& state, int32_t process) :
    InvalidStateReachedError(formatTimeLockError(system, state, process))
{
}

ZenoError::ZenoError(ConcreteState& state, int32_t transitions, double time) :
    InvalidStateReachedError(formatZenoError(state, transitions, time))
{
}

std::string formatTimeLockError(const System& system, ConcreteState& state, int32_t process)
{
    std::ostringstream os;
    os << "Time-lock error:\n";
    if (process >= 0) {
        if (const Process* p = system.getProcess(process)) {
            const auto slot = static_cast<size_t>(process);
            // Checked against the vector's size, so an index without a location slot prints an
            // empty name.
            const Location* at = slot < state.locations.size() ? state.locations[slot] : nullptr;
            os << "in " << p->getName() << '.' << (at != nullptr ? at->getName() : std::string()) << '\n';
        }
    }
    os << "State:\n";
    state.print(os);
    return os.str();
}

std::string formatZenoError(ConcreteState& state, int32_t transitions, double time)
{
    std::ostringstream os;
    os << "Probably Zeno behavior (infinitely many discrete transitions in finite amount of time):\n"
       << "Executed more than " << transitions << " discrete transition while delaying only " << time
       << " time units.\n"
       << "State: ";
    state.print(os);
    os << '\n';
    return os.str();
}

std::string formatRateDetail(double rate, const std::string& process, const std::string& location)
{
    // A sign, the point, six decimals and the terminator bring the longest finite text to 318
    // characters.
    char number[400]; // "%f" of the largest double has 309 digits before the point
    std::snprintf(number, sizeof number, "%f", rate);
    return "Rate " + std::string(number) + " in " + process + "." + location;
}
