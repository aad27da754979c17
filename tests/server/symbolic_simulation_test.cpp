// The session's symbolic simulation: the initial symbolic state and its
// errors, the successors of hand-made states of tests/models/server/
// simulation.xml (delay, invariants, zones, dropped successors, deadlocks),
// the per-zone split of the reply, and the source filter on its own.
#include "server/symbolic_simulation.h"

#include "base/exceptions.h"
#include "dbm/bound.h"
#include "engine/job.h"
#include "server/message_writer.h"
#include "server/protocol_errors.h"
#include "server/simulation_commands.h"
#include "simulation_fixture.h"
#include "system/edge.h"
#include "system/evaluation_errors.h"
#include "system/location.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

namespace {

using simulation_test::Loaded;
using simulation_test::sameZone;

// The state at P's location p and Q's location q, zone: every clock in
// [0, 0] (the initial point) unless changed by the caller.
SymbolicState* at(Loaded& m, size_t p, size_t q)
{
    SymbolicState* s = m.initial();
    m.place(*s, 0, p);
    m.place(*s, 1, q);
    return s;
}

std::string targetName(const symbolic_successor& e, size_t process)
{
    return e.target != nullptr ? e.target->getLocation(process)->getName() : "-";
}

// "A->B" per edge of the transition, joined by ",".
std::string moves(const symbolic_successor& e)
{
    std::string out;
    for (const Edge* edge : e.transition)
        out += (out.empty() ? "" : ",") + edge->getSource()->getName() + "->" + edge->getTarget()->getName();
    return out;
}

// A copy of s with the zone cut to lower <= clock <= upper.
dbm::fed_t between(const dbm::fed_t& zone, uint32_t clock, int32_t lower, int32_t upper)
{
    dbm::fed_t z = zone;
    z.constrain(clock, 0, dbm::bound_le(upper));
    z.constrain(0, clock, dbm::bound_le(-lower));
    return z;
}

TEST(SymbolicSimulation, InitialStateAndItsErrors)
{
    Loaded m;
    OwnedSymbolicState s = m.session.get_initial_symbolic_state();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->getLocation(0)->getName(), "A");
    EXPECT_EQ(s->getLocation(1)->getName(), "W");

    engine_session none;
    EXPECT_THROW(none.get_initial_symbolic_state(), model_not_loaded_error);

    // The model loads with a warning; its initial state is refused by
    // symbolic evaluation.
    engine_session refused;
    refused.load_xml_system(simulation_test::model("double_invariant.xml"));
    ASSERT_NE(refused.model_checker, nullptr);
    try {
        refused.get_initial_symbolic_state();
        ADD_FAILURE() << "initial state";
    } catch (const VRIX::error_t& e) {
        EXPECT_EQ(e.message, "$The_initial_state_with_invalid_invariant");
        EXPECT_FALSE(e.unknown_position());
    }
}

TEST(SymbolicSimulation, ACommittedStateIsNotDelayedAPlainOneIs)
{
    Loaded m;
    const uint32_t x = m.clock("x");
    // (A, W): Q is committed, only W -> U, from the initial point.
    SymbolicState* committed = at(m, 0, 0);
    const dbm::fed_t point = committed->zone;
    std::vector<symbolic_successor> r = m.session.compute_successors(*committed, {});
    EXPECT_TRUE(sameZone(committed->zone, point));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(moves(r[0]), "W->U");
    EXPECT_TRUE(sameZone(r[0].source->zone, point));

    // (A, U): time passes up to the invariants (x <= 5, y <= 4).
    SymbolicState* plain = at(m, 0, 1);
    r = m.session.compute_successors(*plain, {});
    dbm::fed_t delayed = point;
    delayed.delay();
    delayed.constrain(m.clock("y"), 0, dbm::bound_le(4));
    EXPECT_TRUE(sameZone(plain->zone, delayed));
    std::vector<std::string> listed;
    for (const auto& e : r)
        listed.push_back(moves(e) + " " + targetName(e, 0) + targetName(e, 1));
    // A -> B from x >= 3, A -> C from x >= 1, Q's loop with s = 0 and 1.
    EXPECT_EQ(listed, (std::vector<std::string>{"A->B BU", "A->C CU", "U->U AU", "U->U AU"}));
    EXPECT_TRUE(sameZone(r[0].source->zone, between(plain->zone, x, 3, 4)));
    EXPECT_TRUE(sameZone(r[1].source->zone, between(plain->zone, x, 1, 4)));
    committed->recycle();
    plain->recycle();
}

TEST(SymbolicSimulation, AStateOutsideItsInvariantIsRefused)
{
    Loaded m;
    SymbolicState* s = at(m, 0, 0);
    // x == 7 in A (x <= 5); W is committed, so nothing delays it.
    s->zone.setToUnconstrained();
    s->zone.constrainClockToValue(m.clock("x"), 7);
    try {
        m.session.compute_successors(*s, {});
        ADD_FAILURE() << "computed";
    } catch (const CannotEvaluateExpression& e) {
        EXPECT_STREQ(e.what(), "Invalid invariant for this state");
        EXPECT_TRUE(e.getPosition().isKnown());
        EXPECT_NE(e.getDetail().find("x <= 5"), std::string::npos) << e.getDetail();
    }
    s->recycle();
}

TEST(SymbolicSimulation, EveryZoneOfTheStateGivesItsOwnEntry)
{
    Loaded m;
    const uint32_t x = m.clock("x");
    // (A, W), committed: x in [0, 1] or [3, 4], nothing delayed.
    SymbolicState* s = at(m, 0, 0);
    s->zone.setToUnconstrained();
    dbm::fed_t low = between(s->zone, x, 0, 1), high = between(s->zone, x, 3, 4);
    s->zone = low;
    s->zone.appendMerging(high);
    ASSERT_EQ(s->zone.size(), 2u);
    const std::vector<symbolic_successor> r = m.session.compute_successors(*s, {});
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(moves(r[0]), "W->U");
    EXPECT_EQ(moves(r[1]), "W->U");
    EXPECT_TRUE(sameZone(r[0].source->zone, low) || sameZone(r[0].source->zone, high));
    dbm::fed_t both = r[0].source->zone;
    both.unionWith(r[1].source->zone);
    EXPECT_TRUE(sameZone(both, s->zone));
    EXPECT_FALSE(r[0].source->zone.intersectsFed(r[1].source->zone));
    s->recycle();
}

TEST(SymbolicSimulation, ASuccessorDroppedAfterItsGuardsKeepsItsSource)
{
    Loaded m;
    // (A, U) with n == 3: A -> D from x >= 1, but D's invariant x <= 0 fails.
    SymbolicState* s = at(m, 0, 1);
    m.set(*s, "n", 3);
    const std::vector<symbolic_successor> r = m.session.compute_successors(*s, {});
    bool found = false;
    for (const auto& e : r)
        if (moves(e) == "A->D") {
            found = true;
            EXPECT_EQ(e.target, nullptr);
            EXPECT_TRUE(sameZone(e.source->zone, between(s->zone, m.clock("x"), 1, 4)));
        }
    EXPECT_TRUE(found);
    s->recycle();
}

TEST(SymbolicSimulation, ADeadlockedStateGivesOneEntryWithoutTransitionOrTarget)
{
    Loaded m;
    // (B, U) with k == 2: no edge of B, Q's loop needs k < 2.
    SymbolicState* s = at(m, 1, 1);
    m.set(*s, "k", 2);
    std::vector<symbolic_successor> r = m.session.compute_successors(*s, {});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].transition, EdgeVector::empty());
    EXPECT_EQ(r[0].target, nullptr);
    EXPECT_TRUE(sameZone(r[0].source->zone, s->zone));
    s->recycle();

    // With k == 1 Q can always loop (at y == 4 at the latest): no deadlock entry.
    s = at(m, 1, 1);
    m.set(*s, "k", 1);
    r = m.session.compute_successors(*s, {});
    ASSERT_EQ(r.size(), 2u);
    for (const auto& e : r)
        EXPECT_NE(e.target, nullptr);
    s->recycle();
}

TEST(SymbolicSimulation, ModelConditionsAreRuntimeErrors)
{
    // 33 receivers with two enabled edges each: 2^33 broadcast combinations.
    Loaded m("broadcast_overflow.xml");
    SymbolicState* s = m.initial();
    try {
        m.session.compute_successors(*s, {});
        ADD_FAILURE() << "computed";
    } catch (const KavrelException&) {
        ADD_FAILURE() << "a KavrelException passed";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "$Combinatorial_explosion_caused_overflow");
    }
    s->recycle();
    // The session stays usable: the next request meets the same condition.
    SymbolicState* again = m.initial();
    EXPECT_THROW(m.session.compute_successors(*again, {}), std::runtime_error);
    again->recycle();
}

// ---- The reply: one entry per zone ------------------------------------------

nlohmann::json successors(const std::vector<symbolic_successor>& entries)
{
    std::ostringstream out;
    message_writer writer(out);
    writer.begin_object();
    protocol::write_successors(entries, writer);
    writer.end_object();
    return nlohmann::json::parse(out.str());
}

TEST(SuccessorReply, ATargetOfThreeZonesIsListedThrice)
{
    Loaded m;
    const uint32_t x = m.clock("x");
    SymbolicState* source = at(m, 0, 1);
    source->zone.setToUnconstrained();
    SymbolicState* target = at(m, 1, 1);
    target->zone.setToUnconstrained();
    const dbm::fed_t all = target->zone;
    target->zone = between(all, x, 0, 1);
    target->zone.appendMerging(between(all, x, 3, 4));
    target->zone.appendMerging(between(all, x, 6, 7));
    ASSERT_EQ(target->zone.size(), 3u);
    const Edge* edges[] = {m.system->getProcess(0)->getOutgoing()[0].front().get(), nullptr};

    std::vector<symbolic_successor> entries;
    entries.emplace_back(source, EdgeVector::intern(edges), target);
    // Without target, one entry per zone of the source; the empty
    // transition is left out.
    SymbolicState* stuck = at(m, 1, 1);
    stuck->zone = target->zone;
    entries.emplace_back(stuck, EdgeVector::empty(), nullptr);

    const nlohmann::json j = successors(entries);
    ASSERT_EQ(j["succ"].size(), 6u) << j.dump();
    std::vector<nlohmann::json> destinations;
    for (size_t k = 0; k < 3; ++k) {
        const auto& e = j["succ"][k];
        EXPECT_EQ(e["src"], j["succ"][0]["src"]);
        EXPECT_EQ(e["trans"], j["succ"][0]["trans"]);
        ASSERT_TRUE(e.contains("dest"));
        destinations.push_back(e["dest"]["dbm"]);
    }
    EXPECT_NE(destinations[0], destinations[1]);
    EXPECT_NE(destinations[1], destinations[2]);
    for (size_t k = 3; k < 6; ++k) {
        const auto& e = j["succ"][k];
        EXPECT_FALSE(e.contains("trans"));
        EXPECT_FALSE(e.contains("dest"));
        EXPECT_EQ(e["src"]["dbm"], destinations[k - 3]);
    }
    EXPECT_EQ(successors({}).dump(), R"({"succ":[]})");
}

// ---- The source filter -----------------------------------------------------------

// Answers `answer`; when it refuses, the recorded state received a part
// first (as the successor filter leaves it).
struct Downstream : pipeline::Sink<Successor> {
    bool put(Successor* item) override
    {
        if (item == nullptr) {
            ++ends;
            return true;
        }
        ++items;
        zones.push_back(item->state->zone);
        if (recordOnRefusal)
            *recorded = *item->state;
        item->state->recycle();
        return answer;
    }
    SymbolicState* recorded = nullptr;
    bool answer = true;
    bool recordOnRefusal = false;
    int items = 0;
    int ends = 0;
    std::vector<dbm::fed_t> zones;
};

TEST(SuccessorSourceFilter, SplitsZonesAndListsRefusedParts)
{
    Loaded m;
    const uint32_t x = m.clock("x");
    TransitionRecords results;
    successor_source_filter filter(*m.system, &results);
    Downstream next;
    next.recorded = filter.getRecorded();
    filter.connect(&next);

    SymbolicState* s = at(m, 0, 1);
    s->zone.setToUnconstrained();
    const dbm::fed_t all = s->zone;
    s->zone = between(all, x, 0, 1);
    s->zone.appendMerging(between(all, x, 3, 4));
    const Edge* edges[] = {m.system->getProcess(0)->getOutgoing()[0].front().get(), nullptr};
    Successor item{s, EdgeVector::intern(edges), nullptr};
    EXPECT_TRUE(filter.put(&item));
    ASSERT_EQ(next.items, 2);
    EXPECT_EQ(next.zones[0].size(), 1u);
    EXPECT_EQ(next.zones[1].size(), 1u);
    EXPECT_TRUE(results.empty());

    // Refused after the guards held: the recorded part is listed without
    // target, once per zone.
    next.answer = false;
    next.recordOnRefusal = true;
    SymbolicState* t = at(m, 0, 1);
    t->zone = between(all, x, 0, 1);
    t->zone.appendMerging(between(all, x, 3, 4));
    Successor refused{t, EdgeVector::intern(edges), nullptr};
    EXPECT_FALSE(filter.put(&refused));
    ASSERT_EQ(results.size(), 2u);
    for (const auto& r : results) {
        EXPECT_EQ(r.target, nullptr);
        EXPECT_EQ(r.transition, EdgeVector::intern(edges));
    }
    // Refused before anything was recorded: nothing listed.
    next.recordOnRefusal = false;
    SymbolicState* u = at(m, 0, 1);
    Successor dropped{u, EdgeVector::intern(edges), nullptr};
    EXPECT_FALSE(filter.put(&dropped));
    EXPECT_EQ(results.size(), 2u);

    EXPECT_TRUE(filter.put(nullptr));
    EXPECT_EQ(next.ends, 1);
}

} // namespace
