// Property test of the printer's parenthesisation: random operator trees are
// printed and read back by a small precedence-climbing reader that knows
// nothing but the operators' precedences and left grouping; the tree read
// back must equal the tree printed.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <random>

#include "model/document/expression.h"
#include "model/document/expression_fixture.h"

using namespace VRIX;
using namespace fixture;

namespace {

// Ties the text of a binary operator to its kind.
struct op_t {
    const char* text;
    kind_t kind;
};

// The generator and the reader share this table, so an operator that can be generated can also be
// read. An operator added here is covered in both directions.
const op_t binary_ops[] = {
    {"+", PLUS}, {"-", MINUS}, {"*", MULT}, {"/", DIV}, {"%", MOD}, {"&&", AND}, {"||", OR},
    {"==", EQ}, {"!=", NEQ}, {"<=", LE}, {"<", LT}, {">=", GE}, {">", GT}, {"<<", BIT_LSHIFT},
    {"&", BIT_AND}, {"|", BIT_OR}, {"^", BIT_XOR}, {"**", POW}, {"=", ASSIGN}, {"+=", ASSIGN_PLUS},
};

// Keeps a reference to the text, which must outlive it, and takes names from the caller's vars, so
// that "a" read back is the very symbol that was printed.
class reader {
public:
    reader(const std::string& text, vars& v) : s(text), v(v) {}

    expression_t read()
    {
        expression_t e = binary(0);
        skip();
        // Without this check, text left after a complete expression would go unnoticed.
        if (pos != s.size())
            throw std::runtime_error("trailing text at " + std::to_string(pos) + " in " + s);
        return e;
    }

private:
    const std::string& s;
    vars& v;
    size_t pos = 0;

    void skip()
    {
        while (pos < s.size() && s[pos] == ' ')
            ++pos;
    }

    // Longest operator at the current position.
    const op_t* peek_binary()
    {
        skip();
        const op_t* best = nullptr;
        for (const auto& op : binary_ops) {
            const size_t n = std::strlen(op.text);
            // Taking the longest match keeps "**" from being read as "*" and "<=" as "<", whatever
            // the order of the table. At the end of the text nothing matches and the result is
            // null.
            if (s.compare(pos, n, op.text) == 0 && (!best || n > std::strlen(best->text)))
                best = &op;
        }
        return best;
    }

    expression_t binary(int min_prec)
    {
        expression_t left = unary();
        for (;;) {
            const op_t* op = peek_binary();
            if (!op)
                return left;
            const int p = get_kind_precedence(op->kind);
            if (p < min_prec)
                return left;
            pos += std::strlen(op->text);
            // Asking for p + 1 stops the right side at an operator of equal precedence. In "a - b
            // - c" the inner call returns just b, the loop makes a - b the new left side, and c is
            // then subtracted from that.
            expression_t right = binary(p + 1);
            left = bin(op->kind, left, right);
        }
    }

    expression_t unary()
    {
        skip();
        if (s[pos] == '!') {
            ++pos;
            // The operand is a primary, so a nested unary operator must come in parentheses:
            // "!(!a)" is accepted and "!!a" throws.
            return un(NOT, primary());
        }
        if (s[pos] == '-') {
            ++pos;
            return un(UNARY_MINUS, primary());
        }
        return primary();
    }

    expression_t primary()
    {
        skip();
        if (s[pos] == '(') {
            ++pos;
            // Parentheses start again at the lowest precedence, so whatever they enclose is read
            // as one operand.
            expression_t e = binary(0);
            skip();
            if (s[pos] != ')')
                throw std::runtime_error("expected ) in " + s);
            ++pos;
            return e;
        }
        size_t start = pos;
        if (std::isdigit(static_cast<unsigned char>(s[pos]))) {
            while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])))
                ++pos;
            // Numbers carry no sign; a minus in front is read as UNARY_MINUS, matching the
            // generator, whose constants run from 0 to 9.
            return num(std::stoi(s.substr(start, pos - start)));
        }
        while (pos < s.size() && std::isalpha(static_cast<unsigned char>(s[pos])))
            ++pos;
        if (start == pos)
            throw std::runtime_error("unexpected text at " + std::to_string(pos) + " in " + s);
        return v.id(s.substr(start, pos - start));
    }
};

// Depth limits the height of the tree. Of the ten values of r, 0 and 1 give a leaf, 2 and 3 a
// unary operator and the other six a binary one. At depth 0 the parity of r picks the leaf: odd
// for a number, even for a name from a to d.
expression_t random_tree(std::mt19937& rng, vars& v, int depth)
{
    std::uniform_int_distribution<int> pick(0, 9);
    const int r = pick(rng);
    if (depth == 0 || r < 2)
        return r % 2 ? num(static_cast<int>(rng() % 10)) : v.id(std::string(1, static_cast<char>('a' + rng() % 4)));
    if (r < 4)
        return un(r == 2 ? NOT : UNARY_MINUS, random_tree(rng, v, depth - 1));
    const op_t& op = binary_ops[rng() % std::size(binary_ops)];
    return bin(op.kind, random_tree(rng, v, depth - 1), random_tree(rng, v, depth - 1));
}

} // namespace

TEST(ExpressionPrinter, PrintedTreesReadBackEqual)
{
    // A fixed seed lets a failing tree come up again on the next run.
    std::mt19937 rng(20261215);
    vars v;
    for (int n = 0; n < 3000; ++n) {
        const expression_t tree = random_tree(rng, v, 5);
        const std::string text = tree.str();
        expression_t back;
        ASSERT_NO_THROW(back = reader(text, v).read()) << text;
        // Positions are not compared, but symbols are compared by identity, which is why printing
        // and reading share one vars.
        ASSERT_TRUE(back.equal(tree)) << text << " read back as " << back.str();
    }
}
