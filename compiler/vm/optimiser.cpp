// The peephole optimiser: rewrites of the instructions in the window.
#include "compiler/vm/program.h"

void Program::optimise() {}
