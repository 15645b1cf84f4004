#include "lifecycle/console_answer.h"

#include <iostream>

namespace nimbrel {
namespace {

/// Codes, e-mail addresses and passwords are short; the bound only keeps a pipe from filling memory.
constexpr size_t kAnswerLimit = 4096;

}  // namespace

bool readAnswer(std::string& line) {
  line.clear();
  // A console's end of input is not sticky: once seen, nothing more is read.
  if (!std::cin.good()) return false;
  // The same stream as the Enter prompt's, so no typed-ahead line is lost between the two.
  std::streambuf* in = std::cin.rdbuf();
  for (;;) {
    const auto c = in->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      std::cin.setstate(std::ios::eofbit);
      return false;
    }
    if (c == '\n') return true;
    if (line.size() < kAnswerLimit) line += static_cast<char>(c);
  }
}

}  // namespace nimbrel
