// The server's version banner, e.g.
// "KAVREL version 0.1.0-dev-QUENZ1 (rev. 0123456789abcdef), December 2026 -- server."
#pragma once

#include <string>

std::string version_banner();
