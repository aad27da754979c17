// Fixed synchronisations: an edge whose synchronisation has one value in
// every state is listed with that value without evaluating it, and the
// value is what its code gives; every other edge is still evaluated.
#include <gtest/gtest.h>

#include <iterator>

#include "compiled_network.h"
#include "engine/transition_filter.h"
#include "system/edge.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"

using namespace engine_test;

TEST(FixedSync, ConstantSynchronisationsAreFixedAndAgreeWithTheirCode)
{
    Network n = compiledNetwork("fixed_syncs.xml");
    ASSERT_EQ(n.edges.size(), 1u);
    const auto& edges = n.edges[0];
    // In edge order: a!, c[i]!, c[two]?, none, c[k]!, c[pick()]?, c[one]!.
    // The edge without synchronisation has a Constant, which the filter
    // reads directly; fixedSync answers for code only.
    const bool fixed[] = {true, true, true, false, false, false, false};
    ASSERT_EQ(edges.size(), std::size(fixed));
    for (int32_t k = 0; k <= 2; ++k) {
        SymbolicState* s = n.system->getInitialState();
        SymbolicEvalContext context(*s);
        n.ints.at("k")->setValue(context, k, nullptr);
        for (size_t e = 0; e < edges.size(); ++e) {
            SCOPED_TRACE(edges[e]->toString());
            int32_t value = 12345;
            EXPECT_EQ(fixedSync(*edges[e], *n.system, value), fixed[e]);
            if (fixed[e]) {
                EXPECT_EQ(value, edges[e]->getSync()->evaluate(context));
            }
        }
        s->recycle();
    }
}
