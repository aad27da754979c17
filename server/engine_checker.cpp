/*
 * Puts the engine's game checker behind the session's checker interface. The constructor equips it
 * with storage factories and component installers, and the session's calls are then forwarded to
 * it. Commands that need the engine itself get back to it through engine_model_checker.
 */
#include "server/engine_checker.h"

#include "base/exceptions.h"
#include "checkers/components.h"
#include "games/components.h"
#include "games/murn_model_checker.h"
#include "games/po/po_components.h"
#include "smc/components.h"
#include "storage/list_tables.h"
#include "system/system.h"

// The game checker with the reason of the last stop request readable.
class engine_checker::checker : public MurnModelChecker {
public:
    using MurnModelChecker::MurnModelChecker;

    const char* reason() const noexcept { return stopReason; }
};

namespace {

// The components of the layers above the engine.
void installComponents(ComponentRegistry& registry)
{
    checkers::installComponents(registry);
    smc::installComponents(registry);
    games::installComponents(registry);
    games::installPOComponents(registry);
}

} // namespace

engine_checker::engine_checker(VRIX::Document& document, const VerificationOptions& options) :
    the_checker(std::make_shared<checker>(&document, options))
{
    // Both hooks are set in the constructor, so they are in place before initialise can be called.
    the_checker->setStorageFactories(storage::storageFactories());
    the_checker->setRegistryExtension(installComponents);
}

engine_checker::~engine_checker() = default;

void engine_checker::initialise() { the_checker->initialise(); }

void engine_checker::setOptions(const VerificationOptions& options) { the_checker->setOptions(options); }

// Dereferences the System, so it may be called only after initialise has succeeded; a document
// with model errors leaves none.
System& engine_checker::getSystem() { return *the_checker->getSystem(); }

void engine_checker::setStopFlag(const char* reason) { the_checker->setStopFlag(reason); }

ModelChecker& engine_checker::engine() noexcept { return *the_checker; }

const char* engine_checker::stop_reason() const noexcept { return the_checker->reason(); }

ModelChecker& engine_model_checker(session_checker& checker)
{
    // The pointer form of dynamic_cast gives null for another kind of checker instead of throwing
    // std::bad_cast.
    auto* engine = dynamic_cast<engine_checker*>(&checker);
    if (engine == nullptr)
        throw Bug("The engine's model checker is needed here");
    return engine->engine();
}

std::shared_ptr<session_checker> make_engine_checker(VRIX::Document& document, const VerificationOptions& options)
{
    return std::make_shared<engine_checker>(document, options);
}
