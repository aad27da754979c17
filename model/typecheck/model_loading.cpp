/*
 * Reads textual models into a document through a builder and then type-checks it, so success means
 * that the document's error list is empty at the end. A single expression is built the same way
 * but checked only while the document has no errors. Queries get a bundle of reader callbacks that
 * share one checker.
 */
#include "model/typecheck/model_loading.h"

#include <memory>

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
    // Text that builds nothing gives an empty expression; otherwise the last one built is taken.
    expression_t e = built.empty() ? expression_t() : built.back();
    if (document.errors.empty() && !e.empty()) {
        TypeChecker checker(document);
        checker.check_expression(e);
    }
    return e;
}

property_services_t property_services(Document& document)
{
    property_services_t services;
    services.parse_buffer = [](const char* text, ParserBuilder& builder, const std::string& path) {
        return parse_property_buffer(text, builder, path);
    };
    services.parse_file = [](FILE* file, ParserBuilder& builder) { return parse_property_file(file, builder); };
    // The callback below captures this pointer by value, so the checker outlives this function for
    // as long as a copy of the callback exists.
    auto checker = std::make_shared<TypeChecker>(document);
    services.check_property = [checker](const expression_t& formula) { checker->check_property(formula); };
    return services;
}

} // namespace VRIX
