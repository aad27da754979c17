// The successors of a breadth-first search of the first 4000 states of
// Fischer's protocol with 10 processes, recorded once (through an exact
// passed-waiting list, each successor copied as it is put) and shared by
// the list benchmarks, which replay them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/data_allocator.h"
#include "engine/pipeline/keys.h"
#include "storage/css.h"
#include "storage/discrete_storage.h"
#include "storage/fischer.h"
#include "storage/passed_waiting_list.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace bench_lists {

/// Takes what a list forwards and gives the state back to its pool.
struct Sink : pipeline::Sink<Successor> {
    bool put(Successor* s) override
    {
        s->state->recycle();
        return true;
    }
};

struct Recording {
    Recording() : model(10)
    {
        auto allocator = std::make_shared<base::DataAllocator>();
        auto css = std::make_shared<CSS>(true, allocator, storage::createDiscreteStorage(model.system(), 1));
        auto list = newCSSPassedWaitingList();
        Sink sink;
        int32_t queue = 0;
        list->set(pipeline::keys::COLOR_STATE_SET, css.get());
        list->set(pipeline::keys::STATE_ORDER, &queue);
        list->connect(&sink);
        Successor first{model.initial(), EdgeVector::empty(), nullptr};
        first.state->mark = 1;
        successors.push_back(first.state->copy());
        list->put(&first);
        SymbolicStateReference* ref;
        std::vector<SymbolicState*> next;
        for (int explored = 0; explored < 4000 && list->get(&ref); ++explored) {
            SymbolicState* s = model.system()->allocateState();
            ref->load(*s);
            ref->release(false);
            model.successors(*s, next);
            for (SymbolicState* t : next) {
                t->mark = 1;
                successors.push_back(t->copy());
                Successor succ{t, EdgeVector::empty(), nullptr};
                list->put(&succ);
            }
            next.clear();
            s->recycle();
        }
        list->reset();
        // Enough pooled states that the replay never makes new ones.
        std::vector<SymbolicState*> spare;
        for (int k = 0; k < 64; ++k)
            spare.push_back(model.system()->allocateState());
        for (SymbolicState* s : spare)
            s->recycle();
    }
    storage_test::Fischer model;
    std::vector<SymbolicState*> successors;
};

inline Recording& recording()
{
    static Recording r;
    return r;
}

} // namespace bench_lists
