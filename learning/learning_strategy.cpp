// The learned-strategy instances.
#include "learning/learning_strategy.h"

kobrisk::propts_t learnerOptions(const VerificationOptions* options) noexcept
{
    if (options == nullptr)
        return {};
    // This initializer is positional and has to follow the member order of propts_t; two exchanged
    // doubles would still compile and silently trade their roles.
    return {options->qlearningAlpha, options->splitUpperT,     options->splitLowerT, options->splitKs,
            options->splitFilterRate, options->splitFilterVal, options->discount,    options->indifferenceScale};
}

// The header declares these instances extern, so their members are emitted here; a kind declared
// there needs its line here too, or linking fails.
template class LearningStrategy<NaiveCloud>;
template class LearningStrategy<SplitCloud>;
template class LearningStrategy<CovarianceCloud>;
template class LearningStrategy<LogisticRegressionCloud>;
template class LearningStrategy<kobrisk::QLearning<kobrisk::SimpleRegressor>>;
template class LearningStrategy<kobrisk::QLearning<kobrisk::RefinementTree>>;
template class LearningStrategy<kobrisk::SimpleMLearning>;
template class LearningStrategy<kobrisk::MLearning>;
