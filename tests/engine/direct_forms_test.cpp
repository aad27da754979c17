// The direct forms of clock guards and updates (Edge::applyClockGuard,
// Edge::applyUpdate, System::applyTransitionUpdates on a state) against the
// general evaluation in a SymbolicEvalContext: on random states of a small
// model, every edge must leave the same zone, integers, metas and answer,
// and raise the same error (class, text, position, detail, process).

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "compiled_network.h"
#include "system/edge.h"
#include "system/evaluation_errors.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "system/system.h"
#include "system/trivial_expressions.h"
#include "system/variable.h"

namespace {

using engine_test::Network;

struct Outcome {
    bool answer = false;
    std::vector<int32_t> integers;
    std::vector<int32_t> metas;
    dbm::fed_t zone;
    std::string error; // class, text, position, detail, process; empty: none

    friend void expectSame(const Outcome& direct, const Outcome& general, const std::string& where)
    {
        EXPECT_EQ(direct.error, general.error) << where;
        EXPECT_EQ(direct.answer, general.answer) << where;
        EXPECT_EQ(direct.integers, general.integers) << where;
        EXPECT_EQ(direct.metas, general.metas) << where;
        EXPECT_EQ(direct.zone.isEmpty(), general.zone.isEmpty()) << where;
        if (!direct.zone.isEmpty() && !general.zone.isEmpty()) {
            EXPECT_EQ(direct.zone.relationBySubtraction(general.zone), dbm::relation_equal) << where;
        }
    }
};

template <class Apply>
Outcome run(const SymbolicState& source, Apply&& apply)
{
    SymbolicState* state = source.copy();
    Outcome out;
    try {
        out.answer = apply(*state);
    } catch (const CannotEvaluateExpression& e) {
        std::ostringstream os;
        os << typeid(e).name() << '|' << e.what() << '|' << e.getPosition().start << ':' << e.getPosition().end << '|'
           << e.getDetail() << '|' << e.getProcess();
        out.error = os.str();
    }
    out.integers = state->integers;
    out.metas = state->metas;
    out.zone = state->zone;
    out.zone.makeUnshared();
    state->recycle();
    return out;
}

// A random state of the system: integers and metas anywhere in their
// ranges, a zone cut from the unconstrained one by a few random bounds
// (possibly diagonal), locations as initially.
SymbolicState* randomState(System& system, std::mt19937& random)
{
    SymbolicState* state = system.getInitialState();
    for (Variable* v : system.getStateVariables()) {
        std::uniform_int_distribution<int32_t> value(v->getMin(), v->getMax());
        if (typeid(*v) == typeid(StateVariable))
            state->integers[v->getIndex()] = value(random);
        else if (typeid(*v) == typeid(StateMetaVariable))
            state->metas[v->getIndex()] = value(random);
    }
    const uint32_t dim = state->zone.dim();
    for (;;) {
        state->zone.setToUnconstrained();
        std::uniform_int_distribution<uint32_t> clock(0, dim - 1);
        std::uniform_int_distribution<int32_t> bound(-4, 4);
        for (int n = std::uniform_int_distribution<int>(0, 5)(random); n > 0; --n) {
            const uint32_t i = clock(random), j = clock(random);
            if (i != j)
                state->zone.constrain(i, j, dbm::make_bound(bound(random), random() % 2 == 0));
        }
        if (!state->zone.isEmpty())
            break;
    }
    state->errorContext = static_cast<int32_t>(random() % 3) - 1;
    return state;
}

struct DirectForms : ::testing::Test {
    Network n = engine_test::compiledNetwork("direct_forms.xml");
};

// Every form occurs in the model, and the ones that must stay general do.
TEST_F(DirectForms, TheModelHasEachForm)
{
    ASSERT_FALSE(n.edges.empty());
    int guards[3] = {}, updates[3] = {};
    size_t twoConstraints = 0, twoStores = 0;
    for (const auto& edges : n.edges)
        for (const auto& e : edges) {
            ++guards[static_cast<int>(e->getDirectGuard())];
            ++updates[static_cast<int>(e->getDirectUpdate())];
            twoConstraints += e->getDirectConstraintCount() == 2;
            twoStores += e->getDirectStoreCount() == 2;
        }
    for (int k = 0; k < 3; ++k) {
        EXPECT_GT(guards[k], 0) << "guard form " << k;
        EXPECT_GT(updates[k], 0) << "update form " << k;
    }
    EXPECT_GT(twoConstraints, 0u);
    EXPECT_GT(twoStores, 0u);
}

// Constant clock guards: absent and true need nothing, false keeps its
// evaluation (which empties nothing and answers false).
TEST_F(DirectForms, ConstantClockGuards)
{
    ASSERT_TRUE(n.system);
    struct Case {
        std::shared_ptr<Expression> guard;
        Edge::DirectGuard form;
        bool holds;
    } cases[] = {{nullptr, Edge::DirectGuard::none, true},
                 {std::make_shared<Constant>(1), Edge::DirectGuard::none, true},
                 {std::make_shared<Constant>(0), Edge::DirectGuard::evaluate, false}};
    SymbolicState* state = n.system->getInitialState();
    for (const Case& c : cases) {
        Edge e;
        e.setGuard(nullptr, c.guard, {});
        e.decideDirectForms();
        EXPECT_EQ(e.getDirectGuard(), c.form);
        EXPECT_EQ(e.applyClockGuard(*state), c.holds);
    }
    state->recycle();
}

TEST_F(DirectForms, ClockGuardsAgreeWithEvaluation)
{
    ASSERT_TRUE(n.system);
    std::mt19937 random(41);
    for (int round = 0; round < 300; ++round) {
        SymbolicState* state = randomState(*n.system, random);
        for (const auto& edges : n.edges)
            for (const auto& e : edges) {
                const Outcome direct = run(*state, [&](SymbolicState& s) { return e->applyClockGuard(s); });
                const Outcome general = run(*state, [&](SymbolicState& s) {
                    SymbolicEvalContext context(s);
                    return e->satisfiesClockGuard(context);
                });
                expectSame(direct, general, e->toString() + " round " + std::to_string(round));
            }
        state->recycle();
    }
}

// Single edges and whole transitions (the updates of several edges in
// order, as a synchronisation applies them), errors among them: a
// template constant out of range for P2, a store refused after one done.
TEST_F(DirectForms, UpdatesAgreeWithEvaluation)
{
    ASSERT_TRUE(n.system);
    std::vector<const Edge*> all;
    for (const auto& edges : n.edges)
        for (const auto& e : edges)
            all.push_back(e.get());
    std::mt19937 random(43);
    size_t errors = 0;
    for (int round = 0; round < 300; ++round) {
        SymbolicState* state = randomState(*n.system, random);
        for (size_t k = 0; k < all.size(); ++k) {
            const Edge* pair[3] = {all[k], all[random() % all.size()], nullptr};
            if (k % 2 == 0)
                pair[1] = nullptr;
            const Outcome direct = run(*state, [&](SymbolicState& s) {
                s.system->applyTransitionUpdates(s, pair);
                return true;
            });
            const Outcome general = run(*state, [&](SymbolicState& s) {
                SymbolicEvalContext context(s);
                s.system->applyTransitionUpdates(context, pair);
                return true;
            });
            errors += !general.error.empty();
            expectSame(direct, general, all[k]->toString() + " round " + std::to_string(round));
        }
        state->recycle();
    }
    EXPECT_GT(errors, 0u);
}

} // namespace
