// The program's model checker: the engine's ModelChecker behind the
// operations the session uses (server/model_checker.h).
//
// make_engine_checker makes a checker for a document with a copy of the
// options and the storage stages installed (storage/list_tables.h). Its
// initialise compiles the document as a search's set-up compiles it: twice,
// the second time with the hybrid clocks numbered down from the number of
// ordinary and hybrid clocks of the first, then constructs the System and
// publishes it and the options as the process-wide engine state. A
// CompileError or CannotEvaluateExpression becomes an error of the document
// at the exception's position (a CannotEvaluateExpression with its detail as
// context) and leaves no System; other exceptions pass through, also
// leaving none.
//
// setStopFlag records the reason for the query check to read after the
// search, and hands it to the running search's pipeline head when one is
// registered.
//
// engine() is the engine's checker itself, for the commands that run
// queries and simulations on it.
#pragma once

#include <memory>

#include "engine/model_checker.h"
#include "server/model_checker.h"

class engine_checker final : public session_checker {
public:
    engine_checker(VRIX::Document& document, const VerificationOptions& options);
    ~engine_checker() override;

    void initialise() override;
    void setOptions(const VerificationOptions& options) override;
    System& getSystem() override;
    void setStopFlag(const char* reason) override;

    ModelChecker& engine() noexcept;
    /// The reason of the last stop request; null when none came.
    const char* stop_reason() const noexcept;

private:
    class checker;
    std::shared_ptr<checker> the_checker;
};

std::shared_ptr<session_checker> make_engine_checker(VRIX::Document& document, const VerificationOptions& options);
