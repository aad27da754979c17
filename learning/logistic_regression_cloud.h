// LogisticRegressionCloud: a cloud that treats the choice of action as a
// classification of the point.
//
// Every update trains, on the samples the filter kept, an L1-regularised
// multi-class logistic regression (point as features plus a constant
// feature 1, action as class) with the linear-model library, replacing the
// previous model and classes entirely; an update without samples drops the
// model. A lookup weighs each candidate whose action is a class of the
// model by max(1, 100 × its predicted probability) and leaves the others
// at their preset; without a model it answers (0, 0) and writes nothing.
//
// Copies share the trained model (it is never changed once trained). The
// library's training messages are silenced: the server's standard output
// is its JSON channel. The lookup reuses the cloud's own query and
// probability buffers.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

class ActionCandidates;
class Edge;
class FilterBase;
struct model;

/// Owns one trained model of the library and releases it with the library.
class ModelWrapper {
public:
    explicit ModelWrapper(model* trained) noexcept : trained(trained) {}
    ModelWrapper(const ModelWrapper&) = delete;
    ModelWrapper& operator=(const ModelWrapper&) = delete;
    ~ModelWrapper();
    const model* get() const noexcept { return trained; }

private:
    model* trained;
};

class LogisticRegressionCloud {
public:
    LogisticRegressionCloud() = default;
    LogisticRegressionCloud(const LogisticRegressionCloud& other);
    LogisticRegressionCloud& operator=(const LogisticRegressionCloud& other);
    LogisticRegressionCloud(LogisticRegressionCloud&&) noexcept;
    LogisticRegressionCloud& operator=(LogisticRegressionCloud&&) noexcept;
    virtual ~LogisticRegressionCloud();

    /// Trains on the filter's samples (classes in order of first
    /// appearance); without samples the model is dropped and the classes stay.
    virtual void update(const FilterBase& filter);
    /// The weights of the candidates the model knows (n point values); the
    /// lowest and highest of all the candidates' weights, (+inf, -inf) for an
    /// empty list, (0, 0) without a model.
    std::pair<double, double> lookup(ActionCandidates& candidates, size_t n, const double* point) const;

    const std::vector<const Edge*>& labels() const noexcept { return classes; }
    bool hasModel() const noexcept { return trainedModel && trainedModel->get() != nullptr; }
    bool isTrained() const noexcept { return trained; }

private:
    std::vector<const Edge*> classes;
    std::shared_ptr<ModelWrapper> trainedModel;
    int bias = 1;
    bool trained = false;
    // The lookup's query vector and probabilities, made on first use.
    struct Scratch;
    mutable std::shared_ptr<Scratch> scratch; // never shared: copies start without
};
