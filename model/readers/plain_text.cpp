#include "model/readers/plain_text.h"

#include <array>
#include <cstring>

#include "grammar.hpp"
#include "model/readers/keywords.h"
#include "model/readers/scanner.h"

namespace VRIX {

namespace {

// The tokens a plain text is made of.
enum class token_kind : uint8_t {
    name,
    number,
    open,
    close,
    comma,
    binary, // op holds the operator
    bang,   // '!', the only operator that is unary alone
    assign, // '=' and ':='
};

struct token_t {
    token_kind kind;
    kind_t op;         // binary; MINUS and PLUS are also unary operators
    uint32_t start;    // offset in the text
    uint32_t end;
    int32_t number;    // number
    uint32_t name;     // name: offset of its NUL-terminated copy in the names
    int32_t kept;      // name: the builder's number for it, as look_up_name gave it
};

// An expression node in the order the builder is to hear of it.
enum node_kind : uint8_t { N_NAME, N_NUMBER, N_BINARY, N_UNARY, N_ASSIGN, N_COMMA };

struct node_t {
    node_kind kind;
    kind_t op;
    uint32_t start;
    uint32_t end;
    int32_t value;     // N_NUMBER: the number; N_NAME: offset in the names
    uint32_t last;     // index of the node's last token
    int32_t kept;      // N_NAME: the builder's number for the name
};

constexpr size_t max_tokens = 64;
constexpr size_t max_name_room = 512;

// Binding power of a binary operator, as the grammar's precedence levels
// order them; the assignment binds loosest and groups to the right.
int binding(kind_t op)
{
    switch (op) {
    case OR: return 3;
    case AND: return 4;
    case EQ:
    case NEQ: return 8;
    case LT:
    case LE:
    case GE:
    case GT: return 9;
    case PLUS:
    case MINUS: return 11;
    case MULT:
    case DIV:
    case MOD: return 12;
    default: return 0;
    }
}
constexpr int assign_binding = 1;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_idchr(char c) { return is_alpha(c) || is_digit(c) || c == '$' || c == '#'; }

class plain_reader {
public:
    plain_reader(std::string_view text, ParserBuilder& builder, int32_t syntax) :
        text(text), builder(builder), syntax(syntax)
    {}

    // Cuts the text into tokens; false at anything the general scanner
    // would read otherwise than as one of them.
    bool scan();
    // Parses the tokens as the part; false at anything but a complete,
    // error-free expression (list).
    bool parse(bool list);
    // Makes the builder calls, the positions counted from base.
    void build(uint32_t base, int start_token);

private:
    bool operator_token(size_t& i, token_t& token) const;
    bool push(const token_t& token);
    bool expression(int min_binding, uint32_t& start, uint32_t& end);
    bool operand(uint32_t& start, uint32_t& end);
    bool add(node_kind kind, kind_t op, uint32_t start, uint32_t end, int32_t value);

    template <typename Call>
    void call(uint32_t base, uint32_t start, uint32_t end, Call&& operation)
    {
        builder.set_position(base + start, base + end);
        try {
            operation();
        } catch (const TypeException& error) {
            builder.handle_error(error);
        }
    }

    std::string_view text;
    ParserBuilder& builder;
    int32_t syntax;
    std::array<token_t, max_tokens> tokens;
    size_t token_count = 0;
    size_t next = 0;
    std::array<node_t, max_tokens> nodes;
    size_t node_count = 0;
    uint32_t whole_start = 0, whole_end = 0;
    std::array<char, max_name_room> names;
    size_t names_used = 0;
};

bool plain_reader::push(const token_t& token)
{
    if (token_count == max_tokens)
        return false;
    tokens[token_count++] = token;
    return true;
}

// An operator at text[i]; the scanner takes the longest operator there, so
// one that is the start of a longer operator the reader does not know is
// refused.
bool plain_reader::operator_token(size_t& i, token_t& token) const
{
    const char c = text[i];
    const char d = i + 1 < text.size() ? text[i + 1] : '\0';
    const char e = i + 2 < text.size() ? text[i + 2] : '\0';
    size_t length = 1;
    token.kind = token_kind::binary;
    switch (c) {
    case '(': token.kind = token_kind::open; break;
    case ')': token.kind = token_kind::close; break;
    case ',': token.kind = token_kind::comma; break;
    case '+':
        if (d == '+' || d == '=')
            return false;
        token.op = PLUS;
        break;
    case '-':
        if (d == '-' || d == '=' || d == '>' || (d == 'u' && e == '-'))
            return false;
        token.op = MINUS;
        break;
    case '*':
        if (d == '*' || d == '=')
            return false;
        token.op = MULT;
        break;
    case '/':
        if (d == '/' || d == '*' || d == '=' || d == '\\')
            return false;
        token.op = DIV;
        break;
    case '%':
        if (d == '=')
            return false;
        token.op = MOD;
        break;
    case '<':
        if (d == '<' || d == '?' || d == '>')
            return false;
        if (d == '=') {
            token.op = LE;
            length = 2;
        } else {
            token.op = LT;
        }
        break;
    case '>':
        if (d == '>' || d == '?')
            return false;
        if (d == '=') {
            token.op = GE;
            length = 2;
        } else {
            token.op = GT;
        }
        break;
    case '=':
        if (d == '<' || d == '>')
            return false;
        if (d == '=') {
            token.op = EQ;
            length = 2;
        } else {
            token.kind = token_kind::assign;
        }
        break;
    case ':':
        if (d != '=')
            return false;
        token.kind = token_kind::assign;
        length = 2;
        break;
    case '!':
        if (d == '=') {
            token.op = NEQ;
            length = 2;
        } else {
            token.kind = token_kind::bang;
        }
        break;
    case '&':
        if (d != '&')
            return false;
        token.op = AND;
        length = 2;
        break;
    case '|':
        if (d != '|')
            return false;
        token.op = OR;
        length = 2;
        break;
    default: return false;
    }
    token.start = static_cast<uint32_t>(i);
    i += length;
    token.end = static_cast<uint32_t>(i);
    return true;
}

bool plain_reader::scan()
{
    if (text.size() > 4 * max_tokens)
        return false;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ' || c == '\t') {
            ++i;
            // Blanks after the last token are stepped over by the scanner
            // after the parser's last call; the general parser keeps that
            // order.
            if (i == text.size())
                return false;
            continue;
        }
        token_t token{};
        if (is_alpha(c)) {
            size_t j = i + 1;
            while (j < text.size() && is_idchr(text[j]))
                ++j;
            const std::string_view word = text.substr(i, j - i);
            // Single capitals are the query forms' letters, "location" a token.
            if (word.size() == 1 && (c == 'A' || c == 'U' || c == 'R' || c == 'W' || c == 'E'))
                return false;
            if (word == "location")
                return false;
            if (auto keyword = find_keyword(word))
                if ((keyword->mask & KEYWORD_NOT_SCANNED) == 0 && (keyword->mask & syntax) != 0)
                    return false;
            if (word.size() + 1 > names.size() - names_used)
                return false;
            char* kept = names.data() + names_used;
            std::memcpy(kept, word.data(), word.size());
            kept[word.size()] = '\0';
            const ParserBuilder::looked_up_name_t found = builder.look_up_name(kept);
            if (found.is_type)
                return false;
            token.kind = token_kind::name;
            token.name = static_cast<uint32_t>(names_used);
            token.kept = found.kept;
            names_used += word.size() + 1;
            token.start = static_cast<uint32_t>(i);
            token.end = static_cast<uint32_t>(j);
            i = j;
        } else if (is_digit(c)) {
            size_t j = i;
            uint64_t number = 0;
            while (j < text.size() && is_digit(text[j])) {
                number = number * 10 + static_cast<uint64_t>(text[j] - '0');
                if (number > 2147483647u)
                    return false;
                ++j;
            }
            // A point, an exponent or a letter makes it a floating-point
            // literal or another token sequence.
            if (j < text.size() && (is_idchr(text[j]) || text[j] == '.'))
                return false;
            token.kind = token_kind::number;
            token.number = static_cast<int32_t>(number);
            token.start = static_cast<uint32_t>(i);
            token.end = static_cast<uint32_t>(j);
            i = j;
        } else if (!operator_token(i, token)) {
            return false;
        }
        if (!push(token))
            return false;
    }
    return token_count > 0;
}

bool plain_reader::add(node_kind kind, kind_t op, uint32_t start, uint32_t end, int32_t value)
{
    if (node_count == nodes.size())
        return false;
    nodes[node_count++] = node_t{kind, op, start, end, value, static_cast<uint32_t>(next - 1), -1};
    return true;
}

// A name, a number, a parenthesised expression or a unary operator and its
// operand; the operand of a unary operator binds tighter than every binary one.
bool plain_reader::operand(uint32_t& start, uint32_t& end)
{
    if (next == token_count)
        return false;
    const token_t& token = tokens[next++];
    switch (token.kind) {
    case token_kind::name:
        start = token.start;
        end = token.end;
        if (!add(N_NAME, PLUS, start, end, static_cast<int32_t>(token.name)))
            return false;
        nodes[node_count - 1].kept = token.kept;
        return true;
    case token_kind::number:
        start = token.start;
        end = token.end;
        return add(N_NUMBER, PLUS, start, end, token.number);
    case token_kind::open: {
        uint32_t inner_start = 0, inner_end = 0;
        if (!expression(0, inner_start, inner_end) || next == token_count || tokens[next].kind != token_kind::close)
            return false;
        start = token.start;
        end = tokens[next++].end;
        return true;
    }
    case token_kind::bang:
    case token_kind::binary: {
        if (token.kind == token_kind::binary && token.op != MINUS && token.op != PLUS)
            return false;
        uint32_t inner_start = 0;
        if (!operand(inner_start, end))
            return false;
        start = token.start;
        return add(N_UNARY, token.kind == token_kind::bang ? NOT : token.op, start, end, 0);
    }
    default: return false;
    }
}

bool plain_reader::expression(int min_binding, uint32_t& start, uint32_t& end)
{
    if (!operand(start, end))
        return false;
    while (next < token_count) {
        const token_t& token = tokens[next];
        int power = 0;
        if (token.kind == token_kind::binary)
            power = binding(token.op);
        else if (token.kind == token_kind::assign)
            power = assign_binding;
        else
            break;
        if (power <= min_binding && !(token.kind == token_kind::assign && power == min_binding))
            break;
        ++next;
        uint32_t right_start = 0, right_end = 0;
        // Left-grouping operators take operands that bind tighter; the
        // assignment takes another assignment on its right (see above).
        if (!expression(power, right_start, right_end))
            return false;
        end = right_end;
        if (!add(token.kind == token_kind::assign ? N_ASSIGN : N_BINARY, token.op, start, end, 0))
            return false;
    }
    return true;
}

bool plain_reader::parse(bool list)
{
    uint32_t start = 0, end = 0;
    if (!expression(0, start, end))
        return false;
    whole_start = start;
    while (list && next < token_count && tokens[next].kind == token_kind::comma) {
        ++next;
        uint32_t item_start = 0;
        if (!expression(0, item_start, end))
            return false;
        if (!add(N_COMMA, PLUS, whole_start, end, 0))
            return false;
    }
    whole_end = end;
    return next == token_count;
}

void plain_reader::build(uint32_t base, int start_token)
{
    for (size_t n = 0; n < node_count; ++n) {
        const node_t& node = nodes[n];
        switch (node.kind) {
        case N_NAME:
            call(base, node.start, node.end,
                 [&] { builder.expr_kept_identifier(node.kept, names.data() + node.value); });
            break;
        case N_NUMBER: call(base, node.start, node.end, [&] { builder.expr_nat(node.value); }); break;
        case N_BINARY: call(base, node.start, node.end, [&] { builder.expr_binary(node.op); }); break;
        case N_UNARY: call(base, node.start, node.end, [&] { builder.expr_unary(node.op); }); break;
        case N_ASSIGN: call(base, node.start, node.end, [&] { builder.expr_assignment(ASSIGN); }); break;
        case N_COMMA: call(base, node.start, node.end, [&] { builder.expr_comma(); }); break;
        }
    }
    if (start_token == T_NEW_GUARD) {
        call(base, whole_start, whole_end, [&] { builder.proc_guard(); });
    } else if (start_token == T_NEW_ASSIGN) {
        call(base, whole_start, whole_end, [&] { builder.proc_update(); });
    } else {
        // No call ends the part, so the builder is left where the parser
        // left it: at the last node when the parser made it after reading
        // the last token (the node ends there, or it is an operator node
        // whose end the last token follows: the parser looked at that
        // token before making it), else at the last token, a closing
        // parenthesis read after the last node was made.
        const node_t& root = nodes[node_count - 1];
        const token_t& last = tokens[token_count - 1];
        const bool leaf = root.kind == N_NAME || root.kind == N_NUMBER;
        if (root.end == last.end || (!leaf && root.last + 2 == token_count))
            builder.set_position(base + root.start, base + root.end);
        else
            builder.set_position(base + last.start, base + last.end);
    }
}

} // namespace

bool parse_plain_text(std::string_view text, ParserBuilder& builder, int32_t syntax, int start_token,
                      std::string_view path)
{
    if (syntax != SYNTAX_NEW)
        return false;
    const bool list = start_token == T_NEW_ASSIGN || start_token == T_EXPRESSION_LIST;
    if (!list && start_token != T_NEW_GUARD && start_token != T_NEW_INVARIANT && start_token != T_EXPRESSION)
        return false;
    plain_reader reader(text, builder, syntax);
    // The names the scan keeps are used by the build right after it, with
    // nothing but expression operations in between.
    builder.forget_names();
    if (!reader.scan() || !reader.parse(list)) {
        builder.forget_names();
        return false;
    }
    start_text(builder, path);
    PositionTracker& tracker = PositionTracker::instance();
    const uint32_t base = tracker.position;
    // The counters stand where the scanner leaves them: past the text, and
    // the builder's calls see them there as they would after the scan.
    const auto length = static_cast<uint32_t>(text.size());
    tracker.position += length;
    tracker.offset += length;
    reader.build(base, start_token);
    builder.forget_names();
    return true;
}

} // namespace VRIX
