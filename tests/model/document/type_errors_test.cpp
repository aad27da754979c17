/*
 * Fixes the exact texts of the error factories, the classes their exceptions can be caught as, and
 * the string form that stringify_t supplies. Changing a text, down to a blank, fails here.
 */
#include "model/document/type_errors.h"

#include <gtest/gtest.h>

#include <functional>

using namespace VRIX;

TEST(TypeErrors, FactoryTexts)
{
    // The factories share one signature, so a table can hold them as functions and call each with
    // a name and with an empty string.
    struct row { std::function<TypeException(const std::string&)> f; std::string with_name, empty; };
    const row rows[] = {
        {unknown_identifier_error, "$Unknown_identifier: x y", "$Unknown_identifier: "},
        {has_no_member_error, "$has_no_member_named x y", "$has_no_member_named "},
        {not_a_structure_error, "x y $is_not_a_structure", " $is_not_a_structure"},
        {duplicate_definition_error, "$Duplicate_definition_of x y", "$Duplicate_definition_of "},
        {invalid_type_error, "$Invalid_type x y", "$Invalid_type "},
        {no_such_process_error, "$No_such_process: x y", "$No_such_process: "},
        {not_a_template_error, "$Not_a_template: x y", "$Not_a_template: "},
        {not_a_process_error, "x y $is_not_a_process", " $is_not_a_process"},
        {strategy_not_declared_error, "$strategy_not_declared: x y", "$strategy_not_declared: "},
        {unknown_dynamic_template_error, "Unknown dynamic template x y", "Unknown dynamic template "},
        {shadows_a_variable_error, "x y $shadows_a_variable", " $shadows_a_variable"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(std::string(r.f("x y").what()), r.with_name);
        // The blank beside the name stays when the name is empty, in front or behind, as nothing
        // is trimmed.
        EXPECT_EQ(std::string(r.f("").what()), r.empty);
    }
    // Quotes around a name come from the caller and pass through unchanged.
    EXPECT_STREQ(unknown_identifier_error("\"q\"").what(), "$Unknown_identifier: \"q\"");
}

TEST(TypeErrors, ExceptionClasses)
{
    // Nothing has to follow the throw: an exception not derived from std::logic_error would escape
    // the try and fail the test.
    try {
        throw duplicate_definition_error("L");
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "$Duplicate_definition_of L");
    }
    NotSupportedException ns("procBegin is not supported");
    EXPECT_STREQ(ns.what(), "procBegin is not supported");
}

namespace {
// A type only has to write print and pass itself as the template argument; str comes from the
// base.
struct record_t : stringify_t<record_t> {
    void print(std::ostream& os) const { os << "rec" << 1; }
};
} // namespace

TEST(TypeErrors, StringifyUsesPrint) { EXPECT_EQ(record_t{}.str(), "rec1"); }
