// The JSON form of symbolic states and transitions: the members written,
// round trips of random states and transitions, and the refusal of states
// that do not fit the loaded system. Fixture: tests/models/server/simulation.xml.
#include "server/state_codecs.h"

#include "dbm/bound.h"
#include "server/json_reader.h"
#include "server/message_writer.h"
#include "server/protocol_errors.h"
#include "server/session.h"
#include "simulation_fixture.h"
#include "system/edge.h"
#include "system/location.h"
#include "system/process.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "system/system.h"
#include "system/variable.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using simulation_test::Loaded;
using simulation_test::sameZone;
using simulation_test::value;

// write_symbolic_state writes members without the braces around them, so the object is opened and
// closed here to make the text complete JSON.
std::string written(const SymbolicState& s)
{
    std::ostringstream out;
    message_writer writer(out);
    writer.begin_object();
    protocol::write_symbolic_state(s, writer);
    writer.end_object();
    return out.str();
}

// Reads text into a fresh initial state of the system (given back by the caller).
SymbolicState* read(Loaded& m, const std::string& text)
{
    // Starting from the initial state matters: what the text leaves out, such as locations or
    // trailing values, keeps its initial value, and tests below rely on that.
    SymbolicState* s = m.initial();
    std::istringstream in(text);
    json_reader reader(in);
    try {
        protocol::read_symbolic_state(*s, reader);
    } catch (...) {
        // On a refused text the caller gets no pointer, so the state has to be given back here
        // before the exception goes on.
        s->recycle();
        throw;
    }
    return s;
}

TEST(SymbolicStateCodec, WritesLocationsMinimalConstraintsAndIntegers)
{
    Loaded m;
    SymbolicState* s = m.initial();
    const uint32_t x = m.clock("x"), y = m.clock("y");
    // Index 2 in the first process's location list is what "locs" must show; the second process
    // stays at its initial index 0.
    s->setLocation(0, m.system->getProcess(0)->getLocations()[2]);
    {
        SymbolicEvalContext context(*s);
        // Just n is set. The -1 expected after it in "vars" is the initial value of k.
        m.variable("n")->setValue(context, 3, nullptr);
    }
    // 3 < x <= 5, y unconstrained above 0.
    s->zone.setToUnconstrained();
    // constrain(i, j, bound) limits clock i minus clock j, with 0 as the reference clock. An upper
    // bound on x is therefore x - 0 <= 5, and the lower bound 3 < x is turned round into 0 - x <
    // -3.
    s->zone.constrain(x, 0, dbm::bound_le(5));
    s->zone.constrain(0, x, dbm::bound_lt(-3));

    const nlohmann::json j = nlohmann::json::parse(written(*s));
    EXPECT_EQ(j["locs"], nlohmann::json::parse("[2,0]"));
    EXPECT_EQ(j["vars"], nlohmann::json::parse("[3,-1]"));
    // b = 2c for <=, 2c + 1 for <.
    const nlohmann::json upper = {{"i", x}, {"j", 0}, {"b", 10}};
    // By the rule above, x <= 5 becomes 2 * 5 = 10 and 0 - x < -3 becomes 2 * -3 + 1 = -5.
    const nlohmann::json lower = {{"i", 0}, {"j", x}, {"b", -5}};
    EXPECT_NE(std::find(j["dbm"].begin(), j["dbm"].end(), upper), j["dbm"].end()) << j.dump();
    EXPECT_NE(std::find(j["dbm"].begin(), j["dbm"].end(), lower), j["dbm"].end()) << j.dump();
    // A missing upper bound has to be left out of the list, not written as some very large number.
    for (const auto& c : j["dbm"])
        EXPECT_FALSE(c["i"] == y && c["j"] == 0) << "y has no upper bound: " << j.dump();
    // Members in order, nothing between the tokens.
    EXPECT_EQ(written(*s).rfind("{\"locs\":[2,0],\"dbm\":[{\"i\":", 0), 0u);
    s->recycle();
}

TEST(SymbolicStateCodec, RandomStatesReadBack)
{
    Loaded m;
    // The fixed seed makes every run draw the same states, so a failing round can be repeated.
    std::mt19937 random(44);
    const auto& processes = m.system->getProcesses();
    const std::vector<Variable*>& integers = m.system->getIntVariables();
    ASSERT_EQ(processes.size(), 2u);
    ASSERT_EQ(integers.size(), 2u);
    // Counts the rounds whose zone is not empty. The check after the loop keeps the test from
    // passing when nearly every round was skipped.
    int tried = 0;
    for (int round = 0; round < 300; ++round) {
        SymbolicState* s = m.initial();
        for (size_t p = 0; p < processes.size(); ++p) {
            const auto& locations = processes[p]->getLocations();
            s->setLocation(p, locations[random() % locations.size()]);
        }
        {
            SymbolicEvalContext context(*s);
            m.variable("n")->setValue(context, static_cast<int32_t>(random() % 4), nullptr);
            // The draw is unsigned, so it is cast before 2 is subtracted; this gives -2 to 2. The
            // draw for n gives 0 to 3, its whole range.
            m.variable("k")->setValue(context, static_cast<int32_t>(random() % 5) - 2, nullptr);
        }
        s->zone.setToUnconstrained();
        const uint32_t dim = s->zone.dim();
        for (int c = 0; c < 4; ++c) {
            // Equal indices are skipped, as a clock minus itself is no real constraint. The bounds
            // run from -4 to 8, strict or not, so lower bounds, upper bounds and differences
            // between clocks all turn up.
            const uint32_t i = static_cast<uint32_t>(random() % dim), j = static_cast<uint32_t>(random() % dim);
            if (i != j)
                s->zone.constrain(i, j, dbm::make_bound(static_cast<int32_t>(random() % 13) - 4, random() % 2 == 0));
        }
        // Random bounds can contradict each other, for example a clock at most -1. An empty zone
        // describes no state to send, so the round ends after giving s back.
        if (s->zone.isEmpty()) {
            s->recycle();
            continue;
        }
        ++tried;
        const std::string text = written(*s);
        SymbolicState* back = read(m, text);
        EXPECT_TRUE(back->discreteEquals(*s)) << text;
        EXPECT_TRUE(sameZone(back->zone, s->zone)) << text;
        // Writing the state again must give the same text, so the chosen constraints depend on the
        // zone and not on how it was built up.
        EXPECT_EQ(written(*back), text);
        back->recycle();
        s->recycle();
    }
    EXPECT_GT(tried, 100);
}

TEST(SymbolicStateCodec, ValuesAfterTheIntegersFillTheMetaVariables)
{
    Loaded m;
    // Meta variables of the state, as a search adds them: an internal one
    // (skipped) and another.
    m.system->addMetaVariable("#mark", 0, 9, 0);
    // The arguments after the name are the range 0 to 9 and the initial value 4, which the checks
    // below tell apart from a value that was read.
    m.system->addMetaVariable("level", 0, 9, 4);
    // The pool is cleared after both variables are added and before a state is taken, so that no
    // state made without them is handed out.
    m.system->clearStatePool();
    SymbolicState* kept = read(m, R"({"locs":[1,1],"dbm":[],"vars":[2,1]})");
    EXPECT_EQ(value(*kept, m.variable("level")), 4); // the initial value stays
    // 2 and 1 go to n and k. The next value, 7, goes to "level" because "#mark" takes none, and 99
    // is left over and ignored, although it would fit no variable here.
    SymbolicState* filled = read(m, R"({"locs":[],"dbm":[],"vars":[2,1,7,99]})");
    EXPECT_EQ(value(*filled, m.variable("n")), 2);
    EXPECT_EQ(value(*filled, m.variable("k")), 1);
    EXPECT_EQ(value(*filled, m.variable("#mark")), 0);
    EXPECT_EQ(value(*filled, m.variable("level")), 7);
    // Here the third value does reach "level", and 10 is outside its range, so the state is
    // refused.
    EXPECT_THROW(read(m, R"({"locs":[],"dbm":[],"vars":[2,1,10]})"), protocol::ProtocolError);
    // locs not sent keep the initial locations.
    EXPECT_EQ(filled->getLocation(0)->getName(), "A");
    kept->recycle();
    filled->recycle();
}

TEST(SymbolicStateCodec, NoConstraintsIsTheUnconstrainedZone)
{
    Loaded m;
    SymbolicState* s = read(m, R"({"locs":[2,1],"dbm":[],"vars":[0,0]})");
    // The zone to compare with needs the same dimension as the state's zone, so it is taken from
    // the state just read.
    dbm::fed_t all(s->zone.dim());
    all.setToUnconstrained();
    EXPECT_TRUE(sameZone(s->zone, all));
    EXPECT_EQ(s->getLocation(0)->getName(), "C");
    EXPECT_EQ(s->getLocation(1)->getName(), "U");
    s->recycle();
}

TEST(SymbolicStateCodec, StatesThatDoNotFitAreRefused)
{
    Loaded m;
    const HeldState initial(m.initial());
    // The first index past the end: clock indices run from 0 to dim - 1.
    const std::string dim = std::to_string(initial->zone.dim());
    const char* cases[] = {
        R"({"locs":[4,0],"dbm":[],"vars":[0,0]})", // P has four locations
        R"({"locs":[0,2],"dbm":[],"vars":[0,0]})", // Q has two
        R"({"locs":[0,0,0],"dbm":[],"vars":[0,0]})", // there is no third process
        R"({"locs":[0,0],"dbm":[],"vars":[0]})", // too few values
        R"({"locs":[0,0],"dbm":[],"vars":[4,0]})", // n is in [0,3]
        R"({"locs":[0,0],"dbm":[{"i":1,"j":0,"b":-2147483648}],"vars":[0,0]})", // beyond the zone bounds
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        try {
            // read should throw, having already given its state back. If it returns instead, the
            // state is recycled first and the failure recorded after it.
            read(m, text)->recycle();
            ADD_FAILURE() << "read";
        } catch (const protocol::ProtocolError& e) {
            EXPECT_STREQ(e.what(), "$State_inconsistent_with_current_system");
        }
    }
    // Tries the index that is one too large on each side of the constraint in turn, so both need
    // their own check in the reader.
    for (const std::string& index : {R"("i":)" + dim + R"(,"j":0)", R"("i":0,"j":)" + dim}) {
        const std::string text = R"({"locs":[0,0],"dbm":[{)" + index + R"(,"b":4}],"vars":[0,0]})";
        SCOPED_TRACE(text);
        EXPECT_THROW(read(m, text)->recycle(), protocol::ProtocolError);
    }
}

TEST(TransitionCodec, WrittenTransitionsReadBackToTheirEdges)
{
    Loaded m;
    // P's first edge, and Q's loop with each select value.
    std::vector<const Edge*> pEdges, qEdges;
    // The outgoing edges are grouped by location, hence the two loops.
    for (const auto& edges : m.system->getProcess(0)->getOutgoing())
        for (const auto& e : edges)
            pEdges.push_back(e.get());
    for (const auto& edges : m.system->getProcess(1)->getOutgoing())
        for (const auto& e : edges)
            if (!e->getParts().front().selVals.empty())
                qEdges.push_back(e.get());
    ASSERT_FALSE(pEdges.empty());
    // Q's loop is expanded into one edge per select value, and both are tried below, since they
    // differ in that value.
    ASSERT_EQ(qEdges.size(), 2u);

    for (const Edge* q : qEdges) {
        // The list ends with a null pointer, which is how intern finds its length; without it the
        // read would run past the array.
        const Edge* edges[] = {pEdges.front(), q, nullptr};
        const EdgeVector t = EdgeVector::intern(edges);
        std::ostringstream out;
        message_writer writer(out);
        writer.begin_object();
        writer.write_transition("trans", t);
        writer.end_object();

        const std::string text = out.str();
        // read_transition expects the bare array, so the text is cut from the first '[' up to but
        // without the closing brace. For {"trans":[]} that is 12 - 9 - 1 = 2 characters, "[]".
        const std::string array = text.substr(text.find('['), text.size() - text.find('[') - 1);
        std::istringstream in(array);
        json_reader reader(in);
        transition_parts parts;
        reader.read_transition(parts);
        ASSERT_EQ(parts.size(), 2u) << text;
        for (size_t k = 0; k < 2; ++k) {
            ASSERT_EQ(parts[k].size(), 1u);
            // An edge is looked up by process number, edge number and select values together. The
            // pointers are then compared, so the very same edge object must come back, not just a
            // similar one.
            std::vector<ClientEdgePart> entries;
            for (const edge_part& p : parts[k])
                entries.push_back({p.procnum, static_cast<int32_t>(p.eid), p.sel_vals});
            EXPECT_EQ(m.system->findEdge(entries).get(), edges[k]) << text;
        }
        EXPECT_EQ(parts[1][0].sel_vals, q->getParts().front().selVals);
    }

    // A transition without edges still writes its member, with an empty array.
    std::ostringstream empty;
    message_writer writer(empty);
    writer.begin_object();
    writer.write_transition("trans", EdgeVector::empty());
    writer.end_object();
    EXPECT_EQ(empty.str(), R"({"trans":[]})");
}

} // namespace
