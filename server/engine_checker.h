// The program's model checker: the engine's ModelChecker behind the
// operations the session uses (server/model_checker.h).
//
// make_engine_checker makes a checker for a document with a copy of the
// options and the storage stages installed (storage/list_tables.h).
// initialise and setStopFlag are the engine checker's own: initialise
// compiles the document and sets the checker up (ModelChecker::initialise:
// model errors land on the document and leave no System; other exceptions
// pass through, also leaving none); setStopFlag records the reason and
// hands it to the running search's pipeline head. The checker is the game
// checker (games/murn_model_checker.h): its property builder reads control
// synthesis, strategy declarations and subjections, and it answers the game
// and strategy-file queries itself.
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

/// The engine's checker behind checker; Bug "The engine's model checker is
/// needed here" for another kind of checker (a test's stand-in).
ModelChecker& engine_model_checker(session_checker& checker);

std::shared_ptr<session_checker> make_engine_checker(VRIX::Document& document, const VerificationOptions& options);
