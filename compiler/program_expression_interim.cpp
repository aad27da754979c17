/*
 * Wraps a stretch of bytecode as an engine expression: the object holds no code itself, just the
 * program's address and a start position, and hands both evaluation and printing back to the
 * program.
 */
#include "compiler/program_expression_interim.h"

#include <ostream>
#include <utility>

#include "compiler/vm/program.h"
#include "system/program_expression.h"

namespace {

class CodeExpression final : public ProgramExpression {
public:
    CodeExpression(Program& program, uint32_t start, IntervalSet reads, IntervalSet writes) :
        ProgramExpression(std::move(reads), std::move(writes)), program(&program), start(start)
    {
    }

    int32_t evaluate(EvaluationContext& context) override
    {
        const int32_t top = program->execute_program(context, start);
        // The returned top is an index into the stack; index 0 stands for an empty stack, so cell
        // 0 is not read.
        return top != 0 ? program->getIntStack()[static_cast<size_t>(top)] : 0;
    }

    std::ostream& print(std::ostream& os) const override
    {
        program->printFunction(os, start);
        return os;
    }

private:
    // Not owned: the program must outlive the expression.
    Program* program;
    uint32_t start;
};

} // namespace

std::shared_ptr<Expression> makeProgramExpression(Program& program, uint32_t start, IntervalSet reads,
                                                  IntervalSet writes)
{
    return std::make_shared<CodeExpression>(program, start, std::move(reads), std::move(writes));
}
