/*
 * Draws random numbers from several distributions, all fed by the one engine that a generator
 * owns. Nearly every draw builds a Boost distribution for a single use, so no state carries over
 * between calls except the engine's. Results therefore depend on the seed and on the order and
 * kind of earlier draws. uniform01 works on the raw engine output, and arcsine is built on it.
 */
#include "base/random_generator.h"

#include <boost/math/distributions/arcsine.hpp>
#include <boost/random/beta_distribution.hpp>
#include <boost/random/exponential_distribution.hpp>
#include <boost/random/gamma_distribution.hpp>
#include <boost/random/normal_distribution.hpp>
#include <boost/random/poisson_distribution.hpp>
#include <boost/random/triangle_distribution.hpp>
#include <boost/random/uniform_int_distribution.hpp>
#include <boost/random/uniform_real_distribution.hpp>
#include <boost/random/weibull_distribution.hpp>

namespace base {

namespace {
// Single-threaded by design: set and read on the main thread only.
uint32_t seedCounter = 42;
}  // namespace

// The counter is read before it is increased: by default the first generator gets 42 and the next
// 43. Creation order thus decides which sequence a generator has.
RandomGenerator::RandomGenerator(): engine(std::make_unique<engine_type>(seedCounter++)) {}

RandomGenerator::~RandomGenerator() = default;

void RandomGenerator::setSeedCounter(uint32_t value) noexcept { seedCounter = value; }

void RandomGenerator::seed(uint32_t value) { engine->seed(value); }

// Exact, since a double holds any 32-bit integer; an output of 0x80000000 gives 0.5, and the
// largest stays below 1.
double RandomGenerator::uniform01() { return static_cast<double>((*engine)()) * 0x1p-32; }

double RandomGenerator::uniformRealBelow(double x)
{
    return boost::random::uniform_real_distribution<double>(0.0, x)(*engine);
}

double RandomGenerator::uniformReal(double a, double b)
{
    return boost::random::uniform_real_distribution<double>(a, b)(*engine);
}

uint32_t RandomGenerator::uniformUpTo(uint32_t n)
{
    // The engine does not advance here, so a change to this shortcut could shift the numbers that
    // later draws return.
    if (n == 0)
        return 0;
    return boost::random::uniform_int_distribution<uint32_t>(0, n)(*engine);
}

uint32_t RandomGenerator::uniformUnsigned(uint32_t a, uint32_t b)
{
    if (a == b)
        return a;
    return boost::random::uniform_int_distribution<uint32_t>(a, b)(*engine);
}

int32_t RandomGenerator::uniformInt(int32_t a, int32_t b)
{
    if (a == b)
        return a;
    return boost::random::uniform_int_distribution<int32_t>(a, b)(*engine);
}

double RandomGenerator::normal(double mean, double sigma)
{
    return boost::random::normal_distribution<double>(mean, sigma)(*engine);
}

// The parameter is the rate, not the mean: rate 4 gives a mean of 0.25.
double RandomGenerator::exponential(double rate)
{
    return boost::random::exponential_distribution<double>(rate)(*engine);
}

double RandomGenerator::poisson(double mean)
{
    // Boost draws an int, which converts to double without loss.
    return boost::random::poisson_distribution<int, double>(mean)(*engine);
}

double RandomGenerator::gamma(double shape, double scale)
{
    // The second parameter is a scale, so the mean is shape * scale.
    return boost::random::gamma_distribution<double>(shape, scale)(*engine);
}

double RandomGenerator::beta(double a, double b) { return boost::random::beta_distribution<double>(a, b)(*engine); }

double RandomGenerator::weibull(double shape, double scale)
{
    return boost::random::weibull_distribution<double>(shape, scale)(*engine);
}

double RandomGenerator::triangular(double min, double mode, double max)
{
    return boost::random::triangle_distribution<double>(min, mode, max)(*engine);
}

double RandomGenerator::arcsine(double min, double max)
{
    // The distribution checks its parameters before anything is drawn.
    const boost::math::arcsine_distribution<double> dist(min, max);
    // Inverse transform: the quantile function maps a uniform number to the distribution, using
    // one engine output per draw. With min 2 and max 6, a uniform value of 0.5 gives the midpoint
    // 4.
    return boost::math::quantile(dist, uniform01());
}

}  // namespace base
