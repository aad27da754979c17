// Random operator trees over the fixture's names: the checker never throws,
// a failure always leaves at least one error and a success a type on the
// node, errors nest only below rules that go on after an error, and
// checking the same tree twice gives the same findings.
#include <random>
#include <string>
#include <vector>

#include "model_fixture.h"

namespace kavrel_test {
namespace {

class RandomExpressions : public ModelFixture {
protected:
    std::mt19937 rng{20261215};

    // A random expression text; the reader types its leaves.
    std::string leaf()
    {
        static const std::vector<std::string> leaves = {"x", "y", "i", "j", "r", "b", "d", "N", "a[1]", "xs[2]",
                                                        "rec", "rec.f", "s", "c", "1", "0", "2.5", "true", "x'"};
        return leaves[rng() % leaves.size()];
    }

    std::string tree(int depth)
    {
        if (depth == 0 || rng() % 4 == 0)
            return leaf();
        static const std::vector<std::string> binary = {"+", "-", "*", "/", "%", "&&", "||", "<", "<=", "==", "!=",
                                                        ">=", ">", "=", "+=", "-=", ","};
        switch (rng() % 6) {
        case 0:
            return "-(" + tree(depth - 1) + ")";
        case 1:
            return "!(" + tree(depth - 1) + ")";
        case 2:
            return "(" + tree(depth - 1) + " ? " + tree(depth - 1) + " : " + tree(depth - 1) + ")";
        case 3:
            return "abs(" + tree(depth - 1) + ")";
        default:
            return "(" + tree(depth - 1) + " " + binary[rng() % binary.size()] + " " + tree(depth - 1) + ")";
        }
    }
};

TEST_F(RandomExpressions, OutcomeIsConsistentAndRepeatable)
{
    int passed = 0, failed = 0;
    for (int n = 0; n < 3000; ++n) {
        const std::string text = tree(4);
        SCOPED_TRACE(text);
        std::vector<finding_t> first_errors, first_warnings;
        bool first_ok = false;
        for (int round = 0; round < 2; ++round) {
            doc.errors.clear();
            doc.warnings.clear();
            expression_t e = read(text);
            TypeChecker checker(doc);
            bool ok = false;
            ASSERT_NO_THROW(ok = checker.check_expression(e));
            if (ok) {
                EXPECT_FALSE(e.get_type().empty());
                EXPECT_FALSE(e.get_type().unknown());
            } else {
                EXPECT_FALSE(doc.errors.empty());
            }
            for (const auto& f : doc.errors)
                EXPECT_EQ(f.context, "(typechecking)");
            // A failed operand silences its parents: an error may enclose
            // another only when the inner rule lets the check go on.
            for (const auto& outer : doc.errors)
                for (const auto& inner : doc.errors) {
                    const position_t o = outer.position, i = inner.position;
                    const bool encloses = o.start <= i.start && i.end <= o.end && !(o == i);
                    if (encloses) {
                        EXPECT_TRUE(inner.message ==
                                        "$Increment_operator_can_only_be_used_for_integers_and_cost_variables" ||
                                    inner.message == "$Left_hand_side_value_expected" ||
                                    inner.message == "$Incompatible_type")
                            << inner.message << " inside " << outer.message;
                    }
                }
            // The texts are read again at a new offset; compare messages
            // and the text each finding covers.
            if (round == 0) {
                first_ok = ok;
                first_errors = errors();
                first_warnings = warnings();
            } else {
                EXPECT_EQ(ok, first_ok);
                EXPECT_EQ(errors(), first_errors);
                EXPECT_EQ(warnings(), first_warnings);
            }
        }
        (first_ok ? passed : failed)++;
    }
    // Both outcomes must be exercised for the property to mean anything.
    EXPECT_GT(passed, 100);
    EXPECT_GT(failed, 100);
}

} // namespace
} // namespace kavrel_test

namespace kavrel_test {
namespace {

// Every kind, with too few, absent or ill-typed operands, is answered with
// findings and never with a crash.
TEST_F(RandomExpressions, EveryKindWithOddOperandsIsHandled)
{
    TypeChecker checker(doc);
    const std::vector<std::string> fillers = {"", "i", "rec", "x"};
    for (int32_t k = 0; k <= 213; ++k) {
        for (size_t n = 0; n <= 5; ++n) {
            for (const auto& filler : fillers) {
                std::vector<expression_t> operands;
                for (size_t m = 0; m < n; ++m)
                    operands.push_back(filler.empty() ? expression_t() : read(filler));
                expression_t e = expression_t::create_nary(static_cast<kind_t>(k), operands, {0, 1});
                SCOPED_TRACE(std::to_string(k) + " with " + std::to_string(n) + " x '" + filler + "'");
                ASSERT_NO_THROW(checker.check_expression(e));
                ASSERT_NO_THROW(checker.check_property(e));
                ASSERT_NO_THROW(checker.check_assignment_expression(e));
                doc.errors.clear();
                doc.warnings.clear();
            }
        }
    }
}

} // namespace
} // namespace kavrel_test
