// message_writer::write_trace: a rebuilt symbolic trace as the client reads it.

#include "server/message_writer.h"

#include "engine/symbolic_trace.h"
#include "server/state_codecs.h"

#include <vector>

void message_writer::write_trace(const std::shared_ptr<Path>& last)
{
    write_separator();
    write_key("trace");
    // The separator and the key are already written when last is tested, so the null case still
    // has to supply a value; returning without one would leave a key with nothing after it.
    if (!last) {
        *out << "null";
        return;
    }
    // The records link backwards; the client reads the steps forwards.
    std::vector<const Path*> steps;
    // Raw pointers are enough here, since last keeps the whole parent chain alive during the call.
    for (const Path* step = last.get(); step != nullptr; step = step->parent.get())
        steps.push_back(step);
    *out << '[';
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        if (step != steps.rbegin())
            *out << ',';
        begin_object();
        write_transition("trans", (*step)->transition);
        write_separator();
        write_key("state");
        // A step without a state still gets the member, with null as its value.
        if ((*step)->state == nullptr) {
            *out << "null";
        } else {
            begin_object();
            protocol::write_symbolic_state(*(*step)->state, *this);
            end_object();
        }
        end_object();
    }
    *out << ']';
}
