/*
 * Builds the banner from macros that the build may define and from the date on which this source
 * was compiled.
 */
#include "server/version.h"

#include <cstring>

#ifndef KAVREL_VERSION_NUMBER
// The fallbacks must be string literals, as any replacement must be, because version_banner joins
// them by placing them side by side.
#define KAVREL_VERSION_NUMBER "0.0.0"
#endif
#ifndef KAVREL_BUILD_TAG
#define KAVREL_BUILD_TAG "dev"
#endif
#ifndef KAVREL_EDITION
#define KAVREL_EDITION "QUENZ1"
#endif
#ifndef KAVREL_REVISION
#define KAVREL_REVISION "0000000000000000"
#endif

namespace {

// "December 2026" from the compiler's "Dec 15 2026".
std::string build_month_and_year()
{
    static const char* const months[] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};
    // Three letters to a month, so month k starts at 3 * k: "Dec" matches at 33, where k is 11.
    static const char abbreviations[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const char* date = __DATE__;
    std::string month = "Unknown";
    for (int k = 0; k < 12; ++k)
        if (std::strncmp(date, abbreviations + 3 * k, 3) == 0)
            month = months[k];
    // __DATE__ pads the day to two characters, which keeps the year at offset 7.
    return month + " " + std::string(date + 7, 4);
}

}  // namespace

std::string version_banner()
{
    return "KAVREL version " KAVREL_VERSION_NUMBER "-" KAVREL_BUILD_TAG "-" KAVREL_EDITION
           " (rev. " KAVREL_REVISION "), " +
           build_month_and_year() + " -- server.";
}
