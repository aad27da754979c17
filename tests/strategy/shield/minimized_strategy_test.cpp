// The decision-tree shield: what its leaves allow, how forks split, the
// operations it refuses, and the files it refuses to load.
#include "strategy/shield/minimized_strategy.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <functional>
#include <set>

#include "tests/base/scratch_directory.h"
#include "tests/dbm/alloc_counter.h"
#include "tests/strategy/shield/shield_fixture.h"

#include "base/exceptions.h"
#include "system/edge.h"
#include "system/location.h"
#include "system/process.h"
#include "system/symbolic_state.h"
#include "system/variable.h"

namespace {

using namespace shield_test;

// Decide offers three actions (v = 0, 1, 2) into Move; the environment
// brings the model back.
const std::string threeActions =
    model("int v; clock x;",
          decide(choice("true", "v = 0") + choice("true", "v = 1") + choice("true", "v = 2")) +
              "<transition controllable=\"false\"><source ref=\"m\"/><target ref=\"d\"/></transition>");

// Builds decision-tree shields from JSON over a model with three actions, and checks their
// decisions, refused operations and load errors. A tree sends a state through its forks to a leaf,
// whose number is a bit set: bit k allows action[k]. shield() hands a bare tree straight to the
// constructor, while file() and loadError() go through a complete file on disk with its version,
// action texts and mapping. The members after m are initialised from it, so m has to stay declared
// first.
struct Tree : ::testing::Test {
    ShieldModel m{threeActions, true};
    test_files::ScratchDirectory scratch{"minimized"};
    const Process& p = *m.system()->getProcesses()[0];
    // Outgoing edges are indexed by location and then by edge: 0 is Decide, whose three edges
    // stand in the order of the leaf bits, and 1 is Move.
    const Edge* action[3] = {p.getOutgoing()[0][0].get(), p.getOutgoing()[0][1].get(), p.getOutgoing()[0][2].get()};
    const Edge* back = p.getOutgoing()[1][0].get();
    std::unique_ptr<ConcreteState> initial = makeInitialConcreteState(*m.system());

    std::string vAxis() const
    {
        // Makes v the only axis, so "var": 0 in a tree reads v. The index is looked up because the
        // mapping names variables by number.
        return "[[\"Variable\", " + std::to_string(m.system()->findVariable("v")->getIndex()) + "]]";
    }
    /// The shield of a tree over the mapping.
    std::shared_ptr<quenz::MinimizedStrategy> shield(const std::string& tree, const std::string& mapping = "[]")
    {
        // The document has neither version nor actions: the constructor needs only the tree, and
        // the envelope is checked by loadMinimizedStrategy.
        const nlohmann::json document = nlohmann::json::parse("{\"tree\": " + tree + "}");
        return std::make_shared<quenz::MinimizedStrategy>(
            document, m.system(), quenz::StateMapping::fromJson(nlohmann::json::parse(mapping), *initial));
    }
    /// The state at Decide (or Move) with v at value.
    ConcreteState at(int32_t v, bool move = false) const
    {
        // Works on a copy, so the shared initial state stays at Decide for the next call.
        ConcreteState s(*initial);
        s.integers[m.system()->findVariable("v")->getIndex()] = v;
        if (move)
            s.setLocation(0, p.getLocations()[1]);
        return s;
    }
    static bool allows(quenz::MinimizedStrategy& s, const ConcreteState& state, const Edge* e)
    {
        // Both start at -1, so finding 0 and infinity proves that the call wrote the window, also
        // when it answers false.
        double low = -1, high = -1;
        const bool allowed = s.get_delay_window(state, e, low, high);
        EXPECT_EQ(low, 0);
        EXPECT_EQ(high, INFINITY);
        return allowed;
    }
    static std::set<const Edge*> picks(quenz::MinimizedStrategy& s, const ConcreteState& state)
    {
        std::set<const Edge*> seen;
        // One call yields one edge, so many calls are collected. The resulting set shows both a
        // forbidden edge that was picked and an allowed one that never came up.
        for (int i = 0; i < 200; ++i) {
            const StrategyChoice c = s.choose_action(state, 10);
            EXPECT_EQ(c.delay, 0);
            seen.insert(c.edge);
        }
        return seen;
    }
    /// A "state->actionset" file with the model's actions.
    std::string file(const std::string& tree, const std::string& mapping = "[]") const
    {
        // Maps "0", "1" and "2" to the text of the edges, which the loader compares with the
        // model's own.
        nlohmann::json actions = nlohmann::json::object();
        for (int k = 0; k < 3; ++k)
            actions[std::to_string(k)] = action[k]->toString();
        return "{\"version\": 1.0, \"type\": \"state->actionset\", \"state_mapping\": " + mapping +
               ", \"actions\": " + actions.dump() + ", \"tree\": " + tree + "}";
    }
    std::string loadError(const std::string& text)
    {
        const auto path = scratch.dir / "t.json";
        // The temporary stream is closed at the end of this statement, so the loader sees the
        // whole text. Each call overwrites the same file.
        std::ofstream(path, std::ios::binary) << text;
        return raised([&] { quenz::loadMinimizedStrategy(path, m.system()); });
    }
};

// Forks nested n deep, every low child a leaf, the last high child too.
std::string nested(int n)
{
    // nested(2) tests bound 0, then bound 1 in its high child, and ends in the leaf 2. A value v
    // from 0 to n - 1 therefore leaves at the fork with bound v + 1, or at the last leaf if there
    // is none.
    std::string tree;
    for (int k = 0; k < n; ++k)
        tree += "{\"var\": 0, \"bound\": " + std::to_string(k) + ", \"low\": {\"action\": 1}, \"high\": ";
    tree += "{\"action\": 2}";
    // Each fork is still open at this point and needs one closing brace.
    tree += std::string(static_cast<size_t>(n), '}');
    return tree;
}

} // namespace

TEST_F(Tree, ALeafOfFiveAllowsActionsZeroAndTwo)
{
    // 5 is binary 101, so bits 0 and 2 are set and action 1 is left out.
    auto s = shield("{\"action\": 5}");
    EXPECT_TRUE(allows(*s, at(0), action[0]));
    EXPECT_FALSE(allows(*s, at(0), action[1]));
    EXPECT_TRUE(allows(*s, at(0), action[2]));
    // At Decide a null edge, which stands for waiting, is refused too.
    EXPECT_FALSE(allows(*s, at(0), nullptr));
    EXPECT_TRUE(allows(*s, at(0, true), back)); // not an action
    EXPECT_EQ(picks(*s, at(0)), (std::set<const Edge*>{action[0], action[2]}));
    // The edge back is allowed but not controllable, so the shield has nothing to choose here and
    // returns no edge.
    EXPECT_EQ(picks(*s, at(0, true)), (std::set<const Edge*>{nullptr})); // no choice at Move
    EXPECT_EQ(s->choose_delay(at(0)), 0);
    EXPECT_FALSE(s->is_goal_reached(at(0)));
}

TEST_F(Tree, AnEqualBoundGoesHigh)
{
    // A coordinate below the bound goes low, any other goes high: v = 2 reaches leaf 1, which is
    // bit 0 and action[0], while v = 3 reaches leaf 2, which is bit 1 and action[1].
    auto s = shield("{\"var\": 0, \"bound\": 3, \"low\": {\"action\": 1}, \"high\": {\"action\": 2}}", vAxis());
    EXPECT_EQ(s->actionsAt(at(2)), 1u);
    EXPECT_EQ(s->actionsAt(at(3)), 2u);
    EXPECT_EQ(s->actionsAt(at(4)), 2u);
    EXPECT_EQ(picks(*s, at(2)), (std::set<const Edge*>{action[0]}));
    EXPECT_EQ(picks(*s, at(3)), (std::set<const Edge*>{action[1]}));
    // A NaN coordinate goes high too.
    quenz::MinimizedStrategy::ForkNode fork;
    // The fork is built by hand because v is an integer and cannot hold NaN. NaN < 0 is false, so
    // get() takes the high child and returns its 7.
    fork.bound = 0;
    fork.low = std::make_unique<quenz::MinimizedStrategy::LeafNode>();
    auto high = std::make_unique<quenz::MinimizedStrategy::LeafNode>();
    high->actions = 7;
    fork.high = std::move(high);
    EXPECT_EQ(fork.get({NAN}), 7u);
}

TEST_F(Tree, AnEmptyLeafForbidsEveryAction)
{
    // A leaf without bits is valid and loads; it leaves the shield with no action to offer.
    auto s = shield("{\"action\": 0}");
    for (const Edge* e : action)
        EXPECT_FALSE(allows(*s, at(0), e));
    EXPECT_TRUE(allows(*s, at(0, true), back));
    // Finding nothing allowed is no error: the choice is a null edge with zero delay.
    const StrategyChoice c = s->choose_action(at(0), 10);
    EXPECT_EQ(c.edge, nullptr);
    EXPECT_EQ(c.delay, 0);
}

TEST_F(Tree, RefusedOperations)
{
    auto s = shield("{\"action\": 1}");
    SymbolicState* symbolic = m.system()->allocateState();
    const ConcreteState state = at(0);
    // Each name is also the end of the expected message. The calls capture by reference, so the
    // symbolic state must not be recycled before the loop is done.
    const std::pair<const char*, std::function<void()>> refused[] = {
        {"constrain_delay", [&] { s->constrain_delay(*symbolic); }},
        {"strat_allows", [&] { s->strat_allows(*symbolic, EdgeVector()); }},
        {"is_zone_stable", [&] { (void)s->is_zone_stable(); }},
        {"print", [&] { std::ostringstream os; s->print(os); }},
        {"get_next_allowed", [&] { s->get_next_allowed(state, nullptr); }},
    };
    for (const auto& [name, call] : refused) {
        try {
            call();
            ADD_FAILURE() << name << " answered";
        } catch (const Bug& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Unsupported operation for minimized acontrol strategy: ") + name);
        }
    }
    symbolic->recycle();
}

TEST_F(Tree, NodesOfTheFile)
{
    // An empty message means that the tree loads. With three actions 7 is the largest valid leaf,
    // as 8 sets bit 3. Forks may nest 1000 deep, and one more is refused.
    struct Case {
        std::string tree;
        std::string message;
    } const cases[] = {
        {"{\"action\": 7}", ""},
        {"3", "This JSON is not a tree node."},
        {"[]", "This JSON is not a tree node."},
        {"{}", "This JSON is not a tree node."},
        {"null", "This JSON is not a tree node."}, // no "tree"
        {"{\"var\": 0, \"bound\": 1, \"low\": {\"action\": 1}}", "This JSON is not a tree node."},
        {"{\"var\": 0, \"bound\": 1, \"high\": {\"action\": 1}}", "This JSON is not a tree node."},
        {"{\"bound\": 1, \"low\": {\"action\": 1}, \"high\": {\"action\": 1}}",
         "[json.exception.type_error.302] type must be number, but is null"},
        {"{\"var\": 0, \"bound\": \"1\", \"low\": {\"action\": 1}, \"high\": {\"action\": 1}}",
         "[json.exception.type_error.302] type must be number, but is string"},
        {"{\"action\": \"1\"}", "[json.exception.type_error.302] type must be number, but is string"},
        // What a file from outside may not hold.
        {"{\"action\": 8}", "$missing_key\ntree: \"action\" 8 holds an action beyond the model's 3"},
        {"{\"action\": -1}", "$missing_key\ntree: \"action\": -1 is negative"},
        {"{\"var\": 1, \"bound\": 1, \"low\": {\"action\": 1}, \"high\": {\"action\": 1}}",
         "$missing_key\ntree: \"var\" 1 is beyond the 1 axes of \"state_mapping\""},
        {"{\"var\": -1, \"bound\": 1, \"low\": {\"action\": 1}, \"high\": {\"action\": 1}}",
         "$missing_key\ntree: \"var\": -1 is negative"},
        {nested(1000), ""},
        {nested(1001), "$missing_key\ntree: nodes nested deeper than 1000"},
        {nested(100000), "$missing_key\ntree: nodes nested deeper than 1000"},
    };
    // All trees run over the single axis v, so "var" 1 is already out of range. The text is cut to
    // 80 characters because the nested trees are very long.
    for (const Case& c : cases)
        EXPECT_EQ(raised([&] { shield(c.tree, vAxis()); }), c.message) << c.tree.substr(0, 80);
    // Looking up a key by name in an array fails inside the JSON library, so its own message comes
    // through. The null mapping gives no axes.
    EXPECT_EQ(raised([&] {
                  quenz::MinimizedStrategy(nlohmann::json::array(), m.system(),
                                           quenz::StateMapping::fromJson(nullptr, *initial));
              }),
              "[json.exception.type_error.305] cannot use operator[] with a string argument with array");
}

TEST_F(Tree, Loading)
{
    EXPECT_EQ(loadError(file("{\"action\": 5}")), "");
    EXPECT_EQ(loadError(file("{\"var\": 0, \"bound\": 3, \"low\": {\"action\": 1}, \"high\": {\"action\": 2}}", vAxis())),
              "");
    EXPECT_EQ(loadError(""), "$not_json\n");
    // Tree and actions are absent here as well, yet the version is what gets reported: it is
    // checked before them.
    EXPECT_EQ(loadError("{\"version\": 2}"), "$wrong_version\n1.000000");
    EXPECT_EQ(loadError("{\"tree\": {\"action\": 1}}"), "$missing_version\n1.000000");
    std::string other = file("{\"action\": 5}");
    // Changes the recorded text of the second action, so it no longer matches the model's edge.
    // The replacement has the same length and leaves the JSON valid.
    other.replace(other.find("v := 1"), 6, "v := 9");
    EXPECT_EQ(loadError(other), "$edge_mismatch\n");
    EXPECT_EQ(loadError(file("{\"action\": 5}", "[[\"Variable\", 40]]")),
              "$missing_key\nstate_mapping[0]: the model has no \"Variable\" 40");
    EXPECT_EQ(loadError(file("{\"action\": 5}", "[[\"Variable\"]]")),
              "[json.exception.out_of_range.401] array index 1 is out of range");
    const std::string text = file("{\"action\": 5}");
    // Cuts the file at every seventh position, starting with an empty one. The bound keeps at
    // least the final brace off, so no prefix is complete JSON.
    for (size_t n = 0; n + 1 < text.size(); n += 7)
        EXPECT_EQ(loadError(text.substr(0, n)), "$not_json\n") << n;
}

// A simulated step under the shield allocates nothing.
TEST_F(Tree, DecisionsAllocateNothing)
{
    auto s = shield(nested(20), vAxis());
    // The values leave the tree at different depths: 0 at the second fork, 7 at the ninth, and 25
    // passes all twenty to the last leaf. The last state is at Move, where there is no choice.
    const ConcreteState states[] = {at(0), at(7), at(25), at(0, true)};
    // A first pass before the count is taken keeps one-time allocations out of it.
    for (const ConcreteState& state : states)
        (void)s->choose_action(state, 10);
    const uint64_t before = dbm_test::heap_allocations();
    double low, high;
    // i % 3 runs through the three actions, so both allowed and forbidden edges are asked about.
    for (int i = 0; i < 1000; ++i)
        for (const ConcreteState& state : states) {
            (void)s->choose_action(state, 10);
            (void)s->get_delay_window(state, action[i % 3], low, high);
            (void)s->get_delay_window(state, back, low, high);
        }
    EXPECT_EQ(dbm_test::heap_allocations(), before);
}
