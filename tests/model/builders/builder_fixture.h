// Shared helpers of the builder tests: running operations the way the
// parser does (a thrown model error goes to handle_error), reading the
// messages a document collected, and a small model built through the
// document's own API.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "model/builders/builder.h"
#include "model/document/document.h"

namespace builders_test {

/// Runs each step as a guarded parser action would.
inline void run(VRIX::ParserBuilder& b, const std::vector<std::function<void()>>& steps)
{
    for (const auto& step : steps) {
        try {
            step();
        } catch (const VRIX::TypeException& e) {
            b.handle_error(e);
        }
    }
}

inline std::vector<std::string> messages(const std::vector<VRIX::error_t>& list)
{
    std::vector<std::string> out;
    for (const auto& e : list)
        out.push_back(e.message);
    return out;
}

inline VRIX::type_t int_range(int lo, int hi)
{
    return VRIX::type_t::create_range(VRIX::type_t::create_primitive(VRIX::INT),
                                      VRIX::expression_t::create_constant(lo),
                                      VRIX::expression_t::create_constant(hi));
}

} // namespace builders_test
