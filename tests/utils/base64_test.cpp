/*
 * Checks DecodeBase64 in two ways: a table of hand-picked texts with their exact bytes or a
 * refusal, and a round trip of random data through the test support's encoder. The table fixes
 * which oddities are tolerated, while the round trip covers lengths and line wrapping.
 */
#include "utils/base64.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/images.hpp"

namespace vistrelle::utils {
namespace {

struct Base64Case {
  const char* name;
  std::string text;
  std::optional<std::string> decoded;  // nothing when the text must be refused
};

class Base64Cases : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64Cases, DecodesOrRefuses) {
  const auto& c = GetParam();
  const auto got = DecodeBase64(c.text);
  // An empty optional means refusal, which differs from Empty's "": that text is valid and decodes
  // to zero bytes.
  if (!c.decoded) {
    EXPECT_FALSE(got.has_value());
    return;
  }
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(std::string(got->begin(), got->end()), *c.decoded);
}

// CR and LF are skipped wherever they stand, even between two padding signs, but a blank or tab is
// refused. "+/+/" holds the values 62, 63, 62, 63, whose 24 bits regroup into FB FF BF. In
// UrlSafeInLongText the bad character comes after 16 good ones, so it is met well into the text.
// The last argument turns each name into part of the test's name, so names must be unique and free
// of punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, Base64Cases,
    ::testing::Values(Base64Case{"Empty", "", ""}, Base64Case{"NoPadding", "Zm9v", "foo"},
                      Base64Case{"OnePad", "Zm9vYg==", "foob"},
                      Base64Case{"TwoPads", "Zm9vYmE=", "fooba"},
                      Base64Case{"AllBytes", "+/+/", "\xFB\xFF\xBF"},
                      Base64Case{"CRLFLines", "Zm9v\r\nYmFy\r\n", "foobar"},
                      Base64Case{"BreakInsideQuartet", "Zm\n9vY\rg=\n=", "foob"},
                      Base64Case{"LinesAfterPadding", "Zg==\r\n\r\n", "f"},
                      Base64Case{"MissingPadding", "Zm9vYg", std::nullopt},
                      Base64Case{"OnePadMissing", "Zm9vYg=", std::nullopt},
                      Base64Case{"UrlSafeDash", "-_-_", std::nullopt},
                      Base64Case{"UrlSafeInLongText", "Zm9vYmFyZm9vYmFy_m9v", std::nullopt},
                      Base64Case{"Blank", "Zm9v YmFy", std::nullopt},
                      Base64Case{"Tab", "Zm9v\tYmFy", std::nullopt},
                      Base64Case{"TripleEquals", "Z===", std::nullopt},
                      Base64Case{"PaddingInMiddle", "Zg==Zg==", std::nullopt},
                      Base64Case{"DataAfterPadding", "Zm9vYg==x", std::nullopt},
                      Base64Case{"PadThenLetter", "Zm9vY=g=", std::nullopt},
                      Base64Case{"LoneCharacter", "Zm9vY", std::nullopt},
                      Base64Case{"NonAscii", "Zm9v\xC3\xA9", std::nullopt}),
    [](const auto& info) { return info.param.name; });

// The fast path handles whole quartets and hands over mid-text; every split point and every
// length must come out the same as a reference encoder's input.
TEST(Base64, RoundTripsRandomDataOfEveryLengthWithAndWithoutLineBreaks) {
  // The fixed seed makes a failing length repeatable.
  std::mt19937 random(7);
  // 0 to 299 passes through each remainder modulo 3, hence texts with no, one and two padding
  // signs.
  for (size_t length = 0; length < 300; ++length) {
    testing::Bytes bytes(length);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    const std::string text = testing::Base64(bytes);
    auto plain = DecodeBase64(text);
    ASSERT_TRUE(plain) << length;
    EXPECT_EQ(*plain, bytes) << length;

    std::string wrapped;
    // 76 is 19 quartets, so these breaks fall between quartets; breaks inside one are left to the
    // table. 58 bytes encode to 80 characters, giving lines of 76 and 4.
    for (size_t i = 0; i < text.size(); i += 76) wrapped += text.substr(i, 76) + "\r\n";
    auto lines = DecodeBase64(wrapped);
    ASSERT_TRUE(lines) << length;
    EXPECT_EQ(*lines, bytes) << length;
  }
}

}  // namespace
}  // namespace vistrelle::utils
