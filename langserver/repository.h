// The language service's memory of the model being edited.
//
// SystemRepository keeps the model's XML text as the editor last uploaded
// it, the document parsed from that text, and the node path of the text
// field the editor is in.  Other modules read the document and the path and
// may register listeners to hear of a new document or a new node.  It is a
// module itself and registers "upload" (args: the XML text) and
// "change_node" (args: a node path), both answered json_ok.
//
// Documents are read without running any code of the libraries a model
// imports (native loading off, no library folders) and with the XML
// reader's network access, entity substitution and DTD loading off: the
// service reads only what the editor sends.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "langserver/server.h"
#include "model/document/document.h"

class SystemRepository : public ServerModule {
public:
    using DocumentListener = std::function<void(VRIX::Document&)>;
    using NodeListener = std::function<void(const std::string&)>;

    SystemRepository() = default;
    SystemRepository(const SystemRepository&) = delete;
    SystemRepository& operator=(const SystemRepository&) = delete;

    /// Registers "upload", then "change_node".  Listener failures are
    /// reported on this server from then on (see notify).
    void configure(Server& server) override;

    nlohmann::json handle_upload(std::string text);
    nlohmann::json handle_change_node(std::string path);

    /// Stores the text, parses it and, when the parse returns, makes the new
    /// document current (the old one is destroyed first) and tells the
    /// document listeners.  A parse that raises leaves the new text next to
    /// the previous document and passes the exception on.
    void upload_model(std::string text);

    /// Stores the path; with a document present, tells the node listeners.
    void set_node(std::string path);

    void add_document_listener(DocumentListener listener) { document_listeners.push_back(std::move(listener)); }
    void add_node_listener(NodeListener listener) { node_listeners.push_back(std::move(listener)); }

    /// A new document filled from the XML text by the model library; model
    /// errors land in its error lists.
    static std::unique_ptr<VRIX::Document> parse_document(const std::string& text);

    /// The current document, or null before the first upload.
    VRIX::Document* get_document() const { return document.get(); }
    /// The current document; std::invalid_argument "No model has been
    /// uploaded" before the first upload.
    VRIX::Document& current_document() const;
    const std::string& get_model_text() const { return model_text; }
    const std::string& get_node_path() const { return node_path; }

private:
    /// Calls every listener in registration order.  Once configured, a
    /// listener that fails is reported as the notification {"info":
    /// message, "res": "notif/err"} and the others still run: the change
    /// was applied, and the request's own reply says so.  Unconfigured, the
    /// failure passes on.
    template <typename Listeners, typename Argument>
    void notify(const Listeners& listeners, Argument& argument);

    std::unique_ptr<VRIX::Document> document;
    std::string model_text;
    std::string node_path = "/nta/template[1]";
    std::vector<DocumentListener> document_listeners;
    std::vector<NodeListener> node_listeners;
    Server* server = nullptr;
};
