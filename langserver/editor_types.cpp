#include "langserver/editor_types.h"

#include <algorithm>
#include <cmath>

namespace {

// The offset as the editor may send it: any JSON number or a boolean.
uint32_t read_offset(const nlohmann::json& value)
{
    if (value.is_number_float()) {
        // JSON numbers are finite; fmod keeps the truncated value exact.
        double wrapped = std::fmod(std::trunc(value.get<double>()), 4294967296.0);
        if (wrapped < 0)
            wrapped += 4294967296.0;
        return static_cast<uint32_t>(wrapped);
    }
    if (value.is_number_unsigned())
        return static_cast<uint32_t>(value.get<uint64_t>());
    if (value.is_number_integer())
        return static_cast<uint32_t>(static_cast<uint64_t>(value.get<int64_t>()));
    // Booleans convert; everything else raises the library's type error.
    return value.get<uint32_t>();
}

} // namespace

Identifier Identifier::from_json(const nlohmann::json& args)
{
    Identifier id;
    id.xpath = args.at("xpath").get<std::string>();
    id.offset = read_offset(args.at("offset"));
    id.identifier = args.at("identifier").get<std::string>();
    return id;
}

TextRange TextRange::intersect(const TextRange& other) const
{
    return {std::max(start, other.start), std::min(end, other.end)};
}

void to_json(nlohmann::json& json, const EditorPosition& position)
{
    json = {{"xpath", position.xpath ? *position.xpath : std::string()},
            {"start", position.start},
            {"end", position.end}};
}

void to_json(nlohmann::json& json, const TextRange& range)
{
    json = {{"start", range.start}, {"end", range.end}};
}
