/*
 * Writes the pieces of a learned strategy's JSON text, from quoted strings to whole trees of
 * weights. The map of exportActionNumbers has to exist before a tree is printed, since
 * printSplitLeaf looks up each action in it. printSplitNode recurses through the inner nodes and
 * hands the leaves to printSplitLeaf, passing down the depth that sets the tabs.
 */
#include "learning/strategy_export.h"

#include <ostream>

#include <nlohmann/json.hpp>

#include "learning/naive_cloud.h"
#include "learning/split_cloud.h"
#include "system/edge.h"
#include "system/location.h"
#include "system/process.h"
#include "system/system.h"

namespace {

void tabs(std::ostream& os, int depth)
{
    for (int k = 0; k < depth; ++k)
        os.put('\t');
}

} // namespace

bool isNumberedAction(const Edge& edge) noexcept
{
    const IntervalSet& sync = edge.getSyncValues();
    return edge.isControllable() && (sync.empty() || sync[0].low >= 0);
}

ExportActionMap exportActionNumbers(const System& system)
{
    ExportActionMap numbers;
    // Only numbered edges use up a number: of three edges with the second not numbered, the others
    // get 0 and 1, and waiting gets 2.
    uint64_t next = 0;
    for (const auto& process : system.getProcesses())
        for (const auto& edge : process->getEdges())
            if (isNumberedAction(*edge))
                numbers.emplace(edge.get(), next++);
    numbers.emplace(nullptr, next);
    return numbers;
}

void writeJsonString(std::ostream& os, const std::string& text)
{
    // The replace handler matters because dump throws on invalid UTF-8 by default.
    os << nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string regressorHead(const char* type, const char* representation, bool minimize)
{
    // The object is left open after the regressor key; the caller has to write the value and the
    // closing brace.
    return std::string("{\"type\":\"") + type + "\",\"representation\":\"" + representation +
           "\",\"minimize\":" + (minimize ? "1" : "0") + ",\"regressor\":\n";
}

void printSplitLeaf(const NaiveCloud& cloud, std::ostream& os, int depth, const ExportActionMap& actions)
{
    std::vector<std::pair<uint64_t, double>> pairs;
    for (const auto& [action, weight] : cloud.entries())
        if (const auto at = actions.find(action); at != actions.end())
            pairs.emplace_back(at->second, weight);
    // Makes the text independent of the order of the cloud's entries.
    std::sort(pairs.begin(), pairs.end());
    tabs(os, depth);
    os << '{';
    for (size_t k = 0; k < pairs.size(); ++k) {
        os << (k == 0 ? "\n" : ",\n");
        tabs(os, depth + 1);
        os << '"' << pairs[k].first << "\":";
        base::writeValue(os, pairs[k].second);
    }
    os << '\n';
    tabs(os, depth);
    os << '}';
}

void printSplitNode(const SplitCloud& node, std::ostream& os, int depth, const ExportActionMap& actions)
{
    if (node.isLeaf())
        return printSplitLeaf(node, os, depth, actions);
    tabs(os, depth);
    os << "{\"var\":" << node.feature() << ",\"bound\":";
    base::writeJsonNumber(os, node.bound());
    os << ",\n";
    tabs(os, depth + 1);
    os << "\"low\":\n";
    printSplitNode(*node.low(), os, depth + 2, actions);
    os << '\n';
    tabs(os, depth + 1);
    os << ",\"high\":\n";
    printSplitNode(*node.high(), os, depth + 2, actions);
    os << '\n';
    tabs(os, depth);
    os << '}';
}

void writeDocumentKey(std::ostream& os, const FeatureVector& key)
{
    os << '(';
    for (size_t k = 0; k < key.size; ++k) {
        if (k != 0)
            os << ',';
        base::writeShortest(os, key.data()[k]);
    }
    os << ')';
}
