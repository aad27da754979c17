#include "system/edge.h"

#include <ostream>
#include <sstream>
#include <utility>

#include "model/document/kinds.h"
#include "system/evaluation_errors.h"
#include "system/location.h"
#include "system/process.h"

namespace {

bool isSilent(const VRIX::expression_t& sync)
{
    return sync.empty() || (sync.get_kind() == VRIX::CONSTANT && sync.get_int_value() == 0);
}

} // namespace

void Edge::accept(ModelVisitor& visitor) { visitor.visitEdge(this); }

void Edge::addPart(int32_t eid, std::vector<int32_t> selVals) { parts.push_front(EdgePart{eid, std::move(selVals)}); }

void Edge::setGuard(std::shared_ptr<Expression> integer, std::shared_ptr<Expression> clock, VRIX::expression_t text)
{
    integerGuard = std::move(integer);
    clockGuard = std::move(clock);
    guardText = std::move(text);
}

void Edge::setSync(std::shared_ptr<Expression> expression, const IntervalSet& values, VRIX::expression_t text)
{
    sync = std::move(expression);
    syncValues = values;
    syncText = std::move(text);
}

void Edge::setUpdate(std::shared_ptr<Expression> expression, VRIX::expression_t text)
{
    update = std::move(expression);
    assignText = std::move(text);
}

void Edge::setWeight(std::shared_ptr<Expression> expression, VRIX::expression_t text)
{
    weight = std::move(expression);
    weightText = std::move(text);
}

// An error raised inside a guard carries the guard's position.
void Edge::raiseAtGuard(const CannotEvaluateExpression& error, const Expression& guard)
{
    CannotEvaluateExpression stamped(error);
    stamped.setPosition(guard.getPosition());
    throw stamped;
}

std::ostream& Edge::print(std::ostream& os, int indent) const
{
    const std::string tabs(static_cast<size_t>(indent > 0 ? indent : 0), '\t');
    const std::string& processName = process->getName();
    os << tabs << processName << '.' << source->getName() << "->" << processName << '.' << target->getName() << " { "
       << tabs;
    guardText.print(os, true) << ", ";
    if (isSilent(syncText))
        os << "tau";
    else
        syncText.print(os, true);
    os << ", ";
    return assignText.print(os, true) << " }";
}

std::string Edge::toString(int indent) const
{
    std::ostringstream os;
    print(os, indent);
    return os.str();
}

std::ostream& Edge::printParts(std::ostream& os) const
{
    for (const EdgePart& part : parts) {
        os << process->getIndex() << ' ' << static_cast<uint32_t>(part.eid) << ' ';
        for (int32_t v : part.selVals) os << v << ' ';
        os << "; ";
    }
    return os;
}
