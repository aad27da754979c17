// POBuildSetFilter over the shaped System of po_fixture.h (process P0 with
// locations L0..L2, clock x1): what the candidates hold while a source is
// explored, and the edges, sets and keys its end makes. After every end the
// storage holds exactly the entries of the graph's sets, with one reference
// per listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "engine/job.h"
#include "games/po/po_build_set.h"
#include "po_fixture.h"

namespace po_test {
namespace {

using murn::POBuildSetFilter;
using SetNode = murn::POMurnSetGraph::SetNode;
namespace keys = pipeline::keys;

/// Records the keys it receives.
class KeySink : public pipeline::Sink<murn::waitingkey_t> {
public:
    // Copies the two fields out of the key instead of keeping the pointer, so the record does not
    // depend on how long the filter keeps its key object. Returning true on each call means the
    // filter never sees a refused key.
    bool put(murn::waitingkey_t* key) override
    {
        keys.push_back({reinterpret_cast<SetNode*>(key->key), key->kind});
        return true;
    }
    std::vector<std::pair<SetNode*, int32_t>> keys;
};

// A fixture and a filter wired to explore one source at L0 with x1 = 0. The calls go in a fixed
// order: existing() for sets that must be there beforehand, then put() per successor, candidates()
// while they still exist, end(), and then the edges, keys and references.
struct Builder {
    explicit Builder(size_t entries = 1)
    {
        builder.set(keys::murn::POMURNSETGRAPH, f.graph.get());
        builder.set(keys::murn::POMURNSTATESTORAGE, f.store.get());
        builder.set(keys::SYSTEM, f.shaped.system.get());
        EntriesJob job(entries);
        builder.set(keys::JOB, &job);
        builder.connect(&sink);
        builder.prepare();
        SymbolicState* root = f.state(0, {0, 0});
        source = f.graph->createRoot(root);
        names[source] = "S";
        // The filter gets the address of the member, not the node itself, so a Builder must stay
        // where it was constructed.
        builder.setSourceCell(&source);
    }
    // Clears the filter in the destructor body, while the sink, the names and the fixture are all
    // still alive; the members are destroyed only after it.
    ~Builder() { builder.clear(); }

    /// A successor at `at` with the zone x, and the zone also when given.
    void put(int at, Interval x, int32_t mask, murn::ChoiceList choices, Interval also = {-1, -1})
    {
        dbm::fed_t zone = f.zone(x);
        // A lower bound of -1 means no second zone. With x = {0, 1} and also = {3, 4} the one
        // successor carries a federation of two zones, which the filter has to split into two
        // entries.
        if (also.lo >= 0)
            zone.unionWith(f.zone(also));
        murn::POSuccessor ps{f.unowned(at, zone, 0, 0, mask), std::move(choices)};
        builder.put(&ps);
    }
    // A null successor is the end of the source: the filter turns its candidates into sets and
    // edges, and the list of candidates is empty afterwards.
    void end() { builder.put(nullptr); }

    /// A set of one entry per interval, all at location `at`.
    SetNode* existing(int at, std::vector<Interval> xs, int32_t mask, int32_t flags, int other = -1)
    {
        murn::POMurnSetGraph::EntryLists groups(1);
        std::vector<Entry*> held;
        // Each intern gives this function a reference of its own, even when two intervals yield
        // the same entry, so held lists an entry once per reference to give back.
        for (Interval x : xs)
            held.push_back(f.store->intern(f.state(at, x, 0, 0, mask)));
        groups.back().assign(held.begin(), held.end());
        // The second group has the fixed zone {0, 3}, so it forms a different discrete part from
        // the first group as long as other differs from at.
        if (other >= 0) {
            held.push_back(f.store->intern(f.state(other, {0, 3}, 0, 0, mask)));
            groups.emplace_back(1, held.back());
        }
        SetNode* set = f.graph->createSet(groups);
        // The function's own references go once the set lists the entries. If they stayed, each
        // count would exceed the number of listings and expectOnlyTheGraphsEntries would fail.
        for (Entry* e : held)
            f.store->release(e);
        // Or-ed in after creation, so flags that createSet itself may have put there survive.
        set->flags |= flags;
        // The right side of an assignment is evaluated first since C++17, so the size does not yet
        // count this set. With "S" present it is 1 for the first set, which becomes E1, and the
        // next becomes E2.
        names[set] = "E" + std::to_string(names.size());
        return set;
    }

    std::string zoneText(Entry* e) const
    {
        // makeState builds a state from the entry just for printing; it has to be recycled here,
        // or each printed zone would leave a state behind.
        SymbolicState* s = f.store->makeState(e);
        std::ostringstream os;
        os << "L" << s->getLocation(0)->getNumber() << ":";
        s->printZone(os);
        s->recycle();
        return os.str();
    }
    /// Groups as "{L1:x1<=1,x1>=3 | L2:...}", zones sorted in a group and
    /// groups sorted.
    template <class Groups>
    std::string groupsText(const Groups& groups) const
    {
        std::vector<std::string> all;
        for (const auto& g : groups) {
            std::vector<std::string> zones;
            for (Entry* e : g)
                zones.push_back(zoneText(e));
            // Sorting removes the insertion order from the comparison, so the expected texts pin
            // down which zones a group has but not where they stand in it. '<' sorts before '>',
            // hence "x1<=1" comes ahead of "x1>=3".
            std::sort(zones.begin(), zones.end());
            std::string t;
            for (const std::string& z : zones)
                t += (t.empty() ? "" : ",") + z;
            all.push_back(t);
        }
        std::sort(all.begin(), all.end());
        std::string t = "{";
        for (const std::string& g : all)
            t += (t.size() == 1 ? "" : " | ") + g;
        return t + "}";
    }
    std::string setText(SetNode* set) const
    {
        // A set with a name prints as that name alone, which also ends the recursion through the
        // covers. A change to the flags or groups of E1 therefore does not show in these texts.
        if (auto it = names.find(set); it != names.end())
            return it->second;
        // Describes a set made by the filter by its content, for instance "new m1 W cover E1
        // {L1:x1<=1}". Two different sets with equal content give equal text, so the cases also
        // compare the graph's size.
        std::string t = "new m" + std::to_string(set->mask);
        if ((set->flags & murn::POMurnSetGraph::winning) != 0)
            t += " W";
        if ((set->flags & murn::POMurnSetGraph::losing) != 0)
            t += " L";
        if (set->winningCover != nullptr)
            t += " cover " + setText(set->winningCover);
        if (set->losingCover != nullptr)
            t += " cover " + setText(set->losingCover);
        return t + " " + groupsText(set->groups);
    }

    // Shows the candidates with the choice they are kept under, so the delay choice reads c-2
    // here, while the edge made from it later carries action -1.
    std::vector<std::string> candidates() const
    {
        std::vector<std::string> out;
        for (const auto& k : builder.candidates())
            out.push_back("c" + std::to_string(k.choice) + " m" + std::to_string(k.mask) + " " + groupsText(k.groups));
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::string> edges() const
    {
        std::vector<std::string> out;
        for (const auto& e : source->outgoing)
            out.push_back(std::to_string(e.action) + " -> " + setText(e.target));
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::string> keysText() const
    {
        std::vector<std::string> out;
        // Kind 1 prints as F and any other kind as B. In the cases F stands with new undecided
        // sets to be explored, and B with the source, whose target is already decided.
        for (const auto& [set, kind] : sink.keys)
            out.push_back((kind == 1 ? "F:" : "B:") + setText(set));
        std::sort(out.begin(), out.end());
        return out;
    }

    /// The storage holds exactly the entries the sets list, each with one
    /// reference per listing.
    void expectOnlyTheGraphsEntries(const std::string& what) const
    {
        // Counts how often the sets list each entry, to be compared with the entry's own reference
        // count.
        std::map<Entry*, int32_t> listed;
        IntrusiveHashTable::Iterator it;
        const IntrusiveHashTable& table = f.store->entryTable();
        it.begin(table);
        std::vector<Entry*> stored;
        // The table hands out its hash nodes; the cast to Entry relies on that node lying at the
        // start of the entry.
        for (IntrusiveHashNode* n = nullptr; it.next(n);)
            stored.push_back(reinterpret_cast<Entry*>(n));
        // Every stored entry starts at zero, so one that no set lists stays in the map and fails
        // the comparison below if anything still holds a reference to it.
        for (Entry* e : stored)
            listed[e] = 0;
        std::vector<SetNode*> sets{source};
        for (const auto& [set, name] : names)
            if (set != source)
                sets.push_back(set);
        // Sets made by the filter have no name and are found through the source's edges. Named
        // sets were added above, whether or not an edge leads to them.
        for (const auto& e : source->outgoing)
            if (names.find(e.target) == names.end())
                sets.push_back(e.target);
        // Two edges may lead to one set, as when choices 1 and 2 give the same candidate. Without
        // removing the repeats its listings would be counted twice.
        std::sort(sets.begin(), sets.end());
        sets.erase(std::unique(sets.begin(), sets.end()), sets.end());
        for (SetNode* s : sets)
            for (const auto& g : s->groups)
                for (Entry* e : g)
                    ++listed[e];
        // A set that was created but got no edge from the source makes the graph larger than this
        // collection.
        EXPECT_EQ(sets.size(), f.graph->size()) << what;
        // Listing an entry that is not in the table adds a new key to the map, which then outgrows
        // the store.
        EXPECT_EQ(listed.size(), f.store->size()) << what << ": an entry outside the table is listed";
        for (const auto& [e, count] : listed)
            EXPECT_EQ(e->references, count) << what << ": " << zoneText(e);
    }

    // Declared first and so destroyed last: the filter below was given pointers to the graph, the
    // store and the system in it.
    POFixture f;
    POBuildSetFilter builder;
    KeySink sink;
    SetNode* source = nullptr;
    std::map<SetNode*, std::string> names;
};

struct Put {
    int at;
    Interval x;
    int32_t mask;
    murn::ChoiceList choices;
    Interval also = {-1, -1}; // a second zone
};

struct Existing {
    int at;
    std::vector<Interval> xs;
    int32_t mask;
    int32_t flags;
    int other = -1; // a second group at this location
};

constexpr int32_t W = murn::POMurnSetGraph::winning;
constexpr int32_t L = murn::POMurnSetGraph::losing;
// At the head of a list it means the delay choice and every action except those that follow: {D,
// 4} is delay and all actions but 4. A list without it names just its own actions.
constexpr int D = murn::delayChoice;
// At the head of a list it turns the put into a removal message: the choices after it are taken
// off the source, and the state sent along becomes no candidate.
constexpr int R = murn::removalMessage;

TEST(POBuildSet, CandidatesAndTheSetsTheyBecome)
{
    struct Case {
        std::string what;
        // Decides which mask bits are terminal. With 3 entries the cases expect mask 4 to win and
        // masks 2 and 6 to lose; with 4 entries masks 1 and 2 are undecided.
        size_t entries; // property entries of the job
        std::vector<Existing> sets;
        std::vector<Put> puts;
        std::vector<std::string> candidates;
        std::vector<std::string> edges;
        std::vector<std::string> keys;
        // All sets in the graph, source included. It tells a shared set from a duplicate: two
        // edges to equal text with a count of 2 mean the source and one common target.
        uint64_t setCount;
        // The removal list left on the source, joined by spaces. Two messages {R, D, 1, 3} leave
        // "-2 1 3": delay and every action but 1 and 3 are gone.
        std::string deadlocks = "";
    };
    // Expected lists are in text order. To trace the case of delay candidates at the end: {D, 4}
    // puts L1 under delay but not under 4, then 5 and 4 each get L2. At the end 5 also takes the
    // delay candidate and becomes L1 | L2, while 4 keeps L2 alone. That makes three new sets and,
    // with the source, a count of 4.
    const std::vector<Case> cases = {
        {"a successor under [c1, c2] lands in two candidates; the second meets the first's set",
         4,
         {},
         {{1, {0, 1}, 1, {1, 2}}},
         {"c1 m1 {L1:x1<=1}", "c2 m1 {L1:x1<=1}"},
         {"1 -> new m1 {L1:x1<=1}", "2 -> new m1 {L1:x1<=1}"},
         {"F:new m1 {L1:x1<=1}"},
         2},
        {"a zone one candidate holds already still goes to the next choice's",
         4,
         {},
         {{1, {0, 1}, 1, {1}}, {1, {0, 1}, 1, {1, 2}, {3, 4}}},
         {"c1 m1 {L1:x1<=1,L1:x1>=3 and x1<=4}", "c2 m1 {L1:x1<=1,L1:x1>=3 and x1<=4}"},
         {"1 -> new m1 {L1:x1<=1,L1:x1>=3 and x1<=4}", "2 -> new m1 {L1:x1<=1,L1:x1>=3 and x1<=4}"},
         {"F:new m1 {L1:x1<=1,L1:x1>=3 and x1<=4}"},
         2},
        {"one group per discrete part, zones pruned both ways",
         4,
         {},
         {{1, {0, 1}, 1, {3}}, {1, {0, 3}, 1, {3}}, {1, {1, 2}, 1, {3}}, {1, {5, 6}, 1, {3}}, {2, {0, 1}, 1, {3}}},
         {"c3 m1 {L1:x1<=3,L1:x1>=5 and x1<=6 | L2:x1<=1}"},
         {"3 -> new m1 {L1:x1<=3,L1:x1>=5 and x1<=6 | L2:x1<=1}"},
         {"F:new m1 {L1:x1<=3,L1:x1>=5 and x1<=6 | L2:x1<=1}"},
         2},
        {"a delay successor excluding a new action copies the delay candidates to it; delay edges are -1",
         4,
         {},
         {{1, {0, 1}, 1, {D}}, {2, {0, 1}, 2, {D, 4}}},
         {"c-2 m1 {L1:x1<=1}", "c-2 m2 {L2:x1<=1}", "c4 m1 {L1:x1<=1}"},
         {"-1 -> new m1 {L1:x1<=1}", "-1 -> new m2 {L2:x1<=1}", "4 -> new m1 {L1:x1<=1}"},
         {"F:new m1 {L1:x1<=1}", "F:new m2 {L2:x1<=1}"},
         3},
        {"the delay candidates go to the actions they do not exclude at the end",
         4,
         {},
         {{1, {0, 1}, 1, {D, 4}}, {2, {0, 1}, 1, {5}}, {2, {0, 1}, 1, {4}}},
         {"c-2 m1 {L1:x1<=1}", "c4 m1 {L2:x1<=1}", "c5 m1 {L2:x1<=1}"},
         {"-1 -> new m1 {L1:x1<=1}", "4 -> new m1 {L2:x1<=1}", "5 -> new m1 {L1:x1<=1 | L2:x1<=1}"},
         {"F:new m1 {L1:x1<=1 | L2:x1<=1}", "F:new m1 {L1:x1<=1}", "F:new m1 {L2:x1<=1}"},
         4},
        {"a candidate equal to an undecided set only adds an edge",
         4,
         {{1, {{0, 1}}, 1, 0}},
         {{1, {0, 1}, 1, {2}}},
         {"c2 m1 {L1:x1<=1}"},
         {"2 -> E1"},
         {},
         2},
        {"a candidate equal to a winning set adds an edge and queues the source backward",
         4,
         {{1, {{0, 1}}, 1, W}},
         {{1, {0, 1}, 1, {2}}},
         {"c2 m1 {L1:x1<=1}"},
         {"2 -> E1"},
         {"B:S"},
         2},
        {"a candidate equal to a losing set adds an edge and queues the source backward",
         4,
         {{1, {{0, 1}}, 1, L}},
         {{1, {0, 1}, 1, {2}}},
         {"c2 m1 {L1:x1<=1}"},
         {"2 -> E1"},
         {"B:S"},
         2},
        {"candidates inside a winning set are new winning sets, the source queued backward once",
         4,
         {{1, {{0, 3}}, 1, W}},
         {{1, {0, 1}, 1, {2}}, {1, {1, 2}, 1, {3}}},
         {"c2 m1 {L1:x1<=1}", "c3 m1 {L1:x1>=1 and x1<=2}"},
         {"2 -> new m1 W cover E1 {L1:x1<=1}", "3 -> new m1 W cover E1 {L1:x1>=1 and x1<=2}"},
         {"B:S"},
         4},
        {"a candidate inside a winning set of more groups is covered",
         4,
         {{1, {{0, 3}}, 1, W, 2}},
         {{1, {0, 1}, 1, {2}}},
         {"c2 m1 {L1:x1<=1}"},
         {"2 -> new m1 W cover E1 {L1:x1<=1}"},
         {"B:S"},
         3},
        {"a candidate including a losing set is a new losing set",
         4,
         {{1, {{1, 2}}, 1, L}},
         {{1, {0, 3}, 1, {2}}, {2, {0, 3}, 1, {2}}},
         {"c2 m1 {L1:x1<=3 | L2:x1<=3}"},
         {"2 -> new m1 L cover E1 {L1:x1<=3 | L2:x1<=3}"},
         {"B:S"},
         3},
        {"an undecided equal set after a cover queues the source backward",
         4,
         {{1, {{0, 3}}, 1, W}, {1, {{0, 1}}, 1, 0}},
         {{1, {0, 1}, 1, {2}}},
         {"c2 m1 {L1:x1<=1}"},
         {"2 -> E2"},
         {"B:S"},
         3},
        {"goal and losing bits make decided sets, never explored",
         3,
         {},
         {{1, {0, 1}, 4, {1}}, {2, {0, 1}, 2, {1}}, {2, {2, 3}, 6, {2}}},
         {"c1 m2 {L2:x1<=1}", "c1 m4 {L1:x1<=1}", "c2 m6 {L2:x1>=2 and x1<=3}"},
         {"1 -> new m2 L {L2:x1<=1}", "1 -> new m4 W {L1:x1<=1}", "2 -> new m6 L {L2:x1>=2 and x1<=3}"},
         {"B:S"},
         4},
        {"a terminal candidate equal to a set links to it",
         3,
         {{1, {{0, 1}}, 4, W}},
         {{1, {0, 1}, 4, {1}}},
         {"c1 m4 {L1:x1<=1}"},
         {"1 -> E1"},
         {"B:S"},
         2},
        {"R = [-2, X] keeps X's candidates after copying the delay candidates to X's non-pending actions",
         4,
         {},
         {{1, {0, 1}, 1, {D}},
          {2, {0, 1}, 1, {1}},
          {2, {2, 3}, 1, {2}},
          {0, {0, 0}, 0, {R, D, 1, 3}},
          {0, {0, 0}, 1, {R, D, 1, 3}}},
         {"c-2 m1 {L1:x1<=1}", "c1 m1 {L2:x1<=1}", "c2 m1 {L2:x1>=2 and x1<=3}"},
         {"1 -> new m1 {L1:x1<=1 | L2:x1<=1}", "3 -> new m1 {L1:x1<=1}"},
         {"F:new m1 {L1:x1<=1 | L2:x1<=1}", "F:new m1 {L1:x1<=1}"},
         3,
         "-2 1 3"},
        {"a finite removal list takes its actions off, the delay candidates stay",
         4,
         {},
         {{1, {0, 1}, 1, {D}}, {2, {0, 1}, 1, {1}}, {2, {2, 3}, 1, {2}}, {0, {0, 0}, 1, {R, 2}}},
         {"c-2 m1 {L1:x1<=1}", "c1 m1 {L2:x1<=1}", "c2 m1 {L2:x1>=2 and x1<=3}"},
         {"-1 -> new m1 {L1:x1<=1}", "1 -> new m1 {L1:x1<=1 | L2:x1<=1}"},
         {"F:new m1 {L1:x1<=1 | L2:x1<=1}", "F:new m1 {L1:x1<=1}"},
         3,
         "2"},
    };
    for (const Case& c : cases) {
        Builder b(c.entries);
        // Existing sets are made before any successor arrives, so their position in the case fixes
        // their names E1, E2.
        for (const Existing& e : c.sets)
            b.existing(e.at, e.xs, e.mask, e.flags, e.other);
        for (const Put& p : c.puts)
            b.put(p.at, p.x, p.mask, p.choices, p.also);
        // Has to be read before end(), which empties the candidates.
        EXPECT_EQ(b.candidates(), c.candidates) << c.what;
        b.end();
        EXPECT_TRUE(b.builder.candidates().empty()) << c.what;
        EXPECT_EQ(b.edges(), c.edges) << c.what;
        EXPECT_EQ(b.keysText(), c.keys) << c.what;
        EXPECT_EQ(b.f.graph->size(), c.setCount) << c.what;
        std::string deadlocks;
        for (int a : b.source->deadlockActions)
            deadlocks += (deadlocks.empty() ? "" : " ") + std::to_string(a);
        EXPECT_EQ(deadlocks, c.deadlocks) << c.what;
        b.expectOnlyTheGraphsEntries(c.what);
    }
}

TEST(POBuildSet, AGoalBeyondTheMaskIsABug)
{
    POFixture f;
    POBuildSetFilter builder;
    // The mask has 32 bits, so 32 entries just fit and 33 do not. The job is checked in set()
    // itself, without waiting for prepare().
    EntriesJob fits(32), beyond(33);
    EXPECT_NO_THROW(builder.set(keys::JOB, &fits));
    EXPECT_THROW(builder.set(keys::JOB, &beyond), Bug);
}

TEST(POBuildSet, AnEmptySuccessorIsDropped)
{
    Builder b;
    // A federation constructed from a dimension alone has no zone. Builder::put cannot produce
    // this, since it builds its zone from an interval, so the successor goes to the filter
    // directly.
    murn::POSuccessor ps{b.f.unowned(1, dbm::fed_t(b.f.dim()), 0, 0, 1), {1}};
    b.builder.put(&ps);
    EXPECT_TRUE(b.builder.candidates().empty());
    b.end();
    // Just the root: an empty successor leads to no set even though its list names action 1.
    EXPECT_EQ(b.f.graph->size(), 1u);
}

// ---- The removal lists against the sets they stand for ---------------------

using Bits = uint32_t;
constexpr int n = 6;
constexpr Bits delayBit = Bits{1} << n;
// Bits 0 to 5 for the actions and bit 6 for delay: (64 << 1) - 1 = 127.
constexpr Bits all = (delayBit << 1) - 1;

// Turns a choice list into the set it stands for. [1, 3] gives 2 | 8 = 10, and [D, 4] gives 127
// without 16 = 111. Repeated actions do no harm. The list must come without the removal message at
// its front.
Bits meaning(const murn::ChoiceList& l)
{
    Bits listed = 0;
    const bool complemented = murn::isComplemented(l);
    // Skips the delay choice at the head of a complemented list, because its negative value cannot
    // be used as a shift.
    for (auto it = complemented ? std::next(l.begin()) : l.begin(); it != l.end(); ++it)
        listed |= Bits{1} << *it;
    return complemented ? all & ~listed : listed;
}

// Removal messages for one source add up. After [1] and then [D, 1, 3] the sets are 2 and 117, and
// the union 119 is everything but action 3. The random lists mix both forms, so the merge has to
// handle finite with complemented in either order.
TEST(POBuildSet, RemovalListsMergeAsTheirSetsUnite)
{
    // The fixed seed repeats the same run with one standard library; another library may draw
    // other numbers from the same distribution. The trail in the failure message shows the lists
    // that were sent.
    std::mt19937 random(86);
    const auto pick = [&](int k) { return std::uniform_int_distribution<int>(0, k - 1)(random); };
    for (int run = 0; run < 300; ++run) {
        Builder b;
        Bits expected = 0;
        std::string trail;
        for (int step = 0; step < 6; ++step) {
            murn::ChoiceList m;
            if (pick(2) == 0)
                m.push_back(D);
            for (int k = pick(4); k > 0; --k)
                m.push_back(pick(n));
            expected |= meaning(m);
            for (int a : m)
                trail += " " + std::to_string(a);
            trail += " ;";
            // Added only after meaning() and the trail have read the list, as neither is meant to
            // see the marker.
            m.push_front(R);
            b.put(0, {0, 0}, 1, m);
            // Compares the sets and not the lists, so the filter is free to choose the order of
            // the actions.
            ASSERT_EQ(meaning(b.builder.removalList()), expected) << trail;
        }
        b.end();
    }
}

// ---- Equality and coverage against the exact relation -------------------------

/// Random candidates and sets of 1-3 groups (locations) of 1-3 zones over
/// x1, x2.
struct Comparison {
    // No job, sink or source is set, because the test calls equality() and coverage() directly and
    // sends no successor through the filter.
    Comparison() : f(6, storage_test::SystemShape{{3}, 1, 1, 2})
    {
        builder.set(keys::murn::POMURNSETGRAPH, f.graph.get());
        builder.set(keys::murn::POMURNSTATESTORAGE, f.store.get());
        builder.set(keys::SYSTEM, f.shaped.system.get());
        builder.prepare();
    }

    // Draws bounds until they leave a non-empty zone. Each clock from index 2 on gets a lower
    // bound of 0 to 2 and, two times in three, an upper bound at most 2 above it. A lower and an
    // upper bound of 1 leave one point, or nothing if either is strict, and then the draw starts
    // again.
    dbm::fed_t randomZone(std::mt19937& random)
    {
        const auto pick = [&](int k) { return std::uniform_int_distribution<int>(0, k - 1)(random); };
        const uint32_t d = f.dim();
        for (;;) {
            std::vector<dbm::packed_bound_t> m(size_t{d} * d);
            dbm::matrix_init(m.data(), d);
            bool ok = true;
            for (uint32_t c = 2; c < d && ok; ++c) {
                const int lo = pick(3);
                ok = dbm::matrix_constrain(m.data(), d, 0, c, dbm::make_bound(-lo, pick(4) == 0));
                if (ok && pick(3) != 0)
                    ok = dbm::matrix_constrain(m.data(), d, c, 0, dbm::make_bound(lo + pick(3), pick(4) == 0));
            }
            // A bound of -1 to 1 on the difference of two clocks gives zones that are not plain
            // boxes.
            if (ok && pick(3) == 0)
                ok = dbm::matrix_constrain(m.data(), d, 2, 3, dbm::make_bound(pick(3) - 1, false));
            if (ok)
                return dbm::fed_t::fromMatrix(m.data(), d);
        }
    }

    /// Groups as lists of interned entries (one reference each, kept).
    std::vector<std::vector<Entry*>> randomGroups(std::mt19937& random, bool oneZone)
    {
        const auto pick = [&](int k) { return std::uniform_int_distribution<int>(0, k - 1)(random); };
        // Shuffled and then used by position, so each group has a location of its own, as the
        // groups of a set do. At most three groups are drawn for the three locations.
        std::vector<int> locations{0, 1, 2};
        std::shuffle(locations.begin(), locations.end(), random);
        std::vector<std::vector<Entry*>> groups(1 + static_cast<size_t>(pick(3)));
        for (size_t g = 0; g < groups.size(); ++g) {
            const int zones = oneZone ? 1 : 1 + pick(3);
            for (int z = 0; z < zones; ++z) {
                // Zones in a group are not pruned: one may include another or be drawn twice. A
                // repeated zone is interned twice and listed twice in held, so its references
                // still balance.
                SymbolicState* s = f.unowned(locations[g], randomZone(random));
                groups[g].push_back(f.store->intern(s));
                s->recycle();
                held.push_back(groups[g].back());
            }
        }
        return groups;
    }

    /// The union of the zones of one location's group (empty when none).
    dbm::fed_t federation(const std::vector<std::vector<Entry*>>& groups, int location)
    {
        dbm::fed_t fed(f.dim());
        for (const auto& g : groups) {
            // The first entry speaks for the whole group, since randomGroups puts all zones of a
            // group at one location. The comparison has to happen before the state is recycled.
            SymbolicState* first = f.store->makeState(g.front());
            const bool here = first->getLocation(0) == f.shaped.location(0, static_cast<uint32_t>(location));
            first->recycle();
            if (!here)
                continue;
            for (Entry* e : g) {
                SymbolicState* s = f.store->makeState(e);
                fed.unionWith(s->zone);
                s->recycle();
            }
        }
        return fed;
    }

    /// The exact relation of the two, location by location.
    int32_t exact(const std::vector<std::vector<Entry*>>& a, const std::vector<std::vector<Entry*>>& b)
    {
        // A location that one side lacks counts as an empty federation there. If a has L1 and b
        // has the same L1 plus L2, a is within b but does not include it, and the result is
        // relation_subset.
        bool within = true, includes = true;
        for (int l = 0; l < 3; ++l) {
            const dbm::fed_t fa = federation(a, l), fb = federation(b, l);
            within = within && fa.isIncludedIn(fb);
            includes = includes && fb.isIncludedIn(fa);
        }
        return (within ? dbm::relation_subset : 0) | (includes ? dbm::relation_superset : 0);
    }

    // Gives back the references taken by randomGroups, including those of lists the test has
    // replaced.
    ~Comparison()
    {
        for (Entry* e : held)
            f.store->release(e);
    }

    POFixture f;
    POBuildSetFilter builder;
    std::vector<Entry*> held;
};

// The filter may miss a relation between groups of several zones but must not claim a false one.
// For example, the zone 0..2 lies in the union of 0..1 and 1..2 though neither zone includes it,
// so comparing zone by zone finds nothing.
TEST(POBuildSet, EqualityAndCoverageNeverClaimWhatTheZonesDoNotHold)
{
    std::mt19937 random(8619);
    int exactAnswers = 0;
    for (int run = 0; run < 1500; ++run) {
        Comparison c;
        const bool oneZone = run % 2 == 0;
        const auto mine = c.randomGroups(random, oneZone);
        auto theirs = c.randomGroups(random, oneZone);
        // Independent random lists are seldom equal. Multiples of 5 are both even and odd, so
        // equal lists occur with one zone per group and with several.
        if (run % 5 == 0)
            theirs = mine; // equal ones too
        murn::POMurnSetGraph::EntryLists lists;
        for (const auto& g : theirs)
            lists.emplace_back(g.begin(), g.end());
        SetNode* set = c.f.graph->createSet(lists);
        const POBuildSetFilter::CandidateView view{0, 0, mine};
        const int32_t truth = c.exact(mine, theirs);
        const int32_t equal = c.builder.equality(view, set);
        // The last argument picks the direction: 2 asks whether the candidate lies within the set,
        // and 1 on the next line whether it includes the set.
        const int32_t within = c.builder.coverage(view, set, 2);
        const int32_t includes = c.builder.coverage(view, set, 1);
        const std::string what = "run " + std::to_string(run) + " exact " + std::to_string(truth);
        if (equal == dbm::relation_equal) {
            EXPECT_EQ(truth, dbm::relation_equal) << what;
        }
        if (within != 0) {
            EXPECT_NE(truth & dbm::relation_subset, 0) << what << " within " << within;
        }
        // Coverage may answer relation_equal instead of a one-sided relation, and that stronger
        // answer has to be exact as well.
        if (within == dbm::relation_equal || includes == dbm::relation_equal) {
            EXPECT_EQ(truth, dbm::relation_equal) << what;
        }
        if (includes != 0) {
            EXPECT_NE(truth & dbm::relation_superset, 0) << what << " includes " << includes;
        }
        // With one zone per location, inclusion of the unions is inclusion of the zones, so here
        // the filter must also find each relation that holds, not just avoid false ones.
        if (oneZone) {
            EXPECT_EQ(equal, truth == dbm::relation_equal ? dbm::relation_equal : 0) << what;
            // Equality is tested first because it contains the subset bit too. A candidate that
            // only includes the set must give 0 in this direction.
            EXPECT_EQ(within, truth == dbm::relation_equal          ? dbm::relation_equal
                              : (truth & dbm::relation_subset) != 0 ? dbm::relation_subset
                                                                    : 0)
                << what;
            EXPECT_EQ(includes, truth == dbm::relation_equal            ? dbm::relation_equal
                                : (truth & dbm::relation_superset) != 0 ? dbm::relation_superset
                                                                        : 0)
                << what;
            // Counts the one-zone runs in which the lists relate at all; runs without a relation
            // only show that the filter answers 0.
            exactAnswers += truth != 0;
        }
    }
    EXPECT_GT(exactAnswers, 100) << "the cases seldom relate: the oracle shows little";
}

} // namespace
} // namespace po_test
