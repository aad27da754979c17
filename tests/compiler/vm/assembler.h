#pragma once
// Code as text, for tests that compare code: "push 2; lid x; doublePush
// -0.5; label; halt" emits those instructions into a Machine's Program
// (label closes the window, as the compiler's jump targets do), with
// variables named by a map and doubles as C literals ("nan", "-inf" too);
// and the code of a Program back as the same kind of text, operands in
// decimal and the double of doublePush in the stream's default format.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "compiler/vm/program.h"
#include "vm_fixture.h"

namespace vm_test {

/// The opcode whose listing text, without its trailing blank, is `name`.
inline Opcode opcodeNamed(const std::string& name) {
  for (uint32_t k = 0; k < opcodeCount; ++k) {
    std::string text = instruction_set::mnemonics[k];
    if (!text.empty() && text.back() == ' ') text.pop_back();
    if (text == name) return static_cast<Opcode>(k);
  }
  throw std::invalid_argument("no instruction " + name);
}

/// Emits the instructions of `text` into m, each at the position of its
/// address (positionOf). Errors of the emits propagate.
inline void assemble(Machine& m, const std::string& text, const std::map<std::string, int32_t>& names = {}) {
  std::istringstream statements(text);
  std::string statement;
  while (std::getline(statements, statement, ';')) {
    std::istringstream words(statement);
    std::string name;
    if (!(words >> name)) continue;
    if (name == "label") {
      m.program->label();
      continue;
    }
    const Opcode op = opcodeNamed(name);
    if (op == Opcode::doublePush) {
      std::string literal;
      words >> literal;
      m.emitDouble(std::strtod(literal.c_str(), nullptr));
      continue;
    }
    std::vector<int32_t> operands;
    std::string word;
    while (words >> word) {
      const auto named = names.find(word);
      operands.push_back(named != names.end() ? named->second : std::stoi(word));
    }
    switch (operands.size()) {
    case 0:
      m.emit(op);
      break;
    case 1:
      m.emit(op, operands[0]);
      break;
    case 2:
      m.emit(op, operands[0], operands[1]);
      break;
    default:
      m.emit(op, operands[0], operands[1], operands[2]);
      break;
    }
  }
}

/// The code of p from `from` on as text.
inline std::string disassemble(const Program& p, uint32_t from = 0) {
  std::ostringstream os;
  for (uint32_t a = from; a < p.size();) {
    const Opcode op = p.opcodeAt(a);
    std::string text = instruction_set::mnemonic(op);
    if (!text.empty() && text.back() == ' ') text.pop_back();
    os << (a == from ? "" : "; ") << text;
    if (op == Opcode::doublePush)
      os << ' ' << p.doubleAt(a + 1);
    else
      for (uint32_t k = 0; k < Program::operandCount(op); ++k) os << ' ' << p.word(a + 1 + k);
    a += 1 + Program::operandCount(op);
  }
  return os.str();
}

}  // namespace vm_test
