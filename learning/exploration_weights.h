// explorationWeights: the selection weights of the learners that look up
// values (Q-learning and model learning) rather than weights.
//
// The lookup leaves in every candidate its value (weight; NaN for an action
// without value), its visit count and variance, and the lowest and highest
// value found. The weights favour the best value; in exploration (not
// exploiting, and some action was tried) they add an upper-confidence bonus
// of the UCB1 form, C·sqrt(2 ln(total) / count) with C = 1/(n - 1) (0 while
// decisionCount is below exploitThreshold), scaled by 1/(C + 1); an action
// without value is valued as the best and gets the full bonus. Exploiting,
// an action without value weighs 0.
#pragma once

#include <cstdint>

class ActionCandidates;

/// Rewrites every candidate's weight (and, for actions without value in
/// the modes that say so, count and variance) as its selection weight;
/// returns the sum of the weights. lo and hi are the lowest and highest
/// looked-up value (+inf and -inf when none was found).
double explorationWeights(ActionCandidates& candidates, double lo, double hi, bool exploit, bool minimize,
                          uint64_t decisionCount, uint64_t exploitThreshold);
