#pragma once

// The name a test of a stop at a named step gets: the step and the signal, letters and digits
// alone, as GoogleTest wants its parameter names.

#include <cctype>
#include <csignal>
#include <string>

namespace vistrelle::testing {

inline std::string StopCaseName(const std::string& point, int signal) {
  std::string name = point + (signal == SIGINT ? "_sigint" : "_sigkill");
  for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

}  // namespace vistrelle::testing
