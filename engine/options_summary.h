// Human-readable renderings of the verification options: a short summary of
// the settings that shape a symbolic verification, and the option reference
// in the layout of the option parsing library. Neither is part of the client
// protocol; both write to the stream they are given.
#pragma once

#include "engine/options.h"

#include <ostream>

std::ostream& print_options_summary(const VerificationOptions& record, std::ostream& out);

// Every option with its description, built once against a default record.
void print_options_help(std::ostream& out);
