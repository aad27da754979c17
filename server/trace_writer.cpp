// message_writer::write_trace: a rebuilt symbolic trace as the client reads it.

#include "server/message_writer.h"

#include "engine/symbolic_trace.h"
#include "system/edge.h"
#include "system/process.h"

#include <vector>

namespace {

// The member trans: one {parts} object per edge of the transition, each
// part {procnum, eid, sel_vals}.
void write_step_transition(EdgeVector transition, message_writer& writer)
{
    writer.write_separator();
    writer.write_key("trans");
    std::ostream& out = writer.stream();
    out << '[';
    bool first_edge = true;
    if (!transition.isNull()) {
        for (const Edge* edge : transition) {
            if (!first_edge)
                out << ',';
            first_edge = false;
            writer.begin_object();
            writer.write_separator();
            writer.write_key("parts");
            out << '[';
            bool first_part = true;
            for (const EdgePart& part : edge->getParts()) {
                if (!first_part)
                    out << ',';
                first_part = false;
                writer.begin_object();
                writer.write_int("procnum", edge->getProcess()->getIndex());
                writer.write_uint("eid", static_cast<uint32_t>(part.eid));
                writer.write_separator();
                writer.write_key("sel_vals");
                out << '[';
                for (size_t k = 0; k < part.selVals.size(); ++k)
                    out << (k > 0 ? "," : "") << part.selVals[k];
                out << ']';
                writer.end_object();
            }
            out << ']';
            writer.end_object();
        }
    }
    out << ']';
}

} // namespace

void message_writer::write_trace(const std::shared_ptr<Path>& last)
{
    write_separator();
    write_key("trace");
    if (!last) {
        *out << "null";
        return;
    }
    // The records link backwards; the client reads the steps forwards.
    std::vector<const Path*> steps;
    for (const Path* step = last.get(); step != nullptr; step = step->parent.get())
        steps.push_back(step);
    *out << '[';
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        if (step != steps.rbegin())
            *out << ',';
        begin_object();
        write_step_transition((*step)->transition, *this);
        write_separator();
        write_key("state");
        // The symbolic state's encoding comes with the state codec.
        *out << "null";
        end_object();
    }
    *out << ']';
}
