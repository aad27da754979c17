// The JSON document of a learned strategy ("state->regressor"): helpers of
// the writer (AbstractLearningStrategy::exportLearningStrategy) and of the
// kinds' regressor entries.
//
// The document numbers the model's actions: the controllable edges that do
// not receive on a channel, process by process and edge by edge in model
// order, then waiting. Learners know actions by edge address; the
// ExportActionMap turns them into these numbers, and an action the
// numbering lacks is left out of the text. Every string goes through JSON
// escaping and every number is written in the shortest form that reads
// back exactly, and the entries come by ascending key, pairs by action
// number, so that one learning gives one text.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "base/shortest_number.h"
#include "learning/abstract_learning_strategy.h"
#include "learning/feature_vector.h"

class Edge;
class NaiveCloud;
class SplitCloud;
class System;

/// Whether the edge is one of the numbered actions: controllable and not
/// receiving (its synchronisation values do not start below zero).
bool isNumberedAction(const Edge& edge) noexcept;
/// The numbered actions of the model, then waiting (null) with the next number.
ExportActionMap exportActionNumbers(const System& system);
/// The text as a JSON string, quotes included (invalid UTF-8 replaced).
void writeJsonString(std::ostream& os, const std::string& text);
/// "{\"type\":\"<type>\",\"representation\":\"<representation>\",
/// \"minimize\":<0|1>,\"regressor\":\n".
std::string regressorHead(const char* type, const char* representation, bool minimize);
/// depth tabs, "{", per (action, weight) pair by action number "\n",
/// depth + 1 tabs, "\"n\":" and the weight, "," between; "\n", depth tabs, "}".
void printSplitLeaf(const NaiveCloud& cloud, std::ostream& os, int depth, const ExportActionMap& actions);
/// A leaf as printSplitLeaf; an inner node as {"var":f,"bound":b, then
/// "low" and "high" two levels deeper.
void printSplitNode(const SplitCloud& node, std::ostream& os, int depth, const ExportActionMap& actions);
/// "(v1,v2,...)" with the key's values.
void writeDocumentKey(std::ostream& os, const FeatureVector& key);

/// Per key of the index but the empty one, by ascending key: "," between,
/// "\n\t\t\"(key)\":\n\t\t\t", body (os, learner index), "\n\t\t\t}".
template <class Index, class Body>
void printRegressorEntries(std::ostream& os, const Index& index, Body body)
{
    std::vector<std::pair<const FeatureVector*, size_t>> entries;
    for (const auto& [key, learner] : index)
        if (key.size != 0)
            entries.emplace_back(&key, learner);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return base::documentKeyLess(a.first->data(), a.first->size, b.first->data(), b.first->size);
    });
    for (size_t k = 0; k < entries.size(); ++k) {
        os << (k == 0 ? "\n\t\t\"" : ",\n\t\t\"");
        writeDocumentKey(os, *entries[k].first);
        os << "\":\n\t\t\t";
        body(os, entries[k].second);
        os << "\n\t\t\t}";
    }
}
