// Keyword highlighting: the user-defined type names to colour while a field
// is edited.
//
// For the scope a node path names, every type definition visible there is
// an item {"end":…,"id": name,"start":…,"type":"KEYWORD3"} with the offsets
// (relative to the field that holds the definition) in which it applies:
// one local to a function from its declaration to the end of the function,
// one of the scope itself from its declaration to the end of the field
// (2147483647), an inherited one everywhere (0 to 2147483647).  Items come
// functions first, then the scope's own definitions in declaration order,
// then the enclosing scopes' from the nearest outwards; no item is the
// JSON value null.
//
// Highlight answers "keywords" (args: a node path) and, after every upload
// and every change of the edited node, sends the same list unsolicited as
// {"info": list,"res":"notif/keywords"}, before the reply of the request
// that caused it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "langserver/editor_types.h"
#include "langserver/repository.h"
#include "langserver/server.h"

struct KeywordItem {
    std::string_view name; ///< the symbol's name, inside the document
    std::string type;      ///< always "KEYWORD3"
    TextRange range;
};

/// The item list as sent: an array, or null when empty.
nlohmann::json to_json(const std::vector<KeywordItem>& items);

class Highlight : public ServerModule {
public:
    /// The module must outlive the server and the repository: the command
    /// and both listeners refer to it.
    explicit Highlight(SystemRepository& repository) : repository(&repository) {}

    /// Registers "keywords", then a document and a node listener on the
    /// repository that send "notif/keywords".
    void configure(Server& server) override;

    nlohmann::json handle_keywords(std::string path) const;

    /// The type definitions visible in the scope the path names
    /// (resolve_xpath and its errors).
    static std::vector<KeywordItem> collect_keywords(const VRIX::Document& document, const std::string& path);

private:
    SystemRepository* repository;
};
