// Re-emitting parts of the loaded model through the builder: template
// copies, instantiations and the expansion of process sets.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "checkers/observer/translator.h"
#include "model/readers/parser.h"

namespace observer {

using VRIX::expression_t;
using VRIX::symbol_t;
using VRIX::type_t;

// The copy stays open as current_template, so the caller must finish with proc_end, as
// copyTemplate does. The variables are copied before the functions are parsed, because function
// bodies may read them.
void Translator::beginTemplateCopy(const VRIX::template_t& source, const std::string& name)
{
    parameter_frame = source.parameters;
    DocumentBuilder::proc_begin(name.c_str(), true, "", "");
    VRIX::template_t& copy = *current_template;
    document.copy_variables(source, copy);
    // Functions travel as text: printed one after another, then parsed with this builder while the
    // copy is open. Their names are thereby looked up again in the copy's scope instead of staying
    // tied to the source's symbols.
    std::ostringstream functions;
    for (const auto& f : source.functions) {
        f.print(functions);
        functions << '\n';
    }
    const std::string text = functions.str();
    if (!text.empty())
        VRIX::parse_KTA_fragment(text.c_str(), *this, true, VRIX::PART_LOCAL_DECL, "");
    copy.unbound = source.unbound;
}

// A source copied under the name P becomes the template PTemplate. Locations come first, since
// proc_edge_begin is given the ends of an edge by name.
VRIX::template_t& Translator::copyTemplate(const VRIX::template_t& source, const std::string& name)
{
    const std::string newName = name + "Template";
    VRIX::template_t* const remembered = current_template;
    beginTemplateCopy(source, newName);
    VRIX::template_t& copy = *current_template;

    for (const auto& location : source.locations) {
        const std::string& locationName = location.uid.get_name();
        copy.add_location(locationName, location.invariant, expression_t(), location.uid.get_position());
        if (location.uid == source.init_location)
            proc_location_init(locationName.c_str());
        // Committed is tested first, and at most one of the two marks is set on a copied location.
        const type_t type = location.uid.get_type();
        if (type.is(VRIX::COMMITTED))
            proc_location_commit(locationName.c_str());
        else if (type.is(VRIX::URGENT))
            proc_location_urgent(locationName.c_str());
    }

    const auto endName = [](const VRIX::location_t* l, const VRIX::branchpoint_t* b) -> std::string {
        if (l != nullptr)
            return l->uid.get_name();
        return b != nullptr ? b->uid.get_name() : std::string();
    };
    for (const auto& edge : source.edges) {
        const std::string from = endName(edge.source_location, edge.source_branchpoint);
        const std::string to = endName(edge.target_location, edge.target_branchpoint);
        proc_edge_begin(from.c_str(), to.c_str(), edge.controllable, edge.action.c_str());
        // Each select variable is declared anew for the copied edge, with its type pushed before
        // proc_select. This has to precede the rebinding below, as the labels may read these
        // variables.
        for (const auto& s : edge.select) {
            type_stack.push_back(s.get_type());
            proc_select(s.get_name().c_str());
        }
        // The source's labels point at the source's symbols. Rebinding moves them to the new
        // select frame and the copy's own frame, so that an update of a local variable changes the
        // copy's variable and not the source's.
        if (current_edge != nullptr) {
            const VRIX::frame_t& select = current_edge->select;
            if (!edge.guard.empty())
                current_edge->guard = edge.guard.rebind_symbols(select, copy.frame);
            if (!edge.assign.empty())
                current_edge->assign = edge.assign.rebind_symbols(select, copy.frame);
            if (!edge.sync.empty())
                current_edge->sync = edge.sync.rebind_symbols(select, copy.frame);
        }
        proc_edge_end(from.c_str(), to.c_str());
    }

    if (!source.restricted.empty())
        copy.restricted = source.restricted;
    copy.progress.clear();
    for (const auto& p : source.progress)
        copy.progress.push_back(p);
    proc_end();
    // Restored after proc_end, so that later builder calls act on the template the caller was
    // working on.
    current_template = remembered;
    return copy;
}

VRIX::instance_t* Translator::instantiate(const std::string& name, const std::string& templateName,
                                          uint32_t argumentCount, const std::map<symbol_t, expression_t>& mapping,
                                          size_t unbound)
{
    instantiation_begin(name.c_str(), 0, templateName.c_str());
    // The arguments go in the order of the template's parameters, which is
    // the order the instantiation binds them in; the map's own order (by
    // symbol identity) need not be that one.
    symbol_t templateSymbol;
    const VRIX::instance_t* base = nullptr;
    if (resolve(templateName, templateSymbol))
        base = static_cast<const VRIX::instance_t*>(templateSymbol.get_data_const());
    std::vector<expression_t> arguments;
    if (base != nullptr) {
        for (const auto& parameter : base->parameters) {
            const auto it = mapping.find(parameter);
            if (it != mapping.end())
                arguments.push_back(it->second);
        }
    }
    // The counts differ when a mapping key is not among the parameters found: two bindings with
    // one match give 1 != 2. The same happens to a non-empty mapping whose template name did not
    // resolve. All arguments are then taken in map order, so none is dropped.
    if (arguments.size() != mapping.size()) {
        arguments.clear();
        for (const auto& [parameter, argument] : mapping)
            arguments.push_back(argument);
    }
    for (auto& a : arguments)
        expression_stack.push_back(a);
    instantiation_end(name.c_str(), 0, templateName.c_str(), argumentCount);
    auto* instance = static_cast<VRIX::instance_t*>(resolveOrThrow(name).get_data());
    if (instance == nullptr)
        throw std::logic_error("Unresolved symbol");
    instance->unbound = unbound;
    return instance;
}

// Parameter names are resolved in the innermost open scope, so the template's parameter frame must
// be pushed before the call, as expandProcessSets does. A number outside the int32_t range makes
// the read fail and raises too; of a repeated parameter the first value is kept.
std::map<symbol_t, expression_t>
Translator::getMapping(const std::vector<std::pair<std::string, std::string>>& bindings)
{
    std::map<symbol_t, expression_t> mapping;
    for (const auto& [parameter, text] : bindings) {
        const symbol_t symbol = resolveOrThrow(parameter);
        std::istringstream is(text);
        int32_t value = 0;
        if (!(is >> value))
            throw std::logic_error("Error in Translator::getMapping().");
        mapping.emplace(symbol, make_constant(value));
    }
    return mapping;
}

// Works in two passes: first the process sets leave the system line, then the compiled list
// supplies their instances. With P over int[1,2], P goes and P1 and P2 come in.
void Translator::expandProcessSets()
{
    const std::vector<CompiledProcess> compiled = facts->processes();
    for (;;) {
        // The search starts over after each removal, because remove_process changes the list that
        // the iterator points into.
        const auto set =
            std::find_if(document.processes.begin(), document.processes.end(),
                         [](const VRIX::instance_t& p) { return p.uid.get_type().get_kind() == VRIX::PROCESS_SET; });
        if (set == document.processes.end())
            break;
        document.remove_process(set->uid);
    }
    for (const auto& process : compiled) {
        const symbol_t templateSymbol = resolveOrThrow(process.templateName);
        auto* templ = static_cast<VRIX::template_t*>(templateSymbol.get_data());
        if (templ == nullptr)
            throw std::logic_error("Unresolved symbol");
        VRIX::instance_line_t* line = nullptr;
        for (auto& l : chartTemplate().instance_lines)
            if (!l.uid.empty() && l.uid.get_name() == process.name) {
                line = &l;
                break;
            }
        // Without a parenthesis the process did not come from a set. Its own entry is still in the
        // system line, so emitting it here would list it twice.
        if (process.name.find('(') == std::string::npos)
            continue;
        // P(1,2) turns into P(1_2), then P1_2), then P1_2.
        std::string newName = process.name;
        std::replace(newName.begin(), newName.end(), ',', '_');
        if (const auto open = newName.find('('); open != std::string::npos)
            newName.erase(open, 1);
        if (const auto close = newName.find(')'); close != std::string::npos)
            newName.erase(close, 1);
        // The parameter names are those of the template.
        push_frame(templ->parameters);
        std::map<symbol_t, expression_t> mapping;
        // The parameter scope is closed on both paths; left open, it would capture later lookups.
        try {
            mapping = getMapping(process.parameters);
        } catch (...) {
            pop_frame();
            throw;
        }
        pop_frame();
        instantiate(newName, process.templateName, static_cast<uint32_t>(templ->unbound), mapping, 0);
        // The loop variable process hides the member function of that name, hence this->.
        this->process(newName.c_str());
        // The chart's instance line follows its process to the new name; otherwise it would keep
        // the compiled name with parentheses.
        if (line != nullptr)
            line->uid.set_name(newName);
    }
}

} // namespace observer
