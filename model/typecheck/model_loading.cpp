#include "model/typecheck/model_loading.h"

#include "model/builders/document_builder.h"
#include "model/builders/expression_builder.h"
#include "model/readers/parser.h"
#include "model/typecheck/type_checker.h"

namespace VRIX {

bool parse_KTA_model_file(FILE* file, Document& document, bool new_syntax)
{
    {
        DocumentBuilder builder(document);
        parse_KTA_file(file, builder, new_syntax);
    }
    type_check(document);
    return document.errors.empty();
}

bool parse_KTA_model_buffer(const char* text, Document& document, bool new_syntax)
{
    {
        DocumentBuilder builder(document);
        parse_KTA_buffer(text, builder, new_syntax);
    }
    type_check(document);
    return document.errors.empty();
}

expression_t parse_expression(const char* text, Document& document, bool new_syntax)
{
    ExpressionBuilder builder(document);
    parse_KTA_fragment(text, builder, new_syntax, PART_EXPRESSION, "");
    const auto& built = builder.get_expressions();
    expression_t e = built.empty() ? expression_t() : built.back();
    if (document.errors.empty() && !e.empty()) {
        TypeChecker checker(document);
        checker.check_expression(e);
    }
    return e;
}

} // namespace VRIX
