// The game checker of tests/games/po/ over a model given as text: the game
// and partial-observability components installed, queries run through
// ModelChecker::run, the verdict as a short text.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/engine/checker_fixture.h"

#include "engine/job.h"
#include "games/components.h"
#include "games/murn_model_checker.h"
#include "games/po/po_components.h"
#include "storage/list_tables.h"

namespace po_test {

inline void installGames(ComponentRegistry& registry)
{
    games::installComponents(registry);
    games::installPOComponents(registry);
}

struct POGames : engine_test::QueryRunner<MurnModelChecker> {
    /// The model of tests/models/games/ named model, or the model text itself.
    explicit POGames(const std::string& model, const VerificationOptions& options = {}, bool text = true)
    {
        engine_test::readModel(document, "games", model, text);
        checker = std::make_shared<MurnModelChecker>(&document, options);
        checker->setStorageFactories(storage::storageFactories());
        checker->setRegistryExtension(installGames);
        checker->initialise();
        queries = checker->makePropertyBuilder();
    }
    /// "T", "F" or "E: <message>".
    std::string verdict(const std::string& query)
    {
        auto j = job(query);
        if (!j)
            return "no job";
        checker->run(j, testLines);
        if (j->status == 6) {
            const std::string message = lastError();
            document.errors.clear();
            return "E: " + message;
        }
        return j->status == 2 ? "T" : j->status == 3 ? "F" : "status " + std::to_string(j->status);
    }
};

} // namespace po_test
