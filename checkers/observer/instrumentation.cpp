// The instrumentation of the observed processes.
//
// Every model send on a chart channel becomes two edges: the model's own
// synchronisation into a new committed location, then the hand-over to the
// observer on the channel's copy.  While a sender waits in that location the
// may-fire flag keeps every other chart send back.  Sends store the
// sender's number in src, receives the receiver's number in dst, so that
// the observer recognises the message by its endpoints.

#include <map>
#include <stdexcept>

#include "checkers/observer/composer.h"

namespace observer {

using VRIX::edge_t;
using VRIX::expression_t;
using VRIX::frame_t;
using VRIX::symbol_t;

namespace {

/// Whether the expression reads a name that the frame declares.
bool usesFrame(const expression_t& e, const frame_t& frame)
{
    if (e.empty() || frame.is_null())
        return false;
    if (e.get_kind() == VRIX::IDENTIFIER && frame.get_index_of_symbol(e.get_symbol()).has_value())
        return true;
    for (const auto& sub : VRIX::stored_subs(e))
        if (usesFrame(sub, frame))
            return true;
    return false;
}

std::string edgeText(const VRIX::template_t& templ, const edge_t& edge)
{
    const auto name = [](const VRIX::location_t* l) { return l != nullptr ? l->uid.get_name() : std::string("?"); };
    return templ.uid.get_name() + ": " + name(edge.source_location) + " -> " + name(edge.target_location) + " (" +
           edge.sync.str() + ")";
}

} // namespace

void Composer::splitChartSends()
{
    declareBoolVariable(mayFireName, true);

    std::map<symbol_t, std::vector<edge_t>> sends;
    for (const auto& process : document.processes) {
        VRIX::template_t* templ = process.templ;
        if (templ == nullptr || !templ->is_ta || templ->uid.get_name() == observerTemplateName)
            continue;
        for (const auto& edge : templ->edges)
            if (!edge.sync.empty() && edge.sync.get_sync_kind() == VRIX::SYNC_BANG &&
                isChartChannel(instantiateExpression(edge.sync.sub(0), process)))
                sends[process.uid].push_back(edge);
    }

    for (const auto& process : document.processes) {
        const auto found = sends.find(process.uid);
        if (found == sends.end())
            continue;
        VRIX::template_t& templ = *process.templ;
        int32_t k = 0;
        for (const edge_t& e : found->second) {
            // The copy of the channel cannot repeat an index that only the
            // first edge's select binds.
            if (usesFrame(e.sync.sub(0), e.select)) {
                document.add_error(e.sync.get_position(),
                                   "A chart message cannot be sent on a channel indexed by a select variable: " +
                                       edgeText(templ, e));
                continue;
            }
            std::string name = formatNumbered("o_id", k);
            symbol_t s;
            while (templ.frame.resolve(name, s))
                name = "o_" + name;
            const expression_t invariant = e.target_location != nullptr ? e.target_location->invariant : expression_t();
            templ.add_location(name, invariant, expression_t(), e.sync.get_position());
            symbol_t middle;
            if (!templ.frame.resolve(name, middle))
                throw std::logic_error("Unresolved symbol");
            middle.set_type(middle.get_type().create_prefix(VRIX::COMMITTED));
            ++k;

            // A send may end in a branchpoint (never start in one).
            const symbol_t from = e.source_location != nullptr ? e.source_location->uid : e.source_branchpoint->uid;
            const symbol_t to = e.target_location != nullptr ? e.target_location->uid : e.target_branchpoint->uid;
            SplitSend& split = splitSends.emplace_back();
            split.templateName = templ.uid.get_name();
            split.original = e.nr;
            edge_t& first = templ.add_edge(from, middle, false, "SKIP");
            split.send = first.nr;
            current_edge = &first;
            first.sync = e.sync;
            first.assign = addBoolAssignment(e.assign, mayFireName, false);
            first.guard = conjoin(e.guard, makeLiteral(mayFireName, true));
            first.prob = make_constant(1);
            // The guard, update and synchronisation may read the send's
            // select bindings: they stay with the first edge.
            first.select = e.select;
            first.select_values = e.select_values;

            const symbol_t channel = e.sync.sub(0).get_symbol();
            const symbol_t copy = declareChannelCopy(e.sync, channel.get_name() + channelSuffix);
            edge_t& second = templ.add_edge(middle, to, false, "SKIP");
            split.handOver = second.nr;
            current_edge = &second;
            second.guard = make_constant(1);
            second.assign = makeBoolAssignment(mayFireName, true);
            second.prob = make_constant(1);
            second.sync = e.sync.rename_symbol(channel, copy);
            expression_t& renamed = second.sync.sub(0);
            if (renamed.get_kind() == VRIX::IDENTIFIER) {
                renamed.set_type(copy.get_type());
            } else if (renamed.get_kind() == VRIX::ARRAY && copy.get_type().is(VRIX::ARRAY)) {
                renamed.sub(0).set_type(copy.get_type());
                renamed.set_type(copy.get_type().get_sub(0));
            }
            second.select = frame_t::create_sub(frame_stack.back());

            const int32_t nr = e.nr;
            current_edge = nullptr;
            std::erase_if(templ.edges, [&](const edge_t& edge) { return edge.nr == nr; });
        }
    }
}

void Composer::addEndpointUpdates()
{
    for (const auto& process : document.processes) {
        if (process.templ == nullptr)
            continue;
        for (auto& edge : process.templ->edges) {
            if (edge.sync.empty())
                continue;
            if (!isChartChannel(instantiateExpression(edge.sync.sub(0), process)) ||
                endsWith(edge.sync.sub(0).get_symbol().get_name(), channelSuffix))
                continue;
            const int32_t n = processNumbers[process.uid.get_name()];
            edge.assign =
                addAssignment(edge.assign, edge.sync.get_sync_kind() == VRIX::SYNC_BANG ? sourceName : targetName, n);
        }
    }
}

} // namespace observer
