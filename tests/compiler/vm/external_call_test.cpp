// ecall: the interpreter hands the context and the instruction's position
// to the external function whose number a variable holds, then pops that
// variable's index.
#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "compiler/compile_error.h"
#include "compiler/ffi_function.h"
#include "compiler/compiler_fixture.h"
#include "vm_fixture.h"

namespace {

const char* const imports =
    "import \"libmodel_document_extfuncs\" {\n"
    "  int fixture_add(const int a, int b);\n"
    "};\n";

// fixture_add over the machine's variables a, b and sum, registered in the
// Program; the variable holding its number. The fake compiler's table and
// the System's give every variable the same index.
struct Adder {
  vm_test::Machine m;
  compiler_test::FakeCompiler services;
  std::shared_ptr<StateVariable> a, b, sum;
  std::shared_ptr<ConstantVariable> number;

  explicit Adder(compiler_test::Model& model) {
    a = services.add(m.integer("a", INT_MIN, INT_MAX, 40));
    b = services.add(m.integer("b", INT_MIN, INT_MAX, 2));
    sum = services.add(m.integer("sum", 0, 100, 0));
    auto result = services.add(m.constant(sum->getId()));
    auto f = std::make_unique<FFIFunction>(model.function("fixture_add").uid.get_type(), model.address("fixture_add"),
                                           services, "fixture_add");
    f->setReturnVariable(result);
    f->setArgument(0, a);
    f->setArgument(1, b);
    services.add(m.constant(0));  // keeps both tables in step
    EXPECT_EQ(m.program->addExternalFunction(nullptr), 0);  // the function gets number 1
    number = services.add(m.constant(m.program->addExternalFunction(std::move(f))));
    EXPECT_EQ(m.program->externalFunctionCount(), 2u);
  }
};

}  // namespace

TEST(ExternalCall, TheFunctionRunsOnTheContextAndItsVariableIsPopped) {
  compiler_test::Model model(imports);
  Adder add(model);
  add.m.emit(Opcode::push, 5);
  add.m.emit(Opcode::push, add.number->getId());
  add.m.emit(Opcode::ecall);
  add.m.emit(Opcode::halt);
  EXPECT_EQ(add.m.stack(), (std::vector<int32_t>{5}));
  EXPECT_EQ(add.m.get(add.sum), 42);

  // Its errors pass through: the sum is out of the result's range.
  add.m.state.integers[add.a->getIndex()] = 200;
  try {
    add.m.run();
    ADD_FAILURE() << "no error";
  } catch (const CannotEvaluateExpression& e) {
    EXPECT_STREQ(e.what(), "Assignment of value '202' to variable 'sum' is out of range");
    EXPECT_EQ(e.getPosition(), vm_test::positionOf(4));
  }
}

TEST(ExternalCall, AFunctionThatWasNotLoadedFailsAtTheInstruction) {
  compiler_test::Model model(imports, "", "", "system T;", false);
  Adder add(model);
  add.m.emit(Opcode::push, add.number->getId());
  add.m.emit(Opcode::ecall);
  add.m.emit(Opcode::halt);
  try {
    add.m.run();
    ADD_FAILURE() << "no error";
  } catch (const CompileError& e) {
    EXPECT_STREQ(e.what(), "External function fixture_add is not loaded");
    EXPECT_EQ(e.getPosition(), vm_test::positionOf(2));
  }
}
