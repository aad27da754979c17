/*
 * Writes a document as plain, line-based text without changing it. The globals come first, then
 * each template in document order, then the processes with their arguments and, if one is set, the
 * name of the observer. Charts are reduced to their instance lines, while automata are printed
 * with declarations, locations and edges. The text can go to a stream or be returned as a string,
 * both through the same printing path.
 */
#include "checkers/observer/document_text.h"

#include <sstream>

namespace observer {

namespace {

void printLocation(std::ostream& os, const VRIX::location_t& location, const VRIX::template_t& templ)
{
    const VRIX::type_t type = location.uid.get_type();
    os << "  location " << location.uid.get_name();
    // A location shows one of the two words at most, and committed takes precedence over urgent.
    if (type.is(VRIX::COMMITTED))
        os << " committed";
    else if (type.is(VRIX::URGENT))
        os << " urgent";
    if (location.uid == templ.init_location)
        os << " init";
    if (!location.invariant.empty())
        os << " { " << location.invariant.str() << " }";
    os << ";\n";
}

// An edge end is either a location or a branchpoint; "?" stands for an end that is neither.
std::string endName(const VRIX::location_t* l, const VRIX::branchpoint_t* b)
{
    if (l != nullptr)
        return l->uid.get_name();
    return b != nullptr ? b->uid.get_name() : "?";
}

void printEdge(std::ostream& os, const VRIX::edge_t& edge)
{
    os << "  edge " << endName(edge.source_location, edge.source_branchpoint) << " -> "
       << endName(edge.target_location, edge.target_branchpoint) << " {";
    // The null test has to come before the size is asked for. This and the other labels are left
    // out when empty, so an edge with only a synchronisation and an action reads like "{ sync c?;
    // action SKIP; }".
    if (!edge.select.is_null() && edge.select.get_size() > 0) {
        os << " select ";
        bool first = true;
        for (const auto& s : edge.select) {
            os << (first ? "" : ", ") << s.get_name() << " : " << s.get_type().declaration();
            first = false;
        }
        os << ';';
    }
    if (!edge.guard.empty())
        os << " guard " << edge.guard.str() << ';';
    if (!edge.sync.empty())
        os << " sync " << edge.sync.str() << ';';
    if (!edge.assign.empty())
        os << " assign " << edge.assign.str() << ';';
    if (edge.controllable)
        os << " controllable;";
    if (!edge.action.empty())
        os << " action " << edge.action << ';';
    os << " }\n";
}

/// What print writes, indented, without its empty lines and comments.
template <typename Print>
void printLines(std::ostream& os, Print&& print)
{
    // The output is collected first so that it can be filtered line by line. Lines holding nothing
    // but spaces are dropped, and a comment is dropped only if it starts in the first column.
    std::ostringstream text;
    print(text);
    std::istringstream lines(text.str());
    for (std::string line; std::getline(lines, line);)
        if (line.find_first_not_of(' ') != std::string::npos && line.rfind("//", 0) != 0)
            os << "  " << line << '\n';
}

} // namespace

void printDocument(std::ostream& os, const VRIX::Document& document)
{
    // The globals without the built-in constants and type names, which
    // every model has.
    os << "globals:\n";
    printLines(os, [&](std::ostream& out) {
        document.globals.print_variables(out, true);
        document.globals.print_functions(out);
    });
    for (const auto& templ : document.templates) {
        // A chart has no automaton to print, so the loop moves on after its instance lines.
        if (!templ.is_ta) {
            os << "\nchart " << templ.uid.get_name() << (templ.has_prechart ? " with prechart" : "") << " {\n";
            for (const auto& line : templ.instance_lines)
                os << "  line " << (line.uid.empty() ? std::string("?") : line.uid.get_name()) << ";\n";
            os << "}\n";
            continue;
        }
        os << "\ntemplate " << templ.uid.get_name() << '(';
        templ.print_parameters(os);
        os << ") {\n";
        printLines(os, [&](std::ostream& out) { templ.print(out, false); });
        for (const auto& location : templ.locations)
            printLocation(os, location, templ);
        for (const auto& edge : templ.edges)
            printEdge(os, edge);
        os << "}\n";
    }
    os << "\nsystem:\n";
    for (const auto& process : document.processes) {
        os << "  " << process.uid.get_name() << " = "
           << (process.templ != nullptr ? process.templ->uid.get_name() : std::string("?")) << '(';
        process.print_arguments(os);
        os << ");\n";
    }
    // The name is set when the observer is built, so a model that has not been composed prints no
    // such line.
    if (!document.observer_name.empty())
        os << "observer " << document.observer_name << ";\n";
}

std::string documentText(const VRIX::Document& document)
{
    std::ostringstream os;
    printDocument(os, document);
    return os.str();
}

} // namespace observer
