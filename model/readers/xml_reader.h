// Reader of model documents in XML.
//
// A model document (root element nta or project) holds the global
// declarations, the templates of timed automata, LSC charts, the
// instantiation, the system line and the stored queries.  The reader streams
// it in one forward pass with libxml2's text reader, hands every piece of
// model text to parse_KTA_fragment under the element's path (for example
// /nta/template[2]/transition[1]/label[3]) and reports names, references and
// queries to the builder itself.  From files memory grows with the depth
// of the document, not with its size; from memory a plain document's nodes
// are first parsed in one pass and kept (xml_events.h).
//
// Problems inside one element are recorded through the builder and the read
// goes on; structural failures leave the entry as the exceptions below.
#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

#include "model/builders/builder.h"

namespace VRIX {

/// The document's elements do not nest as the reader expects, or a reference
/// or an LSC location is missing.
class XMLDocError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

/// The input ended, or is not XML that libxml2 could recover, while the
/// reader expected more.
class XMLReaderError : public std::system_error {
public:
    using std::system_error::system_error;
};

class id_expected_error : public std::logic_error {
public:
    id_expected_error() : std::logic_error("Identifier expected") {}
};

class invalid_id_error : public std::logic_error {
public:
    invalid_id_error() : std::logic_error("Invalid identifier") {}
};

/// An element path was needed below an element that has no path piece.
class xpath_corrupt_error : public std::logic_error {
public:
    xpath_corrupt_error() : std::logic_error("XPath is corrupted") {}
};

/// Reads a document from an open file descriptor (left open).  Returns -1
/// when libxml2 cannot open the input (the builder is not called), 0 when
/// the document was read.
int parse_XML_fd(int fd, ParserBuilder& builder, bool new_syntax);

/// Reads a document from a file.  Returns -1 when the file cannot be opened.
int parse_XML_file(const char* name, ParserBuilder& builder, bool new_syntax);

/// Reads a document from memory, up to its first NUL.  A plain document
/// (xml_events.h) is parsed in one pass and its nodes walked; any other is
/// streamed as parse_XML_memory_streamed streams it.  Both give the builder
/// the same calls.
int parse_XML_memory(const char* text, ParserBuilder& builder, bool new_syntax);

/// Reads a document from memory with libxml2's text reader alone.
int parse_XML_memory_streamed(const char* text, ParserBuilder& builder, bool new_syntax);

} // namespace VRIX
