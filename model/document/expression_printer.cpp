// Printing of expressions and of the structural and declaration forms of
// types.  The two printers call each other: quantifiers print the type of
// their variable, range bounds print expressions.
#include <charconv>
#include <cmath>
#include <sstream>
#include <stdexcept>

#include "model/document/expression.h"
#include "model/document/expression_data.h"
#include "model/document/type.h"

namespace VRIX {

namespace {

// Turns expression trees into model text and types into a nested, parenthesised form. Printing an
// expression starts a small printer object that holds the output stream and two mode flags, then
// walks the tree recursively: infix kinds first, built-in functions next, and one switch for the
// rest. Sub-expressions are fetched through a bounds-checked lookup, so an absent or missing
// operand prints as nothing and the text around it still appears. Types and expressions recurse
// into each other through their stream operators, for quantifier variables and for types that
// carry an expression.
const char* infix_operator(kind_t k, bool old_syntax)
{
    // The texts carry their own spaces, so the caller adds none. Null means the kind has no infix
    // form, and print uses that as its test: a kind listed here never reaches the built-in check
    // or the switch in print. The old syntax changes plain assignment only, from = to :=.
    switch (k) {
    case PLUS: return " + ";
    case MINUS: return " - ";
    case MULT: return " * ";
    case DIV: return " / ";
    case MOD: return " % ";
    case BIT_AND: return " & ";
    case BIT_OR: return " | ";
    case BIT_XOR: return " ^ ";
    case BIT_LSHIFT: return " << ";
    case BIT_RSHIFT: return " >> ";
    case AND: return " && ";
    case OR: return " || ";
    case POW: return " ** ";
    case MIN: return " <? ";
    case MAX: return " >? ";
    case FRACTION: return " : ";
    case LT: return " < ";
    case LE: return " <= ";
    case EQ: return " == ";
    case NEQ: return " != ";
    case GE: return " >= ";
    case GT: return " > ";
    case ASSIGN: return old_syntax ? " := " : " = ";
    case ASSIGN_PLUS: return " += ";
    case ASSIGN_MINUS: return " -= ";
    case ASSIGN_DIV: return " /= ";
    case ASSIGN_MOD: return " %= ";
    case ASSIGN_MULT: return " *= ";
    case ASSIGN_AND: return " &= ";
    case ASSIGN_OR: return " |= ";
    case ASSIGN_XOR: return " ^= ";
    case ASSIGN_LSHIFT: return " <<= ";
    case ASSIGN_RSHIFT: return " >>= ";
    default: return nullptr;
    }
}

const expression_t& none()
{
    // Allocated once and never deleted, so a reference to it stays valid even while other static
    // objects are being destroyed at program exit.
    static const expression_t* empty = new expression_t();
    return *empty;
}

// Sub-expression i as stored, or the empty expression when the node holds
// fewer (a malformed node must not make the printer read past its end).
const expression_t& at(const expression_t& e, size_t i)
{
    // The span is a temporary kept alive by this reference, but its elements live in the node. The
    // reference returned is therefore good for as long as the node is, not just until this
    // function ends.
    const auto& subs = stored_subs(e);
    return i < subs.size() ? subs[i] : none();
}

// Lives for one print call and keeps a reference to the stream, which must outlast it. The flags
// are fixed at construction and hold for the whole recursion through print.
class printer {
public:
    printer(std::ostream& os, bool old, bool source = false) : os(os), old(old), source(source) {}

    void print(const expression_t& e);

private:
    std::ostream& os;
    bool old;
    bool source; // constants as literals that read back to the same value

    void sub(const expression_t& e, size_t i)
    {
        // An absent operand has to be caught here, because print reads the kind through the handle
        // and needs a non-empty one. No parentheses are added, so this suits operands already
        // delimited by the surrounding text.
        if (!at(e, i).empty())
            print(at(e, i));
    }

    // Prints sub-expression i, in parentheses when its precedence compared
    // with p asks for them (strictly below, or also equal when `equal`).
    void sub_paren(const expression_t& e, size_t i, int p, bool equal)
    {
        const expression_t& s = at(e, i);
        if (s.empty())
            return;
        const int c = s.get_precedence();
        // A higher number binds tighter. An operand that binds less tightly than its parent needs
        // parentheses to keep its grouping; one of equal rank needs them only on the side where
        // reading the text back would regroup it.
        const bool paren = equal ? c <= p : c < p;
        if (paren)
            os << '(';
        print(s);
        if (paren)
            os << ')';
    }

    void list(const expression_t& e, size_t from, size_t to, const char* sep)
    {
        // The separator depends on the position, not on whether the element printed anything, so
        // an absent middle argument leaves its place visible, as in f(a, , b). Nothing is written
        // when from is not below to.
        for (size_t i = from; i < to; ++i) {
            if (i > from)
                os << sep;
            sub(e, i);
        }
    }

    void bound(const expression_t& e, size_t kind_index)
    {
        // print_bound reads the kind of its argument and so needs a non-empty one; an absent bound
        // kind is written here as a bare <=, the same text a non-zero constant gives.
        if (!at(e, kind_index).empty())
            e.print_bound(os, at(e, kind_index));
        else
            os << "<=";
    }

    void quantifier(const expression_t& e)
    {
        // The bound variable is stored as an expression whose symbol supplies both name and type,
        // for example i:(int). With no expression or no symbol the parentheses written by the
        // caller stay empty.
        if (!at(e, 0).empty()) {
            symbol_t s = at(e, 0).get_symbol();
            if (!s.empty())
                os << s.get_name() << ':' << s.get_type();
        }
    }

    void path_quantifier(const expression_t& x)
    {
        // The quantifier is stored as an integer constant whose value is the kind code BOX. The
        // alternative held is checked before the integer is read, since a constant node may hold a
        // double or a string. Whatever fails one of these tests, an empty expression included,
        // prints as <>.
        const bool box = !x.empty() && x.get_kind() == CONSTANT && x.get_type().is(INT) &&
                         std::holds_alternative<int32_t>(x.get_raw_value()) && x.get_int_value() == BOX;
        os << (box ? "[] " : "<> ");
    }

    void constant(const expression_t& e)
    {
        // The type chooses the form, not the alternative the node holds, so a constant that is
        // neither double, string nor INT prints as true or false. Outside source mode a double
        // follows the precision of the stream: with the default six digits 0.1234567 becomes
        // 0.123457, whereas source mode keeps all its digits.
        const type_t t = e.get_type();
        if (t.is(DOUBLE) && source)
            os << double_literal(e.get_double_value());
        else if (t.is(DOUBLE))
            os << e.get_double_value();
        else if (t.is(STRING) && source)
            quoted(e.get_string_value());
        else if (t.is(STRING))
            os << e.get_string_value();
        else if (t.is(INT))
            os << e.get_int_value();
        else
            os << (e.get_int_value() != 0 ? "true" : "false");
    }

    // The shortest text that reads back as the same double, with a point
    // so that it is not read as an integer.
    static std::string double_literal(double d)
    {
        char buffer[64];
        // The plain form of to_chars gives the shortest text that reads back exactly, which fits
        // easily in 64 characters. It writes no terminating zero, so the string is built from the
        // end pointer.
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
        std::string text(buffer, result.ptr);
        // 3.0 comes out as 3 and becomes 3.0, while 100000.0 comes out as 1e+05 and is left alone
        // because the exponent already marks it as a double. Infinities and NaN are excluded, as a
        // suffix would only spoil their names.
        if (std::isfinite(d) && text.find_first_of(".e") == std::string::npos)
            text += ".0";
        return text;
    }

    void quoted(std::string_view text)
    {
        os << '"';
        for (char c : text) {
            // Only the quote and the backslash are escaped, so a"b is written "a\"b"; other
            // characters, line breaks among them, go out unchanged.
            if (c == '"' || c == '\\')
                os << '\\';
            os << c;
        }
        os << '"';
    }

    static bool is_list(const expression_t& e, size_t i)
    {
        // Looks at the kind of the node itself, unlike has_list_type, which looks at the kind of
        // the node's type.
        return !at(e, i).empty() && at(e, i).get_kind() == LIST;
    }

    static bool has_list_type(const expression_t& e, size_t i)
    {
        return !at(e, i).empty() && at(e, i).get_type().get_kind() == LIST;
    }
};

// Needs a non-empty expression. Kinds are tried in a fixed order: infix table, built-in functions,
// then the switch, where each case returns by itself.
void printer::print(const expression_t& e)
{
    const kind_t k = e.get_kind();
    const int p = e.get_precedence_or_none();

    if (const char* op = infix_operator(k, old)) {
        // Equal precedence is bare on the left and parenthesised on the right. (a - b) - c prints
        // as a - b - c, while a - (b - c) keeps its parentheses, without which the value would
        // change.
        sub_paren(e, 0, p, false);
        os << op;
        sub_paren(e, 1, p, true);
        return;
    }
    if (is_builtin_function(k)) {
        os << builtin_name(k) << '(';
        list(e, 0, e.get_sub_count(), ",");
        os << ')';
        return;
    }
    switch (k) {
    // Both operands get parentheses whatever they are, so no precedence is compared.
    case XOR:
        os << '(';
        sub(e, 0);
        os << ") xor (";
        sub(e, 1);
        os << ')';
        return;
    case RATE: sub(e, 0); os << '\''; return;
    case NOT: os << '!'; sub_paren(e, 0, p, true); return;
    // An operand of equal precedence is parenthesised too: a double negation prints as -(-x),
    // where --x would read as a decrement.
    case UNARY_MINUS: os << '-'; sub_paren(e, 0, p, true); return;
    case PRE_INCREMENT: os << "++"; sub_paren(e, 0, p, true); return;
    case PRE_DECREMENT: os << "--"; sub_paren(e, 0, p, true); return;
    case POST_INCREMENT: sub_paren(e, 0, p, true); os << "++"; return;
    case POST_DECREMENT: sub_paren(e, 0, p, true); os << "--"; return;
    case FORALL: os << "forall("; quantifier(e); os << ") "; sub(e, 1); return;
    case EXISTS: os << "exists("; quantifier(e); os << ") "; sub(e, 1); return;
    case SUM: os << "sum("; quantifier(e); os << ") "; sub(e, 1); return;
    case EF: os << "E<> "; sub(e, 0); return;
    case EG: os << "E[] "; sub(e, 0); return;
    case AF: os << "A<> "; sub(e, 0); return;
    case AG: os << "A[] "; sub(e, 0); return;
    case LEADS_TO: sub(e, 0); os << " --> "; sub(e, 1); return;
    case A_UNTIL: os << "A["; sub(e, 0); os << " U "; sub(e, 1); os << "] "; return;
    case A_WEAK_UNTIL: os << "A["; sub(e, 0); os << " W "; sub(e, 1); os << "] "; return;
    case A_BUCHI: os << "A[] (("; sub(e, 0); os << ") and A<> "; sub(e, 1); os << ") "; return;
    // Sub-expressions 1 and 2 are the kind and limit of the bound, 3 the formula and 4 the
    // probability. With a constant 1 as kind and a limit of 100, the text is Pr[<=100]([] p) >=
    // 0.9.
    case PROBA_MIN_BOX:
    case PROBA_MIN_DIAMOND:
        os << "Pr[";
        bound(e, 1);
        sub(e, 2);
        os << (k == PROBA_MIN_BOX ? "]([] " : "](<> ");
        sub(e, 3);
        os << ") >= ";
        if (!at(e, 4).empty())
            os << at(e, 4).get_double_value();
        return;
    case PROBA_BOX:
    case PROBA_DIAMOND:
        os << "Pr[";
        bound(e, 1);
        sub(e, 2);
        os << (k == PROBA_BOX ? "]([] " : "](<> ");
        sub(e, 3);
        os << ')';
        return;
    // Two groups of four with the same layout, at 0 to 3 and 4 to 7: bound kind, limit, path
    // quantifier, formula.
    case PROBA_CMP:
        os << "Pr[";
        bound(e, 0);
        sub(e, 1);
        os << "] (";
        path_quantifier(at(e, 2));
        sub(e, 3);
        os << ") >= Pr[";
        bound(e, 4);
        sub(e, 5);
        os << "] (";
        path_quantifier(at(e, 6));
        sub(e, 7);
        os << ')';
        return;
    // Stored and printed order differ: the bound at 1 and 2 comes first, then sub-expression 0
    // after the semicolon. A non-zero sub-expression 3 selects max; zero or absent gives min.
    case PROBA_EXP:
        os << "E[";
        bound(e, 1);
        sub(e, 2);
        os << "; ";
        sub(e, 0);
        os << "] (" << (!at(e, 3).empty() && at(e, 3).get_int_value() != 0 ? "max: " : "min: ");
        sub(e, 4);
        os << ')';
        return;
    case SIMULATE:
        os << "simulate[";
        bound(e, 1);
        sub(e, 2);
        os << "; ";
        sub(e, 0);
        os << "] {";
        list(e, 3, e.get_sub_count(), ", ");
        os << '}';
        return;
    case SIMULATE_REACH: {
        // The last two sub-expressions are not part of the list and are printed in reverse order.
        // With n = 7 the braces hold 3 and 4, then come 6 and 5. The tests on n keep n - 2 and n -
        // 1 from wrapping round to huge unsigned values in a node with too few sub-expressions.
        const size_t n = e.get_sub_count();
        os << "simulate[";
        bound(e, 1);
        sub(e, 2);
        os << "; ";
        sub(e, 0);
        os << "] {";
        if (n >= 2)
            list(e, 3, n - 2, ", ");
        os << "} : ";
        if (n >= 1)
            sub(e, n - 1);
        os << " : ";
        if (n >= 2)
            sub(e, n - 2);
        return;
    }
    case BOX: os << "[]"; return;
    case DIAMOND: os << "<>"; return;
    case CONTROL: os << "control: "; sub(e, 0); return;
    case PO_CONTROL: os << "{ "; sub(e, 0); os << "} control: "; sub(e, 1); return;
    case EF_CONTROL: os << "E<> control: "; sub(e, 0); return;
    case CONTROL_TOPT: os << "control_t*("; sub(e, 0); os << ','; sub(e, 1); os << "): "; sub(e, 2); return;
    case CONTROL_TOPT_DEF1: os << "control_t*("; sub(e, 0); os << "): "; sub(e, 1); return;
    case CONTROL_TOPT_DEF2: os << "control_t*: "; sub(e, 0); return;
    case SMC_CONTROL: os << "control["; bound(e, 0); sub(e, 1); os << "]: "; sub(e, 2); return;
    case MIN_EXP:
    case MAX_EXP:
        os << (k == MIN_EXP ? "minE(" : "maxE(");
        sub(e, 3);
        os << ")[";
        bound(e, 0);
        sub(e, 1);
        os << ']';
        // The two brace groups appear only if sub-expression 5 is a LIST node. Sub-expression 6
        // may then still be something else, which leaves the second pair of braces empty.
        if (is_list(e, 5)) {
            os << " {";
            sub(e, 5);
            os << "} -> {";
            if (is_list(e, 6))
                sub(e, 6);
            os << '}';
        }
        os << " : <> ";
        sub(e, 2);
        return;
    case SAVE_STRAT: {
        os << "saveStrategy(\"";
        // The view reads from the string table, which the node's string constant keeps alive, so
        // no copy is needed. An absent name gives an empty pair of quotes.
        const std::string_view file = at(e, 0).empty() ? std::string_view() : at(e, 0).get_string_value();
        for (char c : file) {
            if (c == '"' || c == '\\')
                os << '\\';
            os << c;
        }
        os << "\", ";
        if (!at(e, 1).empty())
            os << at(e, 1).get_string_value();
        os << ')';
        return;
    }
    case LOAD_STRAT:
        os << "loadStrategy";
        // Both operands must have a list type for either to be written; otherwise the short form
        // with just the name is used.
        if (has_list_type(e, 1) && has_list_type(e, 2)) {
            os << '{';
            sub(e, 1);
            os << "} -> {";
            sub(e, 2);
            os << '}';
        }
        os << "(\"";
        sub(e, 0);
        os << "\")";
        return;
    case SUP_VAR: os << "sup{"; sub(e, 0); os << "}: "; sub(e, 1); return;
    case INF_VAR: os << "inf{"; sub(e, 0); os << "}: "; sub(e, 1); return;
    case BOUNDS_VAR: os << "bounds{"; sub(e, 0); os << "}: "; sub(e, 1); return;
    case REF_CONSTANT:
    case CONSTANT: constant(e); return;
    case IDENTIFIER: {
        symbol_t s = e.get_symbol();
        if (!s.empty())
            os << s.get_name();
        return;
    }
    case ARRAY:
        // A base of equal precedence stays bare, so a[i][j] prints without parentheses. The index
        // is delimited by the brackets and needs none.
        sub_paren(e, 0, p, false);
        os << '[';
        sub(e, 1);
        os << ']';
        return;
    case LIST: list(e, 0, e.get_sub_count(), ", "); return;
    case DOT: {
        if (at(e, 0).empty())
            return;
        // The node stores only the number of the member; its name comes from the type of the base.
        // Without a record or process type there is no name to look up, and the whole expression,
        // base included, prints as nothing.
        const type_t t = at(e, 0).get_type();
        if (!t.is(RECORD) && !t.is(PROCESS))
            return;
        sub_paren(e, 0, p, true);
        os << '.' << t.get_record_label(static_cast<uint32_t>(e.get_int_value()));
        return;
    }
    case INLINE_IF:
        // The limit is a fixed 15 rather than this node's own precedence: an operand of precedence
        // 15 or lower gets parentheses, one of 16 does not.
        sub_paren(e, 0, 15, true);
        os << " ? ";
        sub_paren(e, 1, 15, true);
        os << " : ";
        sub_paren(e, 2, 15, true);
        return;
    case COMMA: sub(e, 0); os << ", "; sub(e, 1); return;
    case SYNC:
        sub(e, 0);
        // A direction other than these two leaves just the channel.
        switch (e.get_sync_kind()) {
        case SYNC_QUE: os << '?'; break;
        case SYNC_BANG: os << '!'; break;
        default: break;
        }
        return;
    case DEADLOCK: os << "deadlock"; return;
    case FUNCALL:
    case FUNCALL_EXT:
        sub(e, 0);
        os << '(';
        // Sub-expression 0 is the function, so the arguments start at 1; a call without arguments
        // prints as f().
        list(e, 1, e.get_sub_count(), ", ");
        os << ')';
        return;
    case TYPEDEF: os << "typedef"; return;
    case MITL_FORMULA: os << "MITL: "; sub(e, 0); return;
    case MITL_RELEASE:
    case MITL_UNTIL: sub(e, 0); os << "U["; sub(e, 1); os << ';'; sub(e, 2); os << ']'; sub(e, 3); return;
    case MITL_CONJ: sub(e, 0); os << "/\\"; sub(e, 1); return;
    case MITL_DISJ: sub(e, 0); os << "\\/"; sub(e, 1); return;
    case MITL_NEXT: os << "X("; sub(e, 0); os << ')'; return;
    case MITL_ATOM: sub(e, 0); return;
    case MITL_EXISTS:
    case EXISTS_DYNAMIC: os << "exists("; sub(e, 0); os << " : "; sub(e, 1); os << " )( "; sub(e, 2); os << ')'; return;
    case MITL_FORALL:
    case FORALL_DYNAMIC: os << "forall("; sub(e, 0); os << " : "; sub(e, 1); os << " )( "; sub(e, 2); os << ')'; return;
    case SUM_DYNAMIC: os << "sum("; sub(e, 0); os << " : "; sub(e, 1); os << " )( "; sub(e, 2); os << ')'; return;
    case FOREACH_DYNAMIC: os << "foreach ("; sub(e, 0); os << " : "; sub(e, 1); os << " )( "; sub(e, 2); os << ')'; return;
    case ACONTROL: os << "acontrol: A[] "; sub(e, 0); sub(e, 1); return;
    case DISCRETE_INTERVAL: sub(e, 0); os << '['; sub(e, 1); os << ", "; sub(e, 2); os << ']'; return;
    case INTERVAL: sub(e, 0); os << '['; sub(e, 1); os << ", "; sub(e, 2); os << "]:"; sub(e, 3); return;
    case INTERVAL_LIST: os << " { "; list(e, 0, e.get_sub_count(), ", "); os << " }"; return;
    case SPAWN: os << "SPAWN"; return;
    case EXIT: os << "EXIT"; return;
    case NUMOF: os << "numof("; sub(e, 0); os << ')'; return;
    case DYNAMIC_MEMBER: sub(e, 1); os << '.'; sub(e, 0); return;
    default:
        return; // SMC_UNARY, SCENARIO, OBSERVER_MIN_MAX, type kinds, unknown codes
    }
}

} // namespace

std::ostream& expression_t::print(std::ostream& os, bool old_syntax) const
{
    // An absent expression (a missing guard) writes nothing rather than
    // failing in a diagnostic.
    if (!empty())
        printer(os, old_syntax).print(*this);
    return os;
}

std::string source_text(const expression_t& e)
{
    // A stream of its own keeps the caller's formatting flags out of the text. The third printer
    // argument switches on literals that read back to the same value.
    std::ostringstream os;
    if (!e.empty())
        printer(os, false, true).print(e);
    return os.str();
}

std::string expression_t::str(bool old_syntax) const
{
    std::ostringstream os;
    print(os, old_syntax);
    return os.str();
}

std::ostream& expression_t::print_bound(std::ostream& os, const expression_t& x) const
{
    // Only the argument matters; the expression the method is called on is not read. The argument
    // must not be empty, which printer::bound checks beforehand. A constant 0 gives #<=, a
    // constant 1 gives <=, and a variable x gives x<=.
    if (x.get_kind() == CONSTANT) {
        if (x.get_int_value() == 0)
            os << '#';
    } else
        x.print(os, false);
    return os << "<=";
}

// Going through a string means that a width set on the stream pads the whole expression, not its
// first piece, and that the stream's precision does not affect doubles inside it.
std::ostream& operator<<(std::ostream& os, const expression_t& e) { return os << e.str(false); }

// Structural form of types.

static const char* structural_word(kind_t k)
{
    // Null sends type_t::print to its numeric form. LOCATION and LOCATION_EXPR share a word, so
    // the printed text does not tell them apart.
    switch (k) {
    case RATE: return "rate";
    case FRACTION: return "fraction";
    case CONSTANT: return "const";
    case ARRAY: return "array";
    case UNKNOWN: return "unknown";
    case VOID_TYPE: return "void";
    case CLOCK: return "clock";
    case INT: return "int";
    case DOUBLE: return "double";
    case STRING: return "string";
    case BOOL: return "bool";
    case SCALAR: return "scalar";
    case LOCATION: case LOCATION_EXPR: return "location";
    case CHANNEL: return "channel";
    case COST: return "cost";
    case INVARIANT: return "invariant";
    case GUARD: return "guard";
    case DIFF: return "diff";
    case CONSTRAINT: return "constraint";
    case FORMULA: return "formula";
    case BRANCHPOINT: return "branchpoint";
    case INSTANCE_LINE: return "instance line";
    case MESSAGE: return "message";
    case CONDITION: return "condition";
    case UPDATE: return "update";
    case RANGE: return "range";
    case LABEL: return "label";
    case RECORD: return "struct";
    case REF: return "ref";
    case URGENT: return "urgent";
    case COMMITTED: return "committed";
    case BROADCAST: return "broadcast";
    case TYPEDEF: return "def";
    case PROCESS: return "process";
    case INSTANCE: return "instance";
    case FUNCTION: return "function";
    case EXTERNAL_FUNCTION: return "external_function";
    case LSC_INSTANCE: return "LSC_instance";
    case PROCESS_VAR: return "process_var";
    default: return nullptr;
    }
}

std::ostream& type_t::print(std::ostream& os) const
{
    // A type without data prints as the bare word, whereas a type of kind UNKNOWN that has data
    // prints in parentheses.
    if (!data)
        return os << "unknown";
    // A type that carries an expression prints only as that expression in quotes, without its kind
    // or children. This is how range bounds appear: an int range from 0 to 10 reads (range (int)
    // "0" "10").
    const expression_t expr = get_expression();
    if (!expr.empty())
        return os << '"' << expr << '"';
    os << '(';
    if (const char* w = structural_word(get_kind()))
        os << w;
    else
        os << "type(" << static_cast<int32_t>(get_kind()) << ')';
    // Children print recursively, each after a space and with its label if it has one, as in
    // (struct x:(int) y:(bool)). A type without children closes at once, as in (int).
    for (size_t i = 0; i < size(); ++i) {
        os << ' ';
        if (!get_label(i).empty())
            os << get_label(i) << ':';
        get(i).print(os);
    }
    return os << ')';
}

std::string type_t::str() const
{
    std::ostringstream os;
    print(os);
    return os.str();
}

std::ostream& operator<<(std::ostream& os, const type_t& t) { return t.print(os); }

} // namespace VRIX
