/*
 * Tests the VerificationOptions record from its defaults, through the parser that fills it from a
 * command-line text, to the summary and help texts printed for the user. The parsing tests give a
 * fresh record and a text to parse_options, then look at the fields, the warning stream or the
 * exception message. Parsing writes into the record as it goes, so a call that throws can leave it
 * partly changed. The invalidation test compares pairs of records that differ in one setting. The
 * summary tests print parsed or hand-set records and compare the text.
 */
#include "engine/options.h"
#include "engine/options_parser.h"
#include "engine/options_summary.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Starts from a default record. An exception from the parser passes straight through to the test,
// and warnings go to the caller's stream.
VerificationOptions parsed(const std::string& text, std::ostream& warnings)
{
    VerificationOptions record;
    parse_options(record, text, warnings);
    return record;
}

// For tests that do not look at the warnings, which are dropped with the local stream.
VerificationOptions parsed(const std::string& text)
{
    std::ostringstream warnings;
    return parsed(text, warnings);
}

// Catches std::logic_error, which is also the base of the errors thrown by Boost.Program_options.
// A text that parses gives "(no error)", which matches no expected message, so a wrongly accepted
// value shows up as a mismatch.
std::string parse_error(const std::string& text)
{
    VerificationOptions record;
    std::ostringstream warnings;
    try {
        parse_options(record, text, warnings);
    } catch (const std::logic_error& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace

TEST(VerificationOptions, DefaultsMatchTheStartUpTable)
{
    const VerificationOptions o;
    EXPECT_EQ(1, o.representation);
    EXPECT_EQ(1, o.compressDiscrete);
    EXPECT_EQ(1, o.murnBackwardsOrder);
    EXPECT_EQ(2, o.generateStrategy);
    EXPECT_EQ(4, o.learnMethod);
    EXPECT_EQ(27u, o.hashSize);
    EXPECT_EQ(262144u, o.randomDepth);
    EXPECT_EQ(300, o.randomTimeout);
    EXPECT_EQ(4000, o.resolution);
    EXPECT_EQ(-1, o.queryIndex);
    EXPECT_EQ(3, o.quenzOutOfBounds);
    EXPECT_DOUBLE_EQ(0.05, o.alpha);
    EXPECT_DOUBLE_EQ(1.75, o.splitUpperT);
    EXPECT_TRUE(o.reuse);
    EXPECT_TRUE(o.silenceProgress);
    EXPECT_TRUE(o.parametricComparison);
    EXPECT_FALSE(o.modest);
    // Records made in the same second share their seed.
    EXPECT_LE(std::abs(VerificationOptions().seed - o.seed), 1);
}

// Runs each change on a copy of a default record and asks whether the compiled model would still
// fit. Trace and time-out settings do not count under the default exploration, but do once
// exploration is 1.
TEST(VerificationOptions, InvalidatesOnlyForCompiledSettings)
{
    using Change = std::function<void(VerificationOptions&)>;
    struct Case
    {
        const char* what;
        Change change;
        bool invalidates;
    };
    const std::vector<Case> cases = {
        {"search order", [](auto& o) { o.searchOrder = 1; }, false},
        {"seed", [](auto& o) { o.seed += 1; }, false},
        {"alpha", [](auto& o) { o.alpha = 0.1; }, false},
        {"learning runs", [](auto& o) { o.goodRuns = 7; }, false},
        {"trace kind, exhaustive", [](auto& o) { o.traceKind = 1; }, false},
        {"time-out, exhaustive", [](auto& o) { o.randomTimeout = 5; }, false},
        {"modest", [](auto& o) { o.modest = true; }, true},
        {"extrapolation", [](auto& o) { o.extrapolation = 2; }, true},
        {"reuse", [](auto& o) { o.reuse = false; }, true},
        {"hash size", [](auto& o) { o.hashSize = 20; }, true},
        {"reduction", [](auto& o) { o.reduction = 0; }, true},
        {"strategy store", [](auto& o) { o.strategyStore = 1; }, true},
        {"representation", [](auto& o) { o.representation = 0; }, true},
        {"discrete storage", [](auto& o) { o.compressDiscrete = 0; }, true},
        {"exploration", [](auto& o) { o.exploration = 1; }, true},
    };
    for (const Case& c : cases) {
        // newer is copied from older, so the pair differs only in the field that the case changes.
        VerificationOptions older, newer = older;
        c.change(newer);
        EXPECT_EQ(c.invalidates, VerificationOptions::invalidates(older, newer)) << c.what;
    }

    // Under randomized exploration the trace and random-walk settings count too.
    const std::vector<Change> randomized = {
        [](auto& o) { o.traceKind = 1; }, [](auto& o) { o.randomTimeout = 5; },
        [](auto& o) { o.randomHeuristic = 2; }, [](auto& o) { o.randomDepth = 10; }};
    for (const Change& change : randomized) {
        VerificationOptions older;
        // Set before newer is copied. Otherwise exploration itself would differ between the two,
        // and the check would be true for the wrong reason.
        older.exploration = 1;
        VerificationOptions newer = older;
        change(newer);
        EXPECT_TRUE(VerificationOptions::invalidates(older, newer));
        // Identical records never invalidate, so the true result above comes from the change and
        // not from exploration being 1.
        EXPECT_FALSE(VerificationOptions::invalidates(newer, newer));
    }
}

// A bool switch gets its value from being on the line or not, so an empty text sets each one to
// false. Options that take a value are stored only when given and keep their defaults.
TEST(OptionParsing, EmptyStringClearsOnlyTheBoolSwitches)
{
    VerificationOptions expected;
    // Copied rather than built anew, so that both records hold the same time-based seed.
    VerificationOptions record = expected;
    std::ostringstream warnings;
    parse_options(record, "", warnings);
    // This switch and silenceProgress default to true, so for these two the empty text really
    // changes the record.
    EXPECT_FALSE(record.reuse);
    EXPECT_FALSE(record.silenceProgress);
    EXPECT_FALSE(record.modest);
    EXPECT_FALSE(record.summary);
    EXPECT_FALSE(record.noSummary);
    EXPECT_EQ(expected.seed, record.seed);
    EXPECT_EQ(expected.hashSize, record.hashSize);
    EXPECT_DOUBLE_EQ(expected.alpha, record.alpha);
    EXPECT_TRUE(warnings.str().empty());
}

// Some values are stored shifted or turned round. A diagnostic of -1, 0 and 2 becomes trace kind
// 0, 1 and 2, and a discrete representation of 1 becomes compressDiscrete 0. A generate strategy
// of -1 ends as 255, while a learning method of -1 stays -1.
TEST(OptionParsing, ValuesReachTheirFields)
{
    using Check = std::function<void(const VerificationOptions&)>;
    struct Case
    {
        // The whole text goes through the parser's own word splitter, so quotes and several
        // options in one string work.
        const char* text;
        Check check;
    };
    // Out-of-range statistics values are pulled to the nearest limit, not refused: alpha 7 becomes
    // 1 and beta -2 becomes 0. Resolution is rounded up and kept between 256 and INT32_MAX, so
    // 4000.5 gives 4001 and 100.5 gives 256. When two options compete, -b beats --search-order 3,
    // but an explicit --state-representation 0 beats -Z.
    const std::vector<Case> cases = {
        {"--alpha 0.1", [](auto& o) { EXPECT_DOUBLE_EQ(0.1, o.alpha); }},
        {"-a 0.2", [](auto& o) { EXPECT_DOUBLE_EQ(0.2, o.alpha); }},
        {"--alpha=0.3", [](auto& o) { EXPECT_DOUBLE_EQ(0.3, o.alpha); }},
        {"--alp 0.4", [](auto& o) { EXPECT_DOUBLE_EQ(0.4, o.alpha); }},  // unambiguous prefix
        {"--alpha 7", [](auto& o) { EXPECT_DOUBLE_EQ(1, o.alpha); }},
        {"--beta -2", [](auto& o) { EXPECT_DOUBLE_EQ(0, o.beta); }},
        {"--random-search-limit 0.7 --deterministic-search-limit 0.2",
         [](auto& o) { EXPECT_DOUBLE_EQ(0.7, o.deterministicSearchLimit); }},
        {"--qlearning-alpha 0", [](auto& o) { EXPECT_EQ(1u, o.qlearningAlpha); }},
        {"--split-upper-t 0.5", [](auto& o) { EXPECT_DOUBLE_EQ(1, o.splitUpperT); }},
        {"--hashtable-size 5", [](auto& o) { EXPECT_EQ(5u, o.hashSize); }},
        {"-H 32", [](auto& o) { EXPECT_EQ(32u, o.hashSize); }},
        {"--query-index 3", [](auto& o) { EXPECT_EQ(3, o.queryIndex); }},
        {"--statespace-consumption 3", [](auto& o) { EXPECT_EQ(3, o.reduction); }},
        {"--diagnostic -1", [](auto& o) { EXPECT_EQ(0, o.traceKind); }},
        {"--diagnostic 0", [](auto& o) { EXPECT_EQ(1, o.traceKind); }},
        {"--diagnostic 2", [](auto& o) { EXPECT_EQ(2, o.traceKind); EXPECT_EQ(1, o.traceCriterion); }},
        {"--resolution 100.5", [](auto& o) { EXPECT_EQ(256, o.resolution); }},
        {"--resolution 4000.5", [](auto& o) { EXPECT_EQ(4001, o.resolution); }},
        {"--resolution 1e300", [](auto& o) { EXPECT_EQ(INT32_MAX, o.resolution); }},
        {"--histogram-bar-count 2.5", [](auto& o) { EXPECT_EQ(3, o.histogramBarCount); }},
        {"--state-representation 0", [](auto& o) { EXPECT_EQ(0, o.representation); }},
        {"--state-representation 7", [](auto& o) { EXPECT_EQ(1, o.representation); }},
        {"-C", [](auto& o) { EXPECT_EQ(0, o.representation); }},
        {"-A", [](auto& o) { EXPECT_EQ(3, o.representation); }},
        {"-Z --state-representation 0", [](auto& o) { EXPECT_EQ(0, o.representation); }},
        {"-Z", [](auto& o) { EXPECT_EQ(2, o.representation); }},
        {"--exploration 1", [](auto& o) { EXPECT_EQ(1, o.exploration); }},
        {"--discrete-representation 1", [](auto& o) { EXPECT_EQ(0, o.compressDiscrete); }},
        {"--discrete-representation 0", [](auto& o) { EXPECT_EQ(1, o.compressDiscrete); }},
        {"-b --search-order 3", [](auto& o) { EXPECT_EQ(0, o.searchOrder); }},
        {"-d", [](auto& o) { EXPECT_EQ(1, o.searchOrder); }},
        {"-o 4", [](auto& o) { EXPECT_EQ(4, o.searchOrder); }},
        {"--generate-strategy -1", [](auto& o) { EXPECT_EQ(255, o.generateStrategy); }},
        {"--learning-method -1", [](auto& o) { EXPECT_EQ(-1, o.learnMethod); }},
        {"--simulation-format stdout", [](auto& o) { EXPECT_EQ(0, o.simulationFormat); }},
        {"--simulation-format csv", [](auto& o) { EXPECT_EQ(1, o.simulationFormat); }},
        {"--test-alpha 0.5", [](auto& o) { EXPECT_DOUBLE_EQ(0.5, o.testAlpha); }},
        {"--discretization 1e-10", [](auto& o) { EXPECT_DOUBLE_EQ(1e-10, o.discretization); }},
        {"--discretization inf", [](auto& o) { EXPECT_DOUBLE_EQ(DBL_MAX, o.discretization); }},
        {"--prefix 'my traces'",
         [](auto& o) {
             // The quotes keep the two words together as one value.
             EXPECT_EQ("my traces", o.tracePrefix);
             EXPECT_TRUE(o.hasTracePrefix);
             // Nobody asked for this switch in the text: giving a prefix turns it on, just as
             // --pre-symbolic does in the next row.
             EXPECT_TRUE(o.postSymbolic);
         }},
        {"--pre-symbolic", [](auto& o) { EXPECT_TRUE(o.preSymbolic); EXPECT_TRUE(o.postSymbolic); }},
        {"--save-trace t.xtr", [](auto& o) { EXPECT_TRUE(o.hasSaveTrace); EXPECT_EQ("t.xtr", o.saveTrace); }},
        {"--seed 42 -s -u", [](auto& o) { EXPECT_EQ(42, o.seed); EXPECT_TRUE(o.silenceProgress); EXPECT_TRUE(o.summary); }},
        {"--parametric-comp false", [](auto& o) { EXPECT_FALSE(o.parametricComparison); }},
        {"--filter 2 --good-runs 9", [](auto& o) { EXPECT_EQ(2u, o.learnFilter); EXPECT_EQ(9u, o.goodRuns); }},
        {"--out-of-bounds 1 --samples-per-axis 8", [](auto& o) { EXPECT_EQ(1, o.quenzOutOfBounds); EXPECT_EQ(8, o.quenzSamplesPerAxis); }},
        // Unknown options, free words and the help switches are skipped.
        {"--no-such-option 5 word --help -v --alpha 0.25", [](auto& o) { EXPECT_DOUBLE_EQ(0.25, o.alpha); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A new record for each text, so no setting carries over from the row before.
        VerificationOptions record;
        std::ostringstream warnings;
        // Ends the test when a text is refused, because the checks on a half-filled record would
        // say little.
        ASSERT_NO_THROW(parse_options(record, c.text, warnings));
        c.check(record);
    }
}

// The refused numbers sit just outside the accepted range: hash sizes 4 and 33 fail here, while 5
// and 32 pass in the table above. Floating-point values appear in the message with six decimals,
// so 0.6 reads 0.600000. NaN has rows of its own because every ordered comparison with it is
// false, so a plain range test could let it through.
TEST(OptionParsing, BadValuesGiveTheirMessages)
{
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"--query-index -2", "Invalid value -2 used for query-index"},
        {"--hashtable-size 33", "Invalid value 33 used for hash table size"},
        {"--hashtable-size 4", "Invalid value 4 used for hash table size"},
        {"--statespace-consumption 4", "Invalid value 4 used for state-space optimization"},
        {"--diagnostic 3", "Invalid value 3 used for diagnostic"},
        {"--exploration 2", "Invalid value 2 used for exploration"},
        {"--rand-heur 5", "Invalid value 5 used for randomized heuristic"},
        {"--discrete-representation 2", "Invalid value 2 used for discrete representation"},
        {"--extrapolation -1", "Invalid value -1 used for extrapolation"},
        {"--reuse-statespace --state-representation 2",
         "Cannot optimize time consumption when bit-state hashing is used."},
        {"--search-order 5", "Invalid value 5 used for search order"},
        {"--learning-method 6", "Invalid value 6 used for learning method"},
        {"--backwards-order 2", "Invalid value 2 used for backward order"},
        {"--generate-strategy 3", "Invalid value 3 used for strategy type"},
        {"--priority-order 5", "Invalid value 5 used for MURN search priority"},
        {"--filter 3", "Invalid value 3 used for --filter"},
        {"--strategy-store 2", "Invalid value 2 used for --strategy-store"},
        {"--test-alpha 0.6", "Invalid value 0.600000 used for --test-alpha"},
        {"--test-alpha nan", "Invalid value nan used for --test-alpha"},
        {"--discretization 0", "Invalid value 0.000000 used for --discretization"},
        {"--discretization -0.5", "Invalid value -0.500000 used for --discretization"},
        {"--discretization nan", "Invalid value nan used for --discretization"},
        // This one ended the process; it is an error of the request now.
        {"--simulation-format xml", "Could not recognize the output format: xml"},
    };
    // parse_error uses a fresh record for each text, so the rows do not influence each other.
    for (const auto& [text, message] : cases)
        EXPECT_EQ(message, parse_error(text)) << text;
}

TEST(OptionParsing, LibraryErrorsPropagate)
{
    // A value of the wrong type, a missing value (an empty quoted word is
    // dropped by the splitter) and a repeated option are the library's own
    // errors, still std::logic_error.
    for (const char* text : {"--alpha x", "--alpha", "--alpha 0.1 --alpha 0.2", "--hashtable-size many",
                             "--save-document ''"}) {
        VerificationOptions record;
        std::ostringstream warnings;
        // Names the library's base error class, so any error derived from it will do, and the test
        // does not fix which one each text raises.
        EXPECT_THROW(parse_options(record, text, warnings), boost::program_options::error) << text;
    }
}

TEST(OptionParsing, LaterChecksRunOnlyAfterEarlierOnesApplied)
{
    VerificationOptions record;
    std::ostringstream warnings;
    // --filter stands first in the text but is checked after the other two have been applied, so
    // the order of the checks is the parser's own and not that of the command line.
    EXPECT_THROW(parse_options(record, "--filter 3 --search-order 2 --generate-strategy -1", warnings),
                 OptionsException);
    // The values stored before the exception stay in the record: nothing is rolled back, so a
    // caller that must keep its old settings has to parse into a copy.
    EXPECT_EQ(2, record.searchOrder);
    EXPECT_EQ(255, record.generateStrategy);
}

TEST(OptionParsing, ShortestTraceWithReuseWarnsAndSucceeds)
{
    std::ostringstream warnings;
    const VerificationOptions o = parsed("--diagnostic 1 --reuse-statespace", warnings);
    // A diagnostic of 1 becomes trace kind 2 with criterion 3, while a diagnostic of 2 gives the
    // same kind with criterion 1.
    EXPECT_EQ(2, o.traceKind);
    EXPECT_EQ(3, o.traceCriterion);
    // The conflict only produces a warning; reuse stays on as requested.
    EXPECT_TRUE(o.reuse);
    // Compared as a whole, so this must be the one and only warning.
    EXPECT_EQ("Cannot reuse state space when trace length optimisation is used.\n", warnings.str());
}

TEST(OptionSummary, DefaultRecord)
{
    VerificationOptions o;
    // The default seed comes from the clock, so it is fixed here to make the printed text
    // predictable.
    o.seed = 1234;
    std::ostringstream out;
    print_options_summary(o, out);
    // Compares the complete text, so the order of the lines counts too. No hash table size
    // appears, as this record does not use bit state hashing.
    EXPECT_EQ("Options for the verification:\n"
              "  Generating no trace\n"
              "  Search order is breadth first\n"
              "  Using conservative space optimisation\n"
              "  Using reuse optimisation\n"
              "  Seed is 1234\n"
              "  State space representation uses minimal constraint systems with future testing\n"
              "  Using HashMap + Compress integers for discrete state storage\n",
              out.str());
}

TEST(OptionSummary, VariantsOfEachLine)
{
    // Goes through the parser, unlike the default record above. That clears reuse, which the text
    // does not ask for, and so the reuse line is missing from the expected summary.
    VerificationOptions o = parsed("--diagnostic 1 -o 2 -S 3 --seed -5 --discrete-representation 1 -C");
    std::ostringstream out;
    print_options_summary(o, out);
    EXPECT_EQ("Options for the verification:\n"
              "  Generating shortest trace\n"
              "  Search order is random depth first\n"
              "  Using extreme space optimisation\n"
              "  Seed is -5\n"
              "  State space representation uses difference bound matrices\n"
              "  Using HashMap + Copy integers for discrete state storage\n",
              out.str());
}

TEST(OptionSummary, BitStateTableSize)
{
    // hashSize is the base-two logarithm of the table size in bits, so the size in bytes is
    // 2^(bits - 3). For 12 that is 4096 bits or 512 bytes, for 13 it is 1024 bytes, printed as 1
    // KB, and for 27 it is 2^24 bytes or 16 MB. The pairs 12 and 13, and 22 and 23, sit on either
    // side of a change of unit.
    const std::vector<std::pair<uint32_t, const char*>> cases = {
        {12, "512 bytes"}, {13, "1 KB"}, {22, "512 KB"}, {23, "1 MB"}, {27, "16 MB"}};
    for (const auto& [bits, size] : cases) {
        VerificationOptions o;
        // The representation that -Z selects, and the one for which the summary adds the table
        // size.
        o.representation = 2;
        o.hashSize = bits;
        std::ostringstream out;
        print_options_summary(o, out);
        // The search text runs from the start of the line to its line break, so neither a longer
        // number nor another unit can match by accident.
        EXPECT_NE(std::string::npos,
                  out.str().find(std::string("  Hash table size for bit state hashing is ") + size + "\n"))
            << bits;
        EXPECT_NE(std::string::npos, out.str().find("uses bit state hashing with future testing\n"));
    }
}

TEST(OptionHelp, ListsTheShownGroupsAndIsStable)
{
    std::ostringstream first, second;
    print_options_help(first);
    print_options_help(second);
    // Printing twice must give the same text, so building the help may not leave anything behind
    // that adds to the next call.
    EXPECT_EQ(first.str(), second.str());
    const std::string help = first.str();
    size_t previous = 0;
    for (const char* caption : {"Display", "General", "Randomized Options", "Output", "Miscellaneous", "SMC",
                                "MuRn", "QUENZ"}) {
        const size_t at = help.find(caption);
        // Must stop the test: a missing caption gives npos, the largest value, and storing that in
        // previous would make the later order checks fail as well.
        ASSERT_NE(std::string::npos, at) << caption;
        // Each caption's first occurrence may not come before that of the caption ahead of it, so
        // the list above also fixes the order of the groups.
        EXPECT_GE(at, previous) << caption;
        previous = at;
    }
    // Hidden options are still parsed but must not be shown, neither their group caption nor a
    // name such as convex-hull.
    EXPECT_EQ(std::string::npos, help.find("Hidden"));
    EXPECT_EQ(std::string::npos, help.find("convex-hull"));
    // The same 27 that a default record holds in hashSize, so changing that default means changing
    // this line too.
    EXPECT_NE(std::string::npos, help.find("(default = 27)"));
    EXPECT_NE(std::string::npos, help.find("Symbolic state (zone) representation"));
}
