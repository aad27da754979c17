// Declarations as model source: variables, functions and whole blocks.
#include "model/document/declarations.h"
#include "model/document/expression_data.h"
#include "model/document/statement.h"
#include "model/document/statement_visitor.h"

namespace VRIX {

// Initialiser lists print without braces as expressions; in a declaration
// they need them, also when nested.
static void print_initialiser(std::ostream& os, const expression_t& e)
{
    // Only lists get braces; any other expression ends the recursion as plain source text. A list
    // holding 1 and a list of 2 and 3 becomes {1, {2, 3}}.
    if (e.get_kind() != LIST) {
        os << source_text(e);
        return;
    }
    os << '{';
    for (size_t i = 0; i < e.get_sub_count(); ++i) {
        if (i > 0)
            os << ", ";
        if (!e.sub(i).empty())
            print_initialiser(os, e.sub(i));
    }
    os << '}';
}

void variable_t::print(std::ostream& os) const
{
    // The type writes the name itself, since parts of a declaration such as array bounds can
    // follow the name.
    os << uid.get_type().declaration(uid.get_name());
    if (!init.empty()) {
        os << " = ";
        print_initialiser(os, init);
    }
}

namespace {

// Loop variables of iterations are recorded among a function's variables,
// but their declaration is the loop header.
struct loop_variables_t : AbstractStatementVisitor {
    symbol_set_t symbols;
    int32_t visit_iteration_statement(IterationStatement& s) override
    {
        // Records the loop's symbol, then leaves the rest of the visit to the base class.
        symbols.insert(s.symbol);
        return AbstractStatementVisitor::visit_iteration_statement(s);
    }
};

} // namespace

// Collects the loop variables first, then writes the signature, the body's own variables and the
// statements. A function without a body still gets its braces.
void function_t::print(std::ostream& os) const
{
    loop_variables_t loops;
    if (body)
        body->accept(loops);
    const type_t type = uid.get_type();
    // Element 0 of the function type is the return type and the parameters start at 1, so a size
    // of 3 means two parameters. An empty type is written as void.
    os << (type.size() > 0 ? type[0].declaration() : std::string("void")) << ' ' << uid.get_name() << '(';
    for (size_t i = 1; i < type.size(); ++i) {
        if (i > 1)
            os << ", ";
        os << type[i].declaration(type.get_label(i));
    }
    os << ")\n{\n";
    // The variables of nested blocks are declared by those blocks.
    const bool scoped = body && !body->frame.is_null();
    // Without a body frame there is nothing to check membership against, so only the loop
    // variables are left out.
    for (const auto& v : variables) {
        if (loops.symbols.count(v.uid) || (scoped && !body->frame.get_index_of_symbol(v.uid)))
            continue;
        os << "    ";
        v.print(os);
        os << ";\n";
    }
    if (body)
        os << body->statements_text("\t");
    os << '}';
}

void declarations_t::print_constants(std::ostream& os) const
{
    bool first = true;
    for (const auto& v : variables) {
        if (v.uid.get_type().get_kind() != CONSTANT)
            continue;
        // The heading waits for the first constant, so a block without constants prints nothing
        // here.
        if (first)
            os << "// constants\n";
        first = false;
        v.print(os);
        os << ";\n";
    }
}

void declarations_t::print_typedefs(std::ostream& os) const
{
    if (frame.is_null())
        return;
    bool first = true;
    // Type definitions are found through the frame's symbols, as they have no record in the
    // variables list.
    for (const auto& s : frame) {
        const type_t t = s.get_type();
        if (t.get_kind() != TYPEDEF)
            continue;
        if (first)
            os << "// type definitions\n";
        first = false;
        os << t.declaration() << ";\n";
    }
}

void declarations_t::print_variables(std::ostream& os, bool) const
{
    if (variables.empty())
        return;
    os << "// variables\n";
    for (const auto& v : variables) {
        // Constants share the list with the other variables and are written by print_constants, so
        // they are passed over here.
        if (v.uid.get_type().get_kind() == CONSTANT)
            continue;
        v.print(os);
        os << ";\n";
    }
}

void declarations_t::print_functions(std::ostream& os) const
{
    if (functions.empty())
        return;
    os << "// functions\n";
    for (const auto& f : functions) {
        f.print(os);
        os << "\n\n";
    }
}

// Writes the four sections in a fixed order; the blank lines between them appear even when a
// section is empty.
void declarations_t::print(std::ostream& os, bool global) const
{
    print_constants(os);
    os << '\n';
    print_typedefs(os);
    os << '\n';
    print_variables(os, global);
    os << '\n';
    print_functions(os);
}

std::string declarations_t::str(bool global) const
{
    std::ostringstream os;
    print(os, global);
    return os.str();
}

} // namespace VRIX
