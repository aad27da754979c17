// The XML entry points of model loading.
#include "model/builders/document_builder.h"
#include "model/readers/xml_reader.h"
#include "model/typecheck/model_loading.h"
#include "model/typecheck/type_checker.h"

namespace VRIX {

namespace {

// Runs a reader on a fresh builder and type checks the document when the reader returns 0. The
// returned status is the reader's alone: findings of the type check do not change it, so a caller
// must also look at the document's error list.
template <typename Read>
int read_and_check(Document& document, const std::vector<std::filesystem::path>& library_paths, Read&& read)
{
    int status;
    {
        // The inner scope destroys the builder before the type check starts.
        DocumentBuilder builder(document, library_paths);
        status = read(builder);
    }
    if (status == 0)
        type_check(document);
    return status;
}

} // namespace

int parse_XML_buffer(const char* text, Document& document, bool new_syntax,
                     const std::vector<std::filesystem::path>& library_paths)
{
    return read_and_check(document, library_paths,
                          [&](DocumentBuilder& b) { return parse_XML_memory(text, b, new_syntax); });
}

int parse_XML_model_file(const char* name, Document& document, bool new_syntax,
                         const std::vector<std::filesystem::path>& library_paths)
{
    return read_and_check(document, library_paths,
                          [&](DocumentBuilder& b) { return parse_XML_file(name, b, new_syntax); });
}

int parse_XML_model_fd(int fd, Document& document, bool new_syntax,
                       const std::vector<std::filesystem::path>& library_paths)
{
    // The descriptor is handed to the reader and not closed at this level.
    return read_and_check(document, library_paths,
                          [&](DocumentBuilder& b) { return parse_XML_fd(fd, b, new_syntax); });
}

} // namespace VRIX
