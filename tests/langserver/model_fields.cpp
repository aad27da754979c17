/*
 * Parses the model afresh on each lookup, evaluates an XPath expression on it and returns the text
 * of the one node found; slices are cut from that text by byte offsets after a bounds check.
 */
#include "model_fields.h"

#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <memory>

std::optional<std::string> field_text(const std::string& model, const std::string& path)
{
    std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> document(
        xmlReadMemory(model.data(), static_cast<int>(model.size()), "", nullptr, XML_PARSE_NONET), xmlFreeDoc);
    if (!document)
        return std::nullopt;
    std::unique_ptr<xmlXPathContext, void (*)(xmlXPathContext*)> context(xmlXPathNewContext(document.get()),
                                                                         xmlXPathFreeContext);
    std::unique_ptr<xmlXPathObject, void (*)(xmlXPathObject*)> found(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(path.c_str()), context.get()), xmlXPathFreeObject);
    // Several matches are refused just like none, so an ambiguous path cannot quietly yield the
    // first node's text.
    if (!found || !found->nodesetval || found->nodesetval->nodeNr != 1)
        return std::nullopt;
    xmlChar* content = xmlNodeGetContent(found->nodesetval->nodeTab[0]);
    std::string text(reinterpret_cast<const char*>(content));
    xmlFree(content);
    return text;
}

std::string field_slice(const std::string& model, const std::string& path, uint32_t start, uint32_t end)
{
    const std::optional<std::string> text = field_text(model, path);
    // Both bounds may equal the size: 3 and 3 on a three-byte text give an empty string, 3 and 4
    // do not lie in it.
    if (!text || start > end || end > text->size())
        return "(outside)";
    return text->substr(start, end - start);
}
