// The verification options: one value type carrying every setting of a
// verification (zone representation, search order, traces, memory reduction,
// bit-state hashing, extrapolation, statistical, randomized, shield, game and
// learning parameters, output switches).
//
// The server's session owns one record; every model checker keeps its own copy.
// A default-constructed record holds the start-up defaults; its seed is the
// calendar time at construction and its old-syntax flag tells whether the
// environment variable KAVREL_OLD_SYNTAX exists. Option strings are parsed into
// a record by parse_options (engine/options_parser.h).
#pragma once

#include <cstdint>
#include <string>

struct VerificationOptions
{
    // Zone representation: 0 DBM, 1 compact DBM (minimal constraint systems),
    // 2 bit-state hashing (under-approximation), 3 convex hull (over-approximation).
    int32_t representation = 1;
    // 0 exhaustive symbolic exploration, 1 randomized heuristics on concrete states.
    uint8_t exploration = 0;
    // 1 "HashMap + Compress integers", 0 "HashMap + Copy integers".
    int32_t compressDiscrete = 1;
    // 0 breadth first, 1 depth first, 2 random depth first, 3 optimal first,
    // 4 random optimal depth first.
    uint8_t searchOrder = 0;
    // Timed games: backward exploration 0 breadth first, 1 depth first.
    uint8_t murnBackwardsOrder = 1;
    // Timed games: 0 automatic, 1 mixed, 2 forward first, 3 backward first, 4 alternate.
    uint8_t murnPriorityOrder = 0;
    // 0 some strategy, 1 winning actions of the current result, 2 all winning
    // actions of all states, 255 no strategy.
    uint8_t generateStrategy = 2;
    // Timed-games strategy store: 0 federations, 1 clock decision diagrams.
    uint8_t strategyStore = 0;

    // Learning: -1 external, 0 covariance, 1 splitting, 2 logistic regression,
    // 3 naive, 4 Q-learning, 5 model learning.
    int32_t learnMethod = 4;
    // 0 local heap, 1 sweep, 2 global heap.
    uint64_t learnFilter = 0;
    uint64_t goodRuns = 200;
    uint64_t totalRuns = 500;
    uint64_t runsPerState = 100;
    uint64_t evalRuns = 100;
    uint64_t maxIterations = 30;
    uint64_t resetNoBetter = 10;
    uint64_t maxImitation = 5;
    uint64_t maxResetLearning = 3;
    double randomSearchLimit = 0.5;
    double deterministicSearchLimit = 0.5;
    uint64_t indifferenceSmoothing = 10;
    uint64_t qlearningAlpha = 2;  // n of the 1/n learning rate
    double splitUpperT = 1.75;
    double splitLowerT = 0.15;
    double splitKs = 0.25;
    double splitFilterRate = 0.02;
    double splitFilterVal = 0.99;
    double discount = 0.99;
    double indifferenceScale = 0.005;

    // Statistical model checking.
    bool parametricComparison = true;
    double lowerDelta = 0.01;
    double upperDelta = 0.01;
    double discretization = 0.01;
    double alpha = 0.05;
    double beta = 0.05;
    double epsilon = 0.05;
    double u0 = 0.9;
    double u1 = 1.1;
    double truncationError = 0.01;
    double truncationTimeError = 0.01;
    double histogramBarWidth = 0;  // 0: automatic
    int32_t histogramBarCount = 0;  // 0: automatic
    int32_t resolution = 4000;
    std::string probabilityLog;
    double samplingTime = 0;
    int32_t simulationFormat = 0;  // 0 "std", 1 "csv"

    // Randomized exploration: 0 random enabled transition, 1 random least
    // coverage, 2 random least coverage accumulative, 3 tokenized, 4 semantic.
    int32_t randomHeuristic = 0;
    uint32_t randomDepth = 0x40000;
    int32_t randomTimeout = 300;  // seconds

    // Sampled shields.
    int32_t quenzSamplesPerAxis = 3;
    int32_t quenzRepeatSamples = 1;
    // 0 auto, 1 assume safe, 2 assume unsafe, 3 raise an error.
    int32_t quenzOutOfBounds = 3;

    // Diagnostic trace: kind 0 none, 1 some, 2 optimised; criterion of an
    // optimised trace 0 none, 1 fastest, 3 shortest.
    uint8_t traceKind = 0;
    uint8_t traceCriterion = 0;
    // Memory reduction: 0 none, 1 conservative, 2 aggressive, 3 extreme.
    uint8_t reduction = 1;
    // The bit-state table holds 2^hashSize bits; valid 5 to 32.
    uint32_t hashSize = 27;
    bool reuse = true;
    // 0 automatic, 1 none, 2 difference, 3 location based, 4 lower/upper.
    uint8_t extrapolation = 0;
    std::string saveDocument;
    bool modest = false;
    bool noSummary = false;
    int32_t queryIndex = -1;  // -1: all queries
    bool postSymbolic = false;
    bool preSymbolic = false;
    bool hasTracePrefix = false;
    std::string tracePrefix;
    bool silenceProgress = true;
    bool summary = false;
    int32_t seed;
    bool oldSyntax;
    std::string fmuPath;
    std::string saveTrace;
    bool hasSaveTrace = false;
    double testAlpha = 0;  // 0 disables test mode

    VerificationOptions();

    // True when newer differs from older in a setting that compiled models and
    // search pipelines depend on, so that a model checker must be rebuilt
    // instead of updated: modest, extrapolation, reuse, hashSize, reduction,
    // strategyStore, representation, compressDiscrete, exploration; and, when
    // newer.exploration is 1, also traceKind, randomTimeout, randomHeuristic
    // and randomDepth.
    static bool invalidates(const VerificationOptions& older, const VerificationOptions& newer);
};
