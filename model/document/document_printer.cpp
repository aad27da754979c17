// Short texts of the document's elements, for diagnosis.
#include "model/document/document.h"

namespace VRIX {

// Prints nothing for an empty expression, while callers still write their separators: a location
// L0 with neither name nor invariant comes out as "LOCATION (L0, , )".
static void expr(std::ostream& os, const expression_t& e)
{
    if (!e.empty())
        e.print(os, false);
}

void location_t::print(std::ostream& os) const
{
    os << "LOCATION (" << uid.get_name() << ", ";
    expr(os, name);
    os << ", ";
    expr(os, invariant);
    os << ')';
}

// Either end may be a location or a branchpoint. The location is tried first, and an end with
// neither pointer set leaves its place blank.
void edge_t::print(std::ostream& os) const
{
    os << "EDGE (";
    if (source_location)
        source_location->print(os);
    else if (source_branchpoint)
        os << source_branchpoint->uid.get_name();
    os << ' ';
    if (target_location)
        target_location->print(os);
    else if (target_branchpoint)
        os << target_branchpoint->uid.get_name();
    os << ")\n\t";
    expr(os, guard);
    os << ", ";
    expr(os, sync);
    os << ", ";
    expr(os, assign);
}

void instance_t::print_mapping(std::ostream& os) const
{
    for (const auto& [param, arg] : mapping) {
        os << param.get_name() << " = ";
        expr(os, arg);
        os << '\n';
    }
}

void instance_t::print_parameters(std::ostream& os) const
{
    if (parameters.is_null())
        return;
    bool first = true;
    for (const auto& s : parameters) {
        if (!first)
            os << ", ";
        first = false;
        os << s.get_type().declaration(s.get_name());
    }
}

// Walks the parameters rather than the mapping, so the arguments keep parameter order. An unbound
// parameter leaves an empty slot, as in "1, , 3".
void instance_t::print_arguments(std::ostream& os) const
{
    if (parameters.is_null())
        return;
    bool first = true;
    for (const auto& s : parameters) {
        if (!first)
            os << ", ";
        first = false;
        auto it = mapping.find(s);
        if (it != mapping.end())
            expr(os, it->second);
    }
}

void chan_priority_t::print(std::ostream& os) const
{
    os << "chan priority ";
    // Rendered before printing so that an empty head and a head whose text is empty both become
    // "default".
    const std::string h = head.empty() ? std::string() : head.str();
    os << (h.empty() ? "default" : h);
    for (const auto& [separator, channel] : tail) {
        // Only '<' gets a space in front: head a with tail (',', b), ('<', c) prints "chan
        // priority a, b < c".
        if (separator == '<')
            os << ' ';
        os << separator << ' ';
        if (channel.empty())
            os << "default";
        else
            expr(os, channel);
    }
}

} // namespace VRIX
