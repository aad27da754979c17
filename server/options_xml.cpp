/*
 * Writes the option description straight to the given stream, in the order of the calls. Settings
 * become text through text, byte_text or diagnostic_choice, and xml_writer puts the markup around
 * them. Plain choices stand directly under the root element, while the remaining parameters are
 * grouped in sets that have to be opened before and closed after them. No setting is checked
 * against its range or its choices, so a value outside them is written as it stands.
 */
#include "server/options_xml.h"

#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>

namespace {

using choices = std::initializer_list<std::pair<const char*, const char*>>;

// Numbers as a default-formatted text stream writes them.
template <typename T>
std::string text(T value)
{
    // A fresh stream keeps the result independent of the precision and flags set on the output
    // stream. Doubles get six significant digits: 0.05 stays 0.05, while 0.1234567 becomes
    // 0.123457. A uint8_t would come out as a character, which is why byte_text widens it to int
    // first.
    std::ostringstream s;
    s << value;
    return s.str();
}

// Single-byte options are written as signed numbers, so 255 is -1.
std::string byte_text(uint8_t value) { return text(static_cast<int>(static_cast<int8_t>(value))); }

// The diagnostic choice from the stored trace settings.
int diagnostic_choice(const VerificationOptions& o)
{
    // Folds two stored fields into the one value that the --diagnostic option offers: kind 0 gives
    // -1 (none) and kind 1 gives 0 (some), both whatever the criterion is.
    if (o.traceKind == 0)
        return -1;
    if (o.traceKind == 1)
        return 0;
    // For the other kinds the criterion decides: 3 gives 1 (shortest), anything else gives 2
    // (fastest).
    return o.traceCriterion == 3 ? 1 : 2;
}

// Holds only a reference to the stream and keeps no record of open elements, so the caller has to
// balance begin_set and end_set. Texts go into single-quoted attributes without escaping; names,
// displays and values must therefore be free of quotes, ampersands and angle brackets.
class xml_writer
{
public:
    explicit xml_writer(std::ostream& out): out(out) {}

    // Writes a complete element, closing tag included, so it needs no end_set. The braced list
    // lives only until the call's full expression ends, which is enough because it is written at
    // once and not stored.
    void choice_option(const char* name, const std::string& d, const std::string& v, const char* display,
                       choices list)
    {
        out << "<option name='" << name << "' type='choice' default='" << d << "' value='" << v << "' display='"
            << display << "'>";
        write_choices(list);
        out << "</option>";
    }

    // Leaves the element open: whatever is written up to end_set becomes its content. Without that
    // end_set the next set would be nested inside this one.
    void begin_set(const char* name, const char* display)
    {
        out << "<option name='" << name << "' type='parameterset' display='" << display << "'>";
    }

    void end_set() { out << "</option>"; }

    // Default and value arrive already formatted, so the caller picks the conversion that suits
    // the field's integer type. The limits are texts as well and reach the client exactly as
    // spelled.
    void integer(const char* name, const char* display, const char* min, const char* max, const std::string& d,
                 const std::string& v)
    {
        out << "<parameter name='" << name << "' display='" << display << "' type='integer' rangemin='" << min
            << "' rangemax='" << max << "' default='" << d << "' value='" << v << "'/>";
    }

    // Takes the numbers themselves and formats them here, so decimals share one notation. The
    // limits stay texts: as a double, 1000000 would be written as 1e+06.
    void decimal(const char* name, const char* display, const char* min, const char* max, double d, double v)
    {
        out << "<parameter name='" << name << "' display='" << display << "' type='decimal' rangemin='" << min
            << "' rangemax='" << max << "' default='" << text(d) << "' value='" << text(v)
            << "' fracmin='1' fracmax='9'/>";
    }

    // The counterpart of choice_option for use inside a set: the same attributes, but in a
    // parameter element.
    void choice_parameter(const char* name, const std::string& d, const std::string& v, const char* display,
                          choices list)
    {
        out << "<parameter name='" << name << "' type='choice' default='" << d << "' value='" << v
            << "' display='" << display << "'>";
        write_choices(list);
        out << "</parameter>";
    }

private:
    void write_choices(choices list)
    {
        // The order of the list is the order in the document. An empty list would leave the
        // enclosing element without choices.
        for (const auto& [value, display] : list)
            out << "<choice name='" << value << "' display='" << display << "'/>";
    }

    std::ostream& out;
};

}  // namespace

// In the calls below d holds the defaults and v the current values, the default coming first
// wherever both are passed.
std::ostream& write_options_xml(std::ostream& out, const VerificationOptions& d, const VerificationOptions& v)
{
    xml_writer x(out);
    // XML allows nothing, not even a blank, ahead of its declaration, so this has to be the first
    // output. The server element opened here is closed by the last write of the function.
    out << "<?xml version='1.0' encoding='UTF-8'?><server>";

    x.choice_option("--search-order", byte_text(d.searchOrder), byte_text(v.searchOrder), "m_option_searchOrder",
                    {{"0", "m_option_breadthFirst"}, {"1", "m_option_depthFirst"}, {"2", "m_option_randomDepthFirst"}});
    x.choice_option("--exploration", byte_text(v.exploration), byte_text(v.exploration), "m_option_exploration",
                    {{"0", "m_option_exhaustive"}, {"1", "m_option_randomized"}});
    x.choice_option("--statespace-consumption", byte_text(d.reduction), byte_text(v.reduction), "m_option_reduction",
                    {{"0", "m_option_none"},
                     {"1", "m_option_conservative"},
                     {"2", "m_option_aggressive"},
                     {"3", "m_option_extreme"}});
    x.choice_option("--state-representation", text(d.representation), text(v.representation),
                    "m_option_representation",
                    {{"0", "m_option_DBM"},
                     {"1", "m_option_compact"},
                     {"2", "m_option_underApproximation"},
                     {"3", "m_option_overApproximation"}});
    // Both sides go through diagnostic_choice, since the offered values -1 to 2 are not stored as
    // such. Stored kind 2 with criterion 3, for example, is written as 1, the shortest trace.
    x.choice_option("--diagnostic", text(diagnostic_choice(d)), text(diagnostic_choice(v)), "m_option_trace",
                    {{"-1", "m_option_none"},
                     {"0", "m_option_some"},
                     {"1", "m_option_shortest"},
                     {"2", "m_option_fastest"}});
    x.choice_option("--backwards-order", byte_text(d.murnBackwardsOrder), byte_text(v.murnBackwardsOrder),
                    "m_option_murn_backwardSearchOrder",
                    {{"0", "m_option_breadthFirst"}, {"1", "m_option_depthFirst"}});
    x.choice_option("--priority-order", byte_text(d.murnPriorityOrder), byte_text(v.murnPriorityOrder),
                    "m_option_murn_searchPriority",
                    {{"0", "m_option_automatic"},
                     {"1", "m_option_murn_mixed"},
                     {"2", "m_option_murn_forwardFirst"},
                     {"3", "m_option_murn_backwardFirst"},
                     {"4", "m_option_murn_alternate"}});
    // The choice -1 works because byte_text reads the byte as signed: a stored 255 is written as
    // -1 and matches the first entry.
    x.choice_option("--generate-strategy", byte_text(d.generateStrategy), byte_text(v.generateStrategy),
                    "m_option_strategy",
                    {{"-1", "m_option_none"},
                     {"0", "m_option_some_strategy"},
                     {"1", "m_option_winning"},
                     {"2", "m_option_all_winning"}});
    x.choice_option("--extrapolation", byte_text(d.extrapolation), byte_text(v.extrapolation),
                    "m_option_extrapolation",
                    {{"0", "m_option_automatic"},
                     {"1", "m_option_none"},
                     {"2", "m_option_difference"},
                     {"3", "m_option_local"},
                     {"4", "m_option_lowerUpper"}});
    // The labels are sizes rather than display keys. Each equals two to the power of the value,
    // divided by eight, in bytes: 25 gives 33554432 / 8 = 4194304, which is 4MB. A setting between
    // the entries, such as 26, is written but matches no choice.
    x.choice_option("--hashtable-size", text(d.hashSize), text(v.hashSize), "m_option_hashSize",
                    {{"25", "4MB"}, {"27", "16MB"}, {"29", "64MB"}, {"31", "256MB"}, {"32", "512MB"}});
    // The entries are not in numeric order; the value attribute ties an entry to the setting, not
    // its place in the list.
    x.choice_option("--filter", text(d.learnFilter), text(v.learnFilter), "m_option_learnFilter",
                    {{"2", "m_option_globalFilter"}, {"0", "m_option_localFilter"}, {"1", "m_option_sweepFilter"}});
    x.choice_option("--learning-method", text(d.learnMethod), text(v.learnMethod), "m_option_learnMethod",
                    {{"-1", "m_option_externalLearningMethod"},
                     {"0", "m_option_coVarianceLearnMethod"},
                     {"1", "m_option_splittingLearnMethod"},
                     {"2", "m_option_regressionLearnMethod"},
                     {"3", "m_option_naiveLearnMethod"},
                     {"4", "m_option_QLearnMethod"},
                     {"5", "m_option_graphLearnMethod"}});

    // Everything up to the matching end_set belongs to this set, so a new learning parameter has
    // to be added before that call.
    x.begin_set("learning", "m_option_learning");
    // Shared as text because it serves both integer and decimal parameters as their upper limit.
    const char* const million = "1000000";
    x.integer("--good-runs", "m_option_successful_runs", "1", million, text(d.goodRuns), text(v.goodRuns));
    x.integer("--total-runs", "m_option_max_runs", "1", million, text(d.totalRuns), text(v.totalRuns));
    x.integer("--runs-pr-state", "m_option_good_runs", "1", million, text(d.runsPerState), text(v.runsPerState));
    x.integer("--eval-runs", "m_option_evaluate_runs", "1", million, text(d.evalRuns), text(v.evalRuns));
    x.integer("--max-iterations", "m_option_max_iterations", "1", million, text(d.maxIterations),
              text(v.maxIterations));
    x.integer("--max-imitation", "m_option_imitation_iterations", "1", million, text(d.maxImitation),
              text(v.maxImitation));
    x.integer("--reset-no-better", "m_option_reset_no_better", "1", million, text(d.resetNoBetter),
              text(v.resetNoBetter));
    x.integer("--max-reset-learning", "m_option_max_reset_learning", "1", million, text(d.maxResetLearning),
              text(v.maxResetLearning));
    x.integer("--qlearning-alpha", "m_option_q_learning_rate", "1", million, text(d.qlearningAlpha),
              text(v.qlearningAlpha));
    x.decimal("--split-upper-t", "m_option_learning_upper_t", "1", million, d.splitUpperT, v.splitUpperT);
    x.decimal("--split-lower-t", "m_option_learning_lower_t", "0", "1", d.splitLowerT, v.splitLowerT);
    // A lower limit of 1e-99 instead of 0 keeps zero itself out of the stated range, while the
    // search limits further down do include 0.
    x.decimal("--split-ks", "m_option_learning_ks_val", "1e-99", "1", d.splitKs, v.splitKs);
    x.decimal("--split-filter-rate", "m_option_filter_rate", "1e-99", "1", d.splitFilterRate, v.splitFilterRate);
    x.decimal("--split-filter-val", "m_option_filter_val", "1e-99", "1", d.splitFilterVal, v.splitFilterVal);
    x.decimal("--discount", "m_option_discount", "1e-99", "1", d.discount, v.discount);
    x.decimal("--random-search-limit", "m_option_randlim", "0", "1", d.randomSearchLimit, v.randomSearchLimit);
    x.decimal("--deterministic-search-limit", "m_option_detlim", "0", "1", d.deterministicSearchLimit,
              v.deterministicSearchLimit);
    x.decimal("--indifference-scale", "m_option_indefference", "0", "1", d.indifferenceScale, v.indifferenceScale);
    // This upper limit is higher than that of the other counts, yet still below 2147483647, the
    // largest signed 32-bit number.
    x.integer("--indifference-smoothing", "m_option_indef_smoothing", "1", "2000000000",
              text(d.indifferenceSmoothing), text(v.indifferenceSmoothing));
    x.end_set();

    // The previous set is closed by now, so this one becomes its sibling under the root element.
    x.begin_set("statistical", "m_option_statistical");
    x.decimal("--lower-delta", "m_option_delta_minus", "1e-99", "1", d.lowerDelta, v.lowerDelta);
    x.decimal("--upper-delta", "m_option_delta_plus", "1e-99", "1", d.upperDelta, v.upperDelta);
    x.decimal("--alpha", "m_option_alpha", "1e-99", "1", d.alpha, v.alpha);
    x.decimal("--beta", "m_option_beta", "1e-99", "1", d.beta, v.beta);
    x.decimal("--epsilon", "m_option_epsilon", "1e-99", "1", d.epsilon, v.epsilon);
    // Unlike the probabilities above, u0 and u1 may exceed 1, hence the upper limit of 1e99.
    x.decimal("--u0", "m_option_u0", "1e-99", "1e99", d.u0, v.u0);
    x.decimal("--u1", "m_option_u1", "1e-99", "1e99", d.u1, v.u1);
    // Both histogram parameters accept 0, whereas the resolution that follows starts at 256.
    x.decimal("--histogram-bar-width", "m_option_bucket_width", "0", "1e9", d.histogramBarWidth,
              v.histogramBarWidth);
    x.integer("--histogram-bar-count", "m_option_bucket_count", "0", "2000", text(d.histogramBarCount),
              text(v.histogramBarCount));
    x.integer("--resolution", "m_option_resolution", "256", "20000", text(d.resolution), text(v.resolution));
    x.decimal("--discretization", "m_option_dt", "1e-10", "1e6", d.discretization, v.discretization);
    x.decimal("--truncation-error", "m_option_trunc_error", "0", "1e6", d.truncationError, v.truncationError);
    x.decimal("--truncation-time-error", "m_option_trunc_time_error", "0", "1e6", d.truncationTimeError,
              v.truncationTimeError);
    x.end_set();

    // This set mixes both parameter kinds: a choice, which carries its list as child elements, and
    // two integers, which are single empty elements.
    x.begin_set("randomized", "m_option_randomized_param");
    x.choice_parameter("--rand-heur", text(v.randomHeuristic), text(v.randomHeuristic), "m_option_rand_heur",
                       {{"0", "m_option_RET"},
                        {"1", "m_option_RLC"},
                        {"2", "m_option_RLC_A"},
                        {"3", "m_option_tokenized"},
                        {"4", "m_option_semantic"}});
    x.integer("--rdepth", "m_option_rand_depth", "1", "2000000000", text(d.randomDepth), text(v.randomDepth));
    x.integer("--rtimeout", "m_option_rand_timeout", "1", "2000000000", text(d.randomTimeout),
              text(v.randomTimeout));
    x.end_set();

    x.begin_set("quenz", "m_option_quenz");
    x.choice_parameter("--out-of-bounds", text(d.quenzOutOfBounds), text(v.quenzOutOfBounds), "m_option_quenz_oob",
                       {{"0", "m_option_quenz_oob_auto"},
                        {"1", "m_option_quenz_oob_leave_safe"},
                        {"2", "m_option_quenz_oob_leave_unsafe"},
                        {"3", "m_option_quenz_oob_raise_error"}});
    x.integer("--samples-per-axis", "m_option_quenz_samples", "1", "100", text(d.quenzSamplesPerAxis),
              text(v.quenzSamplesPerAxis));
    x.integer("--repeat-samples", "m_option_quenz_repeat", "1", "100", text(d.quenzRepeatSamples),
              text(v.quenzRepeatSamples));
    x.end_set();

    // The sets are all closed here, so this ends the document. The stream is not flushed; it is
    // returned so that the caller can chain further output or test its state.
    out << "</server>";
    return out;
}
