// One line per error or warning of a loaded document:
//   severity <TAB> element path <TAB> line:column <TAB> line:column <TAB> message <TAB> context
// Unknown positions print "-" for the path and both places.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "model/document/document.h"

namespace kavrel_test {

inline void print_findings(std::ostream& os, const char* severity, const std::vector<VRIX::error_t>& list)
{
    for (const auto& e : list) {
        os << severity << '\t';
        if (e.unknown_position()) {
            os << "-\t-\t-";
        } else {
            os << (e.start.path ? *e.start.path : std::string("-")) << '\t' << e.start_line() << ':'
               << e.start_column() << '\t' << e.end_line() << ':' << e.end_column();
        }
        os << '\t' << e.message << '\t' << e.context << '\n';
    }
}

inline void print_document_findings(std::ostream& os, const VRIX::Document& doc)
{
    print_findings(os, "error", doc.errors);
    print_findings(os, "warning", doc.warnings);
}

} // namespace kavrel_test
