// Turning model texts into checked documents.
//
// Each entry fills a document through the document builder driven by one
// of the readers and then type-checks it (the check does nothing when
// reading recorded errors).  Callers inspect the document's error and
// warning lists.
#pragma once

#include <cstdio>
#include <filesystem>
#include <vector>

#include "model/builders/property_builder.h"
#include "model/document/document.h"

namespace VRIX {

/// Reads a zero-terminated XML document from memory; 0 when it was read,
/// the reader's non-zero status otherwise (the check is then skipped).
/// `library_paths` are the folders searched for the model's external
/// function libraries.  The reader's structural exceptions pass through.
int parse_XML_buffer(const char* text, Document& document, bool new_syntax,
                     const std::vector<std::filesystem::path>& library_paths = {});
int parse_XML_model_file(const char* name, Document& document, bool new_syntax,
                         const std::vector<std::filesystem::path>& library_paths = {});
int parse_XML_model_fd(int fd, Document& document, bool new_syntax,
                       const std::vector<std::filesystem::path>& library_paths = {});

/// Textual models: true when the document has no errors afterwards.
bool parse_KTA_model_file(FILE* file, Document& document, bool new_syntax);
bool parse_KTA_model_buffer(const char* text, Document& document, bool new_syntax);

/// One expression over the document's names, checked when the document had
/// no errors; empty when the text produced no expression.
expression_t parse_expression(const char* text, Document& document, bool new_syntax);

/// What a property builder over the loaded document needs: the query
/// readers and a type checker of its own on the document, through which
/// every property it builds is checked.
property_services_t property_services(Document& document);

} // namespace VRIX
