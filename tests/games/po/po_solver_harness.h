// The partial-observability game filter run as the game checker runs it,
// without the checker: the game solver harness (tests/games/solver_harness.h)
// for the model and the engine's set-up, jobs of the kinds 30-33 with their
// entries as the checker makes them (each observation, then the losing and
// the goal condition), and a POMurnFilter given the checker's keys. A test
// may replace the set waiting list by its own factory.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "tests/games/solver_harness.h"

#include "games/po/po_murn_filter.h"
#include "games/po/po_strategy.h"
#include "games/waiting_lists.h"

namespace po_test {

struct POSolver : games_test::GameSolver {
    using GameSolver::GameSolver;

    /// A job for "{ observations } control: phi" (kinds 30-33).
    std::shared_ptr<engine_test::CheckerJob> poJob(const std::string& query)
    {
        auto j = engine_test::makeJob(*queries, document, query, true);
        if (!j)
            return nullptr;
        const int32_t kind = j->property.kind;
        if (kind < 30 || kind > 33) {
            ADD_FAILURE() << query << ": kind " << kind << " is not a game under partial observation";
            return nullptr;
        }
        const VRIX::expression_t& f = j->property.formula;
        Compiler& compiler = checker->getCompiler();
        const auto formula = [&](const VRIX::expression_t& e) {
            j->addProperty(e, compiler.compileFormula(e, nullptr));
        };
        const auto constant = [&](int32_t c) {
            j->addProperty(VRIX::expression_t::create_constant(c), std::make_shared<Constant>(c));
        };
        for (size_t i = 0; i < f.sub(0).get_sub_count(); ++i)
            formula(f.sub(0).sub(i));
        const VRIX::expression_t& phi = f.sub(1);
        switch (kind) {
        case 30: constant(0); formula(phi.sub(0)); break;
        case 32: formula(VRIX::expression_t::create_unary(VRIX::NOT, phi.sub(0))); constant(0); break;
        default: formula(VRIX::expression_t::create_unary(VRIX::NOT, phi.sub(0))); formula(phi.sub(1)); break;
        }
        for (size_t k = 0; k < j->propertyCount(); ++k)
            j->getProperty(k)->accept(queryBounds);
        setUpDone = false;
        return j;
    }

    /// One solve of the job: the answer. safety < 0 follows the kind;
    /// inspect sees the filter after its put, before clear.
    int solvePO(const std::shared_ptr<engine_test::CheckerJob>& j, murn::POStrategy* strategy = nullptr,
                const std::function<void(murn::POMurnFilter&)>& inspect = {}, int safety = -1,
                SymbolicState* initial = nullptr)
    {
        setUp(j, {});
        ComponentRegistry& r = checker->getComponents();
        // The extrapolation of the checker's partial-observability set-up.
        if (r.getFactory("murn-extrapolation-filter") != nullptr)
            r.alias("murn-extrapolation-filter", "difference-extrapolation-filter");
        r.setFactory(pipeline::components::murn::PO_WAITING_LIST,
                     setListFactory != nullptr ? setListFactory : murn::setWaitingListFactories[0]);
        const bool safe = safety < 0 ? j->property.kind >= 32 : safety != 0;
        std::unique_ptr<murn::POMurnFilter> filter(safe ? murn::POMurnFilter::createSafety(&r, strategy)
                                                        : murn::POMurnFilter::create(&r, strategy));
        namespace keys = pipeline::keys;
        defaultSearch = safe ? 1 : 0;
        filter->set(keys::JOB, static_cast<AbstractJob*>(j.get()));
        filter->set(keys::SYSTEM, &system());
        filter->set(keys::SILENT, &silent);
        filter->set(keys::EXPRESSION_INFO, &checker->clockBounds());
        filter->set(keys::murn::MURNFORWARDSEARCH, &forwardOrder);
        filter->set(keys::murn::MURNBACKWARDSEARCH, &backwardOrder);
        filter->set(keys::murn::MURNDEFAULTSEARCH, &defaultSearch);
        filter->prepare();
        if (beforePut)
            beforePut(*filter);
        SymbolicState* start = initial != nullptr ? initial : system().getInitialState();
        struct Recycle {
            SymbolicState* s;
            ~Recycle() { s->recycle(); }
        } recycle{start};
        int answer = -1;
        try {
            answer = filter->put(start) ? 1 : 0;
        } catch (...) {
            filter->clear();
            throw;
        }
        stopped = filter->stopped();
        if (inspect)
            inspect(*filter);
        filter->clear();
        if (strategy != nullptr) {
            strategy->mode = safe;
            strategy->answer = answer == 1;
        }
        return answer;
    }
    int solvePO(const std::string& query) { return solvePO(poJob(query)); }

    /// Sees the prepared filter before its put.
    std::function<void(murn::POMurnFilter&)> beforePut;
    /// The set waiting list to make (null: the automatic one).
    ComponentRegistry::Factory setListFactory = nullptr;
};

} // namespace po_test
