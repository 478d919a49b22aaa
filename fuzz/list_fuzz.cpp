// Fuzzes the comma lists of the settings (the remembered host:port entries): any text parses;
// a list without empty entries survives being written as comma text and read back; and the
// frame's list check gives a non-empty list of trimmed entries, which a second check keeps (it may
// sort them again: the check trims after sorting, so an entry that lost leading control
// characters can stand out of order).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "frames/CfgFrame.h"
#include "frames/Strings.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string input(reinterpret_cast<const char*>(bytes), size);
  std::vector<std::string> entries = kalvoro::ParseCommaText(input);
  std::erase(entries, std::string());
  Require(kalvoro::ParseCommaText(kalvoro::CommaText(entries)) == entries);

  const std::vector<std::string> checked =
      kalvoro::ParseCommaText(kalvoro::TCfgFrame::ValidateIPList(input));
  Require(!checked.empty());
  for (const std::string& entry : checked) {
    Require(!entry.empty() && kalvoro::TrimEntry(entry) == entry);
  }
  const std::vector<std::string> again =
      kalvoro::ParseCommaText(kalvoro::TCfgFrame::ValidateIPList(kalvoro::CommaText(checked)));
  for (const std::string& entry : again) {
    Require(std::find(checked.begin(), checked.end(), entry) != checked.end());
  }
  return 0;
}
