/*
 * Folds the verdicts of a set's edge targets into one pair per action, turns the pairs into a
 * winning or losing verdict stored in the set graph, and sends backward keys for the predecessors
 * that are still undecided. The action count has to arrive through set before prepare sizes the
 * scratch arrays, since put indexes them by action plus one. During a put only the slots listed in
 * seenList differ from neutral, so the clean-up touches just those.
 */
#include "games/po/po_back_propagate.h"

#include <string>

#include "base/exceptions.h"
#include "engine/pipeline/keys.h"
#include "system/system.h"

namespace murn {

namespace keys = pipeline::keys;

void POBackPropagateFilter::prepare()
{
    const auto n = static_cast<size_t>(actionCount) + 1;
    verdicts.assign(n, Verdict{});
    seen.assign(n, 0);
    seenList.clear();
    seenList.reserve(n);
}

void POBackPropagateFilter::clear()
{
    verdicts.clear();
    verdicts.shrink_to_fit();
    seen.clear();
    seen.shrink_to_fit();
    seenList.clear();
}

void POBackPropagateFilter::set(const char* key, void* value)
{
    if (key == keys::murn::POMURNSETGRAPH)
        graph = static_cast<POMurnSetGraph*>(value)->shared_from_this();
    else if (key == keys::SYSTEM && value != nullptr)
        actionCount = std::max(static_cast<const System*>(value)->actionCount, 0);
}

size_t POBackPropagateFilter::index(int32_t action) const
{
    if (action < delayEdge || action >= actionCount || verdicts.empty())
        throw Bug("The edge action " + std::to_string(action) + " is outside the actions of the game (" +
                  std::to_string(actionCount) + ")");
    return static_cast<size_t>(action + 1);
}

bool POBackPropagateFilter::put(const void** item)
{
    auto* s = static_cast<SetNode*>(const_cast<void*>(*item));
    std::forward_list<POMurnSetGraph::Edge>& edges = graph->outgoingEdges(s);
    if (edges.empty())
        return true;
    // Whatever leaves this function, the scratch is neutral again.
    struct Reset {
        POBackPropagateFilter& f;
        ~Reset()
        {
            // Running this in a destructor also covers an exception from index after some edges
            // were folded: the next put again starts from allWinning 1 and someLosing 0.
            for (size_t i : f.seenList) {
                f.verdicts[i] = Verdict{};
                f.seen[i] = 0;
            }
            f.seenList.clear();
            f.winningList.clear();
            f.safeList.clear();
        }
    } reset{*this};

    for (const POMurnSetGraph::Edge& e : edges) {
        const size_t i = index(e.action);
        Verdict& v = verdicts[i];
        // Both flags move one way only. If action 2 leads to one winning and one undecided set,
        // allWinning falls to 0 and someLosing stays 0: the action is safe but not winning.
        v.allWinning = v.allWinning != 0 && graph->isWinning(e.target) ? 1 : 0;
        v.someLosing = v.someLosing != 0 || graph->isLosing(e.target) ? 1 : 0;
        if (seen[i] == 0) {
            seen[i] = 1;
            seenList.push_back(i);
        }
    }
    bool everyLosing = true;
    // Prepending in the order met leaves the lists in the reverse order.
    for (size_t i : seenList) {
        const int action = static_cast<int>(i) - 1;
        if (verdicts[i].allWinning != 0)
            winningList.push_front(action);
        if (verdicts[i].someLosing == 0) {
            safeList.push_front(action);
            everyLosing = false;
        }
    }
    if (!winningList.empty()) {
        graph->setWinning(s);
        graph->setWinningActions(s, winningList);
    } else if (everyLosing) {
        graph->setLosing(s);
    } else {
        return true;
    }
    // After a losing verdict this list is empty, because everyLosing holds only when no action was
    // pushed; safe actions are thus stored for winning sets alone.
    if (!safeList.empty())
        graph->setSafeActions(s, safeList);

    for (POMurnSetGraph::Edge* e : graph->incomingEdges(s)) {
        SetNode* p = e->source;
        if (graph->isWinning(p) || graph->isLosing(p))
            continue;
        out.key = reinterpret_cast<MurnStateSet::StateRecord*>(p);
        out.kind = 0;
        out.transitions.clear();
        if (graph->isQueued(out))
            continue;
        if (next != nullptr)
            next->put(&out);
    }
    return true;
}

} // namespace murn
