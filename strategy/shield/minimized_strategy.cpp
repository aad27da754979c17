/*
 * Answers which edges a simulation step may take by walking a decision tree down to a 64-bit
 * action set. Loading reads the document, builds the state mapping against the model's initial
 * state, then the tree, and finally compares the action texts. Axis and action numbers are checked
 * while nodes are built, so the walk itself indexes without checks. Questions overwrite buffers
 * kept in the object, so one strategy cannot serve concurrent calls.
 */
#include "strategy/shield/minimized_strategy.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/exceptions.h"
#include "system/concrete_state.h"
#include "system/system.h"

namespace quenz {

namespace {

[[noreturn]] void notANode() { throw std::logic_error("This JSON is not a tree node."); }

// The member of an object, or null when it has none.
const nlohmann::json& member(const nlohmann::json& object, const char* key)
{
    // Static, so the returned reference stays valid; a missing child thus reaches node() as null
    // and is refused there.
    static const nlohmann::json none;
    const auto found = object.find(key);
    return found != object.end() ? *found : none;
}

} // namespace

uint64_t MinimizedStrategy::ForkNode::get(const std::vector<double>& x) const noexcept
{
    const INode* n = this;
    while (!n->isLeaf) {
        const auto* fork = static_cast<const ForkNode*>(n);
        n = fork->bound > x[fork->var] ? fork->low.get() : fork->high.get();
    }
    return static_cast<const LeafNode*>(n)->actions;
}

// Members initialise in the order of their declaration, so actions reads *sys before system takes
// the pointer over.
MinimizedStrategy::MinimizedStrategy(const nlohmann::json& document, std::shared_ptr<System> sys,
                                     StateMapping&& map) :
    mapping(std::move(map)), actions(*sys), system(std::move(sys))
{
    if (!document.is_object())
        (void)document["tree"]; // the library's type error
    // node() checks against mapping and actions, so both must be set before the tree is built.
    root = node(member(document, "tree"), 0);
    point.reserve(mapping.size());
    // One slot per bit of an action set, so choose_action never has to grow the buffer.
    candidates.reserve(64);
}

MinimizedStrategy::~MinimizedStrategy() = default;

std::unique_ptr<MinimizedStrategy::INode> MinimizedStrategy::node(const nlohmann::json& v, int depth) const
{
    if (!v.is_object())
        notANode();
    // Bounds the recursion here and in the nodes' destructors; the root has depth 0, so depth 1000
    // still passes.
    if (depth > maxDepth)
        missingKey("tree: nodes nested deeper than " + std::to_string(maxDepth));
    if (v.contains("action")) {
        auto leaf = std::make_unique<LeafNode>();
        leaf->actions = readIndex(v["action"], "tree: \"action\"");
        const size_t n = actions.size();
        // With 3 actions, set 7 passes (7 >> 3 is 0) and set 8 is refused (8 >> 3 is 1). At 64 or
        // more each bit has an action, and shifting by 64 would be undefined.
        if (n < 64 && leaf->actions >> n != 0)
            missingKey("tree: \"action\" " + std::to_string(leaf->actions) + " holds an action beyond the model's " +
                       std::to_string(n));
        return leaf;
    }
    if (!v.contains("bound"))
        notANode();
    auto fork = std::make_unique<ForkNode>();
    fork->var = readIndex(member(v, "var"), "tree: \"var\"");
    if (fork->var >= mapping.size())
        missingKey("tree: \"var\" " + std::to_string(fork->var) + " is beyond the " + std::to_string(mapping.size()) +
                   " axes of \"state_mapping\"");
    fork->bound = v["bound"].get<double>();
    fork->high = node(member(v, "high"), depth + 1);
    fork->low = node(member(v, "low"), depth + 1);
    return fork;
}

std::string MinimizedStrategy::refusal(const char* operation) const
{
    return std::string("Unsupported operation for minimized acontrol strategy: ") + operation;
}

void MinimizedStrategy::print(std::ostream&) { refuse("print"); }

StrategyWindow MinimizedStrategy::get_next_allowed(const ConcreteState&, const Edge* const*)
{
    refuse("get_next_allowed");
}

uint64_t MinimizedStrategy::actionsAt(const ConcreteState& state)
{
    mapping.pointOf(state, point);
    return root->get(point);
}

bool MinimizedStrategy::get_delay_window(const ConcreteState& state, const Edge* edge, double& low, double& high)
{
    // Written before any return, so the caller gets a defined window even when the answer is
    // false.
    low = 0;
    high = std::numeric_limits<double>::infinity();
    if (edge == nullptr)
        return false;
    if (!actions.contains(edge))
        return true;
    const uint64_t set = actionsAt(state);
    for (size_t k = 0; k < 64 && k < actions.size(); ++k)
        if ((set >> k & 1) != 0 && actions.get(static_cast<uint8_t>(k)).get() == edge)
            return true;
    return false;
}

StrategyChoice MinimizedStrategy::choose_action(const ConcreteState& state, double)
{
    if (!atDecisionPoint(state, *system))
        return {};
    const uint64_t set = actionsAt(state);
    // Edges left from the previous step would otherwise join the draw.
    candidates.clear();
    for (size_t k = 0; k < 64 && k < actions.size(); ++k) {
        const Edge& e = *actions.get(static_cast<uint8_t>(k));
        if ((set >> k & 1) != 0 && leavesCurrentLocation(state, e))
            candidates.push_back(&e);
    }
    return drawCandidate(rng);
}

std::shared_ptr<MinimizedStrategy> loadMinimizedStrategy(const std::filesystem::path& path,
                                                         std::shared_ptr<System> system)
{
    nlohmann::json document = readStrategyDocument(path);
    const std::unique_ptr<ConcreteState> base = makeInitialConcreteState(*system);
    // On this non-const document a missing key is inserted as null, which fromJson takes as a
    // mapping without axes.
    StateMapping mapping = StateMapping::fromJson(document["state_mapping"], *base);
    auto strategy = std::make_shared<MinimizedStrategy>(document, std::move(system), std::move(mapping));
    if (!strategy->getActions().matches(document["actions"]))
        throw QuenzStrategyLoadException("$edge_mismatch\n");
    return strategy;
}

} // namespace quenz
