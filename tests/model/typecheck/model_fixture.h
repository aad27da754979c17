// A small model built through the document library's own factories, and a
// reader of expression texts over its names for table-driven tests.
//
// The reader knows the operators of the model language that the checker
// types (with the usual precedences), integer, double and boolean literals,
// built-in and model function calls, subscripts, member access by name,
// rates (x'), increments and quantifiers over int[lo,hi].  Every node gets
// the offsets of its text, so a finding's span can be compared with the
// text it should point at.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/document/document.h"
#include "model/document/statement.h"
#include "model/typecheck/type_checker.h"

namespace kavrel_test {

using namespace VRIX;

// Shorthand for a bare type of kind `k`, with no prefix, range or label; the helpers below and the
// fixture's declarations build on it.
inline type_t prim(kind_t k) { return type_t::create_primitive(k); }
inline expression_t lit(int32_t v) { return expression_t::create_constant(v); }
// Both bounds are inclusive and become constant expressions without a text position, so ranged(0,
// 5) admits the six values 0 to 5.
inline type_t ranged(int32_t lo, int32_t hi) { return type_t::create_range(prim(INT), lit(lo), lit(hi)); }
// Spells out the bounds that has_default_int_range accepts as the default; change them and the
// tests relying on that match fail.
inline type_t plain_int() { return ranged(-32768, 32767); }
inline type_t const_of(type_t t) { return t.create_prefix(CONSTANT); }
// The size is itself a type: the index range 0 to n - 1. array_of(t, 3) is therefore subscripted
// with 0, 1 and 2, and `n` has to be at least 1 for the range to hold a value.
inline type_t array_of(type_t element, int32_t n) { return type_t::create_array(element, ranged(0, n - 1)); }
// The label gives the set its identity. Two sets of size 3 with different labels are not
// interchangeable, while building one twice under the same label yields matching types.
inline type_t scalar_set(int32_t n, const std::string& name)
{
    return type_t::create_range(prim(SCALAR), lit(0), lit(n - 1)).create_label(name);
}

/// One finding, reduced to what the tests compare.
struct finding_t {
    std::string message;
    std::string text; ///< the model text the position covers
};

// Recursive descent in which each grammar method calls the next tighter one, from comma() down to
// primary(), so call depth encodes precedence. It never runs the checker: operator nodes such as +
// are left for the checker to type, while leaves, commas, subscripts, members and calls get a type
// here because later steps of the reading may ask for it. An object reads one text, since `tokens`
// and `pos` are not reset.
class ExpressionReader {
public:
    /// `base` is the offset of the text in the model text it belongs to.
    ExpressionReader(Document& document, std::string text, uint32_t base = 0)
        : document(document), text(std::move(text)), base(base)
    {}

    expression_t read()
    {
        tokenize();
        expression_t e = comma();
        // A leftover token means the grammar stopped early, as for "i j", where comma() returns
        // after `i`. Without this test the rest of the text would be dropped silently.
        if (pos != tokens.size())
            throw std::runtime_error("trailing text in: " + text);
        return e;
    }

private:
    struct token_t {
        // Both offsets already include `base`, and `end` is one past the last character, so they
        // go into node positions unchanged.
        std::string s;
        uint32_t start, end;
    };
    // Held by reference: quantifier frames and name lookups use the caller's document, which has
    // to outlive the reader.
    Document& document;
    std::string text;
    uint32_t base;
    std::vector<token_t> tokens;
    size_t pos = 0;
    // One map per enclosing quantifier, innermost last.
    std::vector<std::map<std::string, symbol_t>> scopes;

    void tokenize()
    {
        // The first match wins, so an operator has to stand before any shorter one that begins it.
        // With "<" ahead of "<=", the text "x <= 5" would split into "<" and "=" and fail to
        // parse.
        static const char* ops[] = {"||", "&&", "==", "!=", "<=", ">=", "++", "--", "+=", "-=", "*=", "/=",
                                    "<?", ">?", "<", ">", "+", "-", "*", "/", "%", "!", "(", ")", "[",
                                    "]", ",", "?", ":", "'", "=", "."};
        size_t i = 0;
        while (i < text.size()) {
            const char ch = text[i];
            if (std::isspace(static_cast<unsigned char>(ch))) {
                ++i;
                continue;
            }
            size_t j = i;
            if (std::isalpha(static_cast<unsigned char>(ch)) || ch == '_') {
                while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_'))
                    ++j;
            } else if (std::isdigit(static_cast<unsigned char>(ch))) {
                // The dot is taken here as part of the number, so "2.5" stays one token, whereas
                // in "rec.f" it is reached as an operator after the name has ended.
                while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '.'))
                    ++j;
            } else {
                for (const char* op : ops) {
                    const std::string o(op);
                    if (text.compare(i, o.size(), o) == 0) {
                        j = i + o.size();
                        break;
                    }
                }
                // No rule moved `j`, so the character starts no token; going on would push an
                // empty token and loop forever at the same place.
                if (j == i)
                    throw std::runtime_error("bad character in: " + text);
            }
            tokens.push_back({text.substr(i, j - i), base + static_cast<uint32_t>(i), base + static_cast<uint32_t>(j)});
            i = j;
        }
    }

    // Past the end it returns an empty string, which no token can equal because tokenize() gives
    // each at least one character. Callers can therefore compare with an operator without testing
    // for the end first.
    const std::string& peek() const
    {
        static const std::string none;
        return pos < tokens.size() ? tokens[pos].s : none;
    }
    // At the end of the text this is the offset just behind the last character, so it is valid to
    // call with no token left.
    uint32_t start() const
    {
        return pos < tokens.size() ? tokens[pos].start : base + static_cast<uint32_t>(text.size());
    }
    // End of the token consumed last. It needs `pos` to be at least 1, which holds where nodes are
    // built, since an operand has been consumed by then.
    uint32_t last_end() const { return tokens[pos - 1].end; }
    void expect(const std::string& s)
    {
        if (peek() != s)
            throw std::runtime_error("expected " + s + " in: " + text);
        ++pos;
    }

    // Quantifier variables are searched from the innermost scope outwards and before the globals,
    // so a bound name hides a global of the same name inside its body.
    symbol_t lookup(const std::string& name)
    {
        for (auto it = scopes.rbegin(); it != scopes.rend(); ++it)
            if (auto f = it->find(name); f != it->end())
                return f->second;
        symbol_t s;
        if (!document.globals.frame.resolve(name, s))
            throw std::runtime_error("unknown name " + name);
        return s;
    }

    // Left associative: "i, j, r" becomes ((i, j), r). The node takes the type of its right
    // operand at once, as the value of a comma expression is that of its last part.
    expression_t comma()
    {
        const uint32_t s = start();
        expression_t e = assignment();
        while (peek() == ",") {
            ++pos;
            expression_t r = assignment();
            e = expression_t::create_binary(COMMA, e, r, {s, last_end()}, r.get_type());
        }
        return e;
    }

    // The right side recurses into assignment(), which makes it right associative: "i = j = 1"
    // reads as i = (j = 1). Any conditional is accepted on the left; whether it can be assigned to
    // is left to the checker.
    expression_t assignment()
    {
        const uint32_t s = start();
        expression_t e = conditional();
        static const std::map<std::string, kind_t> kinds = {
            {"=", ASSIGN}, {"+=", ASSIGN_PLUS}, {"-=", ASSIGN_MINUS}, {"*=", ASSIGN_MULT}, {"/=", ASSIGN_DIV}};
        if (auto k = kinds.find(peek()); k != kinds.end()) {
            ++pos;
            expression_t r = assignment();
            return expression_t::create_binary(k->second, e, r, {s, last_end()});
        }
        return e;
    }

    // Both branches are read at assignment level, so a further "?" after the colon nests to the
    // right: "b ? 1 : b ? 2 : 3" is b ? 1 : (b ? 2 : 3).
    expression_t conditional()
    {
        const uint32_t s = start();
        expression_t c = binary(0);
        if (peek() != "?")
            return c;
        ++pos;
        expression_t a = assignment();
        expect(":");
        expression_t b = assignment();
        return expression_t::create_ternary(INLINE_IF, c, a, b, {s, last_end()});
    }

    // `level` indexes the table from loosest to tightest, and one past its end goes on to unary().
    // For "1 + 2 * 3", level 5 reads 1, sees "+", and asks level 6 for the right side, which
    // returns 2 * 3 whole.
    expression_t binary(int level)
    {
        static const std::vector<std::map<std::string, kind_t>> levels = {
            {{"||", OR}},
            {{"&&", AND}},
            {{"==", EQ}, {"!=", NEQ}},
            {{"<", LT}, {"<=", LE}, {">=", GE}, {">", GT}},
            {{"<?", MIN}, {">?", MAX}},
            {{"+", PLUS}, {"-", MINUS}},
            {{"*", MULT}, {"/", DIV}, {"%", MOD}}};
        if (level == static_cast<int>(levels.size()))
            return unary();
        const uint32_t s = start();
        expression_t e = binary(level + 1);
        for (;;) {
            auto k = levels[level].find(peek());
            if (k == levels[level].end())
                return e;
            ++pos;
            // Reading the right operand one level tighter keeps operators of equal precedence left
            // associative: "5 - 2 - 1" becomes (5 - 2) - 1. Passing `level` itself would group
            // from the right.
            expression_t r = binary(level + 1);
            e = expression_t::create_binary(k->second, e, r, {s, last_end()});
        }
    }

    // Prefix operators recurse into unary(), so they stack, and their operand includes any postfix
    // part: "-x'" is -(x'). The text "--i" is one decrement, not two minuses, because the
    // tokenizer prefers the longer operator.
    expression_t unary()
    {
        const uint32_t s = start();
        if (peek() == "-") {
            ++pos;
            expression_t e = unary();
            return expression_t::create_unary(UNARY_MINUS, e, {s, last_end()});
        }
        if (peek() == "!") {
            ++pos;
            expression_t e = unary();
            return expression_t::create_unary(NOT, e, {s, last_end()});
        }
        if (peek() == "++" || peek() == "--") {
            // The kind has to be taken before `pos` moves, as peek() then shows the operand.
            const kind_t k = peek() == "++" ? PRE_INCREMENT : PRE_DECREMENT;
            ++pos;
            expression_t e = unary();
            return expression_t::create_unary(k, e, {s, last_end()});
        }
        return postfix();
    }

    // Loops so that suffixes chain from left to right, as in "a[1]++", and each new node starts at
    // the same `s`, covering everything read so far.
    expression_t postfix()
    {
        const uint32_t s = start();
        expression_t e = primary();
        for (;;) {
            if (peek() == "'") {
                ++pos;
                e = expression_t::create_unary(RATE, e, {s, last_end()});
            } else if (peek() == "++" || peek() == "--") {
                const kind_t k = peek() == "++" ? POST_INCREMENT : POST_DECREMENT;
                ++pos;
                e = expression_t::create_unary(k, e, {s, last_end()});
            } else if (peek() == "[") {
                ++pos;
                expression_t i = comma();
                expect("]");
                // A base that is not an array gets a node with an empty type instead of an
                // exception, so that texts such as "i[0]" reach the checker and its finding can be
                // tested.
                const type_t t = e.get_type();
                e = expression_t::create_binary(ARRAY, e, i, {s, last_end()},
                                                t.is(ARRAY) ? t.get_element() : type_t());
            } else if (peek() == ".") {
                ++pos;
                const std::string field = peek();
                ++pos;
                const type_t t = e.get_type();
                // Member access is stored as an index, so the type of the base has to be known
                // while reading. A name the type lacks throws here and never becomes a finding.
                const auto index = t.find_index_of(field);
                if (!index)
                    throw std::runtime_error("no field " + field);
                e = expression_t::create_dot(e, static_cast<int32_t>(*index), {s, last_end()}, t.get_sub(*index));
            } else {
                return e;
            }
        }
    }

    expression_t primary()
    {
        const uint32_t s = start();
        const std::string t = peek();
        if (t.empty())
            throw std::runtime_error("unexpected end of: " + text);
        ++pos;
        if (t == "(") {
            // Returns the inner node with its own span, so a finding on "(i, j)" alone covers "i,
            // j" without the parentheses.
            expression_t e = comma();
            expect(")");
            return e;
        }
        if (std::isdigit(static_cast<unsigned char>(t[0]))) {
            if (t.find('.') != std::string::npos)
                return expression_t::create_double(std::stod(t), {s, last_end()});
            return expression_t::create_constant(std::stoi(t), {s, last_end()});
        }
        if (t == "true" || t == "false") {
            // A boolean literal is the constant 1 or 0 with its type replaced by BOOL; without
            // that it would be indistinguishable from the integer.
            expression_t e = expression_t::create_constant(t == "true" ? 1 : 0, {s, last_end()});
            e.set_type(prim(BOOL));
            return e;
        }
        if (t == "forall" || t == "exists" || t == "sum") {
            expect("(");
            const std::string name = peek();
            ++pos;
            expect(":");
            expect("int");
            expect("[");
            // Each bound is a single token converted by std::stoi, so it has to be a literal
            // without a sign; a name or "-" makes std::stoi throw.
            const int32_t lo = std::stoi(peek());
            ++pos;
            expect(",");
            const int32_t hi = std::stoi(peek());
            ++pos;
            expect("]");
            expect(")");
            // The variable lives in a frame of its own below the globals, so reading a quantifier
            // adds nothing to the document's global names.
            frame_t frame = frame_t::create_sub(document.globals.frame);
            symbol_t v = frame.add_symbol(name, ranged(lo, hi), {s, last_end()});
            scopes.push_back({{name, v}});
            // The scope is open just while the body is read. The body extends over binary
            // operators, so in "sum(k : int[0,2]) a[k] + 1" the "+ 1" belongs to it, while "?",
            // "=" and "," end it.
            expression_t body = binary(0);
            scopes.pop_back();
            const kind_t k = t == "forall" ? FORALL : t == "exists" ? EXISTS : SUM;
            return expression_t::create_binary(k, expression_t::create_identifier(v, {s, s}), body, {s, last_end()});
        }
        if (peek() == "(") {
            ++pos;
            std::vector<expression_t> args;
            while (peek() != ")") {
                // Arguments are read below comma level; comma() would swallow "i, j" as one COMMA
                // expression.
                args.push_back(assignment());
                if (peek() == ",")
                    ++pos;
            }
            expect(")");
            const position_t at{s, last_end()};
            // Built-in names are tried before the document's, so a model function with the same
            // name would not be reached from here.
            if (auto builtin = builtin_kind(t)) {
                if (args.size() == 1)
                    return expression_t::create_unary(*builtin, args[0], at);
                if (args.size() == 2)
                    return expression_t::create_binary(*builtin, args[0], args[1], at, args[0].get_type());
                return expression_t::create_ternary(*builtin, args[0], args[1], args[2], at);
            }
            symbol_t f = lookup(t);
            const kind_t k = f.get_type().get_kind() == EXTERNAL_FUNCTION ? FUNCALL_EXT : FUNCALL;
            // The called function goes in as operand 0 with the span of its name, and the
            // arguments follow in order. The call as a whole takes sub-type 0 of the function's
            // type.
            args.insert(args.begin(), expression_t::create_identifier(f, {s, s + static_cast<uint32_t>(t.size())}));
            return expression_t::create_nary(k, std::move(args), at, f.get_type()[0]);
        }
        return expression_t::create_identifier(lookup(t), {s, last_end()});
    }
};

/// A document with one global of each kind the checker distinguishes.
class ModelFixture : public ::testing::Test {
protected:
    Document doc;
    // Node positions index into this string, so it may grow but must not be cleared or edited
    // while earlier expressions or findings are still in use.
    std::string source; ///< the texts of all expressions read, one a line

    ModelFixture()
    {
        doc.add_position(0, 0, 1, nullptr);
        declare("x", prim(CLOCK));
        declare("y", prim(CLOCK));
        declare("z", prim(CLOCK).create_prefix(HYBRID));
        declare("cost", prim(COST));
        declare("i", plain_int());
        declare("j", plain_int());
        declare("r", ranged(0, 5));
        declare("b", prim(BOOL));
        declare("d", prim(DOUBLE));
        // The initialiser matters: query tests use `N` where a compile-time value is required and
        // `i` where the same place has to be refused.
        declare("N", const_of(prim(INT)), lit(5));
        declare("a", array_of(plain_int(), 3));
        declare("xs", array_of(prim(CLOCK), 3));
        declare("rec", type_t::create_record({plain_int(), prim(BOOL)}, {"f", "g"}));
        declare("s", scalar_set(3, "#scalarset0"));
        declare("t", scalar_set(3, "#scalarset1"));
        // The index type repeats the label of `s`, not of `t`, so the two equal-sized sets can be
        // told apart as subscripts.
        declare("as", type_t::create_array(plain_int(), scalar_set(3, "#scalarset0")));
        declare("c", prim(CHANNEL));
        declare("uc", prim(CHANNEL).create_prefix(URGENT));
        declare("bc", prim(CHANNEL).create_prefix(BROADCAST));
        declare("ubc", prim(CHANNEL).create_prefix(BROADCAST).create_prefix(URGENT));
    }

    variable_t& declare(const std::string& name, type_t type, expression_t init = {})
    {
        // Declarations have no place in `source`, hence the unknown position; text_of shows "?"
        // for a finding that points at one.
        return doc.add_variable(doc.globals, std::move(type), name, std::move(init), position_t::unknown());
    }

    /// A function over the globals with the given parameters and body.
    function_t& define_function(const std::string& name, type_t ret, std::vector<std::pair<std::string, type_t>> params,
                                std::vector<std::string> body_statements = {})
    {
        std::vector<type_t> types;
        std::vector<std::string> labels;
        for (auto& [n, t] : params) {
            types.push_back(t);
            labels.push_back(n);
        }
        function_t* f = nullptr;
        // add_function hands the new function back through `f`, which is dereferenced below, so
        // this call has to come before the body is built.
        doc.globals.add_function(type_t::create_function(ret, types, labels), name, position_t::unknown(), f);
        frame_t frame = frame_t::create_sub(doc.globals.frame);
        for (auto& [n, t] : params)
            frame.add_symbol(n, t, position_t::unknown());
        f->body = std::make_unique<BlockStatement>(frame);
        // Each text goes through read(), which resolves names in the globals frame, and its
        // offsets join `source` like any other expression.
        for (const auto& text : body_statements)
            f->body->push_statement(std::make_unique<ExprStatement>(read(text)));
        return *f;
    }

    expression_t read(const std::string& text)
    {
        // The base is taken before the text is appended. If "x < 3" is read first it covers 0 to
        // 5, the newline takes offset 5, and the next text starts at 6.
        const auto base = static_cast<uint32_t>(source.size());
        source += text;
        source += '\n';
        return ExpressionReader(doc, text, base).read();
    }

    std::string text_of(const position_t& p) const
    {
        // Positions that do not fit `source` give "?" so that a comparison fails with a readable
        // value; std::string::substr would throw for a start beyond the end.
        if (p.is_unknown() || p.end > source.size() || p.start > p.end)
            return "?";
        return source.substr(p.start, p.end - p.start);
    }

    std::vector<finding_t> errors() const { return findings(doc.errors); }
    std::vector<finding_t> warnings() const { return findings(doc.warnings); }

    // Keeps the order of the document's list, so tests comparing whole vectors also fix the order
    // in which findings are reported.
    std::vector<finding_t> findings(const std::vector<VRIX::error_t>& list) const
    {
        std::vector<finding_t> out;
        for (const auto& e : list)
            out.push_back({e.message, text_of(e.position)});
        return out;
    }
};

// Lets EXPECT_EQ compare vectors of findings; it stands in the type's namespace so that
// argument-dependent lookup finds it from inside GoogleTest.
inline bool operator==(const finding_t& a, const finding_t& b) { return a.message == b.message && a.text == b.text; }
// GoogleTest prints a failed comparison through this operator instead of dumping raw bytes.
inline std::ostream& operator<<(std::ostream& os, const finding_t& f)
{
    return os << "{" << f.message << " at \"" << f.text << "\"}";
}

} // namespace kavrel_test
