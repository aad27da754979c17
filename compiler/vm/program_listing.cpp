// The printed form of the code: one line per instruction.
#include <ostream>
#include <string>

#include "base/exceptions.h"
#include "compiler/vm/program.h"

// The raw words come first, then the mnemonic with readable operands. The result is the address of
// the next instruction, which the loops below feed back in.
uint32_t Program::print_program(std::ostream& os, uint32_t address) const {
  const Opcode op = opcodeAt(address);
  const uint32_t words = operandCount(op);
  // The sum is taken in 64 bits because a large address plus the operand count could wrap in 32
  // bits and pass the test.
  if (uint64_t{address} + words >= code.size())
    throw Bug("Instruction at " + std::to_string(address) + " runs past the end of the code");
  const int32_t* operand = &code[address + 1];

  std::string prefix = std::to_string(address) + ": " + std::to_string(code[address]) + " ";
  for (uint32_t k = 0; k < words; ++k) prefix += std::to_string(operand[k]) + " ";
  os << prefix;
  // The mnemonic starts at column 24 with tab stops of eight: a prefix of 15 characters gets (23 -
  // 15) / 8 + 1 = 2 tabs, one of 16 gets 1.
  if (prefix.size() > 23)
    os << "\n\t\t\t";
  else
    os << std::string((23 - prefix.size()) / 8 + 1, '\t');

  os << instruction_set::mnemonic(op);
  switch (op) {
  case Opcode::doublePush:
    os << doubleAt(address + 1);
    break;
  case Opcode::cdexpri:
    // The double starts at operand 2 and fills two words, so operand 4 comes next.
    os << operand[0] << ' ' << operand[1] << ' ' << doubleAt(address + 3) << ' ' << operand[4];
    break;
  case Opcode::clockCopyN:
    os << ' ' << operand[0];
    break;
  default:
    for (uint32_t k = 0; k < words; ++k) os << (k == 0 ? "" : " ") << operand[k];
    break;
  }
  os << '\n';
  return address + 1 + words;
}

void Program::printFunction(std::ostream& os, uint32_t address) const {
  os << "Function {\n";
  while (address < code.size()) {
    // Read before printing, since the call moves address on; the halt itself is still listed.
    const bool last = opcodeAt(address) == Opcode::halt;
    address = print_program(os, address);
    if (last) break;
  }
  os << "}\n";
}

std::ostream& operator<<(std::ostream& os, const Program& program) {
  for (uint32_t address = 0; address < program.size();) address = program.print_program(os, address);
  return os;
}
