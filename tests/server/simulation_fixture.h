/*
 * Loads a model file into a fresh session and gives tests its system, with clocks and variables
 * looked up by name. A test builds a Loaded, takes a state, moves it with place and set, and reads
 * it back with value. The pointers handed out refer into the session's system, so the Loaded must
 * outlive their use.
 */
#pragma once
// A session with a model of tests/models/server/ loaded, for the symbolic
// simulation tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "server/session.h"
#include "system/process.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "system/system.h"
#include "system/variable.h"

namespace simulation_test {

inline std::string model(const std::string& file)
{
    // A file that cannot be opened fails the test here, yet reading goes on and the returned text
    // is empty.
    std::ifstream in(std::filesystem::path(KAVREL_TEST_MODELS) / "server" / file);
    EXPECT_TRUE(in.good()) << file;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Loaded {
    engine_session session;
    System* system = nullptr;

    explicit Loaded(const std::string& file = "simulation.xml")
    {
        const VRIX::Document& d = session.load_xml_system(model(file));
        EXPECT_TRUE(d.errors.empty()) << file;
        system = &session.get_model_checker().getSystem();
    }

    SymbolicState* initial() { return system->getInitialState(); }
    uint32_t clock(const std::string& name) const
    {
        for (ClockVariable* c : system->getClocks())
            if (c->getName() == name)
                return static_cast<uint32_t>(c->getClockIndex());
        ADD_FAILURE() << "no clock " << name;
        return 0;
    }
    Variable* variable(const std::string& name) const { return system->findVariable(name).get(); }
    /// Location number of process p.
    void place(SymbolicState& s, size_t p, size_t number) const
    {
        // Neither index is checked, so p and number must exist in the model.
        s.setLocation(p, system->getProcess(static_cast<int64_t>(p))->getLocations()[number]);
    }
    void set(SymbolicState& s, const std::string& name, int32_t value) const
    {
        SymbolicEvalContext context(s);
        EXPECT_TRUE(variable(name)->setValue(context, value, nullptr)) << name;
    }
};

inline int32_t value(SymbolicState& s, Variable* v)
{
    SymbolicEvalContext context(s);
    return v->getValue(context, nullptr);
}

// Inclusion both ways means equal sets, even when the two are split into different zones.
inline bool sameZone(const dbm::fed_t& a, const dbm::fed_t& b) { return a.isIncludedIn(b) && b.isIncludedIn(a); }

} // namespace simulation_test
