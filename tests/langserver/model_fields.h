// The text fields of a model document, read with libxml2 on its own: an
// independent account of what the service's offsets must point into.
#pragma once

#include <optional>
#include <string>

/// The text of the element a node path of the position index names (for
/// example /nta/template[1]/transition[2]/label[3]), or nothing when the
/// path names no element.
std::optional<std::string> field_text(const std::string& model, const std::string& path);

/// The text [start, end) of that field; "(outside)" when the offsets do not
/// lie in it.
std::string field_slice(const std::string& model, const std::string& path, uint32_t start, uint32_t end);
