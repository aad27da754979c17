// makeLearningStrategy: the learned strategy a learning query trains, by
// --learning-method.
//
//   -1 external learning: refused (Bug "External learning methods are
//      currently only supported on linux")
//    0 covariance clouds, 1 split clouds, 2 logistic regression clouds,
//    3 naive clouds
//    4 Q-learning: SimpleRegressor learners without continuous features,
//      refinement trees with them
//    5 model learning: SimpleMLearning without continuous features,
//      MLearning with them
#pragma once

#include <memory>

class AbstractLearningStrategy;
class StrategyInterface;
class System;

/// A new strategy of the method's kind over the system (which must outlive
/// it), under the under-strategy (may be null); minimize for minE queries.
/// Any other method raises Bug "Invalid learning method".
std::shared_ptr<AbstractLearningStrategy> makeLearningStrategy(System& system,
                                                               std::shared_ptr<StrategyInterface> under,
                                                               int method, bool minimize, bool noContinuousFeatures);
