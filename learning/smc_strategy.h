// SMCStrategy: the strategies that statistical learning makes.
//
// A strategy learned by simulation answers the same questions as any other
// (engine/strategy_interface.h); this class marks the learned ones and adds
// nothing. Its one subclass is AbstractLearningStrategy
// (learning/abstract_learning_strategy.h).
#pragma once

#include "engine/strategy_interface.h"

class SMCStrategy : public StrategyInterface {};
