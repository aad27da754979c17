#include "server/engine_checker.h"

#include "compiler/compile_error.h"
#include "compiler/compiler.h"
#include "engine/engine_state.h"
#include "engine/pipeline/connectable.h"
#include "engine/pipeline/keys.h"
#include "model/document/document.h"
#include "storage/list_tables.h"
#include "system/evaluation_errors.h"
#include "system/system.h"

#include <utility>

namespace {

VRIX::position_t document_position(const SourcePosition& p)
{
    return VRIX::position_t(static_cast<uint32_t>(p.start), static_cast<uint32_t>(p.end));
}

} // namespace

// The engine's checker with the compilation and the stop request the session
// needs of it.
class engine_checker::checker : public ModelChecker {
public:
    using ModelChecker::ModelChecker;

    void compile()
    {
        try {
            compiler = std::make_unique<Compiler>(*document);
            const std::shared_ptr<System> first = compiler->compileSystem(0);
            const auto base = static_cast<int32_t>(first->getClocks().size() + first->getHybridClocks().size());
            system = compiler->compileSystem(base);
            system->construct();
            engine::currentOptions = options;
            engine::currentSystem = system.get();
        } catch (const CannotEvaluateExpression& e) {
            reset();
            document->add_error(document_position(e.getPosition()), e.what(), e.getDetail());
        } catch (const CompileError& e) {
            reset();
            document->add_error(document_position(e.getPosition()), e.what());
        } catch (...) {
            reset();
            throw;
        }
    }

    void stop(const char* reason)
    {
        stopReason = reason;
        if (runningComponent != nullptr)
            runningComponent->set(pipeline::keys::STOP, const_cast<char*>(reason));
    }

    const char* reason() const noexcept { return stopReason; }

private:
    // No compiled model is left after a failure: the next attempt compiles
    // again.
    void reset()
    {
        clear();
        compiler.reset();
        if (engine::currentSystem == system.get())
            engine::currentSystem = nullptr;
        system.reset();
    }
};

engine_checker::engine_checker(VRIX::Document& document, const VerificationOptions& options) :
    the_checker(std::make_shared<checker>(&document, options))
{
    the_checker->setStorageFactories(storage::storageFactories());
}

engine_checker::~engine_checker() = default;

void engine_checker::initialise() { the_checker->compile(); }

void engine_checker::setOptions(const VerificationOptions& options) { the_checker->setOptions(options); }

System& engine_checker::getSystem() { return *the_checker->getSystem(); }

void engine_checker::setStopFlag(const char* reason) { the_checker->stop(reason); }

ModelChecker& engine_checker::engine() noexcept { return *the_checker; }

const char* engine_checker::stop_reason() const noexcept { return the_checker->reason(); }

std::shared_ptr<session_checker> make_engine_checker(VRIX::Document& document, const VerificationOptions& options)
{
    return std::make_shared<engine_checker>(document, options);
}
