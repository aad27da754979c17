/*
 * Fills in template elements and derives instances from a base. Each add function appends to its
 * deque, numbers the new element and returns a reference that the caller can complete. Locations
 * and branchpoints also get a symbol whose user data points back at the element, and edges later
 * recover their endpoints from that pointer. Messages, updates and conditions find their instance
 * lines in the same way.
 */
#include "model/document/templates.h"

namespace VRIX {

void instance_t::init_from_base(const instance_t& base, frame_t params, const std::vector<expression_t>& args)
{
    // Counted before the base's parameters are appended. With own parameter p, base parameters a
    // and b and two arguments, the frame becomes p, a, b, unbound is 1, and a and b are mapped to
    // the arguments. The frame handle is shared, so the caller's params frame grows too.
    unbound = params.get_size();
    parameters = std::move(params);
    parameters.add_all(base.parameters);
    mapping = base.mapping;
    arguments = args.size();
    templ = base.templ;
    // Arguments beyond the base's parameters are not bound, though they still count in arguments.
    // A bound parameter replaces any entry copied from the base.
    for (size_t i = 0; i < args.size() && i < base.parameters.get_size(); ++i)
        mapping[base.parameters[static_cast<uint32_t>(i)]] = args[i];
}

namespace {

// Must be called before emplace_back: afterwards the back element is the new one with nr 0, and
// the result would be 1 whatever came before.
template <typename Deque>
int32_t next_nr(const Deque& d)
{
    return d.empty() ? 0 : d.back().nr + 1;
}

} // namespace

location_t& template_t::add_location(const std::string& name, expression_t invariant, expression_t exp_rate,
                                     position_t position)
{
    bool duplicate = false;
    location_t& l = locations.emplace_back();
    l.nr = static_cast<int32_t>(locations.size() - 1);
    l.uid = frame.add_symbol(name, type_t::create_primitive(LOCATION), position, &l, duplicate);
    l.invariant = std::move(invariant);
    l.exp_rate = std::move(exp_rate);
    // Thrown only once the element is complete, so the duplicate stays in both the deque and the
    // frame, where its name now resolves to it.
    if (duplicate)
        throw duplicate_definition_error(name);
    return l;
}

branchpoint_t& template_t::add_branchpoint(const std::string& name, position_t position)
{
    bool duplicate = false;
    branchpoint_t& b = branchpoints.emplace_back();
    b.nr = static_cast<int32_t>(branchpoints.size() - 1);
    // Shares the frame with locations, so a branchpoint named like a location is a duplicate too,
    // although the two are numbered separately.
    b.uid = frame.add_symbol(name, type_t::create_primitive(BRANCHPOINT), position, &b, duplicate);
    if (duplicate)
        throw duplicate_definition_error(name);
    return b;
}

edge_t& template_t::add_edge(const symbol_t& source, const symbol_t& target, bool controllable, std::string action)
{
    const int32_t nr = next_nr(edges);
    edge_t& e = edges.emplace_back();
    symbol_t src = source, dst = target;
    // The user data is untyped, so the symbol's type chooses the cast: anything that is not a
    // LOCATION is taken for a branchpoint. At each end only the matching pointer is set and the
    // other stays null.
    if (src.get_type().is(LOCATION))
        e.source_location = static_cast<location_t*>(src.get_data());
    else
        e.source_branchpoint = static_cast<branchpoint_t*>(src.get_data());
    if (dst.get_type().is(LOCATION))
        e.target_location = static_cast<location_t*>(dst.get_data());
    else
        e.target_branchpoint = static_cast<branchpoint_t*>(dst.get_data());
    e.controllable = controllable;
    e.action = std::move(action);
    action.clear();
    e.nr = nr;
    return e;
}

instance_line_t& template_t::add_instance_line()
{
    instance_line_t& l = instance_lines.emplace_back();
    l.nr = static_cast<int32_t>(instance_lines.size() - 1);
    return l;
}

// The symbol's user data must have been stored as an instance_line_t pointer; null data gives a
// null line.
static instance_line_t* line_of(const symbol_t& s)
{
    symbol_t copy = s;
    return static_cast<instance_line_t*>(copy.get_data());
}

message_t& template_t::add_message(const symbol_t& source, const symbol_t& destination, int32_t location,
                                   bool in_prechart)
{
    const int32_t nr = next_nr(messages);
    message_t& m = messages.emplace_back();
    m.nr = nr;
    m.source_line = line_of(source);
    m.destination_line = line_of(destination);
    m.location = location;
    m.in_prechart = in_prechart;
    return m;
}

update_t& template_t::add_update(const symbol_t& anchor, int32_t location, bool in_prechart)
{
    const int32_t nr = next_nr(updates);
    update_t& u = updates.emplace_back();
    u.nr = nr;
    u.anchor = line_of(anchor);
    u.location = location;
    u.in_prechart = in_prechart;
    return u;
}

condition_t& template_t::add_condition(const std::vector<symbol_t>& anchors, int32_t location, bool in_prechart,
                                       bool hot)
{
    const int32_t nr = next_nr(conditions);
    condition_t& c = conditions.emplace_back();
    c.nr = nr;
    // Anchors keep the caller's order, and repeated symbols give repeated lines.
    for (const auto& a : anchors)
        c.anchors.push_back(line_of(a));
    c.location = location;
    c.in_prechart = in_prechart;
    c.hot = hot;
    return c;
}

} // namespace VRIX
