// BoundClock: the clock that measures a time-bounded run.
//
// The clock named in the query's bound, or the System's hidden global-time
// clock when the bound names none.
#pragma once

#include <cstdint>
#include <memory>

class ConcreteState;
class Expression;
class System;

namespace smc {

class BoundClock {
public:
    /// The clock index: the clock expression evaluated in an empty context,
    /// or the global-time clock.
    uint32_t clockIndex() const;
    /// The value in state of the clock expression's clock (the global-time
    /// clock for null).
    static double clockValue(const std::shared_ptr<Expression>& clockExpression, const System& system,
                             const ConcreteState& state);

    std::shared_ptr<Expression> clockExpression;
    System* boundSystem = nullptr;
};

} // namespace smc
