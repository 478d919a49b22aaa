// Fuzzes the input of `krt decode`: the first byte picks the mode (all four), the rest is the
// hex text as given on the command line or standard input. Text that is not hex is refused;
// hex text gives a report of whole JSON lines, each a piece or the rest, in hex.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "DecodeReport.h"
#include "protocol/Hex.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

bool IsLine(std::string_view line) {
  return (line.starts_with("{\"frame\":\"") || line.starts_with("{\"rest\":\"")) &&
         line.ends_with("}") && line.find('\0') == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  const auto mode = static_cast<kalvoro::TKRTMode>(bytes[0] & 0x03);
  const std::string_view text(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  const std::optional<std::string> buffer = kalvoro::FromHex(text);
  if (!buffer) return 0;
  const std::string report = kalvoro::krt::DecodeReport(mode, *buffer);
  Require(buffer->empty() == report.empty());
  for (size_t start = 0; start < report.size();) {
    const size_t end = report.find('\n', start);
    Require(end != std::string::npos);
    Require(IsLine(std::string_view(report).substr(start, end - start)));
    start = end + 1;
  }
  return 0;
}
