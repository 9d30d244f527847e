/*
 * Turns the command line into options through one table of boolean flags, which serves both the
 * lookup and the usage listing. Parsing goes left to right and stops at the first error or help
 * request, whose result carries default options, an exit status and the text to print.
 */
#include "app/flags.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace vistrelle::app {
namespace {

struct Flag {
  std::string_view name;
  std::string_view help;
  // The Options member that the flag sets, so a new boolean flag needs only a field there and a
  // row in kFlags.
  bool Options::*field;
};

// Sorted by name, the order of the usage listing.
constexpr std::array kFlags = {
    Flag{"allow-external-access", "Allow access from outside this machine",
         &Options::allowExternalAccess},
    Flag{"debug", "Disable some QoL features", &Options::debug},
    Flag{"reset", "Delete all data and initialize the database", &Options::reset},
};

std::string usage(const std::string& program) {
  std::string text = fmt::format("Usage of {}:\n", program);
  for (const auto& flag : kFlags) text += fmt::format("  -{}\n    \t{}\n", flag.name, flag.help);
  return text;
}

std::optional<bool> parseBool(std::string_view value) {
  for (auto t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (value == t) return true;
  }
  for (auto f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (value == f) return false;
  }
  return std::nullopt;
}

CommandLine fail(const std::string& program, const std::string& error) {
  return {.options = {}, .exit = true, .exitStatus = 2, .message = error + "\n" + usage(program)};
}

}  // namespace

CommandLine ParseCommandLine(const std::string& program, const std::vector<std::string>& args) {
  CommandLine result;
  for (const auto& arg : args) {
    if (arg.size() < 2 || arg[0] != '-') break;  // the first non-option ends the options
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;  // "--" ends them too
    std::string_view spec = std::string_view(arg).substr(dashes);
    // A third dash or a missing name is refused here: "---debug" leaves "-debug" and "-=true"
    // leaves "=true".
    if (spec.empty() || spec[0] == '-' || spec[0] == '=') {
      return fail(program, fmt::format("bad flag syntax: {}", arg));
    }
    const auto eq = spec.find('=');
    // Without "=", eq is npos and the name is the whole text; "debug=false" gives "debug".
    const std::string_view name = spec.substr(0, eq);
    if (name == "h" || name == "help") {
      return {.options = {}, .exit = true, .exitStatus = 0, .message = usage(program)};
    }
    const auto flag =
        std::find_if(kFlags.begin(), kFlags.end(), [&](const Flag& f) { return f.name == name; });
    if (flag == kFlags.end()) {
      return fail(program, fmt::format("flag provided but not defined: -{}", name));
    }
    bool value = true;
    // A bare name means true, while "-debug=" has an empty value, which parseBool rejects.
    if (eq != std::string_view::npos) {
      const auto text = spec.substr(eq + 1);
      const auto parsed = parseBool(text);
      if (!parsed) {
        return fail(program,
                    fmt::format("invalid boolean value \"{}\" for -{}: parse error", text, name));
      }
      value = *parsed;
    }
    // A repeated flag overwrites the earlier value: "-debug -debug=false" ends as false.
    result.options.*(flag->field) = value;
  }
  return result;
}

}  // namespace vistrelle::app
