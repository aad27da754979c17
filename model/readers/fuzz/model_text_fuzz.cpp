// libFuzzer target: arbitrary bytes as a model document or a model text.
//
// The first byte chooses the entry (XML document from memory, a grammar part
// of the textual language in either syntax, or a query text); the rest is the
// input.  Everything is read into a real document builder.  The reader must
// never crash or hang; the structural exceptions of the XML reader and a
// builder's refusal of an operation are ordinary outcomes.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "model/builders/document_builder.h"
#include "model/readers/parser.h"
#include "model/readers/xml_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t selector = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    VRIX::Document document;
    VRIX::DocumentBuilder builder(document);
    document.load_native_libraries = false;
    try {
        const bool new_syntax = (selector & 0x80) == 0;
        const int choice = selector & 0x7F;
        if (choice < 21)
            VRIX::parse_KTA_fragment(text.c_str(), builder, new_syntax, choice, "/fuzz");
        else if (choice < 24)
            VRIX::parse_property_buffer(text.c_str(), builder, "/fuzz");
        else
            VRIX::parse_XML_memory(text.c_str(), builder, new_syntax);
    } catch (const std::exception&) {
    }
    return 0;
}
