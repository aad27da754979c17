#include "engine/strategy_interface.h"

double StrategyInterface::choose_delay(const ConcreteState&) { return 0; }

StrategyChoice StrategyInterface::choose_action(const ConcreteState&, double) { return {}; }

StrategyWindow StrategyInterface::get_next_allowed(const ConcreteState&, const Edge* const*) { return {}; }
