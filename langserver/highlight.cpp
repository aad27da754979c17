/*
 * Collects the type definitions visible from a node path and sends them as JSON, either as a
 * command's reply or as a notification. The command handler and both repository listeners go
 * through collect_keywords and then to_json, so the editor gets the same list whichever way it was
 * asked for. The collected names are views into the document, so a list has to be turned into JSON
 * before that document changes or goes away.
 */
#include "langserver/highlight.h"

#include "langserver/navigation.h"
#include "model/document/statement.h"

using nlohmann::json;
using VRIX::Document;

namespace {

bool is_type_definition(const VRIX::symbol_t& symbol)
{
    return symbol.get_type().is(VRIX::TYPEDEF);
}

KeywordItem keyword(const VRIX::symbol_t& symbol, TextRange range)
{
    return {symbol.get_name(), "KEYWORD3", range};
}

// The definitions local to a function, which apply up to its end.
void walk_function(const Document& document, const VRIX::function_t& function, std::vector<KeywordItem>& items)
{
    // Without a body there is no frame to search and no inner function to enter.
    if (!function.body)
        return;
    // relative_start leaves the end open, and intersecting with this extent closes it: a
    // definition at offset 40 in a function spanning 10 to 90 becomes 40 to 90.
    const TextRange extent = relative_range(document, function.position);
    const VRIX::BlockStatement& body = *function.body;
    // Inner functions go first, so their definitions precede those of the function around them.
    for (const VRIX::function_t& inner : static_cast<const VRIX::declarations_t&>(body).functions)
        walk_function(document, inner, items);
    for (const VRIX::symbol_t& symbol : body.frame) {
        if (is_type_definition(symbol))
            items.push_back(keyword(symbol, relative_start(document, symbol.get_position()).intersect(extent)));
    }
}

} // namespace

json to_json(const std::vector<KeywordItem>& items)
{
    json list; // null unless something is added
    for (const KeywordItem& item : items)
        list.push_back({{"id", item.name}, {"type", item.type}, {"start", item.range.start}, {"end", item.range.end}});
    return list;
}

void Highlight::configure(Server& server)
{
    server.add_command<std::string>("keywords", [this](std::string path) { return handle_keywords(std::move(path)); });
    // The listeners run after this call has returned and hold only this pointer, so the server
    // must still exist whenever the repository calls them.
    Server* out = &server;
    // A new document is paired with the node path already being edited, while the node listener
    // below pairs the new path with the document already loaded.
    repository->add_document_listener([this, out](VRIX::Document& document) {
        out->send_reply("notif/keywords", to_json(collect_keywords(document, repository->get_node_path())));
    });
    repository->add_node_listener([this, out](const std::string& path) {
        out->send_reply("notif/keywords", to_json(collect_keywords(repository->current_document(), path)));
    });
}

json Highlight::handle_keywords(std::string path) const
{
    return to_json(collect_keywords(repository->current_document(), path));
}

std::vector<KeywordItem> Highlight::collect_keywords(const Document& document, const std::string& path)
{
    const Scope scope = resolve_xpath(document, path);
    std::vector<KeywordItem> items;
    for (const VRIX::function_t* function : scope_functions(document, scope))
        walk_function(document, *function, items);

    const std::vector<FrameSlice> chain = scope_chain(document, scope);
    for (size_t k = 0; k < chain.size(); ++k) {
        const FrameSlice& slice = chain[k];
        for (uint32_t i = slice.begin; i < slice.end; ++i) {
            const VRIX::symbol_t& symbol = slice.frame[i];
            if (!is_type_definition(symbol))
                continue;
            // Only slice 0 belongs to the scope itself. The offset of an outer definition counts
            // in the field that holds it and would mean nothing in the edited one, so an outer
            // definition gets the whole field.
            items.push_back(keyword(symbol, k == 0 ? relative_start(document, symbol.get_position())
                                                   : TextRange{0, VRIX::position_t::unknown_marker}));
        }
    }
    return items;
}
