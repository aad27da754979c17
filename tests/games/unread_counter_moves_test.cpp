// A strategy whose counter moves nobody reads (Strategy::readsCounterMoves
// false, as the game checker makes it) lets the back-propagation of a
// safety game cut its predecessors to each record's zone and keeps no
// counter zones. What such a strategy gives of a won game must be what one
// that reads them gives: the same entries with the same winning moves zone
// by zone, the same lines of text; only the counter slots stay empty. (The
// order of entries and of moves follows hashes and ids taken from the
// addresses of a System's locations and transitions, which differ from one
// System to the next: it is not compared.)
#include "tests/games/solver_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <compare>
#include <sstream>
#include <string>
#include <vector>

#include "strategy/fed_strategy.h"
#include "strategy/zone_strategy.h"

namespace {

using namespace games_test;

// Every zone of the federation, as the words of its matrices.
std::vector<int32_t> wordsOf(const dbm::fed_t& f)
{
    std::vector<int32_t> words;
    const uint32_t d = f.dim();
    for (const dbm::fed_node_t* n = f.head(); n != nullptr; n = n->next) {
        const auto* m = reinterpret_cast<const int32_t*>(n->zone.matrix());
        words.insert(words.end(), m, m + size_t{d} * d);
        words.push_back(-1);
    }
    return words;
}

// One entry as compared: its stored parts and its winning moves
// (transition, zones), sorted.
struct EntryImage {
    uint64_t locations;
    uint64_t variables;
    std::vector<std::pair<std::string, std::vector<int32_t>>> winning;
    auto operator<=>(const EntryImage&) const = default;
};

// A table as compared: its entries, sorted, and whether a counter zone is
// stored.
struct TableImage {
    std::vector<EntryImage> entries;
    bool anyCounter = false;
};

TableImage imageOf(const murn::MoveTable& table)
{
    TableImage image;
    table.forEach([&](base::ChainedNode* n) {
        const auto* e = static_cast<const murn::FedStrategy::Entry*>(n);
        EntryImage& entry = image.entries.emplace_back(EntryImage{e->locations, e->variables, {}});
        auto& moves = entry.winning;
        if (const dbm::fed_partition_block_t* b = e->winning.block())
            for (uint64_t k = 0; k <= b->mask; ++k)
                if (const dbm::fed_partition_entry_t* m = b->slots()[k]) {
                    std::ostringstream transition;
                    if (m->id != 0)
                        EdgeVector::borrow(murn::Strategy::transitionOf(m->id)).print(transition);
                    moves.emplace_back(transition.str(), wordsOf(m->fed));
                }
        std::sort(moves.begin(), moves.end());
        image.anyCounter = image.anyCounter || e->counter.zoneCount() != 0;
    });
    std::sort(image.entries.begin(), image.entries.end());
    return image;
}

struct Built {
    int verdict;
    /// The text form, its lines sorted.
    std::string text;
    TableImage current;
    TableImage other;
};

Built build(const std::string& model, bool text, const std::string& query, const SolveOptions& settings,
            uint8_t store, uint8_t generate, bool readsCounterMoves)
{
    GameSolver s(model, text);
    auto job = s.job(query);
    std::shared_ptr<murn::Strategy> strategy =
        murn::createStrategy(store, generate != 0, s.stateSet().shared_from_this(), s.system(), generate, false);
    strategy->readsCounterMoves = readsCounterMoves;
    SolveOptions o = settings;
    o.strategy = strategy.get();
    Built b;
    b.verdict = s.solve(job, o);
    strategy->winning = b.verdict == 1;
    std::ostringstream os;
    strategy->print_strategy(os);
    // In line order: the lines of one state follow the slot order.
    std::istringstream lines(os.str());
    std::vector<std::string> sorted;
    for (std::string line; std::getline(lines, line);)
        sorted.push_back(line);
    std::sort(sorted.begin(), sorted.end());
    for (const std::string& line : sorted)
        b.text += line + '\n';
    if (const auto* fed = dynamic_cast<const murn::FedStrategy*>(strategy.get())) {
        b.current = imageOf(fed->currentTable());
        b.other = imageOf(fed->otherTable());
    }
    return b;
}

TEST(UnreadCounterMoves, AWonGameKeepsTheSameMoves)
{
    struct Game {
        std::string model;
        bool text;
        std::string query;
        int verdict;
    };
    const std::string trains = "control: A[] onBridge <= 1";
    const std::vector<Game> games = {
        {"s.xml", false, "control: A[] not P.Bad", 1},
        {"s.xml", false, "E<> control: A[] not P.Bad", 1},
        {"self_loop.xml", false, "control: A[] not P.Bad", -1},
        {"w.xml", false, "control: A<> P.Goal", 1},
        {"s_minus.xml", false, "E<> control: A[] not P.Bad", -1},
        {trainGate("train_gate.xml", 2), true, trains, 1},
        {trainGate("train_gate.xml", 2), true, "E<> control: A[] onBridge <= 0", -1},
    };
    for (const Game& g : games)
        forEachSetting([&](const SolveOptions& settings, const std::string& setting) {
            for (uint8_t store : {0, 1})
                for (uint8_t generate : {0, 2}) {
                    SCOPED_TRACE((g.text ? "train gate" : g.model) + ", " + g.query + ", " + setting + ", store " +
                                 std::to_string(store) + ", generate " + std::to_string(generate));
                    const Built read = build(g.model, g.text, g.query, settings, store, generate, true);
                    const Built unread = build(g.model, g.text, g.query, settings, store, generate, false);
                    if (g.verdict >= 0) {
                        ASSERT_EQ(read.verdict, g.verdict);
                    }
                    ASSERT_EQ(unread.verdict, read.verdict);
                    EXPECT_FALSE(unread.current.anyCounter);
                    EXPECT_FALSE(unread.other.anyCounter);
                    if (read.verdict != 1)
                        continue;
                    EXPECT_EQ(unread.text, read.text);
                    EXPECT_TRUE(unread.current.entries == read.current.entries);
                    EXPECT_TRUE(unread.other.entries == read.other.entries);
                }
        });
}

} // namespace
