// QLearning<T>: the Q-learning learner of a discrete state over the value
// learner T (SimpleRegressor without continuous features, RefinementTree
// with them). The learned strategy computes the temporal-difference target
// and hands it to T; the wrapper only names the kind.
#pragma once

#include "learning/kobrisk/refinement_tree.h"
#include "learning/kobrisk/simple_regressor.h"

namespace kobrisk {

template <class T>
class QLearning : public T {
public:
    using Learner = T;
};

} // namespace kobrisk
