/*
 * Checks what AbstractBuilder gives to a builder that overrides none of its optional operations.
 * One test runs a table of unsupported operations and compares each exception text with the
 * operation's own name. The other covers the state and the calls that have to work without an
 * override. Both use a local subclass whose overrides have empty bodies, so the behaviour seen
 * here comes from the base class.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "model/builders/builder.h"

namespace {

// The smallest concrete builder: only the operations AbstractBuilder leaves abstract.
class MinimalBuilder : public VRIX::AbstractBuilder {
public:
    void add_position(uint32_t, uint32_t, uint32_t, const std::shared_ptr<std::string>&) override {}
    void handle_error(const VRIX::TypeException&) override {}
    void handle_warning(const VRIX::TypeException&) override {}
    void expr_MITL_diamond(int32_t, int32_t) override {}
    void expr_MITL_box(int32_t, int32_t) override {}
};

TEST(AbstractBuilder, UnsupportedOperationsNameThemselves)
{
    MinimalBuilder b;
    // The name is paired with the call by hand because the expected text is built from it:
    // "switch_end" must give "switch_end is not supported".
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"type_duplicate", [&] { b.type_duplicate(); }},
        {"decl_var", [&] { b.decl_var("x", false); }},
        {"proc_begin", [&] { b.proc_begin("P", true, "", ""); }},
        {"break_statement", [&] { b.break_statement(); }},
        {"continue_statement", [&] { b.continue_statement(); }},
        {"switch_begin", [&] { b.switch_begin(); }},
        {"switch_end", [&] { b.switch_end(); }},
        {"case_begin", [&] { b.case_begin(); }},
        {"case_end", [&] { b.case_end(); }},
        {"default_begin", [&] { b.default_begin(); }},
        {"default_end", [&] { b.default_end(); }},
        {"proc_message", [&] { b.proc_message(1); }},
        {"proc_condition", [&] { b.proc_condition({"a"}, 1, false, true); }},
        {"proc_LSC_update", [&] { b.proc_LSC_update(); }},
        {"expr_location", [&] { b.expr_location(); }},
        {"expr_optimize", [&] { b.expr_optimize(); }},
        {"property", [&] { b.property(); }},
        {"query_end", [&] { b.query_end(); }},
    };
    for (const auto& [name, call] : operations) {
        try {
            call();
            // Reached when the call returned normally. The failure is recorded without leaving the
            // loop, so one run reports on the remaining operations too.
            ADD_FAILURE() << name << " did not throw";
        } catch (const VRIX::NotSupportedException& e) {
            EXPECT_EQ(std::string(e.what()), std::string(name) + " is not supported");
        }
    }
}

TEST(AbstractBuilder, DefaultsThatDoNotThrow)
{
    MinimalBuilder b;
    // Before set_position is called, both ends are 2147483647, which is 2^31 - 1 and not the
    // unsigned maximum.
    EXPECT_EQ(b.position, (VRIX::position_t{2147483647u, 2147483647u}));
    b.set_position(3, 9);
    EXPECT_EQ(b.position, (VRIX::position_t{3, 9}));
    EXPECT_FALSE(b.is_type("int"));
    EXPECT_NO_THROW(b.model_end());
    EXPECT_NO_THROW(b.handle_expect("true"));
    EXPECT_TRUE(b.lsc_template_names.empty());
}

} // namespace
