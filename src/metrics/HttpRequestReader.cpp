/*
 * Feed gathers bytes in FHead and hands each finished line to TakeLine, which checks it and copies
 * its parts into FRequest; the state TakeLine returns decides whether reading goes on. The
 * character tests at the top define what a line may hold. The first state other than kReading is
 * final and releases FHead.
 */
#include "metrics/HttpRequestReader.h"

#include <algorithm>

namespace kalvoro {

namespace {

bool IsTokenChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

// Bytes from 0x80 up fail whether char is signed (negative, so below the blank) or unsigned (above
// 0x7f).
bool IsVisible(char c) {
  return c > ' ' && c < '\x7f';
}

// Field values may hold blanks and bytes from 0x80 up, but no other control character.
bool IsValueChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return c == '\t' || (u >= 0x20 && u != 0x7f);
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

bool IsVersion(std::string_view text) {
  constexpr std::string_view kPrefix = "HTTP/1.";
  return text.size() == kPrefix.size() + 1 && text.substr(0, kPrefix.size()) == kPrefix &&
         text.back() >= '0' && text.back() <= '9';
}

}  // namespace

HttpRequestReader::State HttpRequestReader::Feed(std::string_view bytes) {
  if (FState != State::kReading) return FState;
  // Cannot underflow, since FHead is shorter than kMaxHead while reading. With 8190 bytes held and
  // 5 arriving, 2 are taken, and lines ending within them are still read before the size is
  // judged.
  const size_t take = std::min(bytes.size(), kMaxHead - FHead.size());
  FHead.append(bytes.substr(0, take));
  for (size_t end = FHead.find('\n', FLineStart); end != std::string::npos;
       end = FHead.find('\n', FLineStart)) {
    // The view points into FHead, so FHead may be released only after TakeLine has returned.
    std::string_view line(FHead.data() + FLineStart, end - FLineStart);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    FLineStart = end + 1;
    FState = TakeLine(line);
    if (FState != State::kReading) {
      std::string().swap(FHead);
      return FState;
    }
  }
  // Every line within the limit is read; the head needs at least one more byte.
  if (FHead.size() == kMaxHead) {
    FState = State::kTooLarge;
    std::string().swap(FHead);
  }
  return FState;
}

HttpRequestReader::State HttpRequestReader::TakeLine(std::string_view line) {
  if (!FRequestLine) {
    if (line.empty()) return State::kReading;
    FRequestLine = true;
    // In "GET /metrics HTTP/1.1" the blanks are at 3 and 12, so the target is the 8 characters
    // from 4. A doubled blank gives an empty target and a third one lands in the version; both are
    // refused.
    const size_t first = line.find(' ');
    const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos) return State::kMalformed;
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, second - first - 1);
    const std::string_view version = line.substr(second + 1);
    if (!IsToken(method) || target.empty() ||
        !std::all_of(target.begin(), target.end(), IsVisible) || !IsVersion(version)) {
      return State::kMalformed;
    }
    FRequest.method = method;
    FRequest.target = target;
    FRequest.version = version;
    return State::kReading;
  }
  if (line.empty()) return State::kComplete;
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) {
    return State::kMalformed;  // a folded line begins with a blank, which no token holds
  }
  std::string_view value = line.substr(colon + 1);
  if (!std::all_of(value.begin(), value.end(), IsValueChar)) return State::kMalformed;
  while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
  while (!value.empty() && IsBlank(value.back())) value.remove_suffix(1);
  // Repeated names stay separate entries, in the order they came.
  FRequest.fields.emplace_back(line.substr(0, colon), value);
  return State::kReading;
}

}  // namespace kalvoro
