/*
 * Checks how command-line arguments become options, an exit decision and a message. A table of
 * cases runs through one parameterized test, which calls the parser directly without starting the
 * program. A separate test compares the whole usage text.
 */
#include "app/flags.hpp"

#include <gtest/gtest.h>

namespace vistrelle::app {
namespace {

struct FlagCase {
  std::vector<std::string> args;
  bool exit;
  // Compared only when exit is true.
  int status;
  Options options;
  std::string message;  // a piece the message must contain
};

// Names the case by its arguments in test output.
void PrintTo(const FlagCase& c, std::ostream* os) {
  *os << "{";
  for (const auto& a : c.args) *os << " " << a;
  *os << " }";
}

class ParseCommandLineTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(ParseCommandLineTest, readsGoStyleFlags) {
  const auto& c = GetParam();
  const auto result = ParseCommandLine("vistrelle", c.args);
  EXPECT_EQ(result.exit, c.exit);
  if (c.exit) {
    EXPECT_EQ(result.exitStatus, c.status);
  }
  // The options are compared for exit cases too. "-debug --help" and "-reset -nope" expect the
  // defaults, so options read before the exit must not show in the result.
  EXPECT_EQ(result.options.reset, c.options.reset);
  EXPECT_EQ(result.options.debug, c.options.debug);
  EXPECT_EQ(result.options.allowExternalAccess, c.options.allowExternalAccess);
  EXPECT_NE(result.message.find(c.message), std::string::npos) << result.message;
}

// A later value replaces an earlier one: "-reset=T" followed by "--reset=false" leaves reset off.
// Asking for help exits with 0, a mistake with 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCommandLineTest,
    ::testing::Values(
        FlagCase{{}, false, 0, {}, ""}, FlagCase{{"-reset"}, false, 0, {.reset = true}, ""},
        FlagCase{{"--debug"}, false, 0, {.debug = true}, ""},
        FlagCase{{"-reset=true", "-debug=false"}, false, 0, {.reset = true}, ""},
        FlagCase{{"-allow-external-access=1"}, false, 0, {.allowExternalAccess = true}, ""},
        FlagCase{{"-reset=T", "--reset=false"}, false, 0, {}, ""},
        // Options end at the first argument that is not one.
        FlagCase{{"-debug", "run", "-reset"}, false, 0, {.debug = true}, ""},
        FlagCase{{"--", "-reset"}, false, 0, {}, ""}, FlagCase{{"-"}, false, 0, {}, ""},
        FlagCase{{"-h"}, true, 0, {}, "Usage of vistrelle:"},
        FlagCase{{"-debug", "--help"}, true, 0, {}, "Usage of vistrelle:"},
        FlagCase{{"-verbose"}, true, 2, {}, "flag provided but not defined: -verbose\n"},
        FlagCase{{"-reset=maybe"},
                 true,
                 2,
                 {},
                 "invalid boolean value \"maybe\" for -reset: parse error"},
        FlagCase{{"---reset"}, true, 2, {}, "bad flag syntax: ---reset"},
        FlagCase{{"-reset", "-nope"}, true, 2, {}, "Usage of vistrelle:"}));

TEST(ParseCommandLineTest, usageListsEveryOptionByNameWithItsHelp) {
  // The text is compared in full, so a new option or changed wording has to be entered here as
  // well, in alphabetical order.
  const auto usage = ParseCommandLine("vistrelle", {"-h"}).message;
  EXPECT_EQ(usage,
            "Usage of vistrelle:\n"
            "  -allow-external-access\n    \tAllow access from outside this machine\n"
            "  -debug\n    \tDisable some QoL features\n"
            "  -reset\n    \tDelete all data and initialize the database\n");
}

}  // namespace
}  // namespace vistrelle::app
