/*
 * Looks words up in one fixed list that gives each reserved word its grammar token and a mask of
 * the syntaxes it belongs to. A lookup first passes a cheap filter on length and first character,
 * and only a word that survives it reaches a hash map built from the same list. The list is the
 * single source for both structures, which are built on first use and then only read. The plain
 * lookup ignores the syntax and hands the mask back, while the yes/no test applies the mask for
 * its caller.
 */
#include "model/readers/keywords.h"

#include <array>
#include <bitset>
#include <string>
#include <unordered_map>

#include "grammar.hpp"

namespace VRIX {

namespace {

// The masks are bit sets, so a word shared by several syntaxes needs one entry with the bits
// joined, not one entry per syntax.
constexpr int32_t OLD_NEW = SYNTAX_OLD | SYNTAX_NEW;
constexpr int32_t EVERYWHERE = SYNTAX_OLD | SYNTAX_NEW | SYNTAX_PROPERTY;
constexpr int32_t NEW_ONLY = SYNTAX_NEW;
constexpr int32_t NEW_PROPERTY = SYNTAX_NEW | SYNTAX_PROPERTY;
constexpr int32_t PROPERTY_ONLY = SYNTAX_PROPERTY;

// One row of the list. The word must be a string literal or otherwise outlive the program's
// lookups, because the map keeps views of it and not copies.
struct entry_t {
    const char* word;
    int32_t token;
    int32_t mask;
};

// Words are matched exactly, including case, and each may appear once: the map keeps the first of
// two equal words and silently drops the second. The order of rows has no other effect.
constexpr entry_t words[] = {
    // Both model syntaxes.
    {"const", T_CONST, OLD_NEW},
    {"guard", T_GUARD, OLD_NEW},
    {"sync", T_SYNC, OLD_NEW},
    {"assign", T_ASSIGN, OLD_NEW},
    {"probability", T_PROBABILITY, OLD_NEW},
    {"process", T_PROCESS, OLD_NEW},
    {"state", T_STATE, OLD_NEW},
    {"branchpoint", T_BRANCHPOINT, OLD_NEW},
    {"init", T_INIT, OLD_NEW},
    {"trans", T_TRANS, OLD_NEW},
    {"urgent", T_URGENT, OLD_NEW},
    {"commit", T_COMMIT, OLD_NEW},
    {"broadcast", T_BROADCAST, OLD_NEW},
    {"priority", T_PRIORITY, OLD_NEW},
    {"bool", T_BOOL, OLD_NEW},
    {"double", T_DOUBLE, OLD_NEW},
    {"chan", T_CHAN, OLD_NEW},
    {"clock", T_CLOCK, OLD_NEW},
    {"void", T_VOID, OLD_NEW},
    // Everywhere.
    {"system", T_SYSTEM, EVERYWHERE},
    {"true", T_TRUE, EVERYWHERE},
    {"false", T_FALSE, EVERYWHERE},
    {"and", T_KW_AND, EVERYWHERE},
    {"or", T_KW_OR, EVERYWHERE},
    {"not", T_KW_NOT, EVERYWHERE},
    {"imply", T_KW_IMPLY, EVERYWHERE},
    {"int", T_INT, EVERYWHERE},
    {"scalar", T_SCALAR, EVERYWHERE},
    // The new model syntax.
    {"select", T_SELECT, NEW_ONLY},
    {"xor", T_KW_XOR, NEW_ONLY},
    {"for", T_FOR, NEW_ONLY},
    {"while", T_WHILE, NEW_ONLY},
    {"do", T_DO, NEW_ONLY},
    {"if", T_IF, NEW_ONLY},
    {"else", T_ELSE, NEW_ONLY},
    {"default", T_DEFAULT, NEW_ONLY},
    {"return", T_RETURN, NEW_ONLY},
    {"typedef", T_TYPEDEF, NEW_ONLY},
    {"struct", T_STRUCT, NEW_ONLY},
    {"import", T_IMPORT, NEW_ONLY},
    {"meta", T_META, NEW_ONLY},
    {"before_update", T_BEFORE, NEW_ONLY},
    {"after_update", T_AFTER, NEW_ONLY},
    {"progress", T_PROGRESS, NEW_ONLY},
    {"gantt", T_GANTT, NEW_ONLY},
    {"assert", T_ASSERT, NEW_ONLY},
    {"IO", T_IO, NEW_ONLY},
    {"string", T_STRING, NEW_ONLY},
    {"hybrid", T_HYBRID, NEW_ONLY},
    {"dynamic", T_DYNAMIC, NEW_ONLY},
    {"spawn", T_SPAWN, NEW_ONLY},
    {"exit", T_EXIT, NEW_ONLY},
    {"query", T_QUERY, NEW_ONLY},
    {"location", T_LOCATION, NEW_ONLY},
    // The new model syntax and queries.
    {"forall", T_FORALL, NEW_PROPERTY},
    {"exists", T_EXISTS, NEW_PROPERTY},
    {"sum", T_SUM, NEW_PROPERTY},
    {"abs", T_ABS, NEW_PROPERTY},
    {"fabs", T_FABS, NEW_PROPERTY},
    {"fmod", T_FMOD, NEW_PROPERTY},
    {"fma", T_FMA, NEW_PROPERTY},
    {"fmax", T_FMAX, NEW_PROPERTY},
    {"fmin", T_FMIN, NEW_PROPERTY},
    {"fdim", T_FDIM, NEW_PROPERTY},
    {"exp", T_EXP, NEW_PROPERTY},
    {"exp2", T_EXP2, NEW_PROPERTY},
    {"expm1", T_EXPM1, NEW_PROPERTY},
    {"ln", T_LN, NEW_PROPERTY},
    {"log", T_LOG, NEW_PROPERTY},
    {"log10", T_LOG10, NEW_PROPERTY},
    {"log2", T_LOG2, NEW_PROPERTY},
    {"log1p", T_LOG1P, NEW_PROPERTY},
    {"pow", T_POW, NEW_PROPERTY},
    {"sqrt", T_SQRT, NEW_PROPERTY},
    {"cbrt", T_CBRT, NEW_PROPERTY},
    {"hypot", T_HYPOT, NEW_PROPERTY},
    {"sin", T_SIN, NEW_PROPERTY},
    {"cos", T_COS, NEW_PROPERTY},
    {"tan", T_TAN, NEW_PROPERTY},
    {"asin", T_ASIN, NEW_PROPERTY},
    {"acos", T_ACOS, NEW_PROPERTY},
    {"atan", T_ATAN, NEW_PROPERTY},
    {"atan2", T_ATAN2, NEW_PROPERTY},
    {"sinh", T_SINH, NEW_PROPERTY},
    {"cosh", T_COSH, NEW_PROPERTY},
    {"tanh", T_TANH, NEW_PROPERTY},
    {"asinh", T_ASINH, NEW_PROPERTY},
    {"acosh", T_ACOSH, NEW_PROPERTY},
    {"atanh", T_ATANH, NEW_PROPERTY},
    {"erf", T_ERF, NEW_PROPERTY},
    {"erfc", T_ERFC, NEW_PROPERTY},
    {"tgamma", T_TGAMMA, NEW_PROPERTY},
    {"lgamma", T_LGAMMA, NEW_PROPERTY},
    {"ceil", T_CEIL, NEW_PROPERTY},
    {"floor", T_FLOOR, NEW_PROPERTY},
    {"trunc", T_TRUNC, NEW_PROPERTY},
    {"round", T_ROUND, NEW_PROPERTY},
    {"fint", T_FINT, NEW_PROPERTY},
    {"ldexp", T_LDEXP, NEW_PROPERTY},
    {"ilogb", T_ILOGB, NEW_PROPERTY},
    {"logb", T_LOGB, NEW_PROPERTY},
    {"nextafter", T_NEXTAFTER, NEW_PROPERTY},
    {"copysign", T_COPYSIGN, NEW_PROPERTY},
    {"fpclassify", T_FPCLASSIFY, NEW_PROPERTY},
    {"isfinite", T_ISFINITE, NEW_PROPERTY},
    {"isinf", T_ISINF, NEW_PROPERTY},
    {"isnan", T_ISNAN, NEW_PROPERTY},
    {"isnormal", T_ISNORMAL, NEW_PROPERTY},
    {"signbit", T_SIGNBIT, NEW_PROPERTY},
    {"isunordered", T_ISUNORDERED, NEW_PROPERTY},
    {"random", T_RANDOM, NEW_PROPERTY},
    {"random_arcsine", T_RANDOM_ARCSINE, NEW_PROPERTY},
    {"random_beta", T_RANDOM_BETA, NEW_PROPERTY},
    {"random_gamma", T_RANDOM_GAMMA, NEW_PROPERTY},
    {"random_normal", T_RANDOM_NORMAL, NEW_PROPERTY},
    {"random_poisson", T_RANDOM_POISSON, NEW_PROPERTY},
    {"random_tri", T_RANDOM_TRI, NEW_PROPERTY},
    {"random_weibull", T_RANDOM_WEIBULL, NEW_PROPERTY},
    {"acontrol", T_ACRONTROL, NEW_PROPERTY},
    // Queries.
    {"deadlock", T_DEADLOCK, PROPERTY_ONLY},
    {"simulate", T_SIMULATE, PROPERTY_ONLY},
    {"sat", T_SCENARIO, PROPERTY_ONLY},
    {"inf", T_INF, PROPERTY_ONLY},
    {"sup", T_SUP, PROPERTY_ONLY},
    {"bounds", T_BOUNDS, PROPERTY_ONLY},
    {"Pr", T_PROBA, PROPERTY_ONLY},
    {"X", T_MITL_NEXT, PROPERTY_ONLY},
    {"numOf", T_NUMOF, PROPERTY_ONLY},
    {"foreach", T_FOREACH, PROPERTY_ONLY},
    {"control", T_CONTROL, PROPERTY_ONLY},
    {"control_t", T_CONTROL_T, PROPERTY_ONLY},
    {"simulation", T_SIMULATION, PROPERTY_ONLY},
    {"minE", T_MINEXP, PROPERTY_ONLY},
    {"loadStrategy", T_LOAD_STRAT, PROPERTY_ONLY},
    {"saveStrategy", T_SAVE_STRAT, PROPERTY_ONLY},
    {"maxE", T_MAXEXP, PROPERTY_ONLY},
    {"minPr", T_MINPR, PROPERTY_ONLY},
    {"maxPr", T_MAXPR, PROPERTY_ONLY},
    {"under", T_SUBJECT, PROPERTY_ONLY},
    {"imitate", T_IMITATE, PROPERTY_ONLY},
    {"strategy", T_STRATEGY, PROPERTY_ONLY},
    // Reserved in queries for the keyword test only.
    {"Pmax", T_PMAX, PROPERTY_ONLY | KEYWORD_NOT_SCANNED},
};

// Adding or removing a row stops the build until this count is changed too, so a row cannot get
// lost unnoticed.
static_assert(std::size(words) == 142);

// Which (length, first character) pairs some word has: most names of a
// model are no word's, and are told so without hashing them.
struct starts_t {
    // Leaves room above the longest words listed, which have 14 characters, such as
    // "random_weibull". A word longer than this still works but switches the filter off.
    static constexpr size_t longest = 16;
    // Indexed directly by word length, hence the extra slot; slot 0 stays empty. The bitsets start
    // out all clear.
    std::array<std::bitset<128>, longest + 1> by_length;
    bool others = false; // a word too long or not ASCII for the table

    starts_t()
    {
        for (const entry_t& e : words) {
            // A word the table cannot hold sets the flag instead of being skipped, since skipping
            // it would make the filter reject a real keyword.
            const std::string_view w = e.word;
            if (w.empty() || w.size() > longest || static_cast<unsigned char>(w[0]) >= 128)
                others = true;
            else
                by_length[w.size()].set(static_cast<unsigned char>(w[0]));
        }
    }

    // May say yes wrongly but must not say no wrongly. "count" passes because "const" and "clock"
    // also have five letters and start with c, and the map then rejects it; "x1" fails here, as no
    // two-letter word starts with x.
    bool may_be_word(std::string_view word) const
    {
        if (others)
            return true;
        // Must come before the array access below, which has no bounds check, and before reading
        // the first character of an empty view.
        if (word.empty() || word.size() > longest)
            return false;
        // Where char is signed, a byte of 128 or more would be negative and slip past the range
        // test; the cast prevents that.
        const auto first = static_cast<unsigned char>(word[0]);
        return first < 128 && by_length[word.size()].test(first);
    }
};

const std::unordered_map<std::string_view, keyword_t>& table()
{
    // A function-local static is initialised once, even with concurrent first calls, and is ready
    // for callers that run during static initialisation.
    static const std::unordered_map<std::string_view, keyword_t> map = [] {
        std::unordered_map<std::string_view, keyword_t> m;
        m.reserve(std::size(words));
        for (const entry_t& e : words)
            m.emplace(e.word, keyword_t{e.token, e.mask});
        return m;
    }();
    return map;
}

} // namespace

// The result may belong to a syntax other than the one being read, so the caller has to check the
// mask, including the KEYWORD_NOT_SCANNED bit that "Pmax" carries.
std::optional<keyword_t> find_keyword(std::string_view word)
{
    static const starts_t starts;
    if (!starts.may_be_word(word))
        return std::nullopt;
    // Reached only by words that pass the filter, so the map is not built before the first such
    // word.
    const auto& map = table();
    auto it = map.find(word);
    if (it == map.end())
        return std::nullopt;
    return it->second;
}

// True if the word belongs to at least one syntax in the given bits: "for" is a keyword for
// SYNTAX_NEW but not for SYNTAX_OLD alone. The not-scanned bit is not looked at, so "Pmax" counts
// as a keyword in queries.
bool is_keyword(std::string_view word, int32_t syntax)
{
    auto entry = find_keyword(word);
    return entry && (entry->mask & syntax) != 0;
}

} // namespace VRIX
