#include "engine/query_filter.h"

#include <cassert>

#include "engine/pipeline/keys.h"
#include "system/expression.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"

void QueryFilter::set(const char* key, void* value)
{
    if (key != pipeline::keys::EXPRESSION)
        return;
    auto* e = static_cast<Expression*>(value);
    expression = e == nullptr ? nullptr : e->shared_from_this();
}

bool QueryFilter::put(Successor* item)
{
    assert(item != nullptr && item->state != nullptr && expression != nullptr && next != nullptr);
    SymbolicState* state = item->state;
    int32_t holds = 0;
    try {
        SymbolicEvalContext context(*state);
        holds = expression->evaluate(context);
    } catch (...) {
        state->recycle();
        throw;
    }
    if (holds == 0) {
        state->recycle();
        return false;
    }
    return next->put(item);
}

pipeline::Connectable* queryFilterNew(ComponentRegistry*) { return new QueryFilter(); }

pipeline::Connectable* canonizeZoneFilterNew(ComponentRegistry*) { return new CanonizeZoneFilter(); }
