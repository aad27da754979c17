// Formulas and numeric expressions: the engine expression objects of
// invariants, clock guards and state formulas, with clock comparisons in
// difference form, and bytecode expressions for everything without clocks.
#include <boost/format.hpp>

#include <optional>
#include <utility>
#include <variant>

#include "base/exceptions.h"
#include "compiler/compile_error.h"
#include "compiler/compiler.h"
#include "compiler/expression_forms.h"
#include "compiler/vm/bytecode_expression.h"
#include "compiler/vm/program.h"
#include "model/document/node_slabs.h"
#include "system/clock_bounds.h"
#include "system/clock_expressions.h"
#include "system/location.h"
#include "system/mitl_expressions.h"
#include "system/system.h"
#include "system/trivial_expressions.h"
#include "system/variable.h"

using namespace VRIX;
using expression_forms::ClockConstraintTerms;
using expression_forms::isIntegerLike;

namespace {

SourcePosition at(const expression_t& e) { return sourcePosition(e.get_position()); }

// Both ends of a range belong to it, so the ranges 2..4 and 7..7 give "2,3,4,7"; an empty set
// gives an empty string. The dump line in buildExpression separates its fields with colons, so the
// commas here cannot be mistaken for a field break.
std::string idList(const IntervalSet& ids)
{
    std::string out;
    for (const auto& r : ids)
        for (int64_t id = r.low; id <= r.high; ++id)
            out += (out.empty() ? "" : ",") + std::to_string(id);
    return out;
}

// Bounds of a clock constraint stay clear of the packed-bound limits.
constexpr int32_t boundLimit = 1073741822;

} // namespace

// Splits on type before kind: an integer-like or process-typed expression goes to bytecode whole,
// even when its root is AND or a comparison. What reaches the switch is therefore the part that
// needs engine objects, and its operands come back through compileFormula, where each gets its own
// source position.
std::shared_ptr<Expression> Compiler::buildFormula(const expression_t& e, const std::shared_ptr<Expression>& deadlock)
{
    const type_t& t = e.peek_type();
    if (isIntegerLike(t) || t.is(PROCESS_VAR))
        return compileProgramExpression(e);
    switch (e.get_kind()) {
    case AND: {
        // The right operand is compiled first, so its bytecode lies before the left one's in the
        // program, while the conjunction still receives left and right in source order. Swapping
        // the two calls would move code addresses.
        auto right = compileFormula(e.sub(1), deadlock);
        auto left = compileFormula(e.sub(0), deadlock);
        return makeConjunction(left, right);
    }
    case OR: {
        auto right = compileFormula(e.sub(1), deadlock);
        auto left = compileFormula(e.sub(0), deadlock);
        return std::make_shared<OrExpr>(left, right);
    }
    case LT:
    case LE:
    case EQ:
    case NEQ:
    case GE:
    case GT: {
        auto result = normaliseConstraint(e);
        result->setPosition(at(e));
        return result;
    }
    // There is no negation node here: the compiled operand is asked for its own negated form.
    case NOT: return compileFormula(e.sub(0), deadlock)->negate();
    case FORALL:
    case EXISTS:
    case SUM: {
        // The flag is raised before the range is looked at, so a quantifier over an empty range
        // sets it too.
        system->quantifierCompiled = true;
        const symbol_t bound = e.sub(0).get_symbol();
        const auto [lowExpr, highExpr] = bound.get_type().get_range();
        // The range must be computable at compile time, because the quantifier is unrolled into
        // one copy of the body per value. With i in 0..2, FORALL becomes (body(0) and body(1)) and
        // body(2).
        const int32_t low = evaluateInt(lowExpr);
        const int32_t high = evaluateInt(highExpr);
        const kind_t kind = e.get_kind();
        // An empty range gives the neutral value: 1 for FORALL, 0 for EXISTS and for SUM.
        if (high < low)
            return constantExpression(kind == FORALL ? 1 : 0);
        if (kind == SUM) {
            auto sum = std::make_shared<SumExpr>();
            // The counter has 64 bits so that the loop also ends when high is INT32_MAX, where a
            // 32-bit counter would overflow on the last increment.
            for (int64_t v = low; v <= high; ++v)
                sum->addTerm(compileFormula(substituteSymbol(e.sub(1), bound, static_cast<int32_t>(v)), deadlock));
            return sum;
        }
        // Stays null until the first body is compiled. As high is at least low here, the loop runs
        // at least once and null is never the result of an empty loop.
        std::shared_ptr<Expression> result;
        for (int64_t v = low; v <= high; ++v) {
            auto body = compileFormula(substituteSymbol(e.sub(1), bound, static_cast<int32_t>(v)), deadlock);
            if (!result)
                result = body;
            else if (kind == FORALL)
                result = makeConjunction(result, body);
            else
                result = std::make_shared<OrExpr>(result, body);
        }
        return result;
    }
    // Hands back the caller's object unchanged, which is null where the caller passed {}. That is
    // why compileFormula tests the result before giving it a position.
    case DEADLOCK: return deadlock;
    default: throw Bug(boost::str(boost::format("Operation %1% not supported.") % static_cast<int>(e.get_kind())));
    }
}

std::shared_ptr<Expression> Compiler::compileFormula(const expression_t& e, const std::shared_ptr<Expression>& deadlock)
{
    auto result = buildFormula(e, deadlock);
    // Shared constants carry no position of their own.
    if (result && constantCache.end() == std::find_if(constantCache.begin(), constantCache.end(),
                                                      [&](const auto& c) { return c.second == result; }))
        result->setPosition(at(e));
    return result;
}

// Works in stages: fold without emitting code, else emit code from start, then look at what was
// emitted to see whether a Constant or a VariableComparison can replace it. With real set, the
// code ends in doubleRet and halt and the integer shortcuts are skipped.
std::shared_ptr<Expression> Compiler::buildExpression(const expression_t& e, bool real)
{
    if (e.get_kind() == FOREACH_DYNAMIC || e.get_kind() == SUM_DYNAMIC)
        return buildDynamicIteration(e);
    Program& p = program();
    // Everything from this address on belongs to e alone. The truncate calls below rely on it:
    // they drop all code from start to the end of the program.
    const uint32_t start = p.label();
    // In compile-only mode the shortcut is skipped, since the dump must list code for this
    // expression.
    if (!real && !CompilerSwitches::get().compileOnly)
        if (const std::optional<int32_t> value = pushedValue(e))
            return VRIX::make_slab_shared<Constant>(*value);
    if (real) {
        compileDouble(e, true);
        p.emit(at(e), Opcode::doubleRet);
    } else {
        compileValue(e);
    }
    p.emit(at(e), Opcode::halt);
    // Code that only pushes an integer (a literal, a constant, a clock's
    // index) becomes a Constant: clock constraints built from constants are
    // then prepared once, and nothing runs the code per state. A literal or
    // a name, or a negated literal (the bound of x >= c), reads and writes
    // nothing that a Constant would keep. Nothing runs the code then, so it
    // goes again (every clock constraint of a large model leaves two).
    const bool pushOnly =
        !real && p.size() == start + 3 && p.opcodeAt(start) == Opcode::push && p.opcodeAt(start + 2) == Opcode::halt;
    if (pushOnly && !CompilerSwitches::get().compileOnly) {
        const kind_t k = e.get_kind();
        // These kinds skip the read and write analysis below. Other push-only code goes through it
        // first and then becomes a Constant as well.
        if (k == CONSTANT || k == IDENTIFIER || (k == UNARY_MINUS && e.sub(0).get_kind() == CONSTANT)) {
            auto constant = VRIX::make_slab_shared<Constant>(p.word(start + 1));
            p.truncate(start);
            return constant;
        }
    }
    // The set starts with the slots that e itself may designate and then takes in what is read to
    // evaluate it, such as the index of an array element.
    IntervalSet reads = analyser->expandIndexRanges(e);
    analyser->collectReads(e, reads);
    IntervalSet writes;
    analyser->collectWrites(e, writes);
    if (CompilerSwitches::get().compileOnly)
        ProgramDumpText::get().expressions +=
            std::to_string(start) + ":" + idList(reads) + ":" + idList(writes) + ":" + e.str() + "\n";
    if (pushOnly) {
        auto constant = VRIX::make_slab_shared<Constant>(p.word(start + 1));
        // The dump lists the code by address.
        if (!CompilerSwitches::get().compileOnly)
            p.truncate(start);
        return constant;
    }
    // A state variable compared with a constant (id == 0) skips the machine.
    if (!real)
        if (auto comparison = VariableComparison::match(p, start, reads, writes))
            return comparison;
    return VRIX::make_slab_shared<SolvableProgramExpression>(p, start, std::move(reads), std::move(writes));
}

// Predicts the integer that the code for e would push, without emitting anything. An empty result
// is no error; it only means that buildExpression has to compile e. Whatever is returned must
// equal what the compiled code would give.
std::optional<int32_t> Compiler::pushedValue(const expression_t& e)
{
    const auto literal = [](const expression_t& x) {
        return x.get_kind() == CONSTANT && std::holds_alternative<int32_t>(x.get_raw_value());
    };
    if (literal(e))
        return e.get_value();
    Program& p = program();
    // With the optimiser off, only a bare literal is folded; negated literals and names keep their
    // code.
    if (!p.optimiserOn())
        return std::nullopt;
    const kind_t k = e.get_kind();
    // The subtraction is unsigned because negating INT32_MIN as a signed value would overflow.
    // Here 5 gives -5, and INT32_MIN wraps round to itself.
    if (k == UNARY_MINUS && isIntegerLike(e.sub(0)) && literal(e.sub(0)))
        return static_cast<int32_t>(0u - static_cast<uint32_t>(e.sub(0).get_value()));
    if (k == IDENTIFIER && !e.peek_type().is(PROCESS_VAR)) {
        // Only a plain one-slot variable qualifies. The slot of a reference holds another slot and
        // not the value, and a larger block has no single value. Whether the content of the slot
        // is known is left to foldedLoad.
        Symbol* s = scope != nullptr ? scope->find(e.get_symbol()) : nullptr;
        if (s != nullptr && !s->ref && s->size == 1)
            return p.foldedLoad(s->absoluteOffset());
    }
    return std::nullopt;
}

// buildExpression has many exits, so the source position is set once here for all of them.
std::shared_ptr<Expression> Compiler::compileNumericExpression(const expression_t& e, bool real)
{
    auto result = buildExpression(e, real);
    result->setPosition(at(e));
    return result;
}

std::shared_ptr<Expression> Compiler::compileProgramExpression(const expression_t& e)
{
    return compileNumericExpression(e, false);
}

// Brings a comparison into the form first - second < bound or first - second <= bound. Thus x - y
// >= 3 becomes y - x <= -3. EQ and NEQ are rewritten into two comparisons that come back here
// through compileFormula, and an equation on a rate is recorded in the location instead of being
// tested.
std::shared_ptr<Expression> Compiler::normaliseConstraint(const expression_t& e)
{
    const kind_t kind = e.get_kind();
    if (kind == EQ) {
        const expression_t& a = e.sub(0);
        const expression_t& b = e.sub(1);
        // The rate may stand on either side of the equation. It restricts no clock valuation, so
        // what remains of it in the formula is the constant 1, which leaves a surrounding
        // conjunction unchanged.
        if (a.get_kind() == RATE || b.get_kind() == RATE) {
            const bool left = a.get_kind() == RATE;
            const expression_t& clock = (left ? a : b).sub(0);
            const expression_t& rate = left ? b : a;
            if (clock.peek_type().is(COST))
                return constantExpression(1);
            // A rate is stored in a location, so outside of one there is nowhere to put it.
            if (currentLocation == nullptr)
                throw CompileError("$Cannot_build_expression", at(e));
            auto clockCode = compileProgramExpression(clock);
            // The rate is compiled as a double even when it is written as an integer, so
            // addClockRate gets the same kind of code for both.
            auto rateCode = compileNumericExpression(rate, true);
            currentLocation->addClockRate(std::move(clockCode), std::move(rateCode));
            if (expression_forms::isDoubleValued(rate) || rate.uses_clock())
                system->computedClockRates = true;
            return constantExpression(1);
        }
        const type_t& t = e.peek_type();
        // x == 5 becomes x <= 5 and x >= 5. Both halves and the AND take over the type of e, which
        // sends them through the switch of buildFormula and not to bytecode.
        auto le = expression_t::create_binary(LE, a, b, e.get_position(), t);
        auto ge = expression_t::create_binary(GE, a, b, e.get_position(), t);
        return compileFormula(expression_t::create_binary(AND, le, ge, e.get_position(), t), {});
    }
    if (kind == NEQ) {
        const type_t& t = e.peek_type();
        // x != 5 becomes x < 5 or x > 5. The result is a disjunction, so it is no single clock
        // constraint.
        auto lt = expression_t::create_binary(LT, e.sub(0), e.sub(1), e.get_position(), t);
        auto gt = expression_t::create_binary(GT, e.sub(0), e.sub(1), e.get_position(), t);
        return compileFormula(expression_t::create_binary(OR, lt, gt, e.get_position(), t), {});
    }
    if (kind != LT && kind != LE && kind != GE && kind != GT)
        throw Bug("Cannot normalise constraint of this kind");

    // Collects both sides into one positive clock, one negative clock and a bound. For x - y < 3
    // these are x, y and 3. A part that does not occur stays empty, and the code below tests for
    // that.
    ClockConstraintTerms terms;
    terms.add(e.sub(0), 1);
    terms.add(e.sub(1), 0);
    expression_t first = std::move(terms.positive);
    expression_t second = std::move(terms.negative);
    expression_t bound = std::move(terms.bound);
    // x >= c bounds x - 0 by -c from above. The negation is built only where
    // it is compiled or analysed: a literal bound is negated in place.
    const bool negated = (kind == GE || kind == GT) && !bound.empty();
    // Swapping the clocks goes together with negating the bound: a - b >= c holds exactly when b -
    // a <= -c. Doing one without the other would change the constraint.
    if (kind == GE || kind == GT)
        std::swap(first, second);
    const auto signedBound = [&] {
        return negated ? expression_t::create_unary(UNARY_MINUS, bound, bound.get_position(), bound.get_type())
                       : bound;
    };
    const bool strict = kind == LT || kind == GT;
    // A sum of the clocks of dynamic instances is no clock of a difference
    // constraint: its value grows at the rate of the sum.
    if (expression_forms::isDynamicSum(first) || expression_forms::isDynamicSum(second))
        return buildClockSumConstraint(e, first, second, signedBound(), strict);

    // Collects the ids that the whole constraint depends on: both clocks, the variables that index
    // them and, further down, those in the bound.
    IntervalSet readIds;
    const auto clockOf = [&](const expression_t& c, IntervalSet& indexes) -> std::shared_ptr<Expression> {
        // A missing clock is the reference clock with index 0, so x <= 5 is handled as x - 0 <= 5.
        if (c.empty()) {
            indexes.insert(0);
            return constantExpression(0);
        }
        // For x[i] this covers each element that i may select. The clock indexes go to the
        // constraint, while the ids as designated go into the read set; the two must not be mixed
        // up.
        const IntervalSet designated = analyser->expandIndexRanges(c);
        indexes = system->filterClockIds(designated);
        readIds.join(designated);
        analyser->collectReads(c, readIds);
        return compileProgramExpression(c);
    };
    IntervalSet firstIndexes, secondIndexes;
    auto firstClock = clockOf(first, firstIndexes);
    auto secondClock = clockOf(second, secondIndexes);

    // A double bound does not fit the integer range kept by ClockConstraint, so it leaves here
    // with its own expression class, before the limit checks.
    if (!bound.empty() && bound.peek_type().is(DOUBLE)) {
        auto boundCode = compileNumericExpression(signedBound(), true);
        return std::make_shared<DoubleClockExpr>(firstClock, secondClock, boundCode, strict, false);
    }
    // A hybrid clock has no cell in a zone: its constraints are tested on
    // clock values, as double bounds are, and symbolic states refuse them.
    if (first.uses_hybrid_clock() || second.uses_hybrid_clock()) {
        auto boundCode = bound.empty() ? constantExpression(0) : compileProgramExpression(signedBound());
        return std::make_shared<DoubleClockExpr>(firstClock, secondClock, boundCode, strict, false);
    }
    std::shared_ptr<Expression> boundCode;
    ClockConstraint::Range range{0, 0};
    // A literal bound is the Constant its push-only code would become, reads
    // nothing and ranges over its one value (negated without the optimiser,
    // the code is kept, so is the general path).
    const bool literalBound = !bound.empty() && bound.get_kind() == CONSTANT &&
                              std::holds_alternative<int32_t>(bound.get_raw_value()) &&
                              !bound.peek_type().unknown() && isIntegerLike(bound) &&
                              !CompilerSwitches::get().compileOnly && (!negated || program().optimiserOn());
    if (bound.empty()) {
        boundCode = constantExpression(0);
    } else if (literalBound) {
        // Negated in 64 bits, since -INT32_MIN does not fit in 32. For x >= 5 the value is -5. The
        // limit is tested on the signed value, after which the cast loses nothing.
        const int64_t value = negated ? -int64_t{bound.get_value()} : int64_t{bound.get_value()};
        if (value > boundLimit || value < -boundLimit)
            throw CompileError("$Out_of_range_clock_constraint", at(e));
        boundCode = VRIX::make_slab_shared<Constant>(static_cast<int32_t>(value));
        boundCode->setPosition(at(bound));
        range = {static_cast<int32_t>(value), static_cast<int32_t>(value)};
    } else {
        const expression_t b = signedBound();
        boundCode = compileProgramExpression(b);
        // The range is that of the bound after negation: for x >= n with n in 0..10 it is -10..0.
        // Both ends must lie within the limit, because any value between them may occur at run
        // time.
        const auto r = analyser->getRange(b);
        if (r.high > boundLimit || r.low < -boundLimit)
            throw CompileError("$Out_of_range_clock_constraint", at(e));
        range = {r.low, r.high};
        readIds.join(analyser->expandIndexRanges(b));
        analyser->collectReads(b, readIds);
    }
    return VRIX::make_slab_shared<ClockExpr>(ClockConstraint(std::move(firstClock), std::move(secondClock),
                                                             std::move(boundCode), strict, std::move(firstIndexes),
                                                             std::move(secondIndexes), range, std::move(readIds)));
}

// The compiled code selects the clock at evaluation time, while the set names in advance each
// clock it could select. The inf and bounds variants below are built the same way and must stay in
// step.
std::shared_ptr<ClockSupExpr> Compiler::compileSupExpression(const expression_t& e)
{
    IntervalSet clocks = system->filterClockIds(analyser->expandIndexRanges(e));
    return std::make_shared<ClockSupExpr>(compileProgramExpression(e), std::move(clocks));
}

std::shared_ptr<ClockInfExpr> Compiler::compileInfExpression(const expression_t& e)
{
    IntervalSet clocks = system->filterClockIds(analyser->expandIndexRanges(e));
    return std::make_shared<ClockInfExpr>(compileProgramExpression(e), std::move(clocks));
}

std::shared_ptr<ClockBoundsExpr> Compiler::compileBoundsExpression(const expression_t& e)
{
    IntervalSet clocks = system->filterClockIds(analyser->expandIndexRanges(e));
    return std::make_shared<ClockBoundsExpr>(compileProgramExpression(e), std::move(clocks));
}

// Builds the tree bottom up through compileMitlFormula, so that each node has its position before
// its parent takes it over.
std::shared_ptr<MitlExpr> Compiler::buildMitlFormula(const expression_t& e)
{
    switch (e.get_kind()) {
    case MITL_UNTIL:
    case MITL_RELEASE: {
        auto left = compileMitlFormula(e.sub(0));
        // The operands of until and release are children 0 and 3; children 1 and 2 are the
        // interval ends, which must evaluate to integers at compile time.
        auto right = compileMitlFormula(e.sub(3));
        const double lower = evaluateInt(e.sub(1));
        const double upper = evaluateInt(e.sub(2));
        if (e.get_kind() == MITL_UNTIL)
            return std::make_shared<MitlUntil>(std::move(left), std::move(right), lower, upper);
        return std::make_shared<MitlRelease>(std::move(left), std::move(right), lower, upper);
    }
    case MITL_CONJ:
    case MITL_DISJ: {
        auto right = compileMitlFormula(e.sub(1));
        auto left = compileMitlFormula(e.sub(0));
        if (e.get_kind() == MITL_CONJ)
            return std::make_shared<MitlConj>(std::move(left), std::move(right));
        return std::make_shared<MitlDisj>(std::move(left), std::move(right));
    }
    case MITL_NEXT: return std::make_shared<MitlNext>(compileMitlFormula(e.sub(0)));
    case MITL_ATOM: return std::make_shared<MitlAtom>(compileFormula(e.sub(0), {}), e.sub(0));
    case MITL_EXISTS:
    case MITL_FORALL: {
        const bool exists = e.get_kind() == MITL_EXISTS;
        // The quantifier gets a variable of its own, starting at -1. Its id is what the body
        // refers to through dynamicBindings.
        auto variable =
            system->addSystemMetaVariable(exists ? "EXISTS" : "FORALL", true, -1, INT32_MAX, -1, runtimeInstantiation);
        template_t* templ = document->find_dynamic_template(expression_forms::templateName(e.sub(1)));
        if (templ == nullptr)
            throw Bug("temp should not be nullptr at this time");
        const symbol_t bound = e.sub(0).get_symbol();
        const std::string name = bound.empty() ? std::string() : bound.get_name();
        // Bindings are kept as a stack per name, so an inner quantifier with the same name hides
        // the outer one until it is unbound.
        dynamicBindings[name].push_back({variable->getId(), templ});
        // Looks the stack up again by name, and erases it once empty so that no entry without a
        // binding stays behind.
        const auto unbind = [&] {
            auto& stack = dynamicBindings[name];
            stack.pop_back();
            if (stack.empty())
                dynamicBindings.erase(name);
        };
        std::shared_ptr<MitlExpr> body;
        try {
            body = compileMitlFormula(e.sub(2));
        } catch (...) {
            // Without this, a failed body would leave its binding in the table, and a later
            // formula using the same name would find it.
            unbind();
            throw;
        }
        unbind();
        if (exists)
            return std::make_shared<MitlExists>(std::move(variable), std::move(body), templ->dynamic_index);
        return std::make_shared<MitlForall>(std::move(variable), std::move(body), templ->dynamic_index);
    }
    default: throw Bug("Not an MITL formula");
    }
}

std::shared_ptr<MitlExpr> Compiler::compileMitlFormula(const expression_t& e)
{
    auto result = buildMitlFormula(e);
    SourcePosition where = at(e);
    // An atom wraps a formula and may have no position of its own; it then takes the one of the
    // formula inside.
    if (!where.isKnown() && e.get_kind() == MITL_ATOM)
        where = at(e.sub(0));
    result->setPosition(where);
    return result;
}
