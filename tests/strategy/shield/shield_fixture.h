#pragma once
// A model compiled for the shield tests (a file of tests/models/shield/ or a
// model text), with the enforced property of an acontrol query and the grid
// games made from it.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "tests/engine/checker_fixture.h"

#include "strategy/shield/expression_containers.h"
#include "strategy/shield/grid_game.h"
#include "strategy/shield/grid_synthesis.h"
#include "system/system.h"
#include "system/variable.h"

namespace shield_test {

/// The message of what f raised, "" when it raised nothing.
inline std::string raised(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

/// One process P with the given locations and edges (XML), over the
/// declarations.
inline std::string model(const std::string& declarations, const std::string& body,
                         const std::string& system = "system P;")
{
    return "<nta><declaration>" + declarations + "</declaration><template><name>P</name>" + body +
           "</template><system>" + system + "</system></nta>";
}

/// The decision location d (urgent unless told otherwise) with the given
/// outgoing edges, and the location m they lead to.
inline std::string decide(const std::string& edges, bool urgent = true)
{
    return std::string("<location id=\"d\"><name>Decide</name>") + (urgent ? "<urgent/>" : "") +
           "</location><location id=\"m\"><name>Move</name></location><init ref=\"d\"/>" + edges;
}

/// A controllable edge from d to m with the guard and update.
inline std::string choice(const std::string& guard, const std::string& update)
{
    return "<transition><source ref=\"d\"/><target ref=\"m\"/><label kind=\"guard\">" + guard +
           "</label><label kind=\"assignment\">" + update + "</label></transition>";
}

struct ShieldModel {
    VRIX::Document document;
    std::shared_ptr<engine_test::TestChecker> checker;
    std::shared_ptr<VRIX::PropertyBuilder> queries;

    /// A file of tests/models/shield/, or with text set the model text.
    explicit ShieldModel(const std::string& file, bool text = false)
    {
        engine_test::readModel(document, "shield", file, text);
        checker = std::make_shared<engine_test::TestChecker>(&document, VerificationOptions{});
        checker->compile();
        queries = checker->makePropertyBuilder();
    }
    ~ShieldModel() { checker.reset(); }

    std::shared_ptr<System> system() const { return checker->getSystem()->shared_from_this(); }

    /// The enforced property of an acontrol query.
    std::shared_ptr<quenz::EnforceExpressionContainer> enforced(const std::string& query)
    {
        auto j = engine_test::makeJob(*queries, document, query, true);
        if (!j)
            throw std::runtime_error("no job for " + query);
        return std::make_shared<quenz::EnforceExpressionContainer>(j->property.formula, checker->getCompiler());
    }

    /// The grid game of the query's axes, as the synthesis makes it.
    std::shared_ptr<quenz::Game> game(const std::string& query, int32_t samples = 3, int32_t repeats = 1)
    {
        const auto e = enforced(query);
        quenz::HyperRectangle bounds = quenz::boundsFromContainer(*e, *system());
        std::vector<double> widths = quenz::granularityFromContainer(*e, bounds);
        const auto initial = makeInitialConcreteState(*system());
        return std::make_shared<quenz::Game>(std::move(bounds), std::move(widths), system(),
                                             quenz::StateMapping(quenz::stateValuesFromContainer(*e, *system()),
                                                                 *initial),
                                             VerificationOptions{}, samples, repeats);
    }

    /// The grid game of one clock axis [lower, upper) in cells of width.
    std::shared_ptr<quenz::Game> clockGame(const std::string& clock, double lower, double upper, double width)
    {
        const auto& x = dynamic_cast<const ClockVariable&>(*system()->findVariable(clock));
        const auto initial = makeInitialConcreteState(*system());
        return std::make_shared<quenz::Game>(
            quenz::HyperRectangle({lower}, {upper}), std::vector<double>{width}, system(),
            quenz::StateMapping({{quenz::ValueType::ClockValue, static_cast<uint64_t>(x.getClockIndex())}}, *initial),
            VerificationOptions{}, 3, 1);
    }

    /// The synthesized shield of the query (seeded).
    std::shared_ptr<quenz::Strategy> synthesize(const std::string& query, const quenz::SamplingOptions& sampling)
    {
        return quenz::synthesizeGridStrategy(*enforced(query), system(), VerificationOptions{}, sampling, {}, 7u);
    }
};

} // namespace shield_test
