#pragma once
// A model of tests/models/learning/ compiled for the learning tests, with
// feature expressions compiled from texts, the states the tests start from,
// and an under-strategy the tests steer.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "engine/strategy_interface.h"
#include "model/document/document.h"
#include "model/typecheck/model_loading.h"
#include "system/concrete_state.h"
#include "system/edge.h"
#include "system/location.h"
#include "system/process.h"
#include "system/symbolic_state.h"
#include "system/system.h"
#include "system/variable.h"

namespace learning_test {

class Model {
public:
    explicit Model(const std::string& file)
    {
        const std::filesystem::path path = std::filesystem::path(KAVREL_TEST_MODELS) / "learning" / file;
        if (VRIX::parse_XML_model_file(path.c_str(), document, true) != 0)
            throw std::runtime_error(file + ": not read");
        for (const auto& e : document.errors)
            ADD_FAILURE() << file << ": " << e.message;
        compiler = std::make_unique<Compiler>(document);
        system = compiler->compileSystem(0);
        system->construct();
    }

    /// A numeric expression over the model's names, as a double when real.
    std::shared_ptr<Expression> expression(const std::string& text, bool real = true)
    {
        const VRIX::expression_t e = VRIX::parse_expression(text.c_str(), document, true);
        if (e.empty())
            throw std::runtime_error("no expression: " + text);
        return compiler->compileNumericExpression(e, real);
    }
    /// The variable (or clock) with that name, as an expression.
    std::shared_ptr<Expression> variable(const std::string& name) const
    {
        const auto& v = system->findVariable(name);
        if (!v)
            throw std::runtime_error("no variable " + name);
        return v;
    }

    Process& process(const std::string& name) const
    {
        Process* p = system->findProcess(name);
        if (p == nullptr)
            throw std::runtime_error("no process " + name);
        return *p;
    }
    const Location* location(const std::string& processName, const std::string& name) const
    {
        for (const Location* l : process(processName).getLocations())
            if (l->getName() == name)
                return l;
        throw std::runtime_error("no location " + processName + "." + name);
    }
    /// The edge of process from location `from` (the k-th of its outgoing
    /// edges in model order).
    const Edge* edge(const std::string& processName, const std::string& from, size_t k = 0) const
    {
        const Location* l = location(processName, from);
        return process(processName).getOutgoing()[static_cast<size_t>(l->getNumber())].at(k).get();
    }
    uint32_t clock(const std::string& name) const
    {
        const auto* c = dynamic_cast<const ClockVariable*>(system->findVariable(name).get());
        if (c == nullptr)
            throw std::runtime_error("no clock " + name);
        return static_cast<uint32_t>(c->getClockIndex());
    }
    size_t index(const std::string& name) const { return system->findVariable(name)->getIndex(); }

    /// The initial concrete state with every clock but the reference at x,
    /// and the processes at the given locations ("P.Race").
    std::unique_ptr<ConcreteState> at(double x, const std::vector<std::string>& locations = {}) const
    {
        auto s = makeInitialConcreteState(*system);
        for (size_t k = 1; k < s->getClockCount(); ++k)
            s->getClocks()[k] = x;
        for (const std::string& name : locations)
            place(*s, name);
        return s;
    }
    /// The initial symbolic state, delayed, with the processes placed.
    SymbolicState* symbolic(const std::vector<std::string>& locations = {}) const
    {
        SymbolicState* s = system->getInitialState();
        for (const std::string& name : locations)
            place(*s, name);
        s->delay();
        return s;
    }
    /// "P.Race" puts P at Race.
    void place(DiscreteState& s, const std::string& name) const
    {
        const size_t dot = name.find('.');
        const Location* l = location(name.substr(0, dot), name.substr(dot + 1));
        s.setLocation(static_cast<size_t>(l->getProcessIndex()), l);
    }

    /// "wait" for waiting, else the edge as process.source->process.target
    /// with its position among the source's edges ("P.Race->P.Idle#1").
    std::string name(const Edge* e) const
    {
        if (e == nullptr)
            return "wait";
        const Process& p = *e->getProcess();
        const auto& out = p.getOutgoing()[static_cast<size_t>(e->getSource()->getNumber())];
        size_t k = 0;
        while (k < out.size() && out[k].get() != e)
            ++k;
        return p.getName() + "." + e->getSource()->getName() + "->" + p.getName() + "." + e->getTarget()->getName() +
               (k == 0 ? "" : "#" + std::to_string(k));
    }

    VRIX::Document document;
    std::unique_ptr<Compiler> compiler;
    std::shared_ptr<System> system;
};

/// An under-strategy the tests steer: a window per edge (null: waiting),
/// refusing edges without one; a goal the test switches; counts of the
/// questions asked.
class UnderStrategy : public StrategyInterface {
public:
    struct Window {
        double low, high;
    };

    void constrain_delay(SymbolicState&) override {}
    bool strat_allows(SymbolicState&, EdgeVector) override { return true; }
    bool is_zone_stable() const override { return true; }
    bool get_delay_window(const ConcreteState&, const Edge* edge, double& low, double& high) override
    {
        ++windowsAsked;
        const auto at = windows.find(edge);
        if (at == windows.end())
            return false;
        low = std::max(low, at->second.low);
        high = std::min(high, at->second.high);
        return low <= high;
    }
    bool is_goal_reached(const ConcreteState&) override
    {
        ++goalsAsked;
        return goal;
    }

    std::map<const Edge*, Window> windows;
    bool goal = false;
    int windowsAsked = 0;
    int goalsAsked = 0;
};

} // namespace learning_test
