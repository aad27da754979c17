// A readable text of a composed model, for diagnosis and golden files.
//
// The global variables and functions, then each timed-automaton template with its parameters,
// declarations, locations (committed and urgent marked, invariants shown),
// initial location and edges (selects, guard, synchronisation, update),
// then the system line with every process's template and arguments.
// Of a chart only its instance lines are shown: the composition renames
// them and changes nothing else.
#pragma once

#include <ostream>
#include <string>

#include "model/document/document.h"

namespace observer {

void printDocument(std::ostream& os, const VRIX::Document& document);
std::string documentText(const VRIX::Document& document);

} // namespace observer
