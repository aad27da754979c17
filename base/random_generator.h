// The engine's source of random numbers.
//
// Every random draw of a run (the model's random built-ins, concrete
// simulation, statistical model checking, strategy learning) comes from a
// RandomGenerator: a 32-bit Mersenne twister with the distributions of
// Boost.Random, and the arcsine distribution of Boost.Math. Generators are
// seeded from one process-wide counter that starts at 42 and increases by one
// per generator, so a run is reproducible from the counter's start value
// (the server sets it from the clock at start-up).
//
// Only arcsine() checks its parameters; the other draws expect the caller to
// pass sensible ones (positive rates, shapes and scales, non-empty ranges).
#pragma once

#include <cstdint>
#include <memory>

#include <boost/random/mersenne_twister.hpp>

namespace base {

class RandomGenerator
{
public:
    using engine_type = boost::random::mt19937;

    // Seeds a new engine with the seed counter's value, then increases the counter.
    RandomGenerator();
    ~RandomGenerator();

    RandomGenerator(const RandomGenerator&) = delete;
    RandomGenerator& operator=(const RandomGenerator&) = delete;
    // A moved-from generator may only be destroyed or assigned to.
    RandomGenerator(RandomGenerator&&) noexcept = default;
    RandomGenerator& operator=(RandomGenerator&&) noexcept = default;

    // Generators created after this call are seeded with value, value + 1, ...
    static void setSeedCounter(uint32_t value) noexcept;

    // Reseeds this engine; the seed counter is not touched.
    void seed(uint32_t value);

    // One 32-bit output x of the engine as x * 2^-32, in [0, 1).
    double uniform01();
    // Uniform on [0, x); x > 0.
    double uniformRealBelow(double x);
    // Uniform on [a, b); a < b.
    double uniformReal(double a, double b);
    // Uniform on [0, n]; n = 0 answers 0 without drawing.
    uint32_t uniformUpTo(uint32_t n);
    // Uniform on [a, b], a <= b; a = b answers a without drawing.
    uint32_t uniformUnsigned(uint32_t a, uint32_t b);
    int32_t uniformInt(int32_t a, int32_t b);

    double normal(double mean, double sigma);
    double exponential(double rate);
    // An integer draw, returned as a double.
    double poisson(double mean);
    double gamma(double shape, double scale);
    double beta(double a, double b);
    double weibull(double shape, double scale);
    // min <= mode <= max, min < max.
    double triangular(double min, double mode, double max);
    // Throws std::domain_error when min or max is not finite or min >= max.
    double arcsine(double min, double max);

private:
    std::unique_ptr<engine_type> engine;
};

}  // namespace base
