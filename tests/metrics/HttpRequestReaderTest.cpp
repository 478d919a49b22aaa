/*
 * Feeds request heads to an HttpRequestReader and checks the state it ends in, along with the
 * parsed request when that state is kComplete. A reader stays in kReading until the empty line
 * arrives or the input proves malformed or too large. Those three outcomes are final, so later
 * bytes change nothing. The main test runs one table in several splits, since a connection may
 * deliver a head in pieces of any size.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "metrics/HttpRequestReader.h"

namespace kalvoro {
namespace {

using State = HttpRequestReader::State;

struct Case {
  const char* name;
  std::string bytes;
  State state;
  const char* target = "";  // when complete
};

// size must be at least 34, the length of start and end together; below that the unsigned
// subtraction would wrap around.
std::string Padded(size_t size) {
  // A head of exactly size bytes: request line, one field filled up, the empty line.
  const std::string start = "GET /metrics HTTP/1.1\r\nX-Pad: ";
  const std::string end = "\r\n\r\n";
  return start + std::string(size - start.size() - end.size(), 'a') + end;
}

const std::vector<Case>& Cases() {
  // The limit is inclusive: a head of exactly kMaxHead bytes completes and one byte more is too
  // large. Empty lines before the request count towards it too. A faulty line that is already
  // complete decides the result before the size does, as MalformedBeforeLimit shows.
  static const std::vector<Case> cases = {
      {"Plain", "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", State::kComplete, "/metrics"},
      {"NoFields", "HEAD / HTTP/1.0\r\n\r\n", State::kComplete, "/"},
      {"BareLineFeeds", "GET /a?b=c HTTP/1.1\nHost: x\n\n", State::kComplete, "/a?b=c"},
      {"EmptyLinesBefore", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", State::kComplete, "/"},
      {"BytesAfterTheHeadIgnored", "GET / HTTP/1.1\r\n\r\nGARBAGE \x01", State::kComplete, "/"},
      {"HeadNotEnded", "GET / HTTP/1.1\r\nHost: x\r\n", State::kReading},
      {"Nothing", "", State::kReading},
      {"OneSpaceOnly", "GET /\r\n\r\n", State::kMalformed},
      {"ThreeParts", "GET  / HTTP/1.1\r\n\r\n", State::kMalformed},
      {"BadMethod", "G(T / HTTP/1.1\r\n\r\n", State::kMalformed},
      {"ControlInTarget", std::string("GET /\x01 HTTP/1.1\r\n\r\n"), State::kMalformed},
      {"NotHttp", "GET / FTP/1.1\r\n\r\n", State::kMalformed},
      {"Http2", "GET / HTTP/2.0\r\n\r\n", State::kMalformed},
      {"LowerCaseVersion", "GET / http/1.1\r\n\r\n", State::kMalformed},
      {"FieldWithoutColon", "GET / HTTP/1.1\r\nHost\r\n\r\n", State::kMalformed},
      {"BlankBeforeColon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", State::kMalformed},
      {"FoldedField", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", State::kMalformed},
      {"EmptyName", "GET / HTTP/1.1\r\n: x\r\n\r\n", State::kMalformed},
      {"NulInValue", std::string("GET / HTTP/1.1\r\nA: b\0c\r\n\r\n", 27), State::kMalformed},
      {"BareCrInValue", "GET / HTTP/1.1\r\nA: b\rc\r\n\r\n", State::kMalformed},
      {"MalformedBeforeLimit", "GET / HTTP/1.1\r\nbad\r\n" + std::string(9000, 'a'),
       State::kMalformed},
      {"HeadOfTheLimit", Padded(HttpRequestReader::kMaxHead), State::kComplete, "/metrics"},
      {"HeadOneBeyond", Padded(HttpRequestReader::kMaxHead + 1), State::kTooLarge},
      {"EndlessLine", "GET /" + std::string(20000, 'a'), State::kTooLarge},
      {"EndlessEmptyLines", std::string(9000, '\n'), State::kTooLarge},
  };
  return cases;
}

// Every case fed three ways: at once, a byte at a time (each partial head still reading until
// its last needed byte), and in two halves.
TEST(HttpRequestReader, ReadsTheSameHoweverTheBytesArrive) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    HttpRequestReader whole;
    EXPECT_EQ(whole.Feed(c.bytes), c.state);
    // The request is read only once complete; for the other states both sides are the empty
    // default.
    EXPECT_EQ(c.state == State::kComplete ? whole.Request().target : "", c.target);

    HttpRequestReader bytewise;
    for (const char byte : c.bytes) bytewise.Feed(std::string(1, byte));
    EXPECT_EQ(bytewise.GetState(), c.state);
    EXPECT_EQ(c.state == State::kComplete ? bytewise.Request().target : "", c.target);

    HttpRequestReader halves;
    // The result of the first half is not checked because it may already be final: half of
    // EndlessLine is 10002 bytes, which is over the limit by itself.
    halves.Feed(std::string_view(c.bytes).substr(0, c.bytes.size() / 2));
    EXPECT_EQ(halves.Feed(std::string_view(c.bytes).substr(c.bytes.size() / 2)), c.state);
  }
}

// Blanks and tabs go from both ends of a value while those inside stay, so "a b" keeps its blank.
// A field with nothing after the colon is kept with an empty value.
TEST(HttpRequestReader, KeepsTheRequestLineAndTheFieldsWithoutTheirBlanks) {
  HttpRequestReader reader;
  ASSERT_EQ(reader.Feed("GET /metrics?x=1 HTTP/1.0\r\nHost:  a b \t\r\nAccept:\r\n\r\n"),
            State::kComplete);
  const HttpRequest& r = reader.Request();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/metrics?x=1");
  EXPECT_EQ(r.version, "HTTP/1.0");
  const std::vector<std::pair<std::string, std::string>> fields = {{"Host", "a b"}, {"Accept", ""}};
  EXPECT_EQ(r.fields, fields);
}

// A reader serves one request. A good request does not revive a malformed one, and bytes after a
// complete head do not count towards the size limit, so a new request needs a new reader.
TEST(HttpRequestReader, StaysAsItEndedWhateverFollows) {
  HttpRequestReader bad;
  ASSERT_EQ(bad.Feed("BAD\r\n"), State::kMalformed);
  EXPECT_EQ(bad.Feed("GET / HTTP/1.1\r\n\r\n"), State::kMalformed);
  HttpRequestReader done;
  ASSERT_EQ(done.Feed("GET / HTTP/1.1\r\n\r\n"), State::kComplete);
  EXPECT_EQ(done.Feed(std::string(20000, 'x')), State::kComplete);
  EXPECT_EQ(done.Request().target, "/");
}

}  // namespace
}  // namespace kalvoro
