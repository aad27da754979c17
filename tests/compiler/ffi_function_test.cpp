/*
 * Drives FFIFunction against a native fixture library and checks how model values turn into native
 * arguments and how results and references come back. A Model parses the import declarations and
 * supplies the function's type and address; a Call then registers variables with a FakeCompiler
 * and keeps their values in one DiscreteState. Arguments and return slot hold either a value or
 * the id of another variable, so the order in which variables are registered decides what a call
 * reads and writes. The result target and the arguments must be bound before run(), after which
 * the tests read the same state through the context.
 */
#include "compiler/ffi_function.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compiler/compile_error.h"
#include "compiler_fixture.h"
#include "dbm/alloc_counter.h"
#include "system/discrete_state.h"
#include "system/evaluation_context.h"
#include "system/evaluation_errors.h"
#include "system/variable.h"

namespace {

using namespace compiler_test;

// The name left of an equals sign is the one the model uses, the right side names the native
// function. So channel_length and broadcast_length reach the same fixture_length as the string
// version and differ only in the parameter type that is converted.
const char* const imports =
    "typedef struct { int lo; int hi; } P;\n"
    "import \"libmodel_document_extfuncs\" {\n"
    "  int fixture_add(const int a, int b);\n"
    "  double fixture_tenth(int a);\n"
    "  double fixture_divide(double a, double b);\n"
    "  bool fixture_not(bool b);\n"
    "  void fixture_bump(int &a, const int &b, int &c);\n"
    "  void fixture_halve(double &d);\n"
    "  void fixture_mark(int &v[157], int n);\n"
    "  void fixture_scale(double &v[3], int n, double f);\n"
    "  void fixture_flip(bool &v[3], int n);\n"
    "  void fixture_swap_pairs(P &v[2], int n);\n"
    "  P fixture_echo(P p);\n"
    "  bool fixture_is_pointer(P p, int low, int high);\n"
    "  int fixture_length(const string &s);\n"
    "  channel_length = int fixture_length(chan &c);\n"
    "  broadcast_length = int fixture_length(broadcast chan &c);\n"
    "  const string fixture_name();\n"
    "};\n";

// A double variable that records the writes it is given.
class RecordingDouble : public FPVariable {
public:
  using FPVariable::FPVariable;
  // Records the value, then forwards it, so the state changes as with a plain FPVariable. The
  // state keeps one number per variable, while the two vectors show that a double result arrives
  // both as an integer and as a real.
  bool setValue(EvaluationContext& c, int32_t v, const SourcePosition* p) override {
    integers.push_back(v);
    return FPVariable::setValue(c, v, p);
  }
  bool setDoubleValue(EvaluationContext& c, double v, const SourcePosition* p) override {
    reals.push_back(v);
    return FPVariable::setDoubleValue(c, v, p);
  }
  std::vector<int32_t> integers;
  std::vector<double> reals;
};

// The variables of one external call laid out as the compiler lays them
// out, over one discrete state, and the function itself.
struct Call {
  FakeCompiler compiler;
  // Declared before the context because members are initialised in declaration order and the
  // context is built from the state. Values pushed later are still seen through the context.
  DiscreteState state;
  EvaluationContext context{state};
  std::unique_ptr<FFIFunction> function;
  std::shared_ptr<Variable> returnSlot;
  // An arbitrary position handed to every call, which tests compare with the position of the
  // errors raised.
  const SourcePosition at{40, 52};

  // The return slot is registered first, so it precedes the test's own variables. It holds 0 until
  // result() names a target; void functions leave it that way.
  Call(Model& m, const std::string& name) {
    function = std::make_unique<FFIFunction>(m.function(name).uid.get_type(), m.address(name), compiler, name);
    returnSlot = carrier(0);
    function->setReturnVariable(returnSlot);
  }

  std::shared_ptr<Variable> integer(int32_t value, int32_t min = INT_MIN, int32_t max = INT_MAX,
                                    const std::string& name = "i") {
    // The value must be pushed first, since the variable's offset is the last index of the vector.
    // This offset is not the variable's id: carriers and constants take an id but no place here.
    state.integers.push_back(value);
    return compiler.add(std::make_shared<StateVariable>(0, min, max, name, state.integers.size() - 1));
  }
  // V lets a test substitute a variable type such as RecordingDouble. Doubles have their own
  // vector, so their offsets count separately from the integers'.
  template <typename V = FPVariable>
  std::shared_ptr<V> real(double value) {
    state.doubles.push_back(value);
    return compiler.add(std::make_shared<V>(0.0, "d", state.doubles.size() - 1));
  }
  /// A variable that holds an index: a reference or the return slot.
  std::shared_ptr<Variable> carrier(int32_t index) {
    auto v = compiler.add(std::make_shared<SystemMetaVariable>(0, 0, INT_MAX, "ref", true));
    v->setValue(context, index, nullptr);
    return v;
  }
  // A reference costs two steps: the carrier's value is an id, and the variable with that id holds
  // the data.
  std::shared_ptr<Variable> refTo(const std::shared_ptr<Variable>& v) { return carrier(v->getId()); }
  // Stores the target's id in the return slot; the call writes to the variable with that id. A
  // function with a result needs this before run().
  void result(const std::shared_ptr<Variable>& v) { returnSlot->setValue(context, v->getId(), nullptr); }
  void arguments(const std::vector<std::shared_ptr<Variable>>& args) {
    for (size_t i = 0; i < args.size(); ++i) function->setArgument(i, args[i]);
  }
  int32_t value(const std::shared_ptr<Variable>& v) { return v->getValue(context, nullptr); }
  double realOf(const std::shared_ptr<Variable>& v) { return v->getDoubleValue(context, nullptr); }
  // Can be repeated without binding again, because the arguments are read from the current state
  // at each call.
  void run() { function->call(context, at); }
};

// Only exceptions of type E are caught, so a different type escapes and fails the test. A normal
// return gives a text that matches no expected message.
template <typename E>
std::string errorText(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace

TEST(FFIFunction, DoubleResultStoresItsTruncationAndItsValue) {
  Model m(imports);
  struct Row {
    int32_t argument;
    int32_t integer;
    double real;
  };
  // The negative row separates truncation from rounding down: -2.7 must give -2, where a floor
  // would give -3.
  for (const Row& r : {Row{27, 2, 2.7}, Row{-27, -2, -2.7}, Row{5, 0, 0.5}}) {
    Call c(m, "fixture_tenth");
    auto out = c.real<RecordingDouble>(0);
    c.result(out);
    c.arguments({c.integer(r.argument)});
    c.run();
    EXPECT_EQ(out->integers, std::vector<int32_t>{r.integer}) << r.argument;
    EXPECT_EQ(out->reals, std::vector<double>{r.real}) << r.argument;
    EXPECT_EQ(c.realOf(out), r.real);
  }
  // A double that has no int32 value stores INT32_MIN as its integer.
  for (double big : {3e9, -1e300, double(NAN)}) {
    Call c(m, "fixture_divide");
    auto out = c.real<RecordingDouble>(0);
    c.result(out);
    // NaN is made as 0.0 / 0.0, the other values as big / 1.0. Only the integer write is compared,
    // since NaN is unequal even to itself.
    c.arguments({c.real(std::isnan(big) ? 0.0 : big), c.real(std::isnan(big) ? 0.0 : 1.0)});
    c.run();
    EXPECT_EQ(out->integers, std::vector<int32_t>{INT_MIN}) << big;
  }
  // Into an integer result: the truncation.
  Call c(m, "fixture_tenth");
  auto out = c.integer(0);
  c.result(out);
  c.arguments({c.integer(-27)});
  c.run();
  EXPECT_EQ(c.value(out), -2);
}

TEST(FFIFunction, ValuesByValue) {
  Model m(imports);
  Call add(m, "fixture_add");
  auto sum = add.integer(0);
  add.result(sum);
  add.arguments({add.integer(40), add.integer(2)});  // the first is declared const int
  add.run();
  EXPECT_EQ(add.value(sum), 42);

  for (int32_t b : {0, 1}) {
    Call no(m, "fixture_not");
    // Starts at 7, which is no boolean, so a result that was never written would be noticed.
    auto out = no.integer(7, 0, 7);
    no.result(out);
    no.arguments({no.integer(b, 0, 1)});
    no.run();
    EXPECT_EQ(no.value(out), 1 - b);
  }
}

TEST(FFIFunction, ReferencesAreWrittenBackUnlessConstant) {
  Model m(imports);
  Call c(m, "fixture_bump");
  auto a = c.integer(1), b = c.integer(10), d = c.integer(20);
  c.arguments({c.refTo(a), c.refTo(b), c.refTo(d)});
  c.run();
  EXPECT_EQ(c.value(a), 2);
  EXPECT_EQ(c.value(b), 10);  // const int &: the native change stays native
  EXPECT_EQ(c.value(d), 21);  // a later reference still writes back
  // The second call starts from the values written back by the first, so a goes from 2 to 3.
  c.run();
  EXPECT_EQ(c.value(a), 3);

  Call h(m, "fixture_halve");
  auto x = h.real(5.0);
  h.arguments({h.refTo(x)});
  h.run();
  EXPECT_EQ(h.realOf(x), 2.5);
}

TEST(FFIFunction, ArraysByReferenceRoundTrip) {
  Model m(imports);
  Call c(m, "fixture_mark");
  std::vector<std::shared_ptr<Variable>> v;
  // The reference names the first element only; the others are found by the ids that follow it.
  // All elements must therefore be registered in a row, before any carrier or further argument.
  for (int k = 0; k < 157; ++k) v.push_back(c.integer(k));
  c.arguments({c.refTo(v[0]), c.integer(157)});
  c.run();
  for (int k = 0; k < 157; ++k) EXPECT_EQ(c.value(v[k]), 3 * k) << k;

  Call s(m, "fixture_scale");
  // A braced list is evaluated left to right, so the three elements get consecutive ids. The
  // values and the factor 4.0 have exact binary forms, which allows comparison without a
  // tolerance.
  std::vector<std::shared_ptr<FPVariable>> d = {s.real(1.0), s.real(-2.0), s.real(0.25)};
  s.arguments({s.refTo(d[0]), s.integer(3), s.real(4.0)});
  s.run();
  EXPECT_EQ(s.realOf(d[0]), 4.0);
  EXPECT_EQ(s.realOf(d[1]), -8.0);
  EXPECT_EQ(s.realOf(d[2]), 1.0);

  Call f(m, "fixture_flip");
  std::vector<std::shared_ptr<Variable>> b = {f.integer(0, 0, 1), f.integer(1, 0, 1), f.integer(0, 0, 1)};
  f.arguments({f.refTo(b[0]), f.integer(3)});
  f.run();
  EXPECT_EQ(f.value(b[0]), 1);
  EXPECT_EQ(f.value(b[1]), 0);
  EXPECT_EQ(f.value(b[2]), 1);

  // Records of two integers: two consecutive variables per element.
  Call p(m, "fixture_swap_pairs");
  std::vector<std::shared_ptr<Variable>> pairs = {p.integer(1), p.integer(2), p.integer(3), p.integer(4)};
  // The count is in records, not integers: 2 records cover four variables, and (1,2),(3,4) becomes
  // (2,1),(4,3).
  p.arguments({p.refTo(pairs[0]), p.integer(2)});
  p.run();
  EXPECT_EQ(p.value(pairs[0]), 2);
  EXPECT_EQ(p.value(pairs[1]), 1);
  EXPECT_EQ(p.value(pairs[2]), 4);
  EXPECT_EQ(p.value(pairs[3]), 3);
}

TEST(FFIFunction, WriteBackOfAnArrayStopsAtAConstantElement) {
  Model m(imports);
  Call c(m, "fixture_scale");
  auto first = c.real(1.0);
  // Registered between the two variables so that it takes the id of the middle element. Scaling by
  // 2 would give 2, 6 and 10, but the write back ends at this constant, and the third element
  // keeps 5.0 although it could be written.
  c.compiler.add(std::make_shared<ConstantFPVariable>(3.0));
  auto third = c.real(5.0);
  c.arguments({c.refTo(first), c.integer(3), c.real(2.0)});
  c.run();
  EXPECT_EQ(c.realOf(first), 2.0);
  EXPECT_EQ(c.realOf(third), 5.0);
}

TEST(FFIFunction, RecordsArePointers) {
  Model m(imports);
  // A two-integer record travels as one 64-bit value with the first field in the low half. The
  // argument is the variable of the second field, and the first is read from the id just before
  // it.
  Call is(m, "fixture_is_pointer");
  auto yes = is.integer(0, 0, 1);
  is.result(yes);
  is.integer(1);  // the first field, just before the parameter's variable
  auto record = is.integer(2);
  is.arguments({record, is.integer(1), is.integer(2)});
  is.run();
  EXPECT_EQ(is.value(yes), 1);  // 2 * 2^32 + 1

  Call echo(m, "fixture_echo");
  auto low = echo.integer(0), high = echo.integer(0);
  echo.result(low);
  // A low half of -1 has all 32 bits set. The high half must still come back as 7, so the sign of
  // the low half must not spread into it.
  echo.integer(-1);
  auto p = echo.integer(7);
  echo.arguments({p});
  echo.run();
  EXPECT_EQ(echo.value(low), -1);
  EXPECT_EQ(echo.value(high), 7);

  // The second half of a pointer result needs a variable of its own.
  Call lone(m, "fixture_echo");
  lone.integer(1);
  lone.arguments({lone.integer(2)});
  // Registered after everything else, so the next id does not exist. Any variable added later
  // would silently become the target of the high half.
  auto last = lone.integer(0);
  lone.result(last);
  EXPECT_EQ(errorText<CannotEvaluateExpression>([&] { lone.run(); }),
            "No variable with index " + std::to_string(last->getId() + 1));
}

TEST(FFIFunction, StringsAndChannelsByName) {
  Model m(imports);
  struct Row {
    const char* function;
    int32_t index;
    const char* error;
    int32_t length;
  };
  // Strings are indexed from 0, so index 1 is the second entry, "four". Channels are numbered from
  // 1, so 2 is "bcd" and 0 is refused. The message prints the number unsigned, which turns -1 into
  // 2^32 - 1 = 4294967295.
  const Row rows[] = {
      {"fixture_length", 1, "", 4},
      {"fixture_length", 2, "No string constant with index 2", 0},
      {"channel_length", 2, "", 3},
      {"broadcast_length", 1, "", 1},
      {"channel_length", 0, "No channel with number 0", 0},
      {"channel_length", -1, "No channel with number 4294967295", 0},
  };
  for (const Row& r : rows) {
    Call c(m, r.function);
    // Filled after the function is constructed, so names must be looked up through the compiler
    // later than that.
    c.compiler.strings = {"", "four"};
    c.compiler.channels = {"a", "bcd"};
    auto out = c.integer(0);
    c.result(out);
    auto constant = c.compiler.add(std::make_shared<ConstantVariable>(r.index, false));
    c.arguments({c.refTo(constant)});
    if (*r.error) {
      EXPECT_EQ(errorText<CannotEvaluateExpression>([&] { c.run(); }), r.error) << r.function;
    } else {
      c.run();
      EXPECT_EQ(c.value(out), r.length) << r.function;
    }
  }
}

// Refusal happens in the constructor from the type alone, which is why a null address is enough
// here. Q fails by its three fields and B by its bool, while P with exactly two integers is
// accepted as a record by value.
TEST(FFIFunction, TypesWithoutANativeFormAreRefused) {
  struct Row {
    const char* declaration;
    const char* error;
  };
  const Row rows[] = {
      {"void fixture_mark(int v[3], int n);", "Array must be sent as reference"},
      {"int fixture_length(const string s);", "Passing to external function of this type is not supported"},
      {"int fixture_length(chan c);", "Passing to external function of this type is not supported"},
      {"int fixture_length(P &p);", "Passing to external function of this type is not supported"},
      {"void fixture_mark(double &m[2][2], int n);", "Array type not supported for FFI"},
      {"void fixture_mark(chan &m[2], int n);", "Array type not supported for FFI"},
      {"int fixture_length(Q q);",
       "Records are currently used for external pointers - thus must have one integer-field for 32 bit platform, "
       "two for a 64 bit platform."},
      {"int fixture_length(B b);",
       "Records are currently used for external pointers - thus must have one integer-field for 32 bit platform, "
       "two for a 64 bit platform."},
  };
  for (const Row& r : rows) {
    Model m(std::string("typedef struct { int lo; int hi; } P; typedef struct { int a; int b; int c; } Q;"
                        "typedef struct { int a; bool b; } B; import \"libmodel_document_extfuncs\" { ") +
            r.declaration + " };");
    // The import declares a single function after the typedefs, so the last entry is the one under
    // test.
    const function_t& f = m.doc.globals.functions.back();
    FakeCompiler compiler;
    try {
      FFIFunction refused(f.uid.get_type(), nullptr, compiler, f.uid.get_name());
      ADD_FAILURE() << r.declaration << ": no error";
    } catch (const CompileError& e) {
      EXPECT_STREQ(e.what(), r.error) << r.declaration;
      EXPECT_EQ(e.getPosition(), sourcePosition(f.uid.get_type().get_position())) << r.declaration;
      // Without this, the comparison above would also hold if both positions were unset.
      EXPECT_NE(e.getPosition(), SourcePosition());
    }
  }
  // The model language has no reference return type; the type is made here.
  const type_t int32 = type_t::create_primitive(INT);
  const type_t refReturn = type_t::create_external_function(int32.create_prefix(REF), {}, {}, position_t(3, 9));
  FakeCompiler compiler;
  EXPECT_EQ(errorText<CompileError>([&] { FFIFunction refused(refReturn, nullptr, compiler, "f"); }),
            "Return of reference-type from external function is not supported");
}

TEST(FFIFunction, AStringResultFailsAtEachCallWithoutCallingTheFunction) {
  Model m(imports);
  Call c(m, "fixture_name");  // accepted when it is declared
  // Differs from the position passed to the call, so the check below shows that the error is
  // placed at the return slot.
  c.returnSlot->setPosition(SourcePosition(11, 17));
  try {
    c.run();
    ADD_FAILURE() << "no error";
  } catch (const CompileError& e) {
    EXPECT_STREQ(e.what(), "Return type from external function is not supported");
    EXPECT_EQ(e.getPosition(), SourcePosition(11, 17));
  }
  // The library exports a counter of fixture_name calls; zero shows that the error came before the
  // native code ran.
  auto calls = reinterpret_cast<int (*)()>(m.doc.libraries.back().lookup("fixture_name_calls"));
  EXPECT_EQ(calls(), 0);
}

TEST(FFIFunction, AFunctionWhoseLibraryWasNotLoadedIsNeverCalled) {
  Model m(imports, "", "", "system T;", false);
  // The call below relies on a null address, so the test ends here if one was found. Construction
  // still succeeds, and the error appears only at the call.
  ASSERT_EQ(m.address("fixture_add"), nullptr);
  Call c(m, "fixture_add");
  c.result(c.integer(0));
  c.arguments({c.integer(1), c.integer(2)});
  try {
    c.run();
    ADD_FAILURE() << "no error";
  } catch (const CompileError& e) {
    EXPECT_STREQ(e.what(), "External function fixture_add is not loaded");
    EXPECT_EQ(e.getPosition(), c.at);
  }
}

TEST(FFIFunction, WritesAreRangeChecked) {
  Model m(imports);
  Call add(m, "fixture_add");
  // The sum 3 + 4 = 7 exceeds the maximum of 5. The write is refused with the call's position, and
  // the variable keeps its old 0.
  auto out = add.integer(0, 0, 5, "r");
  add.result(out);
  add.arguments({add.integer(3), add.integer(4)});
  try {
    add.run();
    ADD_FAILURE() << "no error";
  } catch (const CannotEvaluateExpression& e) {
    EXPECT_STREQ(e.what(), "Assignment of value '7' to variable 'r' is out of range");
    EXPECT_EQ(e.getPosition(), add.at);
  }
  EXPECT_EQ(add.value(out), 0);

  Call bump(m, "fixture_bump");
  auto a = bump.integer(1, 0, 1, "a");
  bump.arguments({bump.refTo(a), bump.refTo(bump.integer(0)), bump.refTo(bump.integer(0))});
  EXPECT_EQ(errorText<CannotEvaluateExpression>([&] { bump.run(); }),
            "Assignment of value '2' to variable 'a' is out of range");
  EXPECT_EQ(bump.value(a), 1);

  // A reference that names no variable is refused before the call.
  Call wild(m, "fixture_bump");
  auto safe = wild.integer(5);
  // The valid variable stands on both sides of the bad id 999. Had the function run and written
  // back its first reference, safe would no longer be 5.
  wild.arguments({wild.refTo(safe), wild.carrier(999), wild.refTo(safe)});
  EXPECT_EQ(errorText<CannotEvaluateExpression>([&] { wild.run(); }), "No variable with index 999");
  EXPECT_EQ(wild.value(safe), 5);
}

TEST(FFIFunction, ACallAllocatesNothing) {
  Model m(imports);
  Call c(m, "fixture_flip");
  std::vector<std::shared_ptr<Variable>> v = {c.integer(0, 0, 1), c.integer(1, 0, 1), c.integer(0, 0, 1)};
  c.arguments({c.refTo(v[0]), c.integer(3)});
  // A first call outside the measured span, so that anything set up once is not counted.
  c.run();
  const uint64_t before = dbm_test::heap_allocations();
  // No assertion or other helper belongs inside this loop, since its own allocations would be
  // counted too.
  for (int k = 0; k < 100; ++k) c.run();
  EXPECT_EQ(dbm_test::heap_allocations(), before);
}
