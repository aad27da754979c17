// The model checker as the engine session uses it.
//
// The session keeps one checker for the loaded model and talks to it through
// these operations only: initialise it once it is made, hand it options that
// do not invalidate what it compiled, ask it for the compiled System (to
// describe the model to the client), and ask it to stop a running search
// when the client interrupts a job.
//
// The engine's checker is not in the tree yet. Until it is, this abstract
// class is what the session holds, and the session makes checkers through
// engine_session::make_model_checker (null: no checker is ever made, and
// every command that needs one answers "Model Checker requested when not
// initialized"). When the engine's class lands it takes this name and these
// operations, and the session makes it directly.
#pragma once

#include <functional>
#include <memory>

#include "engine/options.h"

class System;
namespace VRIX {
class Document;
}

class ModelChecker : public std::enable_shared_from_this<ModelChecker> {
public:
    virtual ~ModelChecker() = default;

    /// Compiles the document the checker was made for and sets the checker
    /// up. Model errors land on the document; other failures are thrown.
    virtual void initialise() = 0;
    /// Takes options that do not invalidate the compiled model (the session
    /// rebuilds the checker for those that do, VerificationOptions::invalidates).
    virtual void setOptions(const VerificationOptions& options) = 0;
    /// The compiled System; RuntimeException "System requested when not
    /// initialized" when there is none.
    virtual System& getSystem() = 0;
    /// Records why the running search must stop and tells its pipeline head
    /// (pipeline::keys::STOP with reason); reason is a literal.
    virtual void setStopFlag(const char* reason) = 0;
};

/// Makes a checker for document (which outlives it) with a copy of options.
using model_checker_factory =
    std::function<std::shared_ptr<ModelChecker>(VRIX::Document& document, const VerificationOptions& options)>;
