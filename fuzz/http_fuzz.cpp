// Fuzzes the HTTP request reader of the metrics endpoint. The first byte seeds how the rest is cut
// into pieces; the reader must end in the same state with the same request whether it is fed the
// bytes at once or in those pieces. A complete request holds only what the reader promises: a
// token method, a visible target, HTTP/1.x, fields with token names and values without line
// ends or blanks at either end. A head still being read is shorter than the limit.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "metrics/HttpRequestReader.h"

namespace {

using kalvoro::HttpRequestReader;
using State = HttpRequestReader::State;

void Require(bool condition) {
  if (!condition) std::abort();
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

void CheckComplete(const kalvoro::HttpRequest& r) {
  Require(!r.method.empty() && r.method.find_first_of(" \t\r\n") == std::string::npos);
  Require(!r.target.empty());
  for (const char c : r.target) Require(c > ' ' && c < '\x7f');
  Require(r.version.size() == 8 && r.version.rfind("HTTP/1.", 0) == 0);
  for (const auto& [name, value] : r.fields) {
    Require(!name.empty() && name.find_first_of(" \t\r\n:") == std::string::npos);
    Require(value.find_first_of("\r\n") == std::string::npos);
    Require(value.empty() || (!IsBlank(value.front()) && !IsBlank(value.back())));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  HttpRequestReader whole;
  const State state = whole.Feed(text);

  HttpRequestReader pieces;
  uint32_t seed = bytes[0] * 2654435761u + 1;
  for (size_t at = 0; at < text.size();) {
    seed = seed * 1103515245u + 12345u;
    const size_t length = 1 + (seed >> 16) % 64;
    pieces.Feed(text.substr(at, length));
    at += length;
  }
  Require(pieces.GetState() == state);
  if (state == State::kComplete) {
    Require(pieces.Request() == whole.Request());
    CheckComplete(whole.Request());
  }
  if (state == State::kReading) Require(text.size() < HttpRequestReader::kMaxHead);
  return 0;
}
