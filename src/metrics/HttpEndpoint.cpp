/*
 * Serves one resource over HTTP, with one answer per connection. Accept ties a connection's events
 * to an entry in FClients; Read feeds its bytes to the request reader until the request is
 * complete or refused, and Answer sends the reply and closes. One timer serves all entries, set to
 * the nearest deadline. An entry stays in the list until its connection reports the disconnect,
 * which leads to Forget.
 */
#include "metrics/HttpEndpoint.h"

#include <algorithm>
#include <limits>

namespace kalvoro {

namespace {

// Marks an entry the timer has nothing more to do for.
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
constexpr char kErrorType[] = "text/plain; charset=utf-8";

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    // A new status needs a case of its own, or it goes out with this phrase.
    default:
      return "Request Header Fields Too Large";  // 431
  }
}

}  // namespace

HttpEndpoint::HttpEndpoint(Platform& platform, Resource resource)
    : FPlatform(platform),
      FResource(std::move(resource)),
      FSocket(platform.CreateServerSocket()),
      FTimer(platform.CreateTimer()),
      FLastTick(platform.TickMs()) {
  FSocket->OnNewConnection = [this](ServerConnection& c) { Accept(c); };
  FTimer->OnTimer = [this] { HandleTimer(); };
}

HttpEndpoint::~HttpEndpoint() {
  // The handler captures this, so the timer stops before the teardown goes on.
  FTimer->SetEnabled(false);
  FSocket.reset();  // frees every connection without events
}

ListenResult HttpEndpoint::Listen(const std::string& address, int port) {
  return FSocket->Listen(address, port, kBacklog);
}

// Adds the ticks since the previous call to a running total; deadlines are points on that total
// and can't be compared with a raw tick.
int64_t HttpEndpoint::Now() {
  const uint32_t tick = FPlatform.TickMs();
  FElapsed += tick - FLastTick;
  FLastTick = tick;
  return FElapsed;
}

void HttpEndpoint::Accept(ServerConnection& connection) {
  if (FClients.size() >= kMaxConnections) {
    connection.Abort();
    return;
  }
  // The handlers keep a reference to this entry, so it must not move in memory while the
  // connection lives.
  Client& client = FClients.emplace_back(Client{connection, {}, Now() + kDeadlineMs});
  connection.OnData = [this, &client](const std::string& bytes) { Read(client, bytes); };
  connection.OnError = [&client](int) { client.connection.Abort(); };
  connection.OnDisconnect = [this, &client] { Forget(client); };
  ArmTimer();
}

void HttpEndpoint::Read(Client& client, const std::string& bytes) {
  if (client.answered) return;
  switch (client.reader.Feed(bytes)) {
    case HttpRequestReader::State::kReading:
      // The deadline is not extended here: a request arriving in small pieces still has to be
      // complete within kDeadlineMs of being accepted.
      return;
    case HttpRequestReader::State::kMalformed:
      return Answer(client, 400, {}, true);
    case HttpRequestReader::State::kTooLarge:
      return Answer(client, 431, {}, true);
    case HttpRequestReader::State::kComplete:
      break;
  }
  const HttpRequest& request = client.reader.Request();
  const bool head = request.method == "HEAD";
  // The method is checked before the path, so a POST to an unknown path gets 405, not 404.
  if (!head && request.method != "GET") return Answer(client, 405, {}, true);
  // A query changes nothing of what is answered.
  if (request.target.substr(0, request.target.find('?')) != FResource.path) {
    return Answer(client, 404, {}, !head);
  }
  Answer(client, 200, FResource.source(), !head);
}

// Only a 200 sends body; other statuses send their reason as text, so a 404 has "Not Found" and a
// line feed, length 10. For HEAD the length is still that of the text held back.
void HttpEndpoint::Answer(Client& client, int status, const std::string& body, bool withBody) {
  const std::string text = status == 200 ? body : std::string(Reason(status)) + "\n";
  std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
                       "\r\nContent-Type: " + (status == 200 ? FResource.contentType : kErrorType) +
                       "\r\nContent-Length: " + std::to_string(text.size()) +
                       "\r\nConnection: close\r\n";
  if (status == 405) answer += "Allow: GET, HEAD\r\n";
  answer += "\r\n";
  if (withBody) answer += text;
  client.answered = true;
  // A second period, for the closing: if the peer has not gone by then, the timer aborts the
  // connection.
  client.deadline = Now() + kDeadlineMs;
  std::string error;
  if (client.connection.Write(answer, error)) {
    client.connection.Close();
  } else {
    client.deadline = kNever;
    client.connection.Abort();
  }
  ArmTimer();
}

void HttpEndpoint::Forget(Client& client) {
  FClients.remove_if([&client](const Client& c) { return &c == &client; });
  ArmTimer();
}

void HttpEndpoint::ArmTimer() {
  FTimer->SetEnabled(false);
  int64_t next = kNever;
  for (const Client& c : FClients) next = std::min(next, c.deadline);
  if (next == kNever) return;
  // A deadline already past gives 1 ms instead of zero or a negative interval.
  FTimer->SetInterval(static_cast<int>(std::clamp<int64_t>(next - Now(), 1, kDeadlineMs)));
  FTimer->SetEnabled(true);
}

// Answering and aborting only queue each connection's disconnect, so the list changes here
// alone.
void HttpEndpoint::HandleTimer() {
  const int64_t now = Now();
  for (Client& client : FClients) {
    if (client.deadline > now) continue;
    // The first expiry answers 408 and sets a new deadline; an entry that expires after its answer
    // is aborted.
    if (!client.answered) {
      Answer(client, 408, {}, true);
    } else {
      client.deadline = kNever;
      client.connection.Abort();
    }
  }
  ArmTimer();
}

}  // namespace kalvoro
