/*
 * Runs the vector functions that track progress measures, which hold one integer per measure. The
 * comparison rows put each pair through three predicates and print both vectors when a row fails.
 * The last test follows one vector from bottom, through evaluation in a state, to its increment,
 * so each step builds on the one before.
 */
#include "compiler/vm/progress_vector.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "system/symbolic_state.h"
#include "system/system.h"
#include "system/trivial_expressions.h"
#include "system/variable.h"
#include "vm_fixture.h"

namespace {

std::string text(const ProgressVector& v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

}  // namespace

TEST(ProgressVectors, Comparisons) {
  struct Row {
    ProgressVector a, b;
    bool atLeast, exceeds, differs;
  };
  // Exceeding needs every component strictly larger: {3, 5} is at least {3, 4} but does not exceed
  // it, as 3 equals 3. Two empty vectors pass both tests, having no component that fails.
  const Row rows[] = {
      {{}, {}, true, true, false},          {{3, 5}, {3, 4}, true, false, true},  {{4, 5}, {3, 4}, true, true, true},
      {{3, 4}, {3, 4}, true, false, false}, {{2, 9}, {3, 4}, false, false, true},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(progressAtLeast(r.a, r.b), r.atLeast) << text(r.a) << text(r.b);
    EXPECT_EQ(progressExceeds(r.a, r.b), r.exceeds) << text(r.a) << text(r.b);
    EXPECT_EQ(progressDiffers(r.a, r.b), r.differs) << text(r.a) << text(r.b);
  }
}

TEST(ProgressVectors, PrintedForm) {
  EXPECT_EQ(text({}), "()");
  EXPECT_EQ(text({7}), "(7)");
  EXPECT_EQ(text({3, -5, 0}), "(3 -5 0)");
}

TEST(ProgressVectors, BottomEvaluationAndIncrement) {
  vm_test::Machine m;
  auto x = m.integer("x", -5, 9, 0);
  SymbolicState state(*m.system);
  state.integers[x->getIndex()] = -4;
  const ProgressMeasures measures{x, std::make_shared<Constant>(-1073741822), std::make_shared<Constant>(12)};

  // Bottom is one below the smallest measure here, -1073741822, so even that component strictly
  // exceeds it.
  const ProgressVector bottom = makeBottomProgress(measures);
  EXPECT_EQ(bottom, (ProgressVector{-1073741823, -1073741823, -1073741823}));
  ProgressVector now = evaluateProgress(state, measures);
  EXPECT_EQ(now, (ProgressVector{-4, -1073741822, 12}));
  EXPECT_TRUE(progressAtLeast(now, bottom));
  EXPECT_TRUE(progressExceeds(now, bottom));

  incrementProgress(now);
  EXPECT_EQ(now, (ProgressVector{-3, -1073741821, 13}));
  // The increment wraps around at INT32_MAX instead of stopping there.
  ProgressVector top{INT32_MAX};
  incrementProgress(top);
  EXPECT_EQ(top, ProgressVector{INT32_MIN});
  EXPECT_TRUE(makeBottomProgress({}).empty());
}
