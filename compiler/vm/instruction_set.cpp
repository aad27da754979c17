/*
 * Expands the header's instruction list into listing texts and operand counts, both indexed by
 * opcode number, and checks the numbering at compile time.
 */
#include "compiler/vm/instruction_set.h"

namespace instruction_set {

const char* const mnemonics[opcodeCount] = {
#define KAVREL_OPCODE_TEXT(name, text, words) text,
    KAVREL_INSTRUCTIONS(KAVREL_OPCODE_TEXT)
#undef KAVREL_OPCODE_TEXT
};

const uint8_t operandCounts[opcodeCount] = {
#define KAVREL_OPCODE_WORDS(name, text, words) words,
    KAVREL_INSTRUCTIONS(KAVREL_OPCODE_WORDS)
#undef KAVREL_OPCODE_WORDS
};

// Both tables have exactly one entry per opcode; nop is 138.
#define KAVREL_OPCODE_ONE(name, text, words) +1
// A missing row would otherwise compile, since the fixed array size zero-fills the rest: a null
// text and a count of 0.
static_assert(0 KAVREL_INSTRUCTIONS(KAVREL_OPCODE_ONE) == opcodeCount);
#undef KAVREL_OPCODE_ONE
static_assert(static_cast<uint32_t>(Opcode::nop) == 138 && static_cast<uint32_t>(Opcode::clockCompare) == opcodeCount - 1);
// Adding a row before halt and dropping one after it keeps the total at 140 but makes halt 48,
// which fails here.
static_assert(static_cast<uint32_t>(Opcode::halt) == 47 && static_cast<uint32_t>(Opcode::call) == 48 &&
              static_cast<uint32_t>(Opcode::return_) == 50 && static_cast<uint32_t>(Opcode::doublePush) == 52 &&
              static_cast<uint32_t>(Opcode::abs) == 63 && static_cast<uint32_t>(Opcode::spawn) == 125 &&
              static_cast<uint32_t>(Opcode::doubleLoadN) == 135);

}  // namespace instruction_set
