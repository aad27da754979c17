// Property records: one parsed query for the verification engine.
//
// A property carries its formula, the kind code the engine dispatches on,
// the strategies it runs under or imitates, the name its own strategy was
// declared with, the options it was requested with, and the result its
// author expects (written as an "EXPECT:" annotation after the query).
#pragma once

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/document/expression.h"

namespace VRIX {

/// The expected result of a query: a status or a number, plus optional
/// limits on time and memory.
struct property_expectation_t {
    /// The engine's status code (2 satisfied ... 6 error) when not numeric.
    int32_t status = 0;
    /// The expected number when is_numeric.
    double number = 0;
    bool is_numeric = false;
    uint64_t time_ms = 0;
    uint64_t memory_kb = 0;
};

struct property_t {
    int32_t line = 0;
    int32_t number = 0;
    int32_t kind = 0;
    expression_t formula;
    std::vector<std::pair<std::string, std::string>> options;
    int32_t strategy_type = 0;
    /// Properties (of the same builder) whose strategies this one runs under.
    std::vector<property_t*> subjections;
    property_t* imitation = nullptr;
    std::string name;
    std::unique_ptr<property_expectation_t> expectation;

    property_t() = default;
    property_t(const property_t& other);
    property_t& operator=(const property_t& other);
    property_t(property_t&&) noexcept = default;
    property_t& operator=(property_t&&) noexcept = default;
};

/// Creates the expectation zero-filled when absent and sets its time limit.
void expectation_set_first(property_t& property, uint64_t time_ms);
/// Creates the expectation zero-filled when absent and sets its memory limit.
void expectation_set_second(property_t& property, uint64_t memory_kb);

/// Parses the text of an "EXPECT:" annotation into the property's
/// expectation: comma-separated status words, numbers and limits with units.
/// A token that cannot be read is reported on `diagnostics` (standard error
/// by default) and skipped.
void parse_expectation(const std::string& text, property_t& property, std::ostream& diagnostics = std::cerr);

} // namespace VRIX
