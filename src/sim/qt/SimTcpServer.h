#pragma once

#include <memory>
#include <string>

#include "sim/SimDeviceBus.h"

class QTcpServer;

namespace kalvoro {

class Platform;

// The computer's clock of a platform, and Qt's event loop for later replies.
SimDeviceContext QtSimContext(Platform& platform);

// Simulated devices behind a listening TCP socket. Any number of clients may connect; each
// connection is a line to every device, and replies go back over the connection the request
// came on. Dropping a link closes that connection. Replies leave without delay (no Nagle), so
// split replies do arrive a byte at a time.
class SimTcpServer {
 public:
  explicit SimTcpServer(SimDeviceBus& bus);
  ~SimTcpServer();
  SimTcpServer(const SimTcpServer&) = delete;
  SimTcpServer& operator=(const SimTcpServer&) = delete;

  // Listens on host (an address or a name; empty: loopback only, 127.0.0.1; 0.0.0.0: every
  // interface) and port (0: a free one). False, with the reason in error, when it cannot.
  bool Listen(const std::string& host, int port, std::string& error);
  // Where it listens, "ADDRESS:PORT" ("[ADDRESS]:PORT" in IPv6) with the port really taken.
  std::string ListenAddress() const;
  int ListenPort() const;
  // Writes to every client connected now (devices that speak unasked).
  void WriteToAll(const std::string& bytes);

 private:
  void Accept();

  SimDeviceBus& FBus;
  std::unique_ptr<QTcpServer> FServer;
};

}  // namespace kalvoro
