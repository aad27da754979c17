#pragma once
// The symbolic states of Fischer's mutual exclusion protocol with n
// processes, over a System of that shape built through the System's
// factories (storage/system_shape.h), the zones computed with the DBM
// library alone; for the store's benchmark and the lists' tests.
//
// Process p (pid p + 1, clock x_p at index p + 2; #t(0) and #time come
// first) moves over the locations A (0), req (1), wait (2) and cs (3); the
// shared integer id (slot 0) says who claimed the resource last, 0 for
// nobody:
//
//   A    --[id == 0] x := 0-->                 req   (invariant x <= k)
//   req  --[x <= k] x := 0, id := pid-->       wait
//   wait --[id == 0] x := 0-->                 req
//   wait --[x > k, id == pid]-->               cs
//   cs   --id := 0-->                          A
//
// A symbolic successor is the guard, the resets and the move, the
// invariants, time passing, the invariants again and the extrapolation by
// the largest constant k (#time is compared with nothing); successors with
// an empty zone are left out. States come from the System's pool and go back
// with SymbolicState::recycle.
//
// Also a reference breadth-first search with a CSS as its passed and
// waiting set, as a passed-waiting list keeps one.

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "dbm/bound.h"
#include "dbm/fed.h"
#include "storage/css.h"
#include "storage/system_shape.h"
#include "system/symbolic_state.h"

namespace storage_test {

class Fischer {
public:
    static constexpr int32_t k = 2;
    enum Location : uint32_t { A = 0, Req = 1, Wait = 2, Cs = 3 };
    enum Guard { None, AtMostK, AboveK };

    explicit Fischer(uint32_t n) : n(n), shape(SystemShape{std::vector<uint32_t>(n, 4), 1, 0, n})
    {
        max.assign(n + 2, k);
        max[0] = 0;
        max[1] = dbm::no_constant;
    }

    uint32_t processes() const noexcept { return n; }
    const std::shared_ptr<System>& system() const noexcept { return shape.system; }
    const ShapedSystem& shapedSystem() const noexcept { return shape; }
    uint32_t dimension() const noexcept { return n + 2; }

    // Every process at A, id 0, the clocks equal and free.
    SymbolicState* initial() const
    {
        SymbolicState* s = shape.system->allocateState();
        s->integers.assign(s->integers.size(), 0);
        for (uint32_t p = 0; p < n; ++p)
            s->setLocation(p, shape.location(p, A));
        s->zone.setToZeroPoint();
        finish(*s);
        return s;
    }

    // Appends the successors of s, in process order.
    void successors(const SymbolicState& s, std::vector<SymbolicState*>& out) const
    {
        const int32_t id = s.integers[0];
        for (uint32_t p = 0; p < n; ++p) {
            const int32_t pid = static_cast<int32_t>(p) + 1;
            switch (s.getLocation(p)->getNumber()) {
            case A:
                if (id == 0)
                    step(s, p, Req, None, true, -1, out);
                break;
            case Req: step(s, p, Wait, AtMostK, true, pid, out); break;
            case Wait:
                if (id == 0)
                    step(s, p, Req, None, true, -1, out);
                if (id == pid)
                    step(s, p, Cs, AboveK, false, -1, out);
                break;
            default: step(s, p, A, None, false, 0, out); break;
            }
        }
    }

private:
    // Process p moves to `to` under the guard on its clock, resetting the
    // clock or not; id := setId unless it is -1.
    void step(const SymbolicState& s, uint32_t p, uint32_t to, Guard guard, bool reset, int32_t setId,
              std::vector<SymbolicState*>& out) const
    {
        SymbolicState* t = s.copy();
        const uint32_t x = p + 2;
        bool ok = true;
        if (guard == AtMostK)
            ok = t->zone.constrain(x, 0, dbm::bound_le(k));
        else if (guard == AboveK)
            ok = t->zone.constrain(0, x, dbm::bound_lt(-k));
        if (ok && reset)
            t->zone.resetClock(x, 0);
        if (setId >= 0)
            t->integers[0] = setId;
        t->setLocation(p, shape.location(p, to));
        if (!ok || !invariants(*t) || !finish(*t)) {
            t->recycle();
            return;
        }
        out.push_back(t);
    }

    bool invariants(SymbolicState& s) const
    {
        for (uint32_t p = 0; p < n; ++p)
            if (s.getLocation(p)->getNumber() == Req && !s.zone.constrain(p + 2, 0, dbm::bound_le(k)))
                return false;
        return true;
    }

    bool finish(SymbolicState& s) const
    {
        s.zone.delay();
        if (!invariants(s))
            return false;
        s.zone.extrapolateMaxBounds(max.data());
        return true;
    }

    uint32_t n;
    ShapedSystem shape;
    std::vector<int32_t> max;
};

struct SearchStatistics {
    uint64_t successors = 0; // checked against the store
    uint64_t covered = 0; // of them, wholly covered
    uint64_t explored = 0; // states taken out and expanded
    bool complete = false; // nothing was left waiting
};

// Breadth first from the initial state until nothing is waiting, the store
// holds `limit` entries or visit answers false. Every new zone is stored as
// waiting; a state taken out becomes passed (its metas dropped), an entry
// erased while it waited is skipped. visit(state) sees every explored state
// before its successors are computed.
template <typename Visit>
SearchStatistics breadthFirst(const Fischer& model, CSS& css, uint64_t limit, Visit visit)
{
    const uint32_t passed = css.newColor(), waiting = css.newColor();
    const CSS::ColorSet own{passed, waiting};
    SearchStatistics stats;
    std::deque<void*> queue;
    std::vector<SymbolicState*> next;
    auto offer = [&](SymbolicState* s) {
        ++stats.successors;
        const CSSKey key(s);
        if (css.checkInclusion(key, s->zone, own, own, own)) {
            ++stats.covered;
        } else {
            for (const dbm::fed_node_t* z = s->zone.head(); z != nullptr; z = z->next) {
                void* payload = nullptr;
                css.insert(key, z->zone, waiting, payload);
                queue.push_back(payload);
            }
        }
        s->recycle();
    };
    offer(model.initial());
    SymbolicState* current = model.system()->allocateState();
    while (!queue.empty() && css.size() < limit) {
        void* payload = queue.front();
        queue.pop_front();
        if (CSSEntry::fromPayload(payload)->color() != waiting) {
            css.releaseHold(payload);
            continue;
        }
        css.load(payload, *current);
        css.dropMeta(payload);
        css.setColor(CSSEntry::fromPayload(payload), passed);
        css.releaseHold(payload);
        ++stats.explored;
        if (!visit(*current))
            break;
        model.successors(*current, next);
        for (SymbolicState* s : next)
            offer(s);
        next.clear();
    }
    stats.complete = queue.empty();
    for (void* payload : queue)
        css.releaseHold(payload);
    current->recycle();
    return stats;
}

} // namespace storage_test
