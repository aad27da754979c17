/*
 * Supplies the neutral answers for strategies that override none of these operations;
 * get_delay_window leaves low and high unwritten, so they mean something only after true.
 */
#include "engine/strategy_interface.h"

bool StrategyInterface::get_delay_window(const ConcreteState&, const Edge*, double&, double&) { return false; }

StrategyChoice StrategyInterface::choose_action(const ConcreteState&, double) { return {}; }

double StrategyInterface::choose_delay(const ConcreteState&) { return 0; }

bool StrategyInterface::is_goal_reached(const ConcreteState&) { return false; }

void StrategyInterface::print(std::ostream&) {}

StrategyWindow StrategyInterface::get_next_allowed(const ConcreteState&, const Edge* const*) { return {}; }
