#pragma once

#include <string>
#include <vector>

namespace vistrelle::app {

struct Options {
  bool reset = false;
  bool debug = false;
  bool allowExternalAccess = false;
};

// The outcome of reading the command line: either options to start with, or an exit status
// with the text to write to standard error first (the usage listing, an error line).
struct CommandLine {
  Options options;
  bool exit = false;
  int exitStatus = 0;
  std::string message;
};

// Reads the arguments after the program name. Boolean options are written -name or --name,
// optionally with =value (true/false, 1/0, t/f in any of the usual letter cases); options end at
// the first argument that is not one, or after "--". -h and -help ask for the usage listing.
CommandLine ParseCommandLine(const std::string& program, const std::vector<std::string>& args);

}  // namespace vistrelle::app
