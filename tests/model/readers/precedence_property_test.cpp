// The parser's order of operator calls against a brute-force oracle: random
// chains of operands and binary operators are parsed, and the call log must be
// the postfix order that the precedence table gives.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "model/readers/helpers.h"

using kavrel_test::RecordingBuilder;

namespace {

struct binary_op {
    const char* text;
    int kind;   // builder kind, or -1 for an assignment
    int level;  // larger binds tighter
    bool right;
};

// Binary operators with their binding level and associativity.
const binary_op operators[] = {
    {"=", 89, 1, true},     {"+=", 90, 1, true},    {"||", 11, 3, false},  {"or", 11, 3, false},
    {"xor", 12, 3, false},  {"&&", 10, 4, false},   {"and", 10, 4, false}, {"|", 6, 5, false},
    {"^", 7, 6, false},     {"&", 5, 7, false},     {"==", 20, 8, false},  {"!=", 21, 8, false},
    {"<", 18, 9, false},    {"<=", 19, 9, false},   {">=", 22, 9, false},  {">", 23, 9, false},
    {"<?", 14, 10, false},  {">?", 15, 10, false},  {"<<", 8, 11, false},  {">>", 9, 11, false},
    {"+", 0, 12, false},    {"-", 1, 12, false},    {"*", 2, 13, false},   {"/", 3, 13, false},
    {"%", 4, 13, false},    {"**", 13, 14, false},
};

std::string call_of(const binary_op& op)
{
    const bool assignment = op.level == 1;
    return std::string(assignment ? "expr_assignment(" : "expr_binary(") + std::to_string(op.kind) + ")";
}

// Operator-precedence parse of operand op operand op ... operand into postfix calls.
std::string oracle(const std::vector<std::string>& operands, const std::vector<const binary_op*>& ops)
{
    std::vector<std::string> out;
    std::vector<const binary_op*> stack;
    out.push_back("expr_identifier(" + operands[0] + ")");
    for (size_t i = 0; i < ops.size(); ++i) {
        const binary_op* op = ops[i];
        while (!stack.empty() && (stack.back()->level > op->level || (stack.back()->level == op->level && !op->right))) {
            out.push_back(call_of(*stack.back()));
            stack.pop_back();
        }
        stack.push_back(op);
        out.push_back("expr_identifier(" + operands[i + 1] + ")");
    }
    while (!stack.empty()) {
        out.push_back(call_of(*stack.back()));
        stack.pop_back();
    }
    std::string log;
    for (const std::string& s : out)
        log += (log.empty() ? "" : " ") + s;
    return log;
}

TEST(PrecedenceProperty, RandomOperatorChainsFollowTheTable)
{
    std::mt19937 random(20261215);
    const size_t count = std::size(operators);
    for (int round = 0; round < 2000; ++round) {
        const size_t length = 1 + random() % 6;
        std::vector<std::string> operands;
        std::vector<const binary_op*> ops;
        std::string text = "v0";
        operands.push_back("v0");
        for (size_t i = 0; i < length; ++i) {
            const binary_op* op = &operators[random() % count];
            ops.push_back(op);
            operands.push_back("v" + std::to_string(i + 1));
            text += std::string(" ") + op->text + " " + operands.back();
        }
        RecordingBuilder builder;
        ASSERT_EQ(kavrel_test::parse(text, builder), 0) << text;
        ASSERT_TRUE(builder.errors.empty()) << text << ": " << builder.first_error();
        ASSERT_EQ(builder.log(), oracle(operands, ops)) << text;
    }
}

} // namespace
