// The learned-strategy instances built here; the other kinds are
// instantiated beside their learners.
#include "learning/learning_strategy.h"

template class LearningStrategy<NaiveCloud>;
