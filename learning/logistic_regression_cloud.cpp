/*
 * Learns which action fits a continuous point by training a LIBLINEAR logistic regression on a
 * filter's samples, then turns the predicted class probabilities into candidate weights. update
 * numbers the distinct actions, lays the points out as sparse rows and trains; lookup builds its
 * query in the same layout and maps the model's classes back through classes. The two therefore
 * have to agree on the numbering and on the constant column after the features.
 */
#include "learning/logistic_regression_cloud.h"

#include <algorithm>
#include <limits>

#include <linear.h>

#include "learning/action_candidates.h"
#include "learning/filter_base.h"

namespace {

void silent(const char*) {}

} // namespace

// Buffers kept between lookups so that repeated queries reuse their capacity. Since lookup writes
// them although it is const, concurrent lookups on one cloud would collide.
struct LogisticRegressionCloud::Scratch {
    std::vector<feature_node> query;
    std::vector<double> probabilities;
};

LogisticRegressionCloud::LogisticRegressionCloud(LogisticRegressionCloud&&) noexcept = default;
LogisticRegressionCloud& LogisticRegressionCloud::operator=(LogisticRegressionCloud&&) noexcept = default;
LogisticRegressionCloud::~LogisticRegressionCloud() = default;

ModelWrapper::~ModelWrapper()
{
    if (trained != nullptr)
        free_and_destroy_model(&trained);
}

// The copy shares the trained model instead of duplicating it. That works because update installs
// a new wrapper and leaves the old model untouched for its other holders. The scratch buffers are
// not taken over.
LogisticRegressionCloud::LogisticRegressionCloud(const LogisticRegressionCloud& other) :
    classes(other.classes), trainedModel(other.trainedModel), bias(other.bias), trained(other.trained)
{
}

LogisticRegressionCloud& LogisticRegressionCloud::operator=(const LogisticRegressionCloud& other)
{
    classes = other.classes;
    trainedModel = other.trainedModel;
    bias = other.bias;
    trained = other.trained;
    return *this;
}

void LogisticRegressionCloud::update(const FilterBase& filter)
{
    trained = true;
    const std::vector<Sample>& samples = filter.samples();
    if (samples.empty()) {
        trainedModel.reset();
        return;
    }
    classes.clear();
    for (const Sample& s : samples)
        if (std::find(classes.begin(), classes.end(), s.action) == classes.end())
            classes.push_back(s.action);

    // One block of nodes: every sample's point, the constant, the end.
    const size_t l = samples.size();
    const size_t d = samples.back().point.size;
    std::vector<feature_node> nodes;
    // Each row takes d features, the constant and the end mark: 3 samples of 2 features fill 12
    // nodes, with starts 0, 4 and 8.
    nodes.reserve(l * (d + 2));
    std::vector<size_t> starts(l);
    std::vector<double> y(l);
    for (size_t i = 0; i < l; ++i) {
        const Sample& s = samples[i];
        starts[i] = nodes.size();
        // Class labels count from 1 by first appearance, so actions A, B, A become 1, 2, 1.
        y[i] = 1.0 + static_cast<double>(std::find(classes.begin(), classes.end(), s.action) - classes.begin());
        // Every point is read to the last sample's length; a shorter one
        // counts 0 in its missing features.
        for (size_t k = 0; k < d; ++k)
            nodes.push_back({static_cast<int>(k + 1), k < s.point.size ? s.point.data()[k] : 0.0});
        // This column of ones gives the model an intercept; prob.n counts it. The index -1 in the
        // next node is how LIBLINEAR recognises the end of a row.
        nodes.push_back({static_cast<int>(d + 1), 1.0});
        nodes.push_back({-1, 0.0});
    }
    std::vector<feature_node*> x(l);
    for (size_t i = 0; i < l; ++i)
        x[i] = &nodes[starts[i]];
    problem prob{};
    prob.l = static_cast<int>(l);
    prob.n = static_cast<int>(d + 1);
    prob.y = y.data();
    prob.x = x.data();
    prob.bias = bias;
    parameter param{};
    // A logistic solver is required, as predict_probability gives probabilities only for such
    // models.
    param.solver_type = L1R_LR;
    param.eps = 0.01;
    param.C = 1.0;
    param.nr_weight = 0;
    param.weight_label = nullptr;
    param.weight = nullptr;
    param.p = 0.1;
    param.init_sol = nullptr;
    set_print_string_function(silent);
    trainedModel = std::make_shared<ModelWrapper>(train(&prob, &param));
}

std::pair<double, double> LogisticRegressionCloud::lookup(ActionCandidates& candidates, size_t n,
                                                          const double* point) const
{
    // Without a model the candidates keep the weights the caller preset.
    if (!trained || !hasModel())
        return {0.0, 0.0};
    const model* m = trainedModel->get();
    if (!scratch)
        scratch = std::make_shared<Scratch>();
    std::vector<feature_node>& query = scratch->query;
    std::vector<double>& probabilities = scratch->probabilities;
    query.clear();
    for (size_t k = 0; k < n; ++k)
        query.push_back({static_cast<int>(k + 1), point[k]});
    // The constant meets its trained weight only if n equals the d used in training; with n = 2
    // the query has indices 1, 2, 3, -1.
    query.push_back({static_cast<int>(n + 1), 1.0});
    query.push_back({-1, 0.0});
    probabilities.assign(static_cast<size_t>(std::max(m->nr_class, 1)), 0.0);
    predict_probability(m, query.data(), probabilities.data());
    double lowest = std::numeric_limits<double>::infinity(), highest = -lowest;
    for (ActionCandidate& c : candidates) {
        const auto at = std::find(classes.begin(), classes.end(), c.edge);
        if (at != classes.end()) {
            // The model lists its classes (1 + position in classes) in its
            // own order, which is the order of first appearance.
            const int label = static_cast<int>(at - classes.begin()) + 1;
            // Probability 0.25 gives weight 25, while 0.004 is raised from 0.4 to 1, so an action
            // seen in training never drops below 1.
            for (int j = 0; j < m->nr_class; ++j)
                if (m->label[j] == label)
                    c.weight = std::max(1.0, 100.0 * probabilities[static_cast<size_t>(j)]);
        }
        // Actions absent from training count here with their preset weight, so either bound can be
        // infinite.
        lowest = std::min(lowest, c.weight);
        highest = std::max(highest, c.weight);
    }
    return {lowest, highest};
}
