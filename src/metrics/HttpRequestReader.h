#pragma once

// Reads the head of one HTTP/1.x request (the request line and the header fields, up to the
// empty line) from bytes as they arrive, in pieces of any size. No sockets and no clock: the
// caller feeds it, so that it can be tested and fuzzed alone.
//
// Lines end in CR LF or a bare LF; empty lines before the request line are passed over. The
// request line is METHOD SP TARGET SP HTTP/1.DIGIT with a token for the method and visible ASCII
// for the target. A field is NAME ":" VALUE with a token for the name (no blank before the
// colon) and no control character but HTAB in the value, whose blanks at either end are
// dropped; a line that begins with a blank (an obsolete folded field) is refused. A head longer
// than kMaxHead bytes, its empty line included, is too large whether or not it is complete.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kalvoro {

struct HttpRequest {
  std::string method;
  std::string target;
  std::string version;                                      // "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> fields;  // names as sent
  bool operator==(const HttpRequest&) const = default;
};

class HttpRequestReader {
 public:
  static constexpr size_t kMaxHead = 8192;

  enum class State {
    kReading,    // the head is not complete yet
    kComplete,   // Request() holds it; later bytes are ignored
    kMalformed,  // answer 400
    kTooLarge,   // answer 431
  };

  // Takes the next bytes; once the state is no longer kReading it stays as it is.
  State Feed(std::string_view bytes);
  State GetState() const { return FState; }
  const HttpRequest& Request() const { return FRequest; }

 private:
  // One line without its end; the state it leads to.
  State TakeLine(std::string_view line);

  State FState = State::kReading;
  std::string FHead;      // the bytes of the head so far, at most kMaxHead
  size_t FLineStart = 0;  // where the line not yet complete begins in FHead
  bool FRequestLine = false;
  HttpRequest FRequest;
};

}  // namespace kalvoro
