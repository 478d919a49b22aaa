#pragma once

#include <functional>
#include <string>

namespace kalvoro {

// One connection a ServerSocket accepted. The server socket owns it: it stays
// valid from OnNewConnection until its OnDisconnect handler has returned, and
// is freed right after.
//
// Events arrive from the event loop, never inside a call into the connection
// or its server socket. OnDisconnect comes exactly once: when the peer closes
// or resets the connection, after an error, or after Close(). After Close()
// no data is delivered any more.
class ServerConnection {
 public:
  virtual ~ServerConnection() = default;

  // Queues bytes for the peer; false with a message when they cannot be queued.
  virtual bool Write(const std::string& bytes, std::string& error) = 0;
  virtual bool IsConnected() const = 0;
  // Bytes already queued still go out; OnDisconnect follows.
  virtual void Close() = 0;
  // Closes now, also a connection that Close() left sending what was queued, and drops what is
  // still queued; OnDisconnect follows unless it came already.
  virtual void Abort() = 0;
  // As accepted; still reported after the connection closed. IPv4 peers are
  // given in dotted form, also when the listening socket is dual-stack.
  virtual std::string RemoteAddress() const = 0;
  virtual int RemotePort() const = 0;

  std::function<void(const std::string& bytes)> OnData;
  std::function<void()> OnDisconnect;
  // An error other than the peer closing; the connection is left as it is.
  // Codes as for ports (platform/PortCodes.h).
  std::function<void(int code)> OnError;
};

struct ListenResult {
  bool ok = true;
  std::string message;  // the platform's own text for a failure
};

// A listening TCP socket. Accepted connections are handed over through
// OnNewConnection (from the event loop); a shortage of file descriptors delays
// accepting but never ends it. Destroying the socket closes and frees every
// connection without further events.
class ServerSocket {
 public:
  virtual ~ServerSocket() = default;

  // Listens on address:port; an empty address means every interface, port 0
  // a free port of the system's choosing. backlog is the number of connections
  // the system may hold before they are accepted. Never throws.
  virtual ListenResult Listen(const std::string& address, int port, int backlog) = 0;
  // Stops accepting; connections already accepted stay as they are.
  virtual void Stop() = 0;
  virtual bool IsListening() const = 0;
  // The port actually listened on; 0 while not listening.
  virtual int ListeningPort() const = 0;

  std::function<void(ServerConnection& connection)> OnNewConnection;
  // Accepting failed for lack of file descriptors and waits for one to be
  // freed; once per shortage, with the platform's text.
  std::function<void(const std::string& reason)> OnAcceptPaused;
};

}  // namespace kalvoro
