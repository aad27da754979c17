/*
 * Refuses the symbolic operations with a Bug exception and draws uniformly from the candidates a
 * derived shield has filled in.
 */
#include "strategy/shield/shield.h"

#include "base/exceptions.h"

namespace quenz {

void Shield::refuse(const char* operation) const { throw Bug(refusal(operation)); }

void Shield::constrain_delay(SymbolicState&) { refuse("constrain_delay"); }

bool Shield::strat_allows(SymbolicState&, EdgeVector) { refuse("strat_allows"); }

bool Shield::is_zone_stable() const { refuse("is_zone_stable"); }

StrategyChoice Shield::drawCandidate(std::mt19937& engine) const
{
    if (candidates.empty())
        return {};
    // Both ends are inclusive; for an empty list size() - 1 would wrap around, hence the early
    // return.
    std::uniform_int_distribution<size_t> pick(0, candidates.size() - 1);
    return {0.0, candidates[pick(engine)]};
}

} // namespace quenz
