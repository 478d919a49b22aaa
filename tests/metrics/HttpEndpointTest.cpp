// The endpoint on the simulated platform: what each request is answered, and what becomes of
// clients that take too long or come too many, in virtual time.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metrics/HttpEndpoint.h"
#include "platform/sim/SimPlatform.h"

namespace kalvoro {
namespace {

constexpr char kBody[] = "up 1\n";
constexpr char kType[] = "text/plain; version=0.0.4; charset=utf-8";

// Port 0 leaves the choice of port to the platform, so Dial asks the endpoint for the one it got.
// The platform is declared before the endpoint that uses it and therefore outlives it.
class HttpEndpointTest : public testing::Test {
 protected:
  HttpEndpointTest()
      : endpoint_(sim_, {"/metrics", kType, [this] {
                           ++scrapes_;
                           return std::string(kBody);
                         }}) {
    const ListenResult r = endpoint_.Listen("127.0.0.1", 0);
    EXPECT_TRUE(r.ok) << r.message;
  }

  SimPeer& Dial() {
    SimPeer* peer = sim_.Dial("127.0.0.1", endpoint_.ListeningPort());
    EXPECT_NE(peer, nullptr);
    return *peer;
  }

  SimPlatform sim_;
  int scrapes_ = 0;
  HttpEndpoint endpoint_;
};

// Content-Length gives the size of the body even when withBody is false, as an answer to HEAD
// must. An extra header brings its own CR LF and stands last, before the empty line.
std::string Answer(int status, const char* reason, const std::string& type, const std::string& body,
                   bool withBody, const std::string& extra = "") {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
         extra + "\r\n" + (withBody ? body : "");
}

// The query is left out when the path is compared, but a slash at the end makes a different path.
// The oversized request contains no line end, so it is refused on its size alone.
TEST_F(HttpEndpointTest, AnswersEachRequestOnceAndClosesTheConnection) {
  const std::string error = "text/plain; charset=utf-8";
  const struct {
    std::string request;
    std::string answer;
  } rows[] = {
      {"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", Answer(200, "OK", kType, kBody, true)},
      {"GET /metrics?name=up HTTP/1.0\r\n\r\n", Answer(200, "OK", kType, kBody, true)},
      {"HEAD /metrics HTTP/1.1\r\n\r\n", Answer(200, "OK", kType, kBody, false)},
      {"GET / HTTP/1.1\r\n\r\n", Answer(404, "Not Found", error, "Not Found\n", true)},
      {"GET /metrics/ HTTP/1.1\r\n\r\n", Answer(404, "Not Found", error, "Not Found\n", true)},
      {"HEAD /x HTTP/1.1\r\n\r\n", Answer(404, "Not Found", error, "Not Found\n", false)},
      {"POST /metrics HTTP/1.1\r\n\r\n",
       Answer(405, "Method Not Allowed", error, "Method Not Allowed\n", true,
              "Allow: GET, HEAD\r\n")},
      {"\x16\x03\x01 hello\r\n", Answer(400, "Bad Request", error, "Bad Request\n", true)},
      {"GET /" + std::string(9000, 'a'), Answer(431, "Request Header Fields Too Large", error,
                                                "Request Header Fields Too Large\n", true)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.request.substr(0, 40));
    SimPeer& peer = Dial();
    peer.Send(row.request);
    peer.Send("GET /metrics HTTP/1.1\r\n\r\n", 1);  // a second request goes unanswered
    sim_.Advance(10);
    EXPECT_EQ(peer.TakeWritten(), row.answer);
    EXPECT_FALSE(peer.IsConnected());
    EXPECT_EQ(endpoint_.ConnectionCount(), 0u);
  }
  // Three rows are answered 200, and HEAD is one of them: the body is produced for its length even
  // though it is not sent. Refused requests and the second requests produce none.
  EXPECT_EQ(scrapes_, 3);
}

TEST_F(HttpEndpointTest, AHeadInPiecesIsAnsweredOnceComplete) {
  SimPeer& peer = Dial();
  peer.Send("GET /met");
  peer.Send("rics HTTP/1.1\r\n", 1000);
  peer.Send("\r\n", 3000);
  // The empty line arrives at 3000 ms, so one millisecond earlier the head is still incomplete and
  // nothing may have been written.
  sim_.Advance(2999);
  EXPECT_EQ(peer.TakeWritten(), "");
  sim_.Advance(1);
  EXPECT_EQ(peer.TakeWritten(), Answer(200, "OK", kType, kBody, true));
}

// The deadline counts from the connection's acceptance, however the bytes trickle in.
TEST_F(HttpEndpointTest, AHeadThatTakesTooLongIsAnswered408) {
  SimPeer& silent = Dial();
  SimPeer& trickle = Dial();
  // A byte every 500 ms keeps the connection busy without ever ending a line. If arriving data
  // restarted the deadline, this client would outlast the silent one.
  for (int ms = 0; ms < HttpEndpoint::kDeadlineMs; ms += 500) trickle.Send("X", ms);
  sim_.Advance(HttpEndpoint::kDeadlineMs - 1);
  EXPECT_EQ(silent.TakeWritten(), "");
  EXPECT_TRUE(trickle.IsConnected());
  sim_.Advance(1);
  const std::string timeout =
      Answer(408, "Request Timeout", "text/plain; charset=utf-8", "Request Timeout\n", true);
  EXPECT_EQ(silent.TakeWritten(), timeout);
  EXPECT_EQ(trickle.TakeWritten(), timeout);
  // No virtual time passes; this only lets work that is already due run before the connections are
  // checked.
  sim_.Advance(0);
  EXPECT_FALSE(silent.IsConnected());
  EXPECT_FALSE(trickle.IsConnected());
  EXPECT_EQ(endpoint_.ConnectionCount(), 0u);
  // Nothing runs once every client has gone.
  const uint64_t woken = sim_.EntriesRun();
  // A deadline timer left behind by a closed connection would show up here as a further entry.
  sim_.Advance(60000);
  EXPECT_EQ(sim_.EntriesRun(), woken);
}

// A client beyond the limit is closed without any answer and is not counted, so those already
// connected keep their places.
TEST_F(HttpEndpointTest, ClosesConnectionsBeyondTheLimitAtOnceAndServesAgainWhenOneLeaves) {
  std::vector<SimPeer*> held;
  for (size_t i = 0; i < HttpEndpoint::kMaxConnections; ++i) held.push_back(&Dial());
  sim_.Advance(1);
  SimPeer& extra = Dial();
  sim_.Advance(1);
  EXPECT_FALSE(extra.IsConnected());
  EXPECT_EQ(extra.TakeWritten(), "");
  EXPECT_EQ(endpoint_.ConnectionCount(), HttpEndpoint::kMaxConnections);

  // The endpoint needs a step to notice that the client has left; only then is there a place for
  // the next one.
  held.front()->Close();
  sim_.Advance(1);
  SimPeer& next = Dial();
  next.Send("GET /metrics HTTP/1.1\r\n\r\n");
  sim_.Advance(1);
  EXPECT_EQ(next.TakeWritten(), Answer(200, "OK", kType, kBody, true));
}

}  // namespace
}  // namespace kalvoro
