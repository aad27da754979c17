// The learned-strategy instances over the program's own clouds.
#include "learning/learning_strategy.h"

template class LearningStrategy<NaiveCloud>;
template class LearningStrategy<SplitCloud>;
template class LearningStrategy<CovarianceCloud>;
