/*
 * Checks the text helpers behind the settings frame and the ini document: comma lists, integer
 * parsing, trimming and comparison without letter case. Most tests are tables of input and
 * expected result, with the odd inputs among them fixing the edge rules that lists and numbers in
 * saved files depend on.
 */
#include <gtest/gtest.h>

#include <climits>

#include "frames/Strings.h"

namespace kalvoro {
namespace {

using List = std::vector<std::string>;

// A single trailing comma adds no entry, but a second one does: "a," gives one entry, while
// "B:1,," ends with an empty one. A doubled quote inside quotes stands for one quote, and a
// missing closing quote is tolerated.
TEST(CommaText, ReadsEntriesAsTheFrameListDoes) {
  const struct {
    const char* text;
    List entries;
  } cases[] = {
      {"a,b", {"a", "b"}},
      {" a , b ", {"a", "b"}},
      {"a b", {"a", "b"}},  // an unquoted entry ends at a blank
      {"\"a b\",c", {"a b", "c"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a"}},
      {"", {}},
      {"\t\r\n", {}},
      {"\"open", {"open"}},
      {"b:1, a:1, B:1,,", {"b:1", "a:1", "B:1", ""}},
      {"h\xc3\xa1z:1", {"h\xc3\xa1z:1"}},  // bytes from 0x80 up are part of an entry
  };
  for (const auto& c : cases) EXPECT_EQ(ParseCommaText(c.text), c.entries) << c.text;
}

TEST(CommaText, QuotesWhatWouldNotReadBack) {
  const struct {
    List entries;
    const char* text;
  } cases[] = {
      {{"a:1", "b:2"}, "a:1,b:2"},
      {{"a b"}, "\"a b\""},
      {{"x,y"}, "\"x,y\""},
      {{"a\"b"}, "\"a\"\"b\""},
      {{"tab\there"}, "\"tab\there\""},
      {{""}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CommaText(c.entries), c.text);
    // A list holding one empty entry is written as "", which reads back as an empty list, so that
    // case is left out of the round trip.
    if (!c.entries.empty() && !c.entries[0].empty()) {
      EXPECT_EQ(ParseCommaText(CommaText(c.entries)), c.entries) << c.text;
    }
  }
}

// Leading blanks are accepted and trailing ones are not. A value beyond the int range gives no
// result instead of wrapping around.
TEST(ParseInteger, TakesDecimalIntegersOnly) {
  const struct {
    const char* text;
    std::optional<int> value;
  } cases[] = {
      {"12", 12},
      {" 12", 12},
      {"+7", 7},
      {"-3", -3},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
      {"2147483648", std::nullopt},
      {"12 ", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"abc", std::nullopt},
      {"0x10", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseInteger(c.text), c.value) << c.text;
}

TEST(Text, ComparesWithoutLetterCase) {
  EXPECT_TRUE(SameText("fMainForm", "FMAINFORM"));
  EXPECT_FALSE(SameText("Item1", "Item10"));
  // Plain byte order would put "B" before "a", so this pair shows that case is ignored.
  EXPECT_TRUE(LessText("a:1", "B:1"));
  EXPECT_FALSE(LessText("B:1", "a:1"));
  // Texts that differ only in case are equal here, and neither is less than the other, as sorting
  // requires.
  EXPECT_FALSE(LessText("A", "a"));
  EXPECT_EQ(TrimEntry(" \t x y \r\n"), "x y");
}

}  // namespace
}  // namespace kalvoro
