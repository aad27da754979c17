// Constant evaluation and the compile-time queries about a compiled model.
//
// A constant is computed by compiling it into a temporary stretch behind
// the end of the Program, running that stretch in the empty evaluation
// context (which refuses every access to a state) and cutting the stretch
// and any variable its compilation made away again, whatever happens.
#include <sstream>

#include "base/exceptions.h"
#include "compiler/compile_error.h"
#include "compiler/compiler.h"
#include "compiler/vm/program.h"
#include "system/evaluation_context.h"
#include "system/evaluation_errors.h"
#include "system/system.h"

using namespace VRIX;

int32_t Compiler::variableMark() const { return nextSlot(runtimeInstantiation); }

Compiler::TemporaryRegion::TemporaryRegion(Compiler& compiler) :
    compiler(compiler), start(compiler.program().beginTemporary()), mark(compiler.variableMark())
{
}

Compiler::TemporaryRegion::~TemporaryRegion()
{
    compiler.program().endTemporary(start);
    if (keepVariables)
        return;
    // Erase only within the table the mark lies in: without a run-time
    // instantiation that is the static table, and the dynamic variables of
    // instances made earlier stay.
    const System& s = *compiler.system;
    const auto statics = static_cast<int64_t>(s.getVariables().size());
    const int64_t end = compiler.runtimeInstantiation ? static_cast<int64_t>(s.variableCount()) : statics;
    if (end > mark)
        compiler.system->eraseVariablesFrom(mark);
}

int32_t Compiler::TemporaryRegion::run(SourcePosition where)
{
    try {
        return compiler.program().execute_program(EvaluationContext::empty, start);
    } catch (CannotEvaluateExpression& e) {
        if (!e.getPosition().isKnown())
            e.setPosition(where);
        throw;
    }
}

int32_t Compiler::evaluateInt(const expression_t& e)
{
    TemporaryRegion region(*this);
    compileValue(e);
    program().emit(sourcePosition(e.get_position()), Opcode::halt);
    const int32_t top = region.run(sourcePosition(e.get_position()));
    return program().getIntStack()[static_cast<size_t>(top)];
}

double Compiler::evaluateDouble(const expression_t& e)
{
    TemporaryRegion region(*this);
    const SourcePosition position = sourcePosition(e.get_position());
    compileDouble(e, true);
    // The result travels through the double register, which also serves a
    // run nested in another (an instance created while a simulation runs).
    program().emit(position, Opcode::doubleRet);
    program().emit(position, Opcode::halt);
    EvaluationContext& context = EvaluationContext::empty;
    context.doubleResult = std::numeric_limits<double>::quiet_NaN();
    region.run(position);
    return context.doubleResult;
}

bool Compiler::assignsNonZeroToClock(const expression_t& e)
{
    if (e.empty())
        return false;
    if (e.get_kind() == ASSIGN && e.sub(0).get_type().is(CLOCK)) {
        const expression_t& value = e.sub(1);
        if (value.get_type().is(DOUBLE))
            return true;
        if (!value.get_type().is(CLOCK)) {
            try {
                const ExpressionAnalyser::Range r = analyser->getRange(value);
                if (r.low != 0 || r.high != 0)
                    return true;
            } catch (const UndefinedRangeException&) {
                return true;
            }
        }
    }
    for (const expression_t& sub : stored_subs(e))
        if (assignsNonZeroToClock(sub))
            return true;
    return false;
}

bool Compiler::hasNonZeroClockAssignments()
{
    for (const instance_t& process : document->processes) {
        Symbol* found = scope->find(process.uid);
        if (found == nullptr || process.templ == nullptr)
            continue;
        // The template's names live at the innermost level of a process set.
        Symbol* inner = found;
        for (size_t k = 0; k < process.unbound && inner->firstChild; ++k)
            inner = inner->firstChild.get();
        Symbol* outside = found->parent;
        enterScope(*inner);
        bool assigns = false;
        try {
            for (const edge_t& edge : process.templ->edges)
                if ((assigns = assignsNonZeroToClock(edge.assign)))
                    break;
        } catch (...) {
            if (outside != nullptr)
                enterScope(*outside);
            throw;
        }
        if (outside != nullptr)
            enterScope(*outside);
        if (assigns)
            return true;
    }
    return false;
}

std::string formatDouble(double x)
{
    std::ostringstream os;
    os.precision(16);
    os << x;
    return os.str();
}
