/*
 * Maps a method number to a LearningStrategy instance and returns it through its abstract base.
 * The system, the under-strategy and the direction go on to the chosen constructor, while
 * noContinuousFeatures is consulted only for methods 4 and 5. Numbers outside -1 to 5 end in an
 * exception.
 */
#include "learning/learning_factory.h"

#include "base/exceptions.h"
#include "learning/external_learning.h"
#include "learning/learning_strategy.h"

namespace {

template <class T>
std::shared_ptr<AbstractLearningStrategy> make(System& system, std::shared_ptr<StrategyInterface> under,
                                               bool minimize)
{
    return std::make_shared<LearningStrategy<T>>(system, std::move(under), minimize);
}

} // namespace

std::shared_ptr<AbstractLearningStrategy> makeLearningStrategy(System& system,
                                                               std::shared_ptr<StrategyInterface> under,
                                                               int method, bool minimize, bool noContinuousFeatures)
{
    switch (method) {
    case -1: {
        // Built and dropped: nothing binds the external learner's entry points.
        ExternalLearning refused(system, std::move(under), minimize);
        // The braces of this case keep refused out of the later cases, since C++ forbids a jump
        // past its initialization into its scope. The throw destroys it.
        throw Bug("External learning methods are currently only supported on linux");
    }
    case 0:
        return make<CovarianceCloud>(system, std::move(under), minimize);
    case 1:
        return make<SplitCloud>(system, std::move(under), minimize);
    case 2:
        return make<LogisticRegressionCloud>(system, std::move(under), minimize);
    case 3:
        return make<NaiveCloud>(system, std::move(under), minimize);
    case 4:
        // The simple learner finds values by label alone, so it fits only where no continuous
        // point tells situations of one key apart.
        if (noContinuousFeatures)
            return make<kobrisk::QLearning<kobrisk::SimpleRegressor>>(system, std::move(under), minimize);
        return make<kobrisk::QLearning<kobrisk::RefinementTree>>(system, std::move(under), minimize);
    case 5:
        if (noContinuousFeatures)
            return make<kobrisk::SimpleMLearning>(system, std::move(under), minimize);
        return make<kobrisk::MLearning>(system, std::move(under), minimize);
    default:
        throw Bug("Invalid learning method");
    }
}
