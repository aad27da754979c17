/*
 * Turns concrete states and recorded runs into JSON members and reads states back, checking them
 * against the System. Arrays are positional and carry no names, so writer and reader must pick the
 * same variables and clocks in the same order; both use visible and clockSlots for that. A trace
 * is written by calling the state writer for the start state and again after each step. Writing
 * can throw midway, which leaves an unfinished object on the writer's stream.
 */
#include "server/concrete_codecs.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "concrete/concrete_trace.h"
#include "concrete/inv_collector_context.h"
#include "server/json_reader.h"
#include "server/message_writer.h"
#include "server/protocol_errors.h"
#include "system/concrete_eval_context.h"
#include "system/concrete_state.h"
#include "system/location.h"
#include "system/process.h"
#include "system/system.h"
#include "system/variable.h"

namespace {

[[noreturn]] void inconsistent() { throw protocol::ProtocolError("$State_inconsistent_with_current_system"); }

// The test for an empty name comes first because the next one looks at the first character. An
// unnamed variable counts as visible.
bool isInternal(const Variable& v) { return !v.getName().empty() && v.getName()[0] == '#'; }

size_t clockSlots(const System& system) { return system.getClocks().size() + system.getHybridClocks().size(); }

// Writes one array member, with its own separator in front. The elements go straight to the
// stream, so the commas are placed here and write must put out exactly one value. With n = 0 the
// result is [].
template <class Write>
void writeArray(message_writer& writer, const char* key, size_t n, Write write)
{
    writer.write_separator();
    writer.write_key(key);
    writer.stream() << '[';
    for (size_t k = 0; k < n; ++k) {
        if (k > 0)
            writer.stream() << ',';
        write(k);
    }
    writer.stream() << ']';
}

// Keeps the order of the input, so that index k means the same variable when a state is written
// and when it is read.
std::vector<Variable*> visible(const std::vector<Variable*>& variables)
{
    std::vector<Variable*> out;
    for (Variable* v : variables)
        if (!isInternal(*v))
            out.push_back(v);
    return out;
}

} // namespace

void protocol::write_concrete_state(const ConcreteState& state, message_writer& writer)
{
    // The evaluation context and collectDelayLimit are given this copy, not the caller's const
    // state.
    ConcreteState copy(state);
    const System& system = *copy.system;
    ConcreteEvalContext ctx(copy);
    const size_t processes = system.getProcesses().size();
    writeArray(writer, "locs", processes, [&](size_t p) {
        const Location* at = copy.getLocation(p);
        // A process with no current location is written as 0.
        writer.stream() << (at != nullptr ? static_cast<uint32_t>(at->getNumber()) : 0u);
    });
    const std::vector<Variable*> ints = visible(system.getIntVariables());
    writeArray(writer, "vars", ints.size(), [&](size_t k) { writer.stream() << ints[k]->getValue(ctx, nullptr); });
    const std::vector<Variable*> doubles = visible(system.getDoubleVariables());
    writeArray(writer, "fpvars", doubles.size(),
               [&](size_t k) { writer.write_double_value(doubles[k]->getDoubleValue(ctx, nullptr)); });
    const auto clocks = copy.getClocks();
    // k follows the System's clock order, while getClockIndex gives the place of that clock's
    // value in the state. The two may differ, so the reader makes the same translation.
    writeArray(writer, "clocks", std::min(clockSlots(system), clocks.size()), [&](size_t k) {
        const ClockVariable* c = system.getClockVariable(static_cast<int64_t>(k));
        writer.write_double_value(clocks[static_cast<size_t>(c->getClockIndex())]);
    });
    const DelayLimit lim = collectDelayLimit(copy);
    writer.write_separator();
    writer.write_key("lim");
    writer.begin_object();
    writer.write_double("max", lim.max);
    writer.write_bool("strict", lim.strict);
    writer.end_object();
}

void protocol::read_concrete_state(ConcreteState& state, json_reader& reader)
{
    std::vector<uint64_t> locs;
    std::vector<int32_t> vars;
    std::vector<double> fpvars, clocks;
    delay_bound lim{};
    // The members are read in this fixed order. set_first_member lets "locs" come without a comma
    // in front.
    reader.expect('{');
    reader.set_first_member();
    reader.read_field("locs", locs);
    reader.read_field("vars", vars);
    reader.read_field("fpvars", fpvars);
    reader.read_field("clocks", clocks);
    reader.read_field("lim", lim);
    reader.expect('}');

    const System& system = *state.system;
    const std::vector<Variable*> ints = visible(system.getIntVariables());
    const std::vector<Variable*> doubles = visible(system.getDoubleVariables());
    const size_t slots = clockSlots(system);
    // All counts are compared before anything is assigned, so a mismatch found here leaves state
    // as it was. With two processes, for example, three entries in "locs" are refused.
    if (locs.size() != system.getProcesses().size() || vars.size() != ints.size() || fpvars.size() != doubles.size() ||
        clocks.size() != slots || state.getClockCount() < slots)
        inconsistent();
    for (size_t p = 0; p < locs.size(); ++p) {
        const auto number = static_cast<uint32_t>(locs[p]);
        const std::vector<Location*>& locations = system.getProcesses()[p]->getLocations();
        // With three locations the numbers 0 to 2 are in range; one whose entry is null is refused
        // as well.
        if (number >= locations.size() || locations[number] == nullptr)
            inconsistent();
        state.setLocation(p, locations[number]);
    }
    ConcreteEvalContext ctx(state);
    for (size_t k = 0; k < ints.size(); ++k)
        if (!ints[k]->setValue(ctx, vars[k], nullptr))
            inconsistent();
    for (size_t k = 0; k < doubles.size(); ++k)
        if (!doubles[k]->setDoubleValue(ctx, fpvars[k], nullptr))
            inconsistent();
    // values is a view of the state's clocks, so assigning through it changes state itself.
    const auto values = state.getClocks();
    for (size_t k = 0; k < slots; ++k) {
        const ClockVariable* c = system.getClockVariable(static_cast<int64_t>(k));
        const auto index = static_cast<size_t>(c->getClockIndex());
        if (index >= values.size())
            inconsistent();
        values[index] = clocks[k];
    }
}

void protocol::write_concrete_trace(const ConcreteTrace& trace, message_writer& writer)
{
    // The state writer puts out members only, so the braces around each state are added here.
    const auto writeState = [&writer](const char* key, const ConcreteState& state) {
        writer.write_separator();
        writer.write_key(key);
        writer.begin_object();
        write_concrete_state(state, writer);
        writer.end_object();
    };
    writer.write_cstring("kavreltraceversion", "c1");
    writeState("init", trace.getStart());
    writer.write_separator();
    writer.write_key("transitions");
    writer.stream() << '[';
    bool first = true;
    for (const ConcreteTrace::Step& step : trace.getSteps()) {
        if (!first)
            writer.stream() << ',';
        first = false;
        writer.begin_object();
        writer.write_double("delay", step.delay);
        writer.write_transition("edges", step.edges);
        writeState("state", step.state);
        writer.end_object();
    }
    writer.stream() << ']';
}
