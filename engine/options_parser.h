// Parsing of option strings into VerificationOptions.
//
// An option string is a command line: it is split into words like a Unix shell
// does, parsed against the option groups below (unknown options and free words
// are skipped), the values with a target field are written into the record,
// and store_options then checks and converts the rest in a fixed order. A bad
// value raises OptionsException; the parsing library's own errors (a value of
// the wrong type, a missing argument, a repeated option) propagate as they are.
// Both derive from std::logic_error, so a client's bad option string is always
// answered as an error and never ends the process.
#pragma once

#include "engine/options.h"

#include <boost/program_options.hpp>

#include <iostream>
#include <stdexcept>
#include <string>

class OptionsException : public std::logic_error
{
public:
    // "Invalid value <value> used for <display name>".
    OptionsException(const std::string& display_name, int value);
    explicit OptionsException(const std::string& message);
};

// The option vocabulary, grouped as the help shows it. Every typed value with
// a target holds the address of its field in the record the groups were built
// against, so that record must outlive the groups.
struct OptionGroups
{
    boost::program_options::options_description general{"General", 80, 40};
    boost::program_options::options_description randomized{"Randomized Options", 80, 40};
    boost::program_options::options_description smc{"SMC", 80, 40};
    boost::program_options::options_description murn{"MuRn", 80, 40};
    boost::program_options::options_description quenz{"QUENZ", 80, 40};
    boost::program_options::options_description output{"Output", 80, 40};
    boost::program_options::options_description miscellaneous{"Miscellaneous", 80, 40};
    boost::program_options::options_description hidden{"Hidden", 80, 40};

    explicit OptionGroups(VerificationOptions& record);
};

// The parse description "All": the eight groups in parse order, built against record.
boost::program_options::options_description build_option_description(VerificationOptions& record);

// Parses text into record. Fields that text does not mention keep their
// values, except the bool switches (reuse, modest, noSummary, silenceProgress,
// summary), which become false when absent. Warnings go to warnings.
void parse_options(VerificationOptions& record, const std::string& text, std::ostream& warnings = std::cerr);

// The checks and conversions after the library has written the targets.
void store_options(const boost::program_options::variables_map& values, VerificationOptions& record,
                   std::ostream& warnings = std::cerr);
