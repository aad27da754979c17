/*
 * Turns a parsed query into what a checker works from: compiled property entries, run counts,
 * bounds and, for some kinds, value sets or simulated expressions. prepareJob empties the job's
 * entry list, then switches on the numeric property kind and reads the formula's children by fixed
 * position. Formulas go through FormulaAdder, which shares one deadlock predicate among them,
 * while numbers, clock extremes and MITL formulas go straight to the compiler. addBoundQuery
 * serves kinds 5 to 12 and may append an entry, so the place of its call affects the entry order.
 */
#include "engine/job_preparation.h"

#include <string>

#include "base/exceptions.h"
#include "compiler/compile_error.h"
#include "compiler/compiler.h"
#include "engine/component_registry.h"
#include "engine/job.h"
#include "engine/model_checker.h"
#include "model/document/kinds.h"
#include "system/clock_bounds.h"
#include "system/evaluation_errors.h"
#include "system/expression.h"
#include "system/mitl_expressions.h"
#include "system/system.h"
#include "system/variable.h"

using VRIX::expression_t;

namespace {

// The path operator code of the box operator [].
constexpr int32_t boxPath = 117;
// Bound encoding of the interval from 0 to infinity.
constexpr int32_t zeroBound = 1;
constexpr int32_t infinityBound = 2147483646;

SourcePosition positionOf(const expression_t& e) { return sourcePosition(e.get_position()); }

bool isClock(const expression_t& e) { return e.get_type().is(VRIX::CLOCK); }

// The type kinds whose simulated values are compiled as formulas.
bool simulatedAsFormula(const expression_t& e)
{
    const VRIX::type_t type = e.get_type();
    for (VRIX::kind_t k :
         {VRIX::GUARD, VRIX::INVARIANT, VRIX::INT, VRIX::BOOL, VRIX::PROCESS_VAR, VRIX::LOCATION, VRIX::LOCATION_EXPR})
        if (type.is(k))
            return true;
    return false;
}

} // namespace

FormulaAdder::FormulaAdder(Compiler& compiler, std::shared_ptr<AbstractJob> job, std::shared_ptr<Expression> deadlock) :
    compiler(&compiler), job(std::move(job)), deadlock(std::move(deadlock))
{
}

std::shared_ptr<Expression> FormulaAdder::compile(const expression_t& f)
{
    // Tested per formula, so a missing predicate does not stop queries that never mention
    // deadlock.
    if (!deadlock && f.contains_deadlock())
        throw Bug("No deadlock predicate in the component registry");
    return compiler->compileFormula(f, deadlock);
}

void FormulaAdder::add(const expression_t& f) { job->addProperty(f, compile(f)); }

void FormulaAdder::addNegated(const expression_t& f) { job->addProperty(f, compile(f)->negate()); }

// Reads a run bound from the job's formula: the child at kindPos says what is measured, the one at
// valuePos gives the limit. A constant kind yields boundKind 0 when it is zero and 1 otherwise.
// Anything else is an expression to measure, which yields 2 and one more entry at the end of the
// list, so callers add their own formula entries first.
void ModelChecker::addBoundQuery(const std::shared_ptr<AbstractJob>& job, size_t kindPos, size_t valuePos)
{
    const expression_t& formula = job->property.formula;
    const int32_t v = compiler->evaluateInt(formula.sub(valuePos));
    const expression_t& e = formula.sub(kindPos);
    if (e.get_kind() == VRIX::CONSTANT) {
        const bool time = e.get_value() != 0;
        // The smallest limit depends on the constant: a limit of 0 passes when the constant is 0
        // and raises when it is 1.
        if (v < (time ? 1 : 0))
            throw CannotEvaluateExpression("Invalid_bound_value: " + formula.str() + "\n", SourcePosition(), "", -1);
        job->boundValue = v;
        job->boundKind = time ? 1 : 0;
    } else {
        job->boundValue = v;
        job->boundKind = 2;
        job->addProperty(e, compiler->compileNumericExpression(e, false));
    }
}

void ModelChecker::prepareJob(const std::shared_ptr<AbstractJob>& job)
{
    System& sys = *getSystem();
    FormulaAdder adder(*compiler, job, registry.createExpression("deadlock-expression", &sys));
    job->clearProperties();

    const expression_t& formula = job->property.formula;
    auto sub = [&](size_t i) -> const expression_t& { return formula.sub(i); };
    const int32_t kind = job->property.kind;
    switch (kind) {
    // A[] p fails when some reachable state satisfies not p, and A<> p when some path stays in not
    // p, so both are searched through the negation.
    case 0:
    case 3: adder.addNegated(sub(0)); break;
    case 1:
    case 2: adder.add(sub(0)); break;
    case 4:
        adder.add(sub(0));
        adder.addNegated(sub(1));
        break;
    case 5:
    case 6:
    case 7:
    case 8:
        job->runs = compiler->evaluateInt(sub(0));
        // Child 4 is a probability for kinds 5 and 6 but a second formula for 7 and 8, so the
        // latter get -1.0, a value no probability can have.
        job->probabilityBound = (kind == 5 || kind == 6) ? compiler->evaluateDouble(sub(4)) : -1.0;
        if (kind == 5 || kind == 7)
            adder.addNegated(sub(3));
        else
            adder.add(sub(3));
        if (kind == 7 || kind == 8)
            adder.addNegated(sub(4));
        addBoundQuery(job, 1, 2);
        break;
    // Children 0 to 3 give the first path's bound kind, limit, path code and expression; children
    // 4 to 7 give the second's in the same order. Bound expressions are optional and follow both
    // paths: if only the second bound has one, it becomes entry 2, not 3, so a reader needs
    // boundKind and secondBoundKind to find it.
    case 9: {
        job->pathTypes = {compiler->evaluateInt(sub(2)), compiler->evaluateInt(sub(6))};
        auto path = [&](size_t at, int32_t code) {
            auto e = compiler->compileNumericExpression(sub(at), false);
            job->addProperty(sub(at), code == boxPath ? e->negate() : e);
        };
        path(3, job->pathTypes[0]);
        path(7, job->pathTypes[1]);
        addBoundQuery(job, 0, 1);
        const expression_t& secondKind = sub(4);
        const int32_t n = compiler->evaluateInt(sub(5));
        if (secondKind.get_kind() == VRIX::CONSTANT) {
            const bool time = secondKind.get_value() != 0;
            if (n < (time ? 1 : 0))
                throw CannotEvaluateExpression("Invalid_bound_value: " + sub(5).str() + "\n", positionOf(sub(5)), "");
            job->secondBoundKind = time ? 1 : 0;
        } else {
            job->secondBoundKind = 2;
            job->addProperty(secondKind, compiler->compileNumericExpression(secondKind, false));
        }
        job->secondBoundValue = n;
        break;
    }
    case 10:
        job->runs = compiler->evaluateInt(sub(0));
        if (job->runs < 1)
            throw CannotEvaluateExpression("$Please_specify_a_positive_number_of_runs", positionOf(sub(0)), "");
        job->maxFlag = compiler->evaluateInt(sub(3));
        job->addProperty(sub(4), compiler->compileNumericExpression(sub(4), true));
        addBoundQuery(job, 1, 2);
        break;
    case 11:
    case 12: {
        std::shared_ptr<SimulationJob> simulation = job->simulation;
        simulation->runs = compiler->evaluateInt(sub(0));
        if (simulation->runs <= 0)
            throw CannotEvaluateExpression("Invalid query. Amount of simulations must be greater than zero",
                                           positionOf(sub(0)), "");
        addBoundQuery(job, 1, 2);
        size_t c = formula.get_sub_count();
        // Kind 12 ends with a stop predicate and a filter count. With 7 children these are 5 and
        // 6, and lowering c to 5 leaves 3 and 4 as simulated items. The predicate is kept in the
        // simulation and takes no property entry.
        if (kind == 12) {
            simulation->stopPredicate = adder.compile(sub(c - 2));
            simulation->hasStopPredicate = true;
            simulation->filterCount = compiler->evaluateInt(sub(c - 1));
            c -= 2;
        }
        // Reset after the bound and the stop predicate are compiled, so the value copied out after
        // the loop reflects the simulated items alone.
        sys.quantifierCompiled = false;
        for (size_t i = 3; i < c; ++i) {
            const expression_t& e = sub(i);
            const VRIX::type_t type = e.get_type();
            if (e.get_kind() != VRIX::FOREACH_DYNAMIC && simulatedAsFormula(e)) {
                // The observing wrapper that records how long a value holds
                // belongs to the simulator, which is not in the program yet;
                // the value itself is what it wraps.
                simulation->addExpression(e.str(), adder.compile(e));
            } else if (type.is(VRIX::ARRAY) || type.is(VRIX::RECORD)) {
                // An array or record is expanded into its variables by name prefix, and the
                // character after the prefix must be a bracket or a dot: for text a, the names
                // a[0] and a.x match, while ab and a itself do not.
                const std::string text = e.str();
                for (const auto& v : sys.getVariables()) {
                    const std::string& name = v->getName();
                    if (name.size() <= text.size() || name.compare(0, text.size(), text) != 0 ||
                        (name[text.size()] != '[' && name[text.size()] != '.'))
                        continue;
                    if (v->getKind() == clockKind)
                        ComponentRegistry::raiseNotSupported("ClockAccessExpression");
                    simulation->addExpression(name, v);
                }
            } else if (auto compiled = compiler->compileNumericExpression(e, true)) {
                simulation->addExpression(e.str(), std::move(compiled));
            }
        }
        sys.simulationUsesQuantifiers = sys.quantifierCompiled;
        break;
    }
    case 13: job->addProperty(sub(0), compiler->compileMitlFormula(sub(0))); break;
    case 40:
    case 41:
    case 42: {
        adder.add(sub(0));
        const expression_t& items = sub(1);
        const size_t m = items.get_sub_count();
        // Item i uses set i but property entry i + 1, since the condition took entry 0. Sets left
        // from an earlier query are overwritten in each branch below.
        intervalSets.resize(m);
        for (size_t i = 0; i < m; ++i) {
            const expression_t& e = items.sub(i);
            FeedbackSet& set = intervalSets[i];
            if (isClock(e)) {
                if (kind == 42) {
                    set.clear();
                    job->addProperty(e, compiler->compileBoundsExpression(e));
                } else {
                    set.assignSingle(zeroBound, infinityBound);
                    if (kind == 40)
                        job->addProperty(e, compiler->compileSupExpression(e));
                    else
                        job->addProperty(e, compiler->compileInfExpression(e));
                }
            } else {
                if (kind == 42) {
                    set.clear();
                } else {
                    // For sup and inf, a non-clock item starts from the range the analyser derives
                    // for it, where a clock starts from 0 to infinity.
                    const auto range = compiler->getAnalyser().getRange(e);
                    set.assignSingle(range.low, range.high);
                }
                job->addProperty(e, compiler->compileNumericExpression(e, false));
            }
        }
        break;
    }
    case 44:
        if (formula.get_kind() == VRIX::OBSERVER_MIN_MAX) {
            adder.add(sub(0));
            adder.addNegated(sub(1));
        }
        break;
    default:
        // The game kinds (14 to 39) and 45 are prepared by the checkers
        // that check them, which are not in the program yet.
        if ((kind >= 14 && kind <= 39) || kind == 45)
            throw LogicError("$Property_kind_not_supported_yet");
        // Kind 43 and numbers outside 0 to 45 end here.
        throw Bug("Invalid property type");
    }
}
