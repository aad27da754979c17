// The statement builder: declarations and function bodies.
//
// Adds to the expression builder everything that declares something
// (variables, constants, type names, structs, arrays, brace initialisers,
// functions, parameters and external library functions) and the statement
// trees of function bodies.  Where a variable or function is stored is left
// to the derived builder through addVariable and addFunction; the document
// builder puts them in the open function, the current template or the
// document's globals.
//
// Every finished statement is appended to the current block at once; a
// compound statement takes its parts back from the end of that block when
// it ends (the parser reduces bottom-up, so they are complete by then).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "model/builders/expression_builder.h"
#include "model/document/statement.h"

namespace VRIX {

/// True when the type, or a part of it reached through its first sub-types
/// and struct fields, is const.
bool has_constant_part(const type_t& type);
/// True for the types a variable with an initialiser may have, and that
/// may be declared inside functions.
bool is_data_type(const type_t& type);
/// Adds the symbols the index ranges in `type` depend on, closed over
/// variable initialisers.
void collect_range_dependencies(symbol_set_t& set, const type_t& type);
/// Adds the symbols `expr` reads and, transitively, those read by the
/// initialisers of the variables among them.  Symbols already in `set` are
/// not expanded again.
void collect_transitive_dependencies(symbol_set_t& set, const expression_t& expr);

class StatementBuilder : public ExpressionBuilder {
public:
    /// Parameters declared so far for the next function or template.
    frame_t parameter_frame;
    /// The function whose body is being built, or null.
    function_t* current_function = nullptr;
    std::vector<std::unique_ptr<BlockStatement>> block_stack;
    std::vector<type_t> field_types;
    std::vector<std::string> field_labels;
    std::vector<position_t> field_positions;
    /// Folders searched by imports, in order: the empty path (the bare name),
    /// the working directory at construction, then the given folders.
    std::vector<std::filesystem::path> library_paths;

    StatementBuilder(Document& document, std::vector<std::filesystem::path> library_paths);
    ~StatementBuilder() override;

    /// Declares a variable where the derived builder keeps them.
    virtual variable_t* addVariable(type_t type, const std::string& name, expression_t init, position_t position) = 0;
    /// Declares a function and makes it current; false when the name was
    /// already declared in that scope (it is declared anyway).
    virtual bool addFunction(type_t type, const std::string& name, position_t position) = 0;

    /// The block statements go to: the innermost open block, else the body of
    /// the current function; null when there is neither.
    BlockStatement* current_block();

    // Types and declarations.
    void type_array_of_size(size_t n) override;
    void type_array_of_type(size_t n) override;
    void type_struct(prefix_t prefix, uint32_t fields) override;
    void struct_field(const char* name) override;
    void decl_typedef(const char* name) override;
    void decl_var(const char* name, bool has_init) override;
    void decl_init_list(uint32_t count) override;
    void decl_field_init(const char* name) override;

    // Functions and libraries.
    void decl_parameter(const char* name, bool is_reference) override;
    void decl_func_begin(const char* name) override;
    void decl_func_end() override;
    void dynamic_load_lib(const char* path) override;
    void decl_external_func(const char* external_name, const char* name) override;
    void expr_call_begin() override;

    // Statements.
    void block_begin() override;
    void block_end() override;
    void empty_statement() override;
    void for_begin() override;
    void for_end() override;
    void iteration_begin(const char* name) override;
    void iteration_end(const char* name) override;
    void while_begin() override;
    void while_end() override;
    void do_while_begin() override;
    void do_while_end() override;
    void if_begin() override;
    void if_condition() override;
    void if_then() override;
    void if_end(bool has_else) override;
    void expr_statement() override;
    void return_statement(bool has_value) override;
    void assert_statement() override;

private:
    /// Depths of the builder's stacks where a scope opened; closing the
    /// scope cuts the stacks back to them, so that what a syntax error left
    /// inside the scope does not leak out of it.
    struct StackMarks {
        size_t frames = 0;
        size_t expressions = 0;
        size_t types = 0;
    };
    StackMarks stack_marks() const;
    void restore(const StackMarks& marks);
    /// Clears the open blocks and their marks.
    void discard_blocks();
    /// One entry per block on block_stack.
    std::vector<StackMarks> block_marks;
    /// The stacks as they were when the current function's frame opened.
    StackMarks function_marks;

    void append(std::unique_ptr<Statement> statement);
    std::unique_ptr<Statement> take_back();
    void signature(std::vector<type_t>& types, std::vector<std::string>& names) const;
    /// Opens the frame of the current function, moving the parameters in.
    frame_t open_function_frame();
    /// An import was recorded without loading native code.
    bool import_not_loaded = false;
};

} // namespace VRIX
