/*
 * Renders verification options as text in two independent ways. print_options_summary turns the
 * numeric codes of a given record into words through small lookup functions, while
 * print_options_help prints the descriptions that HelpDescription gathers from OptionGroups. The
 * lookups that use a table return an empty string for a number without an entry, so a record that
 * did not pass the parser's checks still prints.
 */
#include "engine/options_summary.h"

#include "engine/options_parser.h"

#include <algorithm>
#include <iterator>

namespace po = boost::program_options;

namespace {

// The index is traceKind plus traceCriterion: kind 2 with criterion 3 gives 5, the shortest trace.
// Index 2, which is kind 2 with criterion 0, has an empty name.
const char* trace_name(unsigned index)
{
    static const char* const names[] = {"no trace",      "some trace",     "",
                                        "fastest trace", "slowest trace", "shortest trace"};
    return index < std::size(names) ? names[index] : "";
}

const char* order_name(unsigned index)
{
    static const char* const names[] = {"breadth first", "depth first",
                                        "random depth first", "optimal first",
                                        "random optimal depth first", "smallest heur first"};
    return index < std::size(names) ? names[index] : "";
}

const char* representation_name(int32_t index)
{
    static const char* const names[] = {"difference bound matrices", "minimal constraint systems",
                                        "bit state hashing", "convex hull approximation"};
    return index >= 0 && index < 4 ? names[index] : "";
}

const char* reduction_word(unsigned reduction)
{
    switch (reduction) {
    case 0: return "no";
    case 1: return "conservative";
    case 2: return "aggressive";
    default: return "extreme";
    }
}

// The help description with the record its typed values point into; both live
// until the program ends.
struct HelpDescription
{
    // Must stay declared before groups: members are initialised in declaration order, and groups
    // takes addresses inside record and reads its hashSize.
    VerificationOptions record;
    OptionGroups groups{record};
    po::options_description display{"Display", 80, 40};

    HelpDescription()
    {
        display.add_options()
            ("help,h", "produce help message")
            ("version,v", "Show version number.")
            ("stdc-version", "display the used Standard C library version information.");
        // The hidden group is left out, so its flags can be parsed but are not listed.
        display.add(groups.general)
            .add(groups.randomized)
            .add(groups.output)
            .add(groups.miscellaneous)
            .add(groups.smc)
            .add(groups.murn)
            .add(groups.quenz);
    }
};

}  // namespace

std::ostream& print_options_summary(const VerificationOptions& r, std::ostream& out)
{
    out << "Options for the verification:\n";
    out << "  Generating " << trace_name(unsigned(r.traceKind) + r.traceCriterion) << "\n";
    out << "  Search order is " << order_name(r.searchOrder) << "\n";
    out << "  Using " << reduction_word(r.reduction) << " space optimisation\n";
    if (r.reuse)
        out << "  Using reuse optimisation\n";
    out << "  Seed is " << r.seed << std::endl;
    if (r.representation == 2) {
        const uint32_t h = r.hashSize;
        out << "  Hash table size for bit state hashing is ";
        // Turns n of 2**n bits into bytes by taking 3 off the exponent, then 10 more for each
        // larger unit: 12 gives 512 bytes, 13 gives 1 KB and 32 gives 512 MB. The guards with 3
        // and 63 keep the shift counts valid for any hashSize.
        if (h <= 12)
            out << (h >= 3 ? uint64_t{1} << (h - 3) : 0) << " bytes\n";
        else if (h <= 22)
            out << (uint64_t{1} << (h - 13)) << " KB\n";
        else
            out << (uint64_t{1} << std::min<uint32_t>(h - 23, 63)) << " MB\n";
    }
    out << "  State space representation uses " << representation_name(r.representation);
    if (r.representation > 0)
        out << " with future testing";
    out << "\n";
    out << "  Using " << (r.compressDiscrete ? "HashMap + Compress integers" : "HashMap + Copy integers")
        << " for discrete state storage\n";
    return out;
}

void print_options_help(std::ostream& out)
{
    static const HelpDescription help;
    out << help.display;
}
