/*
 * Runs one table of texts through both forms of MakePrintable and through DecimalDump, so the
 * three results for the same bytes stand side by side.
 */
#include <gtest/gtest.h>

#include <string>

#include "log/Printable.h"

namespace kalvoro {
namespace {

struct PrintableCase {
  const char* name;
  std::string text;
  std::string hashForm;
  std::string dotForm;
  std::string dump;
};

// Only bytes below 0x20 are replaced. The dump writes three digits and a blank for each byte, the
// last one included.
const PrintableCase kCases[] = {
    {"empty", "", "", "", ""},
    {"letters", "AB", "AB", "AB", "065 066 "},
    {"crlf inside", "A\r\nB", "A#13#10B", "A..B", "065 013 010 066 "},
    {"nul and 0x1f", std::string("\0\x1f", 2), "#0#31", "..", "000 031 "},
    {"blank and upper bytes stay", "\x20\x7f\x80\xff", "\x20\x7f\x80\xff", "\x20\x7f\x80\xff",
     "032 127 128 255 "},
};

TEST(Printable, MakePrintableAndDecimalDump) {
  for (const PrintableCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MakePrintable(c.text, true), c.hashForm);
    EXPECT_EQ(MakePrintable(c.text, false), c.dotForm);
    EXPECT_EQ(DecimalDump(c.text), c.dump);
  }
}

}  // namespace
}  // namespace kalvoro
