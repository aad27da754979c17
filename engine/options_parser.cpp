/*
 * Turns an option string into settings in a VerificationOptions record, in two stages. Options
 * declared with a target field are written by the parsing library during notify; the others stay
 * in the variables_map, where store_options looks up by name those that have an effect, checks
 * them and converts them. store_options has to run after notify, because it also clamps or rejects
 * fields the library has just filled. The record changes in place, so an exception from a late
 * check leaves earlier values written.
 */
#include "engine/options_parser.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <vector>

namespace po = boost::program_options;

OptionsException::OptionsException(const std::string& display_name, int value):
    std::logic_error("Invalid value " + std::to_string(value) + " used for " + display_name)
{}

OptionsException::OptionsException(const std::string& message): std::logic_error(message) {}

// An entry without a pointer to a field reaches the record only through a lookup in store_options,
// so its name and value type here must match the ones used there.
OptionGroups::OptionGroups(VerificationOptions& r)
{
    // The hash size text is composed at run time from r.hashSize, so that field must hold a value
    // before the groups are built. The temporary string behind c_str() lives until the end of this
    // whole statement, and the library keeps its own copy.
    general.add_options()
        ("query-index", po::value<int>(), "Index of the one query to verify (default -1: all queries).")
        ("hashtable-size,H", po::value<unsigned>(&r.hashSize),
         ("Set hash table size for bit state hashing to 2**n bits\n(default = " + std::to_string(r.hashSize) + ")")
             .c_str())
        ("extrapolation,n", po::value<int>(),
         "<0|1|2|3|4>\nExtrapolation (default 0):\n  0: automatic\n  1: none\n  2: difference\n"
         "  3: location based\n  4: lower/upper")
        ("diagnostic,t", po::value<int>(),
         "<-1|0|1|2>\nGenerate a diagnostic trace (default -1):\n  -1: no trace\n  0: some trace\n"
         "  1: shortest trace\n  2: fastest trace")
        ("search-order,o", po::value<int>(),
         "<0|1|2|3|4>\nSearch order (default 0):\n  0: breadth first\n  1: depth first\n"
         "  2: random depth first\n  3: optimal first\n  4: random optimal depth first")
        ("exploration", po::value<int>(),
         "<0|1>\nExploration (default 0):\n  0: exhaustive (symbolic states)\n"
         "  1: randomized heuristics (concrete states)")
        ("state-representation", po::value<int>(),
         "<0|1|2|3>\nSymbolic state (zone) representation (default 1):\n  0: DBM\n"
         "  1: compact DBM (minimal constraint systems)\n  2: bit-state hashing (under-approximation)\n"
         "  3: convex hull (over-approximation)")
        ("discrete-representation", po::value<int>(),
         "<0|1>\nDiscrete state storage (default 0):\n  0: HashMap + Compress integers\n"
         "  1: HashMap + Copy integers")
        ("statespace-consumption,S", po::value<int>(),
         "<0|1|2|3>\nState space memory reduction (default 1):\n  0: none\n  1: conservative\n"
         "  2: aggressive\n  3: extreme")
        ("reuse-statespace,T", po::bool_switch(&r.reuse),
         "Reuse the state space when several properties are examined.")
        ("modest,M", po::bool_switch(&r.modest), "Use Modest semantics for updates.")
        ("random-semantics", po::value<int>(), "Accepted for compatibility; has no effect.");

    randomized.add_options()
        ("rand-heur", po::value<int>(),
         "<0|1|2|3|4>\nRandomized heuristic (default 0):\n  0: random enabled transition\n"
         "  1: random least coverage\n  2: random least coverage accumulative\n  3: tokenized\n  4: semantic")
        ("rdepth", po::value<unsigned>(&r.randomDepth), "Maximal random walk depth (default 262144).")
        ("rtimeout", po::value<int>(&r.randomTimeout),
         "Randomized exploration time-out in seconds (default 300).");

    // histogram-bar-count and resolution are read as double although they end up as whole numbers,
    // so 1e3 is accepted and stored as 1000. parametric-comp is not a switch: it needs an argument
    // such as on or off, and when absent its field keeps its value.
    smc.add_options()
        ("lower-delta,p", po::value<double>(&r.lowerDelta),
         "Lower indifference region (delta) of probabilistic uncertainty (default 0.01).")
        ("upper-delta,P", po::value<double>(&r.upperDelta), "Upper indifference region (delta) (default 0.01).")
        ("alpha,a", po::value<double>(&r.alpha), "Probability of false negatives (default 0.05).")
        ("beta,B", po::value<double>(&r.beta), "Probability of false positives (default 0.05).")
        ("epsilon,E", po::value<double>(&r.epsilon), "Probability uncertainty (default 0.05).")
        ("u0,i", po::value<double>(&r.u0), "Threshold u0 for comparing probabilities (default 0.9).")
        ("u1,j", po::value<double>(&r.u1), "Threshold u1 for comparing probabilities (default 1.1).")
        ("histogram-bar-width,w", po::value<double>(&r.histogramBarWidth),
         "Histogram bucket width (default 0: automatic).")
        ("histogram-bar-count", po::value<double>(), "Histogram bucket count (default 0: automatic).")
        ("parametric-comp,c", po::value<bool>(&r.parametricComparison),
         "Statistical parametric comparison on or off (default true).")
        ("smc-coverage,V", "Accepted for compatibility; has no effect.")
        ("resolution,R", po::value<double>(), "Simulation resolution in pixels (default 4000, at least 256).")
        ("discretization,D", po::value<double>(&r.discretization), "Time step for hybrid systems (default 0.01).")
        ("truncation-error", po::value<double>(&r.truncationError),
         "Bound on the error estimate of the adaptive step size (default 0.01).")
        ("truncation-time-error", po::value<double>(&r.truncationTimeError),
         "Bound on the error estimate over time (default 0.01).")
        ("probability-log,L", po::value<std::string>(), "Statistical log file name.")
        ("sampling-time,F", po::value<double>(&r.samplingTime),
         "Period at which simulations are sampled into a file (default 0).")
        ("seed,r", po::value<int32_t>(&r.seed), "Seed of the random number generator (default: start time).");

    // generate-strategy and learning-method accept -1, so they are read as int and checked later.
    // Of the uint64_t fields written here, store_options revisits only qlearningAlpha and
    // learnFilter.
    murn.add_options()
        ("backwards-order", po::value<int>(),
         "<0|1>\nBackward exploration order of timed games (default 1):\n  0: breadth first\n  1: depth first")
        ("priority-order", po::value<int>(),
         "<0|1|2|3|4>\nInterleaving of forward and backward exploration (default 0):\n  0: automatic\n"
         "  1: mixed\n  2: forward first\n  3: backward first\n  4: alternate")
        ("strategy-store", po::value<int>(),
         "<0|1>\nStrategy store of timed games (default 0):\n  0: federations\n  1: clock decision diagrams")
        ("generate-strategy", po::value<int>(),
         "<-1|0|1|2>\nStrategy generation (default 2):\n  -1: no strategy\n  0: some strategy\n"
         "  1: winning actions of the current result\n  2: all winning actions of all states")
        ("learning-method", po::value<int>(),
         "<-1|0|1|2|3|4|5>\nLearning method (default 4):\n  -1: external\n  0: covariance matrix\n"
         "  1: splitting\n  2: logistic regression\n  3: naive\n  4: Q-learning\n  5: model learning")
        ("good-runs", po::value<uint64_t>(&r.goodRuns), "Good runs for each learning round (default 200).")
        ("total-runs", po::value<uint64_t>(&r.totalRuns), "Total runs to attempt for learning (default 500).")
        ("runs-pr-state", po::value<uint64_t>(&r.runsPerState),
         "Good runs stored per discrete state (default 100).")
        ("eval-runs", po::value<uint64_t>(&r.evalRuns), "Runs used to evaluate strategies (default 100).")
        ("max-iterations", po::value<uint64_t>(&r.maxIterations),
         "Maximal total number of learning iterations (default 30).")
        ("max-imitation", po::value<uint64_t>(&r.maxImitation),
         "Maximal number of iterations used for imitation (default 5).")
        ("reset-no-better", po::value<uint64_t>(&r.resetNoBetter),
         "Iterations without improvement before a reset (default 10).")
        ("max-reset-learning", po::value<uint64_t>(&r.maxResetLearning),
         "Maximal number of resets in learning (default 3).")
        ("filter", po::value<uint64_t>(&r.learnFilter),
         "<0|1|2>\nLearning filter (default 0):\n  0: local heap\n  1: sweep\n  2: global heap")
        ("random-search-limit", po::value<double>(&r.randomSearchLimit),
         "Fraction of a batch sampled with the fully random strategy (default 0.5).")
        ("deterministic-search-limit", po::value<double>(&r.deterministicSearchLimit),
         "Fraction of a batch after which the deterministic strategy is used (default 0.5).")
        ("qlearning-alpha", po::value<uint64_t>(&r.qlearningAlpha), "n of the 1/n learning rate (default 2).")
        ("split-upper-t", po::value<double>(&r.splitUpperT), "Upper limit of the t-measure (default 1.75).")
        ("split-lower-t", po::value<double>(&r.splitLowerT), "Lower limit of the t-measure (default 0.15).")
        ("split-ks", po::value<double>(&r.splitKs),
         "Critical value of the Kolmogorov-Smirnov test (default 0.25).")
        ("split-filter-rate", po::value<double>(&r.splitFilterRate),
         "Rate of increase of the splitting filter (default 0.02).")
        ("split-filter-val", po::value<double>(&r.splitFilterVal),
         "Critical value of the splitting filter (default 0.99).")
        ("discount", po::value<double>(&r.discount),
         "Discount against infinite positive or negative cycles (default 0.99).")
        ("indifference-smoothing", po::value<uint64_t>(&r.indifferenceSmoothing),
         "Number of previous runs to smooth indifference over (default 10).")
        ("indifference-scale", po::value<double>(&r.indifferenceScale),
         "Multiplier of indifference (default 0.005).");

    quenz.add_options()
        ("samples-per-axis", po::value<int>(&r.quenzSamplesPerAxis),
         "Shield samples along each axis (default 3).")
        ("repeat-samples", po::value<int>(&r.quenzRepeatSamples), "Re-sampling count per sample (default 1).")
        ("out-of-bounds", po::value<int>(&r.quenzOutOfBounds),
         "<0|1|2|3>\nActions leaving the partition bounds (default 3):\n  0: auto\n  1: assume safe\n"
         "  2: assume unsafe\n  3: raise an error");

    // post-symbolic and pre-symbolic take no argument, so store_options only tests whether they
    // are present. save-trace has a target field and is also looked up by name, to set
    // hasSaveTrace.
    output.add_options()
        ("prefix,f", po::value<std::string>(), "Write traces to files named with this prefix.")
        (",W", "Accepted for compatibility; has no effect.")
        ("post-symbolic,y", "Display traces symbolically (post-stable).")
        ("pre-symbolic,Y", "Display traces symbolically (pre- and post-stable).")
        ("nosummary,q", po::bool_switch(&r.noSummary), "Do not display the option summary.")
        ("save-document,x", po::value<std::string>(&r.saveDocument),
         "Save the (modified) document to this file in XML.")
        ("save-trace,X", po::value<std::string>(&r.saveTrace), "Save symbolic traces to this file.")
        ("simulation-format,O", po::value<std::string>(),
         "<std|csv>\nSimulation output format (default std):\n  std: one trajectory per line\n"
         "  csv: one trajectory per file in comma-separated values")
        ("fmu,G", po::value<std::string>(&r.fmuPath), "Location at which to generate an FMU.");

    miscellaneous.add_options()
        ("silence-progress,s", po::bool_switch(&r.silenceProgress), "Do not report progress.")
        ("summary,u", po::bool_switch(&r.summary), "Show the verification summary at the end.")
        ("test-alpha", po::value<double>(&r.testAlpha),
         "Significance level of test mode, 0 to 0.5 (default 0: no testing).");

    // These are parsed but left out of the help display. -A, -C and -Z select representation 3, 0
    // and 2, and -b and -d select search order 0 and 1.
    hidden.add_options()
        ("convex-hull,A", "Use the convex hull representation.")
        ("disable-memory-reduction,C", "Use the DBM representation.")
        ("bit-state-hashing,Z", "Use the bit-state hashing representation.")
        (",b", "Breadth first search order.")
        (",d", "Depth first search order.");
}

po::options_description build_option_description(VerificationOptions& record)
{
    OptionGroups groups(record);
    po::options_description all("All");
    // add copies each group, and the copies share ownership of the option entries, so the result
    // stays usable after the local groups are destroyed. The entries still point into record,
    // which must outlive the returned description.
    all.add(groups.general)
        .add(groups.randomized)
        .add(groups.smc)
        .add(groups.murn)
        .add(groups.quenz)
        .add(groups.output)
        .add(groups.miscellaneous)
        .add(groups.hidden);
    return all;
}

void parse_options(VerificationOptions& record, const std::string& text, std::ostream& warnings)
{
    // Quotes and backslashes keep separators inside a word: -o 1 --prefix "my run" gives four
    // words. The first word is parsed like the rest, with no program name expected in front.
    const std::vector<std::string> words = po::split_unix(text, " \t", "'\"", "\\");
    const po::options_description all = build_option_description(record);
    po::variables_map values;
    // This only fills the map. The library's errors for badly typed values or repeated options are
    // raised here, while the record is still untouched.
    po::store(po::command_line_parser(words).options(all).allow_unregistered().run(), values);
    // Writes the target fields. Without this step store_options would check the record's previous
    // values.
    po::notify(values);
    store_options(values, record, warnings);
}

namespace {

// Limits value to [low, high]; a NaN becomes low so that the range holds afterwards.
void normalise(double& value, double low, double high)
{
    // Both comparisons are false for a NaN, so without the isnan test it would pass through
    // unchanged.
    if (std::isnan(value) || value < low)
        value = low;
    else if (value > high)
        value = high;
}

// Rounds halves away from zero into the int32 range; a NaN gives fallback.
int32_t round_to_int32(double value, int32_t fallback)
{
    if (std::isnan(value))
        return fallback;
    const double rounded = std::round(value);
    // The limits are tested before the cast because converting a double outside the int32 range is
    // undefined. Both limits are exact as doubles, and infinities are caught here too: 3e9 and
    // infinity give INT32_MAX.
    if (rounded <= static_cast<double>(INT32_MIN))
        return INT32_MIN;
    if (rounded >= static_cast<double>(INT32_MAX))
        return INT32_MAX;
    return static_cast<int32_t>(rounded);
}

// Not meaningful for a bool_switch: its default puts an entry in the map even when the text omits
// it, so those options are read from their fields instead.
bool has(const po::variables_map& values, const char* name) { return values.count(name) != 0; }

// The option must be present and declared with an int value; otherwise as<int>() throws a
// bad_any_cast, which is not a std::logic_error. Callers therefore test has first.
int int_value(const po::variables_map& values, const char* name) { return values[name].as<int>(); }

}  // namespace

// Checks on fields apply even to options the text does not mention, since they look at the record
// and not at the map. A check that compares two settings comes after both are final. The first
// failure throws, and changes made up to that point remain.
void store_options(const po::variables_map& values, VerificationOptions& r, std::ostream& warnings)
{
    // An integration step of 0 (or NaN) would never advance time.
    if (!(r.discretization > 0)) {
        // The largest double takes 309 digits before the point in this format, plus the point and
        // six decimals, so 512 characters hold any value.
        char text[512];
        std::snprintf(text, sizeof text, "%f", r.discretization);
        throw OptionsException(std::string("Invalid value ") + text + " used for --discretization");
    }
    // Zero, negatives and NaN were rejected above, so this changes only infinity, which becomes
    // DBL_MAX.
    normalise(r.discretization, 0, DBL_MAX);
    // Fractions outside the range are pulled to the nearest limit without an error: a lower-delta
    // of 1.5 becomes 1.
    normalise(r.lowerDelta, 0, 1);
    normalise(r.upperDelta, 0, 1);
    normalise(r.alpha, 0, 1);
    normalise(r.beta, 0, 1);
    normalise(r.epsilon, 0, 1);
    normalise(r.randomSearchLimit, 0, 1);
    // Needs the already limited randomSearchLimit as its lower bound. With 0.7 for the random
    // limit and 0.5 for the deterministic one, the latter is raised to 0.7.
    normalise(r.deterministicSearchLimit, r.randomSearchLimit, 1);
    // The help gives the learning rate as 1/n, which has no value for n = 0.
    if (r.qlearningAlpha == 0)
        r.qlearningAlpha = 1;
    // The upper limit is kept at 1 or more and the lower one at 1 or less, so the lower cannot
    // exceed the upper.
    normalise(r.splitUpperT, 1, DBL_MAX);
    normalise(r.splitLowerT, 0, 1);
    normalise(r.splitKs, 0, 1);
    normalise(r.splitFilterRate, 0, 1);
    normalise(r.splitFilterVal, 0, 1);
    normalise(r.discount, 0, 1);
    normalise(r.indifferenceScale, 0, 1);

    if (has(values, "query-index")) {
        const int v = int_value(values, "query-index");
        if (v < 0)
            throw OptionsException("query-index", v);
        r.queryIndex = v;
    }
    // hashSize is the exponent n of 2**n bits, so the range runs from 32 bits to 2**32 bits, which
    // is 512 MB. The check runs on every call, whether or not the option was given.
    if (r.hashSize < 5 || r.hashSize > 32)
        throw OptionsException("Invalid value " + std::to_string(r.hashSize) + " used for hash table size");
    if (has(values, "statespace-consumption")) {
        const int v = int_value(values, "statespace-consumption");
        // The range test comes before the narrowing cast: 256 cast to uint8_t would be 0 and look
        // like a valid choice. The other casts to uint8_t below depend on the same order.
        if (v < 0 || v > 3)
            throw OptionsException("state-space optimization", v);
        r.reduction = static_cast<uint8_t>(v);
    }
    if (has(values, "save-trace"))
        r.hasSaveTrace = true;
    if (has(values, "prefix")) {
        r.tracePrefix = values["prefix"].as<std::string>();
        r.hasTracePrefix = true;
        r.postSymbolic = true;
    }
    if (has(values, "diagnostic")) {
        // Splits one number into a kind and a criterion, which the options summary adds up to a
        // name index: 1 gives 2 + 3 = 5, the shortest trace, and 2 gives 2 + 1 = 3, the fastest.
        switch (const int v = int_value(values, "diagnostic")) {
        case -1: r.traceKind = 0; break;
        case 0: r.traceKind = 1; break;
        case 1:
            r.traceKind = 2;
            r.traceCriterion = 3;
            break;
        case 2:
            r.traceKind = 2;
            r.traceCriterion = 1;
            break;
        default: throw OptionsException("diagnostic", v);
        }
    }
    // A NaN falls back to 256, the same minimum that max enforces: 100 becomes 256, while 4000.5
    // becomes 4001.
    if (has(values, "resolution"))
        r.resolution = std::max(round_to_int32(values["resolution"].as<double>(), 256), 256);
    if (has(values, "histogram-bar-count"))
        r.histogramBarCount = round_to_int32(values["histogram-bar-count"].as<double>(), 0);
    // The numbered option takes precedence, and the three flags are looked at only when it is
    // absent. Among the flags the order of the tests decides: -C wins over -Z, and -Z over -A.
    if (has(values, "state-representation")) {
        const int v = int_value(values, "state-representation");
        if (v >= 0 && v <= 3)
            r.representation = v;
    } else if (has(values, "disable-memory-reduction")) {
        r.representation = 0;
    } else if (has(values, "bit-state-hashing")) {
        r.representation = 2;
    } else if (has(values, "convex-hull")) {
        r.representation = 3;
    }
    if (has(values, "exploration")) {
        const int v = int_value(values, "exploration");
        if (v != 0 && v != 1)
            throw OptionsException("exploration", v);
        r.exploration = static_cast<uint8_t>(v);
    }
    if (has(values, "rand-heur")) {
        const int v = int_value(values, "rand-heur");
        if (v < 0 || v > 4)
            throw OptionsException("randomized heuristic", v);
        r.randomHeuristic = v;
    }
    if (has(values, "discrete-representation")) {
        const int v = int_value(values, "discrete-representation");
        if (v != 0 && v != 1)
            throw OptionsException("discrete representation", v);
        // The number and the field run in opposite directions: option 0 is the compressed storage
        // and sets compressDiscrete to 1.
        r.compressDiscrete = v == 0 ? 1 : 0;
    }
    if (has(values, "extrapolation")) {
        const int v = int_value(values, "extrapolation");
        if (v < 0 || v > 4)
            throw OptionsException("extrapolation", v);
        r.extrapolation = static_cast<uint8_t>(v);
    }
    // Placed after the representation is settled, so it sees the result of the number or the flags
    // as well as a value already in the record.
    if (r.reuse && r.representation == 2)
        throw OptionsException("Cannot optimize time consumption when bit-state hashing is used.");
    // An option declared with only a short name is stored in the map under that name with its
    // dash, hence "-b". The flags win over search-order, whose number is then not looked at.
    if (has(values, "-b")) {
        r.searchOrder = 0;
    } else if (has(values, "-d")) {
        r.searchOrder = 1;
    } else if (has(values, "search-order")) {
        const int v = int_value(values, "search-order");
        if (v < 0 || v > 4)
            throw OptionsException("search order", v);
        r.searchOrder = static_cast<uint8_t>(v);
    }
    if (has(values, "probability-log"))
        r.probabilityLog = values["probability-log"].as<std::string>();
    if (has(values, "learning-method")) {
        const int v = int_value(values, "learning-method");
        if (v < -1 || v > 5)
            throw OptionsException("learning method", v);
        r.learnMethod = v;
    }
    if (has(values, "post-symbolic")) {
        r.postSymbolic = true;
        r.preSymbolic = false;
    }
    // Tested after post-symbolic, so giving both options ends with both fields true; in the
    // opposite order post-symbolic would clear preSymbolic again.
    if (has(values, "pre-symbolic")) {
        r.postSymbolic = true;
        r.preSymbolic = true;
    }
    if (has(values, "backwards-order")) {
        const int v = int_value(values, "backwards-order");
        if (v != 0 && v != 1)
            throw OptionsException("backward order", v);
        r.murnBackwardsOrder = static_cast<uint8_t>(v);
    }
    if (has(values, "generate-strategy")) {
        const int v = int_value(values, "generate-strategy");
        // -1 is stored as 255, while learnMethod above keeps its -1 as it is. Typing 255 is an
        // error, like any other number outside -1 to 2.
        if (v == -1)
            r.generateStrategy = 255;
        else if (v >= 0 && v <= 2)
            r.generateStrategy = static_cast<uint8_t>(v);
        else
            throw OptionsException("strategy type", v);
    }
    if (has(values, "priority-order")) {
        const int v = int_value(values, "priority-order");
        if (v < 0 || v > 4)
            throw OptionsException("MURN search priority", v);
        r.murnPriorityOrder = static_cast<uint8_t>(v);
    }
    if (r.learnFilter > 2)
        throw OptionsException("Invalid value " + std::to_string(r.learnFilter) + " used for --filter");
    if (has(values, "simulation-format")) {
        const std::string& format = values["simulation-format"].as<std::string>();
        // Only the first three characters are compared. substr accepts a shorter or empty text at
        // position 0; the result then matches neither name and is rejected.
        const std::string head = format.substr(0, 3);
        if (head == "std")
            r.simulationFormat = 0;
        else if (head == "csv")
            r.simulationFormat = 1;
        else
            throw OptionsException("Could not recognize the output format: " + format);
    }
    if (has(values, "strategy-store")) {
        const int v = int_value(values, "strategy-store");
        if (v != 0 && v != 1)
            throw OptionsException("--strategy-store", v);
        r.strategyStore = static_cast<uint8_t>(v);
    }
    // An empty saveDocument is an error only when the option was given, so the map is consulted as
    // well as the field.
    if (has(values, "save-document") && r.saveDocument.empty())
        throw OptionsException("--save-document used with invalid argument.");
    // This only warns: both settings keep their values and no exception is raised.
    if (r.traceCriterion != 0 && r.reuse)
        warnings << "Cannot reuse state space when trace length optimisation is used." << std::endl;
    // Written as a negated range so that a NaN, which fails both comparisons, is rejected along
    // with numbers outside 0 to 0.5.
    if (!(r.testAlpha >= 0 && r.testAlpha <= 0.5)) {
        char text[512];
        std::snprintf(text, sizeof text, "%f", r.testAlpha);
        throw OptionsException(std::string("Invalid value ") + text + " used for --test-alpha");
    }
}
