// The model checker as the engine session uses it.
//
// The session keeps one checker for the loaded model and talks to it through
// these operations only: initialise it once it is made, hand it options that
// do not invalidate what it compiled, ask it for the compiled System (to
// describe the model to the client), and ask it to stop a running search
// when the client interrupts a job.
//
// The program's checkers wrap the engine's ModelChecker
// (server/engine_checker.h); tests put stand-ins behind the same
// operations. The session makes checkers through
// engine_session::make_model_checker (null: no checker is ever made, and
// every command that needs one answers "Model Checker requested when not
// initialized").
#pragma once

#include <functional>
#include <memory>

#include "engine/options.h"

class System;
namespace VRIX {
class Document;
}

class session_checker {
public:
    virtual ~session_checker() = default;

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
    std::function<std::shared_ptr<session_checker>(VRIX::Document& document, const VerificationOptions& options)>;
