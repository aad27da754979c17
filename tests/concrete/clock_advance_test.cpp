// How a delay moves the clocks, against the formula it must keep bit for bit
// whatever the fast paths: c' = fma(rate, d, c), then for d > 2e-9 and
// |c'| < 2^31 snapped onto nearbyint(c') when within 2e-9 of it (the sign of
// a zero included).

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "base/random_generator.h"
#include "concrete/trace_generator.h"
#include "concrete_models.h"

namespace {

double reference(double c, double rate, double d)
{
    double v = std::fma(rate, d, c);
    if (d > 2e-9 && std::fabs(v) < 2147483648.0) {
        const double whole = std::nearbyint(v);
        if (std::fabs(v - whole) <= 2e-9)
            v = whole;
    }
    return v;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace

TEST(ClockAdvance, DelaysMoveClocksExactlyAsTheFormula)
{
    const auto model = concrete_test::compileModel("clock_rates.xml");
    ASSERT_TRUE(model.system);
    VerificationOptions options;
    base::RandomGenerator::setSeedCounter(1);
    TraceGenerator g(*model.system, options);
    const auto initial = makeInitialConcreteState(*model.system);
    g.resetRun(*initial);
    ConcreteState& s = *g.getState();
    g.computeRates(s);
    const std::vector<uint32_t> clocks = {model.clock("x"), model.clock("y"), model.clock("h"), model.clock("g")};
    ASSERT_EQ(g.getRate(clocks[1]), 0.0);
    ASSERT_EQ(g.getRate(clocks[2]), -2.5);

    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> unit(-1, 1);
    const double offsets[] = {0, 1e-12, -1e-12, 2e-9, -2e-9, 2.5e-9, 0.5, -0.5, 1e-3};
    const double delays[] = {0, 1e-10, 2e-9, 3e-9, 0.25, 1, 1.5, 1e6};
    for (int k = 0; k < 20000; ++k) {
        // Values near whole numbers and halves, of either sign, from tiny to beyond 2^31.
        const double magnitude = std::ldexp(1.0, static_cast<int>(random() % 40) - 4);
        const double whole = std::round(unit(random) * magnitude);
        const double d = k % 3 == 0 ? delays[random() % std::size(delays)] : std::fabs(unit(random)) * 4;
        std::vector<double> before;
        for (uint32_t c : clocks) {
            const double v = whole + offsets[random() % std::size(offsets)] - g.getRate(c) * d;
            s.getClocks()[c] = v;
            before.push_back(v);
        }
        g.delay(s, d);
        for (size_t i = 0; i < clocks.size(); ++i) {
            const double want = reference(before[i], g.getRate(clocks[i]), d);
            ASSERT_TRUE(sameBits(s.getClocks()[clocks[i]], want))
                << "clock " << i << " from " << before[i] << " by " << d << ": " << s.getClocks()[clocks[i]]
                << " instead of " << want;
        }
    }
}
