/*
 * Checks that bytes turn into lowercase hex text and back, and that FromHex tells valid empty
 * input from text it must refuse.
 */
#include <gtest/gtest.h>

#include "protocol/Hex.h"

namespace kalvoro {
namespace {

TEST(Hex, EveryByteValueRoundTripsAsLowercase) {
  std::string all;
  // The counter is an int because an eight-bit one would wrap from 255 to 0 and never end the
  // loop.
  for (int b = 0; b < 256; ++b) {
    all += static_cast<char>(b);
  }
  const std::string text = ToHex(all);
  EXPECT_EQ(text.substr(0, 8), "00010203");
  EXPECT_EQ(text.substr(text.size() - 8), "fcfdfeff");
  EXPECT_EQ(FromHex(text), all);
}

struct FromHexCase {
  const char* text;
  std::optional<std::string> bytes;
};

TEST(Hex, FromHexIgnoresWhitespaceAndRefusesAnythingElse) {
  // Whitespace may even split a pair, so "f d" is one byte, but an odd digit count such as "abc"
  // is refused.
  const FromHexCase cases[] = {
      {"", std::string()},
      {"  \t\n", std::string()},
      {"Fd 0a\n7F", std::string("\xfd\x0a\x7f")},
      {"f d", std::string("\xfd")},
      {"abc", std::nullopt},
      {"0x12", std::nullopt},
      {"12-34", std::nullopt},
      {"zz", std::nullopt},
  };
  for (const FromHexCase& c : cases) {
    EXPECT_EQ(FromHex(c.text), c.bytes) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace kalvoro
