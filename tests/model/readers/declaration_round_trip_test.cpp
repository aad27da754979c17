// Property test: random declaration texts read into a document, printed and
// read again print the same, without errors.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "model/builders/document_builder.h"
#include "model/readers/parser.h"

namespace {

// Writes random declaration texts as plain strings. The engine is the one piece of state, so
// adding or reordering a pick gives different programs for the same seed.
class Generator {
public:
    explicit Generator(uint32_t seed) : random(seed) {}

    std::string program()
    {
        std::string text;
        const int declarations = pick(1, 6);
        for (int i = 0; i < declarations; ++i)
            text += declaration(i);
        return text;
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

    // Depth falls by one per level and 0 forces a leaf, a digit or the given name, which ends the
    // recursion. Case 0 adds parentheses while the default leaves them out, so there the reader's
    // precedence decides the tree.
    std::string expression(int depth, const std::string& name)
    {
        if (depth == 0 || pick(0, 2) == 0)
            return pick(0, 1) == 0 ? std::to_string(pick(0, 9)) : name;
        static const char* operators[] = {" + ", " - ", " * ", " < ", " == ", " && ", " || "};
        switch (pick(0, 3)) {
        case 0: return "(" + expression(depth - 1, name) + operators[pick(0, 6)] + expression(depth - 1, name) + ")";
        case 1: return "-" + expression(depth - 1, name);
        case 2: return expression(depth - 1, name) + " ? " + expression(depth - 1, name) + " : " +
                       expression(depth - 1, name);
        default: return expression(depth - 1, name) + operators[pick(0, 6)] + expression(depth - 1, name);
        }
    }

    std::string statement(int depth, const std::string& name)
    {
        switch (depth == 0 ? 0 : pick(0, 5)) {
        case 0: return name + " = " + expression(2, name) + ";";
        // The first branch has no braces. When it is itself the plain if of the default case, the
        // text becomes if (a) if (b) { ... } else ..., and the reader decides which if owns the
        // else.
        case 1: return "if (" + expression(2, name) + ") " + statement(depth - 1, name) + " else " +
                       statement(depth - 1, name);
        case 2: return "while (" + expression(1, name) + " < 3) " + name + "++;";
        // A nested draw declares k again in the inner loop, and the test needs that to read
        // without an error too.
        case 3: return "for (k : int[0,2]) { " + statement(depth - 1, name) + " }";
        case 4: return "{ " + statement(depth - 1, name) + " " + statement(depth - 1, name) + " }";
        default: return "if (" + expression(1, name) + ") { " + statement(depth - 1, name) + " }";
        }
    }

    std::string declaration(int index)
    {
        // The index keeps names unique within a program, and the first declaration is v0, which
        // the test looks for in the printed text.
        const std::string n = "v" + std::to_string(index);
        switch (pick(0, 5)) {
        case 0: return "const int " + n + " = " + std::to_string(pick(0, 20)) + ";\n";
        case 1: return "int[0," + std::to_string(pick(1, 9)) + "] " + n + "[" + std::to_string(pick(1, 3)) + "];\n";
        case 2: return "typedef struct { int a; bool b[2]; } " + n + ";\n";
        case 3: return "bool " + n + " = " + (pick(0, 1) ? "true" : "false") + ";\n";
        case 4: return "clock " + n + ";\n";
        default: return "int " + n + "(int p) { int q = p; " + statement(2, "q") + " return q; }\n";
        }
    }

    std::mt19937 random;
};

// Builds a fresh document per call, so the second reading cannot clash with names from the first.
// Messages are appended to errors, which the caller supplies empty.
std::string read_and_print(const std::string& text, std::string& errors)
{
    VRIX::Document document;
    VRIX::DocumentBuilder builder(document);
    VRIX::parse_KTA_fragment(text.c_str(), builder, true, VRIX::PART_DECLARATION, "/d");
    for (const auto& error : document.errors)
        errors += error.message + "\n";
    return document.globals.str(true);
}

// The printed text without its layout.
std::string without_layout(const std::string& text)
{
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n')
            out += c;
    return out;
}

TEST(DeclarationRoundTrip, PrintedDeclarationsReadBackTheSame)
{
    Generator generator(20261215);
    for (int i = 0; i < 300; ++i) {
        const std::string text = generator.program();
        std::string errors;
        const std::string printed = read_and_print(text, errors);
        ASSERT_EQ(errors, "") << text;
        // Without this check a printer that returned nothing could pass, since two empty texts
        // compare equal.
        ASSERT_NE(printed.find("v0"), std::string::npos) << text << "\nprinted:\n" << printed;
        const std::string again = read_and_print(printed, errors);
        ASSERT_EQ(errors, "") << text << "\nprinted:\n" << printed;
        // Compares the two printed texts with each other, not with the generated one, so the
        // printer is free to choose its own form.
        ASSERT_EQ(without_layout(again), without_layout(printed)) << text << "\nprinted:\n" << printed;
    }
}

} // namespace
