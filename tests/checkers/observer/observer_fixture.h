#pragma once
// Small models with a chart, loaded, checked and compiled, with a Composer
// over the loaded document, and helpers that write their XML.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "checkers/compiled_model_facts.h"
#include "checkers/observer/composer.h"
#include "compiler/compiler.h"
#include "model/typecheck/model_loading.h"
#include "system/system.h"

namespace observer_test {

inline std::string xmlText(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        default: out += c;
        }
    }
    return out;
}

/// A location; `extra` holds further child elements (committed, urgent,
/// invariant labels).
inline std::string location(const std::string& id, const std::string& extra = "")
{
    return "<location id=\"" + id + "\"><name>" + id + "</name>" + extra + "</location>";
}

inline std::string label(const std::string& kind, const std::string& text)
{
    return "<label kind=\"" + kind + "\">" + xmlText(text) + "</label>";
}

inline std::string edge(const std::string& from, const std::string& to, const std::string& labels = "")
{
    return "<transition><source ref=\"" + from + "\"/><target ref=\"" + to + "\"/>" + labels + "</transition>";
}

/// A timed-automaton template whose initial location is `init`.
inline std::string automaton(const std::string& name, const std::string& parameters, const std::string& locals,
                             const std::string& locations, const std::string& init, const std::string& edges)
{
    return "<template><name>" + name + "</name><parameter>" + xmlText(parameters) + "</parameter><declaration>" +
           xmlText(locals) + "</declaration>" + locations + "<init ref=\"" + init + "\"/>" + edges + "</template>";
}

/// A chart line; `name` may bind arguments, as in P(1).
inline std::string line(const std::string& id, const std::string& name)
{
    return "<instance id=\"" + id + "\"><name>" + xmlText(name) + "</name></instance>";
}

inline std::string message(const std::string& from, const std::string& to, int at, const std::string& channel)
{
    return "<message><source ref=\"" + from + "\"/><target ref=\"" + to + "\"/><lsclocation>" + std::to_string(at) +
           "</lsclocation>" + label("message", channel) + "</message>";
}

/// A universal chart: its lines, then the prechart marker when
/// prechartEnd is not -1, then its messages (the reader's order).
inline std::string chart(const std::string& name, const std::string& lines, const std::string& messages,
                         int prechartEnd = -1, const std::string& parameters = "")
{
    std::string pre;
    if (prechartEnd >= 0)
        pre = "<prechart><lsclocation>" + std::to_string(prechartEnd) + "</lsclocation></prechart>";
    return "<lsc><name>" + name + "</name><parameter>" + xmlText(parameters) +
           "</parameter><type>Universal</type><mode>activation</mode>" + lines + pre + messages + "</lsc>";
}

inline std::string model(const std::string& globals, const std::string& templates, const std::string& charts,
                         const std::string& system)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><nta><declaration>" + xmlText(globals) + "</declaration>" +
           templates + charts + "<system>" + xmlText(system) + "</system></nta>";
}

/// A process that sends on each of the channels in turn, from one location.
inline std::string sends(const std::string& name, const std::vector<std::string>& channels)
{
    std::string edges;
    for (const auto& c : channels)
        edges += edge("L", "L", label("synchronisation", c + "!"));
    return automaton(name, "", "", location("L"), "L", edges);
}

inline std::string receives(const std::string& name, const std::vector<std::string>& channels)
{
    std::string edges;
    for (const auto& c : channels)
        edges += edge("L", "L", label("synchronisation", c + "?"));
    return automaton(name, "", "", location("L"), "L", edges);
}

/// n senders S0.. and n receivers R0.., message i from Si to Ri on channel a,
/// all independent of each other: the chart has 2^n cuts.
inline std::string concurrentMessagesModel(int n)
{
    std::string lines, messages, processes, system = "system ";
    for (int i = 0; i < n; ++i) {
        lines += line("s" + std::to_string(i), "S" + std::to_string(i)) +
                 line("r" + std::to_string(i), "R" + std::to_string(i));
        messages += message("s" + std::to_string(i), "r" + std::to_string(i), i + 1, "a");
        processes += "S" + std::to_string(i) + " = P(); R" + std::to_string(i) + " = Q(); ";
        system += std::string(i == 0 ? "" : ", ") + "S" + std::to_string(i) + ", R" + std::to_string(i);
    }
    return model("chan a;", sends("P", {"a"}) + receives("Q", {"a"}), chart("Chart", lines, messages),
                 processes + system + ";");
}

/// A loaded, checked and compiled model and a Composer for one of its
/// charts over the very document.
struct Composition {
    explicit Composition(const std::string& xml, const std::string& chartName = "Chart")
    {
        if (VRIX::parse_XML_buffer(xml.c_str(), doc, true) != 0)
            throw std::runtime_error("the model does not read");
        for (const auto& e : doc.errors)
            ADD_FAILURE() << "model error: " << e.message;
        doc.errors.clear();
        system = compiler.compileSystem(0);
        facts = std::make_unique<checkers::CompiledModelFacts>(compiler, *system);
        VRIX::symbol_t s;
        if (!doc.globals.frame.resolve(chartName, s) || s.get_data() == nullptr)
            throw std::runtime_error("no chart " + chartName);
        composer = std::make_unique<observer::Composer>(doc, *facts, *static_cast<VRIX::instance_t*>(s.get_data()));
    }

    /// A checked expression over the global names.
    VRIX::expression_t expr(const std::string& text)
    {
        const size_t before = doc.errors.size();
        VRIX::expression_t e = VRIX::parse_expression(text.c_str(), doc, true);
        for (size_t k = before; k < doc.errors.size(); ++k)
            ADD_FAILURE() << text << ": " << doc.errors[k].message;
        if (e.empty())
            throw std::runtime_error("no expression: " + text);
        return e;
    }

    VRIX::template_t& templ(const std::string& name)
    {
        VRIX::template_t* t = doc.find_template(name);
        if (t == nullptr)
            throw std::runtime_error("no template " + name);
        return *t;
    }

    VRIX::instance_t& process(const std::string& name)
    {
        for (auto& p : doc.processes)
            if (p.uid.get_name() == name)
                return p;
        throw std::runtime_error("no process " + name);
    }

    std::vector<std::string> processNames() const
    {
        std::vector<std::string> names;
        for (const auto& p : doc.processes)
            names.push_back(p.uid.get_name());
        return names;
    }

    VRIX::Document doc;
    Compiler compiler{doc};
    std::shared_ptr<System> system;
    std::unique_ptr<checkers::CompiledModelFacts> facts;
    std::unique_ptr<observer::Composer> composer;
};

/// "source -> target | guard | sync | update" of an edge.
inline std::string edgeText(const VRIX::edge_t& e)
{
    const auto name = [](const VRIX::location_t* l) { return l != nullptr ? l->uid.get_name() : std::string("?"); };
    return name(e.source_location) + " -> " + name(e.target_location) + " | " + e.guard.str() + " | " + e.sync.str() +
           " | " + e.assign.str();
}

inline std::vector<std::string> edgeTexts(const VRIX::template_t& t)
{
    std::vector<std::string> out;
    for (const auto& e : t.edges)
        out.push_back(edgeText(e));
    return out;
}

/// The message of what f throws, or "" when it throws nothing.
template <typename F>
std::string thrown(F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

} // namespace observer_test
