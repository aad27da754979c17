#include "langserver/repository.h"

#include <stdexcept>
#include <utility>

#include "model/readers/scanner.h"
#include "model/typecheck/model_loading.h"

using nlohmann::json;

void SystemRepository::configure(Server& server)
{
    this->server = &server;
    server.add_command<std::string>("upload", [this](std::string text) { return handle_upload(std::move(text)); });
    server.add_command<std::string>("change_node",
                                    [this](std::string path) { return handle_change_node(std::move(path)); });
}

json SystemRepository::handle_upload(std::string text)
{
    upload_model(std::move(text));
    return json_ok;
}

json SystemRepository::handle_change_node(std::string path)
{
    set_node(std::move(path));
    return json_ok;
}

void SystemRepository::upload_model(std::string text)
{
    model_text = std::move(text);
    std::unique_ptr<VRIX::Document> parsed = parse_document(model_text);
    document = std::move(parsed);
    notify(document_listeners, *document);
}

void SystemRepository::set_node(std::string path)
{
    node_path = std::move(path);
    if (document)
        notify(node_listeners, std::as_const(node_path));
}

std::unique_ptr<VRIX::Document> SystemRepository::parse_document(const std::string& text)
{
    auto parsed = std::make_unique<VRIX::Document>();
    parsed->load_native_libraries = false;
    // The readers number positions with a process-wide counter that only
    // grows.  Only one document at a time is navigated here, so each parse
    // starts the count afresh: an editor uploads on every change, and a
    // long session would otherwise run the count into the marker of
    // unknown positions and past 32 bits.
    VRIX::PositionTracker::instance() = VRIX::PositionTracker{};
    VRIX::parse_XML_buffer(text.c_str(), *parsed, true, {});
    return parsed;
}

VRIX::Document& SystemRepository::current_document() const
{
    if (!document)
        throw std::invalid_argument("No model has been uploaded");
    return *document;
}

template <typename Listeners, typename Argument>
void SystemRepository::notify(const Listeners& listeners, Argument& argument)
{
    for (const auto& listener : listeners) {
        if (!server) {
            listener(argument);
            continue;
        }
        try {
            listener(argument);
        } catch (const std::exception& failure) {
            server->send_reply("notif/err", failure.what());
        }
    }
}
