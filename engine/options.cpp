/*
 * Sets the defaults that depend on the running process, and decides whether changed options still
 * fit an existing checker; ModelChecker::setOptions throws when they do not.
 */
#include "engine/options.h"

#include <cstdlib>
#include <ctime>

// Records made within the same second share a seed. KAVREL_OLD_SYNTAX counts even when set to
// nothing.
VerificationOptions::VerificationOptions():
    seed(static_cast<int32_t>(static_cast<uint32_t>(std::time(nullptr)))),
    oldSyntax(std::getenv("KAVREL_OLD_SYNTAX") != nullptr)
{}

bool VerificationOptions::invalidates(const VerificationOptions& older, const VerificationOptions& newer)
{
    // A changed exploration returns here, so the final test sees equal values: traceKind going
    // from 0 to 1 invalidates only under exploration 1.
    if (older.modest != newer.modest || older.extrapolation != newer.extrapolation ||
        older.reuse != newer.reuse || older.hashSize != newer.hashSize || older.reduction != newer.reduction ||
        older.strategyStore != newer.strategyStore || older.representation != newer.representation ||
        older.compressDiscrete != newer.compressDiscrete || older.exploration != newer.exploration)
        return true;
    // Randomized exploration bakes its trace, time-out, heuristic and depth
    // settings into the checker it builds.
    return newer.exploration == 1 &&
           (older.traceKind != newer.traceKind || older.randomTimeout != newer.randomTimeout ||
            older.randomHeuristic != newer.randomHeuristic || older.randomDepth != newer.randomDepth);
}
