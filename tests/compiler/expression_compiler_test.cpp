// The code of expressions: golden listings of the shapes whose code is
// fixed by the calling convention, guards and quantifiers (optimiser off),
// and random integer expressions run on the machine against an evaluator
// of their own here (optimiser off and on).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "compiled_model.h"
#include "system/system.h"

namespace {

using namespace compiler_test;

// Replaces every {name} by the slot of the global `name`, and {new0},
// {new1} by the ids of the first two variables made after `count`.
std::string withSlots(Compiled& c, std::string text, size_t count)
{
    // Searches from the start after each replacement. What goes in is a number without braces, so
    // every pass removes one placeholder and the loop ends.
    for (size_t open = text.find('{'); open != std::string::npos; open = text.find('{')) {
        const size_t close = text.find('}', open);
        const std::string name = text.substr(open + 1, close - open - 1);
        int64_t slot;
        // Any name that begins with new is taken as a temporary, so a global with such a name
        // cannot be used in a listing. With count 20, {new1} becomes 21.
        if (name.rfind("new", 0) == 0)
            slot = static_cast<int64_t>(count) + std::stoi(name.substr(3));
        else
            slot = c.slot(name);
        text.replace(open, close - open + 1, std::to_string(slot));
    }
    return text;
}

// Compares whole listings, so a change in instruction choice, operand order or code length shows
// up. The optimiser is off, which leaves the code as the expression compiler emits it.
TEST(CompilerListings, TheCodeOfFixedShapes)
{
    Compiled c("int x; int y; bool b; typedef struct { int a; int c; } Pair; Pair s, t; int arr[3]; "
               "clock cx, cy; int n; double d, e; int g(int v) { return v + 1; } void bump(const int &r) { }",
               true, false, 0);
    struct Case {
        std::string expression;
        std::string code;
    };
    // Jump targets count words: an instruction without operand takes one, push, loadN, jmp, jmpz
    // and cexpr take two, and array takes four. In b ? x : y the else-branch starts at 2 + 2 + 2 +
    // 2 + 2 + 3 = 13 and ends at 15. cx == 3 becomes two bounds, cx - 0 <= 3 and 0 - cx <= -3,
    // joined by and; the operand of cexpr is 1 for a strict bound and 0 otherwise. In g(1) + g(2)
    // each call has its own temporary, so the second call does not overwrite the first result.
    const std::vector<Case> cases = {
        {"x++", "push {x}\ncopy\nload\nswap\ncopy\nload\npush 1\nplus\nstore\npop\n"},
        {"++x", "push {x}\ncopy\nload\npush 1\nplus\nstore\n"},
        {"s != t", "push {s}\npush {t}\ncompareN 2\nnot\n"},
        // Both branches references: the then-branch's five reserved words
        // hold its jump to the end and three nop.
        {"b ? x : y", "push {b}\nloadN 1\njmpz @13\npush {x}\njmp @15\nnop\nnop\nnop\npush {y}\n"},
        {"forall (i : int[1,0]) arr[i] > 0", "push 1\n"},
        {"exists (i : int[1,0]) arr[i] > 0", "push 0\n"},
        // The last body is not bool: not, not makes it 0 or 1.
        {"forall (i : int[0,1]) arr[i]", "push {arr}\npush 0\npush 0\nplus\narray 3 1 0\nloadN 1\njmpz @32\n"
                                         "push {arr}\npush 1\npush 0\nplus\narray 3 1 0\nloadN 1\nnot\nnot\n"
                                         "jmp @34\npush 0\n"},
        {"cx - cy <= n + 2", "push {cx}\nloadN 1\npush {cy}\nloadN 1\npush {n}\nloadN 1\npush 2\nplus\ncexpr 0\n"},
        {"cx == 3", "push {cx}\nloadN 1\npush 0\npush 3\ncexpr 0\npush 0\npush {cx}\nloadN 1\npush 3\numinus\n"
                    "cexpr 0\nand\n"},
        // Only comparisons are normalised; the conjunction is compiled as one.
        {"cx < 5 && n > 0", "push {cx}\nloadN 1\npush 0\npush 5\ncexpr 1\ncopy\njmpz @22\npush {n}\nloadN 1\n"
                            "push 0\nle\nnot\nand\n"},
        // Double >= as <= with the operands exchanged; integers keep le, not.
        {"d >= e", "push {e}\ndoubleLoadN 1\npush {d}\ndoubleLoadN 1\ndoubleLE\n"},
        {"x >= y", "push {x}\nloadN 1\npush {y}\nloadN 1\nlt\nnot\n"},
        // The value 3 for a reference parameter goes to one temporary.
        {"bump(3)", "push {bump}\npush {bump}\npush 2\nplus\npush 3\npush {new0}\nswap\nstore\nstore\npop\ncall\n"
                    "push 0\n"},
        {"g(1) + g(2)", "push {g}\ncopy\npush 1\nplus\npush {new0}\nstore\npop\n"
                        "push {g}\npush 2\nplus\npush 1\npush {g}\npush 1\nplus\npush {new0}\nstore\npop\n"
                        "store\npop\ncall\npush {new0}\nloadN 1\n"
                        "push {g}\ncopy\npush 1\nplus\npush {new1}\nstore\npop\n"
                        "push {g}\npush 2\nplus\npush 2\npush {g}\npush 1\nplus\npush {new1}\nstore\npop\n"
                        "store\npop\ncall\npush {new1}\nloadN 1\nplus\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.expression);
        // Must be read before the expression is compiled, since compiling it may create the
        // temporaries that {new0} and {new1} refer to.
        const size_t count = c.system->variableCount();
        const std::string code = c.listing(k.expression);
        EXPECT_EQ(code, withSlots(c, k.code, count));
    }
}

// x is a plain variable and not a process, so the location test has no owner to resolve. The
// member gets a position of its own, (3, 7), so that the test can tell that the error points at
// the member.
TEST(CompilerListings, AMemberOfNoProcessCannotBeBuilt)
{
    Compiled c("int x;");
    // A location test whose owner names no compiled process.
    expression_t owner = expression_t::create_identifier(c.model.global("x"));
    expression_t member = expression_t::create_dot(owner, location_member_index, position_t(3, 7),
                                                   type_t::create_primitive(LOCATION_EXPR));
    try {
        c.compiler.compileExpression(member);
        ADD_FAILURE() << "no error";
    } catch (const CompileError& e) {
        EXPECT_STREQ(e.what(), "$Cannot_build_expression");
        EXPECT_EQ(e.getPosition(), SourcePosition(3, 7));
    }
}

// ---- Random expressions against an evaluator of their own -----------------------------------

// A random integer expression over a, b, c, arr[0..3], small constants,
// calls of f and h, inline if, && and ||, comparisons and bounded
// quantifiers, with its text and its value under the 32-bit wrapping the
// machine computes with.
struct Term {
    std::string text;
    // Computes the expected value from an environment that maps a, b, c, arr0 to arr3 and any
    // bound names to their values.
    std::function<int32_t(const std::map<std::string, int32_t>&)> value;
};

using Environment = std::map<std::string, int32_t>;

// Keeps the low 32 bits: 2147483648 becomes -2147483648. Arithmetic is done in 64 bits first so
// that the intermediate result never overflows.
int32_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// Draws random expressions, building the source text and the evaluator side by side so that both
// describe the same term. The names in bound are the quantifiers currently open; a body is
// generated between the push in quantified() and the matching pop_back, and only there may it use
// the name.
class Generator {
public:
    explicit Generator(uint32_t seed) : random(seed) {}

    Term integer(int depth)
    {
        // At depth 0 or below only the three leaf cases can be drawn, which ends the recursion.
        const int choice = depth <= 0 ? pick(0, 2) : pick(0, 12);
        switch (choice) {
        case 0: {
            const int32_t v = pick(-20, 20);
            // The parentheses keep a negative constant apart from a preceding minus; without them,
            // negating -3 would read as --3.
            return {"(" + std::to_string(v) + ")", [v](const Environment&) { return v; }};
        }
        case 1: {
            const std::string name = variables[static_cast<size_t>(pick(0, 2))];
            return {name, [name](const Environment& env) { return env.at(name); }};
        }
        case 2: {
            // With a quantifier open, half of these draws take a bound name; otherwise an array
            // element is read.
            if (!bound.empty() && pick(0, 1) == 0) {
                const std::string name = bound[static_cast<size_t>(pick(0, static_cast<int>(bound.size()) - 1))];
                return {name, [name](const Environment& env) { return env.at(name); }};
            }
            const int32_t v = pick(0, 3);
            return {"arr[" + std::to_string(v) + "]",
                    [v](const Environment& env) { return env.at("arr" + std::to_string(v)); }};
        }
        case 3: {
            // An index computed at run time, always inside 0..3.
            Term i = integer(depth - 1);
            // The remainder keeps the sign of the dividend, so 4 is added before the second
            // remainder: -3 gives -3 + 4 = 1, and 6 gives 2 + 4 = 6, then 2.
            return {"arr[((" + i.text + ") % 4 + 4) % 4]", [i](const Environment& env) {
                        const int32_t k = ((i.value(env) % 4) + 4) % 4;
                        return env.at("arr" + std::to_string(k));
                    }};
        }
        case 4:
        case 5:
        case 6: {
            static const char* const ops[] = {"+", "-", "*"};
            const int op = pick(0, 2);
            Term l = integer(depth - 1), r = integer(depth - 1);
            return {"(" + l.text + " " + ops[op] + " " + r.text + ")", [l, r, op](const Environment& env) {
                        // 64 bits hold the exact product of any two int32 values, so only wrap()
                        // discards bits.
                        const int64_t x = l.value(env), y = r.value(env);
                        return wrap(op == 0 ? x + y : op == 1 ? x - y : x * y);
                    }};
        }
        case 7: {
            // Division and remainder by a divisor in 2..10.
            const bool divide = pick(0, 1) == 0;
            Term l = integer(depth - 1), r = integer(depth - 1);
            return {"(" + l.text + (divide ? " / " : " % ") + "((" + r.text + ") % 5 + 6))",
                    [l, r, divide](const Environment& env) {
                        // The remainder by 5 lies in -4..4, so the divisor lies in 2..10. It is
                        // never 0 or -1, which rules out division by zero and the overflow of
                        // INT_MIN / -1.
                        const int32_t x = l.value(env), y = r.value(env) % 5 + 6;
                        return divide ? x / y : x % y;
                    }};
        }
        case 8: {
            Term t = integer(depth - 1);
            // Widened before negating, so that the smallest int32 wraps to itself rather than
            // overflowing.
            return {"(-" + t.text + ")", [t](const Environment& env) { return wrap(-int64_t{t.value(env)}); }};
        }
        case 9: {
            Term cond = boolean(depth - 1), l = integer(depth - 1), r = integer(depth - 1);
            return {"(" + cond.text + " ? " + l.text + " : " + r.text + ")", [cond, l, r](const Environment& env) {
                        return cond.value(env) != 0 ? l.value(env) : r.value(env);
                    }};
        }
        case 10: {
            Term l = integer(depth - 1), r = integer(depth - 1);
            return {"f(" + l.text + ", " + r.text + ")", [l, r](const Environment& env) {
                        // Repeats the body of f in the model, u * 3 - v, wrapping after each
                        // operation. The two must be changed together.
                        return wrap(int64_t{wrap(int64_t{l.value(env)} * 3)} - r.value(env));
                    }};
        }
        case 11: {
            Term t = integer(depth - 1);
            // h also reads arr[1], so a call depends on the global state as well as on its
            // argument.
            return {"h(" + t.text + ")",
                    [t](const Environment& env) { return wrap(int64_t{t.value(env)} + env.at("arr1")); }};
        }
        default: {
            // The name must be pushed before the body is drawn and popped right after it;
            // otherwise later siblings could use a name that is out of scope in the text.
            const auto [name, low, high] = quantified();
            Term body = integer(depth - 1);
            bound.pop_back();
            return {"(sum (" + name + " : int[" + std::to_string(low) + "," + std::to_string(high) + "]) " + body.text +
                        ")",
                    [name, low, high, body](const Environment& env) {
                        // Works on a copy, so the binding is gone when the sum ends. For an empty
                        // range the loop does not run and the sum is 0.
                        Environment inner = env;
                        int32_t total = 0;
                        for (int32_t v = low; v <= high; ++v) {
                            inner[name] = v;
                            total = wrap(int64_t{total} + body.value(inner));
                        }
                        return total;
                    }};
        }
        }
    }

    // Terms whose value is 0 or 1. At depth 0 or below only a comparison can be drawn, and its
    // operands are then leaves.
    Term boolean(int depth)
    {
        const int choice = depth <= 0 ? 0 : pick(0, 4);
        switch (choice) {
        case 0: {
            static const char* const ops[] = {"<", "<=", "==", "!=", ">=", ">"};
            const int op = pick(0, 5);
            Term l = integer(depth - 1), r = integer(depth - 1);
            return {"(" + l.text + " " + ops[op] + " " + r.text + ")", [l, r, op](const Environment& env) {
                        const int32_t x = l.value(env), y = r.value(env);
                        const bool v = op == 0   ? x < y
                                       : op == 1 ? x <= y
                                       : op == 2 ? x == y
                                       : op == 3 ? x != y
                                       : op == 4 ? x >= y
                                                 : x > y;
                        return int32_t{v};
                    }};
        }
        case 1:
        case 2: {
            const bool conjunction = choice == 1;
            Term l = boolean(depth - 1), r = boolean(depth - 1);
            return {"(" + l.text + (conjunction ? " && " : " || ") + r.text + ")",
                    [l, r, conjunction](const Environment& env) {
                        const bool x = l.value(env) != 0;
                        // Short circuit: the right side is not evaluated when it cannot matter.
                        return int32_t{conjunction ? x && r.value(env) != 0 : x || r.value(env) != 0};
                    }};
        }
        case 3: {
            Term t = boolean(depth - 1);
            // Compares with 0 so that the result is again 0 or 1.
            return {"(!" + t.text + ")", [t](const Environment& env) { return int32_t{t.value(env) == 0}; }};
        }
        default: {
            const bool forall = pick(0, 1) == 0;
            const auto [name, low, high] = quantified();
            Term body = boolean(depth - 1);
            bound.pop_back();
            return {std::string("(") + (forall ? "forall" : "exists") + " (" + name + " : int[" + std::to_string(low) +
                        "," + std::to_string(high) + "]) " + body.text + ")",
                    [name, low, high, body, forall](const Environment& env) {
                        Environment inner = env;
                        for (int32_t v = low; v <= high; ++v) {
                            inner[name] = v;
                            // A forall is decided by the first false body and an exists by the
                            // first true one; either way the result is the opposite of what an
                            // exhausted loop gives.
                            if ((body.value(inner) != 0) != forall)
                                return int32_t{!forall};
                        }
                        // Reached when no value decided the matter, and at once for an empty
                        // range: forall gives 1 and exists 0, as in the listings for int[1,0].
                        return int32_t{forall};
                    }};
        }
        }
    }

    // Both ends are included, and low must not exceed high. The standard does not fix how the
    // distribution uses the engine, so one seed may give other expressions with another standard
    // library.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

private:
    // A new bound name with a small range (sometimes empty), pushed.
    std::tuple<std::string, int32_t, int32_t> quantified()
    {
        // Numbered by nesting depth, so open quantifiers never shadow one another, while
        // neighbours may reuse a name such as q0 after it has been popped.
        const std::string name = "q" + std::to_string(bound.size());
        const int32_t low = pick(-2, 2);
        // The upper bound may be low - 1, which makes the range empty.
        const int32_t high = low + pick(-1, 2);
        bound.push_back(name);
        return {name, low, high};
    }

    std::mt19937 random;
    std::vector<std::string> bound;
    const std::vector<std::string> variables{"a", "b", "c"};
};

// Sets the same random values on the machine and in the evaluator's environment, then compares the
// results of one random expression per round. The expressions have no side effects, so short
// circuits and skipped branches cannot change later values.
TEST(CompilerDifferential, RandomIntegerExpressionsMatchTheEvaluator)
{
    // The functions take and give every int32, so that no parameter or
    // result is out of range.
    const std::string globals = "typedef int[-2147483647 - 1, 2147483647] word; int a, b, c; int arr[4]; "
                                "word f(word u, word v) { return u * 3 - v; } word h(word u) { return u + arr[1]; }";
    for (int optimiser : {0, 1}) {
        SCOPED_TRACE(optimiser ? "optimiser on" : "optimiser off");
        // One compiled model serves all 400 rounds; each round overwrites every variable that the
        // expressions can read.
        Compiled c(globals, true, false, optimiser);
        // The seed differs by optimiser setting, so the two runs do not draw the same sequence of
        // expressions.
        Generator generator(20261215u + static_cast<uint32_t>(optimiser));
        for (int round = 0; round < 400; ++round) {
            Environment env;
            // One draw in five takes an end of the default int range: 0 * 65535 - 32768 is -32768
            // and 1 * 65535 - 32768 is 32767.
            for (const char* name : {"a", "b", "c"}) {
                // Mostly small values, sometimes the ends of the range so
                // that products wrap.
                const int32_t v =
                    generator.pick(0, 4) == 0 ? generator.pick(0, 1) * 65535 - 32768 : generator.pick(-50, 50);
                env[name] = v;
                c.set(name, v);
            }
            const int32_t arr = c.slot("arr");
            for (int k = 0; k < 4; ++k) {
                const int32_t v = generator.pick(-9, 9);
                env["arr" + std::to_string(k)] = v;
                // The elements lie in consecutive slots from arr on. The result is asserted
                // because a refused value would leave the machine and the environment different.
                ASSERT_TRUE(c.system->getVariable(arr + k)->setValue(c.context, v, nullptr));
            }
            // About one round in three uses a term that yields 0 or 1 at the top level; the others
            // use an integer term.
            const Term term = generator.pick(0, 2) == 0 ? generator.boolean(4) : generator.integer(4);
            SCOPED_TRACE(term.text);
            ASSERT_EQ(c.value(term.text), term.value(env));
        }
    }
}

} // namespace
