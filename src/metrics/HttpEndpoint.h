#pragma once

// A minimal HTTP/1.x server for one resource: GET (and HEAD) of path answers what the host's
// source gives, as text; every other path is 404, every other method 405, a malformed request
// 400 and a head beyond HttpRequestReader::kMaxHead bytes 431. One request per connection: the
// connection is closed after each answer.
//
// Nothing a client does can hold the host up or pile up: at most kMaxConnections connections at
// once (further ones are closed as soon as they are accepted), kDeadlineMs for a request's head
// to arrive (then 408), and kDeadlineMs more for the answer to leave before the connection is
// dropped with whatever it still held. The source runs on the event loop, so it must be quick.
//
// Talks to the platform only: its server socket and one timer, which runs only while a
// connection is open.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "metrics/HttpRequestReader.h"
#include "platform/Platform.h"

namespace kalvoro {

class HttpEndpoint {
 public:
  static constexpr size_t kMaxConnections = 16;
  static constexpr int kDeadlineMs = 5000;
  static constexpr int kBacklog = 64;

  struct Resource {
    std::string path;         // "/metrics"
    std::string contentType;  // of the answer
    std::function<std::string()> source;
  };

  HttpEndpoint(Platform& platform, Resource resource);
  ~HttpEndpoint();
  HttpEndpoint(const HttpEndpoint&) = delete;
  HttpEndpoint& operator=(const HttpEndpoint&) = delete;

  // Listens on address:port (port 0: a free one); never throws.
  ListenResult Listen(const std::string& address, int port);
  int ListeningPort() const { return FSocket->ListeningPort(); }
  size_t ConnectionCount() const { return FClients.size(); }

 private:
  struct Client {
    ServerConnection& connection;
    HttpRequestReader reader;
    int64_t deadline;  // ms of FPlatform's tick, unwrapped
    bool answered = false;
  };

  void Accept(ServerConnection& connection);
  void Read(Client& client, const std::string& bytes);
  void Answer(Client& client, int status, const std::string& body, bool withBody);
  void Forget(Client& client);
  void ArmTimer();
  void HandleTimer();
  int64_t Now();

  Platform& FPlatform;
  Resource FResource;
  std::unique_ptr<ServerSocket> FSocket;
  std::unique_ptr<Timer> FTimer;
  std::list<Client> FClients;
  uint32_t FLastTick = 0;
  int64_t FElapsed = 0;  // ms since the endpoint was made, from the platform's wrapping tick
};

}  // namespace kalvoro
