#include "base/epsilon.h"

#include <cmath>
#include <limits>

namespace base {

double addEpsilon(double x, double e) noexcept
{
    if (std::isnan(x))
        return std::numeric_limits<double>::quiet_NaN();
    if (std::isinf(x))
        return x;
    if (!(e > 0))
        return std::nextafter(x, std::numeric_limits<double>::infinity());
    // Terminates: once e exceeds half an ulp of x (or x + e overflows to +inf)
    // the sum is above x.
    double r = x + e;
    while (!(r > x)) {
        e *= 2;
        r = x + e;
    }
    return r;
}

double subtractEpsilon(double x, double e) noexcept
{
    if (std::isnan(x))
        return std::numeric_limits<double>::quiet_NaN();
    if (std::isinf(x))
        return x;
    if (!(e > 0))
        return std::nextafter(x, -std::numeric_limits<double>::infinity());
    double r = x - e;
    while (!(r < x)) {
        e *= 2;
        r = x - e;
    }
    return r;
}

}  // namespace base
