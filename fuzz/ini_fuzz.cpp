// Fuzzes the settings-file reader: any bytes parse; the text a document gives back reads back to
// the same text; and a value written into a section (the frame's host:port list section, whose
// name holds a backslash) reads back unchanged but for its line breaks, which become blanks,
// before and after a save-and-read of the text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frames/IniFile.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

constexpr char kSection[] = "fMainForm\\KRTCommsCfgFrame_IPList";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(bytes), size);
  kalvoro::IniDocument doc = kalvoro::IniDocument::Parse(input);
  const std::string text = doc.Text();
  Require(kalvoro::IniDocument::Parse(text).Text() == text);
  for (const std::string& key : doc.Keys("")) Require(doc.Value("", key).has_value());

  // The input as the value of an owned key: it stays one line, CR and LF becoming blanks.
  std::string value(input);
  doc.WriteString(kSection, "Item0", value);
  std::replace(value.begin(), value.end(), '\r', ' ');
  std::replace(value.begin(), value.end(), '\n', ' ');
  Require(doc.Value(kSection, "Item0") == value);
  Require(kalvoro::IniDocument::Parse(doc.Text()).Value(kSection, "Item0") == value);
  return 0;
}
