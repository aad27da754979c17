/*
 * Tests the instructions that spawn, count, find, evaluate and end dynamic processes. A run
 * reaches the processes through the DynamicProcessService set on the Program; Instances plays that
 * part here, changing the System and the ConcreteState and recording every spawn. Simulation wires
 * a Machine, the service, two templates, a state and a context together, and its run appends a
 * piece of code and executes it, so processes made by one call are there for the next. The later
 * tests let a spawn or an evaluation execute further code of the same Program in the middle of a
 * run, and check the refusals without a concrete state or a service.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "compiler/vm/bytecode_expression.h"
#include "compiler/vm/dynamic_process_service.h"
#include "compiler/vm/program.h"
#include "model/document/templates.h"
#include "system/concrete_eval_context.h"
#include "system/concrete_state.h"
#include "system/location.h"
#include "system/process.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "vm_fixture.h"

namespace {

using namespace vm_test;

// The instances of the dynamic templates in a concrete state, as the
// compiler will provide them: a spawn reuses a free instance of the
// template or makes a new process with one location, and resizes the state.
class Instances : public DynamicProcessService {
public:
    explicit Instances(Machine& m) : m(m) {}

    // The span is a view and not a copy, so it is not for keeping across a spawn, which may resize
    // the state.
    std::span<const Location* const> locationSlots(ConcreteState& state) override { return state.locations; }
    void deactivateProcess(ConcreteState& state, int32_t process) override
    {
        state.deactivateProcess(static_cast<size_t>(process));
    }
    // Needs a context with a concrete state, since it dereferences getConcreteState. A new process
    // joins the System first, because its index is then used to register its location; the state
    // is resized next, so that it has a slot when the location is set.
    void spawnProcess(int32_t templateNumber, const std::vector<int32_t>& arguments, EvaluationContext& context,
                      SourcePosition position) override
    {
        spawns.push_back({templateNumber, arguments, position});
        System& system = *m.system;
        ConcreteState& state = *context.getConcreteState();
        std::shared_ptr<Process> instance = state.findFreeProcessInstance(templateNumber);
        if (!instance) {
            // Main is already counted, so the first spawned process is named P1.
            instance = std::make_shared<Process>("P" + std::to_string(system.processCount()), 1);
            instance->setDynamicTemplate(templateNumber);
            system.addProcess(instance, true);
            Location* l = system.getLocations().addLocation(instance->getIndex(), 0, "start", {}, false, false, true);
            instance->setLocation(0, l);
            instance->setInitialLocation(l);
            state.resizeToSystem();
        }
        // Done for new and reused instances alike: a reused one starts again from its initial
        // location.
        state.setLocation(static_cast<size_t>(instance->getIndex()), instance->getInitialLocation());
        // Comes last, so the hook sees the instance already in place in the state.
        if (onSpawn)
            onSpawn(context);
    }

    struct Spawn {
        int32_t templateNumber;
        std::vector<int32_t> arguments;
        SourcePosition position;
        bool operator==(const Spawn&) const = default;
    };
    std::vector<Spawn> spawns;
    std::function<void(EvaluationContext&)> onSpawn;

private:
    Machine& m;
};

// A machine with one static process and two dynamic templates: number 0
// with parameters a and b, number 1 with none.
struct Simulation {
    Machine m;
    // Keeps a reference to m, so m has to be declared first: it is then built earlier and
    // destroyed later.
    Instances instances{m};
    std::unique_ptr<ConcreteState> state;
    std::unique_ptr<ConcreteEvalContext> context;
    // The System receives the addresses of these two, so they must stay where they are while code
    // runs.
    VRIX::template_t withParameters, without;

    Simulation()
    {
        withParameters.parameters = VRIX::frame_t::create();
        withParameters.parameters.add_symbol("a", VRIX::type_t(), VRIX::position_t::unknown());
        withParameters.parameters.add_symbol("b", VRIX::type_t(), VRIX::position_t::unknown());
        without.parameters = VRIX::frame_t::create();
        // The place in this list is the template number that the code pushes: 0 takes two
        // arguments, 1 takes none.
        m.system->dynamicTemplates = {&withParameters, &without};
        m.system->reserveLocations(1);
        auto main = std::make_shared<Process>("Main", 1);
        m.system->addProcess(main, false);
        Location* l = m.system->getLocations().addLocation(0, 0, "idle", {}, false, false, false);
        main->setLocation(0, l);
        main->setInitialLocation(l);
        // The state is built from the System, so Main and its location have to be in there
        // already.
        state = std::make_unique<ConcreteState>(*m.system);
        state->setLocation(0, l);
        context = std::make_unique<ConcreteEvalContext>(*state);
        m.program->setDynamicProcessService(&instances);
    }

    /// Emits the instructions, then halt; runs them in the concrete context
    /// and answers the integers left.
    std::vector<int32_t> run(const std::vector<std::vector<int32_t>>& code)
    {
        // Code is only ever appended, so the start must be taken before the first emit; pieces
        // from earlier calls stay in front of it.
        const uint32_t start = m.program->label();
        // Each row is an opcode and at most one operand; further words would be ignored.
        for (const auto& words : code) {
            const auto op = static_cast<Opcode>(words[0]);
            if (words.size() == 1)
                m.emit(op);
            else
                m.emit(op, words[1]);
        }
        m.emit(Opcode::halt);
        return stackOf(m.program->execute_program(*context, start));
    }
    // top is the index that execute_program answers. Slot 0 is the bottom and holds no value, so
    // the values are slots 1 to top.
    std::vector<int32_t> stackOf(int32_t top) const
    {
        const auto& s = m.program->getIntStack();
        return std::vector<int32_t>(s.begin() + 1, s.begin() + top + 1);
    }
    int32_t numOf(int32_t t) { return run({{op(Opcode::push), t}, {op(Opcode::NumOf)}}).at(0); }
    // Answers the process index of the k-th active instance of template t, counted from 0, or -1
    // if there is none. k is pushed below t.
    int32_t index(int32_t k, int32_t t)
    {
        return run({{op(Opcode::push), k}, {op(Opcode::push), t}, {op(Opcode::DynProcessIndex)}}).at(0);
    }
    static int32_t op(Opcode o) { return static_cast<int32_t>(o); }
};

constexpr int32_t push = static_cast<int32_t>(Opcode::push);
constexpr int32_t pop = static_cast<int32_t>(Opcode::pop);
constexpr int32_t spawn = static_cast<int32_t>(Opcode::spawn);

} // namespace

TEST(DynamicProcesses, SpawnCountVisitAndExit)
{
    Simulation s;
    EXPECT_EQ(s.numOf(0), 0);
    EXPECT_EQ(s.index(0, 0), -1);

    // The statement leaves the stack as deep as it found it.
    const uint32_t spawnAt = s.m.program->size() + 8;
    // Four pushes of two words each come before the spawn, hence the 8 in spawnAt. The spawn takes
    // the template number and both arguments and leaves one value, which pop removes, so only the
    // 5 remains.
    EXPECT_EQ(s.run({{push, 5}, {push, 11}, {push, 22}, {push, 0}, {spawn}, {pop}}), std::vector<int32_t>{5});
    ASSERT_EQ(s.instances.spawns.size(), 1u);
    EXPECT_EQ(s.instances.spawns[0].templateNumber, 0);
    EXPECT_EQ(s.instances.spawns[0].arguments, (std::vector<int32_t>{11, 22}));
    EXPECT_EQ(s.instances.spawns[0].position, positionOf(spawnAt));
    EXPECT_EQ(s.numOf(0), 1);
    EXPECT_EQ(s.numOf(1), 0);
    // Main is process 0, so the first instance is process 1; a place past the last instance or
    // below 0 gives -1.
    EXPECT_EQ(s.index(0, 0), 1);
    EXPECT_EQ(s.index(1, 0), -1);
    EXPECT_EQ(s.index(-1, 0), -1);

    s.run({{push, 3}, {push, 4}, {push, 0}, {spawn}, {pop}});
    s.run({{push, 1}, {spawn}, {pop}});
    EXPECT_EQ(s.instances.spawns.back().arguments, std::vector<int32_t>{});
    EXPECT_EQ(s.numOf(0), 2);
    EXPECT_EQ(s.numOf(1), 1);
    EXPECT_EQ(s.index(1, 0), 2);
    EXPECT_EQ(s.index(0, 1), 3);

    // exit replaces the process index on the stack by 0.
    EXPECT_EQ(s.run({{push, 1}, {static_cast<int32_t>(Opcode::exit)}}), std::vector<int32_t>{0});
    EXPECT_EQ(s.numOf(0), 1);
    // The places close up after an exit: process 2 was at place 1 and is now at place 0.
    EXPECT_EQ(s.index(0, 0), 2);
    s.run({{push, 2}, {static_cast<int32_t>(Opcode::exit)}, {pop}});
    EXPECT_EQ(s.numOf(0), 0);
    // A new spawn takes a free instance again.
    s.run({{push, 1}, {push, 2}, {push, 0}, {spawn}, {pop}});
    EXPECT_EQ(s.numOf(0), 1);
    // Main and three instances: the last spawn reused a process instead of adding a fifth.
    EXPECT_EQ(s.m.system->processCount(), 4u);
}

// The spawn compiles a new instance: code is appended and both stacks grow,
// so every vector moves, and the instance's initialisation runs in between.
TEST(DynamicProcesses, ASpawnThatAppendsCodeLeavesTheRunCorrect)
{
    Simulation s;
    Program& p = *s.m.program;
    std::vector<int32_t> initialisation;
    s.instances.onSpawn = [&](EvaluationContext& context) {
        const uint32_t start = p.label();
        // A fresh Machine has room for 1024 integers and 512 doubles, so 3000 and 600 pushes make
        // both stacks grow.
        for (int k = 0; k < 3000; ++k)
            p.emit({}, Opcode::push, k);
        for (int k = 0; k < 600; ++k)
            p.emitDouble({}, Opcode::doublePush, k);
        p.emit({}, Opcode::halt);
        // The answered index counts from the bottom of the whole stack, below the outer run's
        // values too, so it can be used directly; the top value is 2999.
        initialisation.push_back(p.getIntStack()[static_cast<size_t>(p.execute_program(context, start))]);
    };
    const uint32_t start = p.label();
    s.m.emit(Opcode::push, 7);
    s.m.emitDouble(2.5);
    s.m.emit(Opcode::push, 11);
    s.m.emit(Opcode::push, 22);
    s.m.emit(Opcode::push, 0);
    s.m.emit(Opcode::spawn);
    s.m.emit(Opcode::pop);
    s.m.emit(Opcode::push, 5);
    s.m.emit(Opcode::plus);
    s.m.emitDouble(1);
    s.m.emit(Opcode::doublePlus);
    s.m.emit(Opcode::halt);
    // These addresses are kept only to be compared after the run, to prove that the growth really
    // moved the storage.
    const int32_t* code = p.wordAddress(0);
    const int32_t* ints = p.getIntStack().data();
    const double* doubles = p.getDoubleStack().data();

    // 7 + 5 = 12 and 2.5 + 1 = 3.5 need values pushed before the spawn and code fetched after it.
    EXPECT_EQ(s.stackOf(p.execute_program(*s.context, start)), std::vector<int32_t>{12});
    EXPECT_EQ(s.m.doubles(), std::vector<double>{3.5});
    EXPECT_EQ(initialisation, std::vector<int32_t>{2999});
    EXPECT_EQ(s.instances.spawns.at(0).arguments, (std::vector<int32_t>{11, 22}));
    // Everything did move.
    EXPECT_NE(p.wordAddress(0), code);
    EXPECT_NE(p.getIntStack().data(), ints);
    EXPECT_NE(p.getDoubleStack().data(), doubles);
}

// DynamicEval runs an expression of the same Program in the middle of a
// run: the outer run's values on both stacks stay.
TEST(DynamicProcesses, DynamicEvalOfProgramCodeKeepsTheOuterStacks)
{
    Simulation s;
    s.run({{push, 1}, {spawn}, {pop}});
    Program& p = *s.m.program;
    const uint32_t reference = p.label();
    s.m.emitDouble(7);
    s.m.emitDouble(8);
    s.m.emit(Opcode::doublePlus);
    s.m.emit(Opcode::double2Int);
    s.m.emit(Opcode::halt);
    const int32_t instance = s.index(0, 1);
    ASSERT_EQ(instance, 1);
    // The first expression added to the process is number 0, which the code below pushes under the
    // instance index.
    s.m.system->getProcess(instance)->addDynamicExpression(makeProgramExpression(p, reference, {}, {}));

    const uint32_t start = p.label();
    s.m.emit(Opcode::push, 100);
    s.m.emitDouble(1.5);
    s.m.emit(Opcode::push, 0);
    s.m.emit(Opcode::push, instance);
    s.m.emit(Opcode::DynamicEval);
    s.m.emit(Opcode::plus);
    s.m.emit(Opcode::halt);
    // The expression gives 7 + 8 = 15, converted to an integer and added to the 100 that waited
    // below.
    EXPECT_EQ(s.stackOf(p.execute_program(*s.context, start)), std::vector<int32_t>{115});
    EXPECT_EQ(s.m.doubles(), std::vector<double>{1.5});
}

// Without a concrete state (symbolic exploration) each instruction refuses.
TEST(DynamicProcesses, OnlySimulationRunsThem)
{
    struct Row {
        std::vector<Opcode> code;
        const char* message;
    };
    const Row rows[] = {
        {{Opcode::spawn}, "Spawn is supported only in SMC"},
        {{Opcode::exit}, "Exit is supported only in SMC"},
        {{Opcode::NumOf}, "NumOf is supported only in SMC"},
        {{Opcode::push, Opcode::DynamicEval}, "Dynamic processes are supported only in SMC"},
        {{Opcode::push, Opcode::DynProcessIndex}, "Dynamic processes are supported only in SMC"},
    };
    for (const Row& row : rows) {
        // A new Simulation for each row makes its code start at word 0, where execute_program
        // begins.
        Simulation s;
        SymbolicState state(*s.m.system);
        SymbolicEvalContext symbolic(state);
        // This value lies below whatever the row pushes itself. Afterwards at holds the row's last
        // instruction, the one under test: word 2 for spawn, word 4 for DynamicEval.
        s.m.emit(Opcode::push, 1);
        uint32_t at = 0;
        for (Opcode op : row.code)
            at = op == Opcode::push ? s.m.emit(op, 0) : s.m.emit(op);
        s.m.emit(Opcode::halt);
        EXPECT_EQ(failure([&] { s.m.program->execute_program(symbolic, 0); }),
                  std::string(row.message) + " @" + std::to_string(10 * at));
        // The refusal comes before the service is asked to spawn.
        EXPECT_TRUE(s.instances.spawns.empty());
    }
}

TEST(DynamicProcesses, AConcreteRunNeedsTheService)
{
    Simulation s;
    // The context is concrete here, so the check for a concrete state passes and the missing
    // service is what stops the run.
    s.m.program->setDynamicProcessService(nullptr);
    s.m.emit(Opcode::push, 0);
    s.m.emit(Opcode::NumOf);
    s.m.emit(Opcode::halt);
    // Reported as a bug, not as an evaluation error, and with the plain word 2 instead of a
    // position of 20.
    EXPECT_EQ(system_test::bugText([&] { s.m.program->execute_program(*s.context, 0); }),
              "Dynamic-process instruction at 2 in a program without a dynamic-process service");
}
