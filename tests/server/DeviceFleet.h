#pragma once

// Many devices on real sockets, run on a thread of their own with plain
// blocking calls, so that the server's event loop is the only Qt code in play.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/KRTComms.h"
#include "platform/Platform.h"
#include "protocol/KRTProtocol.h"
#include "server/KRTTCPServer.h"

namespace kalvoro::server_test {

// A server listening on a free loopback port, with a server-mode engine for each address
// 1..devices.
struct DialInSite {
  DialInSite(Platform& platform, int devices) : server(platform) {
    server.SetListenAddress("127.0.0.1");
    server.SetPort(0);
    server.SetActive(true);
    for (int address = 1; address <= devices; ++address) {
      engines.push_back(std::make_unique<TKRTComms>(platform));
      TKRTComms& e = *engines.back();
      e.SetWsServerMode(true);
      e.SetKRTTCPServer(&server);
      e.SetKRTAddress(address);
      e.SetKRTMode(PMKRTWOnly);
      e.SetActive(true);
    }
  }
  bool AllBound() const {
    for (const auto& e : engines) {
      if (!e->Connected()) return false;
    }
    return true;
  }

  TKRTTCPServer server;
  std::vector<std::unique_ptr<TKRTComms>> engines;
};

// What a device at `address` says to identify itself, in KRTW.
inline std::string IdentAnswer(uint32_t address) {
  TKRTProtocol codec(1);
  codec.SetKRTMode(PMKRTWOnly);
  codec.SetCimzett(TKRTComms::kPcAddress);
  codec.SetFelado(address);
  codec.SetFelado_rovid_cim(static_cast<uint8_t>(address));
  codec.SetCsomagSorszam(1);
  return codec.EncodeFrame("ASYSI");
}

// Many sockets in one process: the soft limit of open files goes up to the hard one.
inline bool RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return false;
  }
  limit.rlim_cur = limit.rlim_max;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// A blocking TCP connection to port on loopback; -1 when it cannot be made.
inline int ConnectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Devices 1..devices dial in, each waits for the identification request and
// answers it from its address; interleaved with them, garbage connections send
// garbageBytes without a frame marker, half before and half after the devices
// answer. Sockets stay open until the fleet is destroyed.
class DeviceFleet {
 public:
  DeviceFleet(int serverPort, int devices, int garbage, size_t garbageBytes)
      : port_(serverPort), devices_(devices), garbage_(garbage) {
    for (size_t i = 0; i < garbageBytes; ++i) {
      garbageText_ += static_cast<char>('a' + i % 26);
    }
  }
  ~DeviceFleet() {
    for (int fd : deviceFds_) {
      close(fd);
    }
    for (int fd : garbageFds_) {
      close(fd);
    }
  }
  DeviceFleet(const DeviceFleet&) = delete;
  DeviceFleet& operator=(const DeviceFleet&) = delete;

  void Run() {
    // Spread the garbage connections evenly among the devices.
    const int total = devices_ + garbage_;
    for (int k = 0; k < total && failure_.empty(); ++k) {
      const bool garbage = static_cast<int>(garbageFds_.size()) < (k + 1) * garbage_ / total;
      (garbage ? garbageFds_ : deviceFds_).push_back(Connect());
    }
    const size_t half = garbageText_.size() / 2;
    SendGarbage(garbageText_.substr(0, half));
    for (size_t i = 0; i < deviceFds_.size() && failure_.empty(); ++i) {
      Identify(deviceFds_[i], static_cast<uint32_t>(i + 1));
    }
    SendGarbage(garbageText_.substr(half));
    done_ = true;
  }

  bool Done() const { return done_; }
  // Empty when every step went well; read after Done().
  const std::string& Failure() const { return failure_; }
  // Local ports, as the server reports the remote ones; read after Done().
  std::vector<int> DevicePorts() const { return Ports(deviceFds_); }
  std::vector<int> GarbagePorts() const { return Ports(garbageFds_); }
  std::string GarbageTail(size_t n) const { return garbageText_.substr(garbageText_.size() - n); }

 private:
  static constexpr int kReceiveTimeoutS = 30;

  int Connect() {
    const int fd = ConnectLoopback(port_);
    if (fd < 0) {
      failure_ = "connect failed";
      return fd;
    }
    const timeval timeout{kReceiveTimeoutS, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
  }

  void SendAll(int fd, const std::string& bytes) {
    if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
      failure_ = "send failed";
    }
  }

  void SendGarbage(const std::string& bytes) {
    for (int fd : garbageFds_) {
      SendAll(fd, bytes);
    }
  }

  // Waits for the identification request, then answers it from address.
  void Identify(int fd, uint32_t address) {
    std::string received;
    std::string frame;
    TKRTProtocol codec(1);
    codec.SetKRTMode(PMKRTWOnly);
    while ((frame = codec.ExtractFrame(received)).empty()) {
      char buffer[256];
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        failure_ = "no identification request for device " + std::to_string(address);
        return;
      }
      received.append(buffer, static_cast<size_t>(n));
    }
    if (codec.DecodeFrame(frame) != "CSYSI" || codec.FrameError() != kFrameOk) {
      failure_ = "bad identification request for device " + std::to_string(address);
      return;
    }
    codec.SetCimzett(TKRTComms::kPcAddress);
    codec.SetFelado(address);
    codec.SetFelado_rovid_cim(static_cast<uint8_t>(address));
    codec.SetEnable_ASYER(false);
    SendAll(fd, codec.EncodeFrame("ASYSI"));
  }

  static std::vector<int> Ports(const std::vector<int>& fds) {
    std::vector<int> ports;
    for (int fd : fds) {
      sockaddr_in local{};
      socklen_t size = sizeof local;
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
      ports.push_back(ntohs(local.sin_port));
    }
    return ports;
  }

  const int port_;
  const int devices_;
  const int garbage_;
  std::string garbageText_;
  std::vector<int> deviceFds_;
  std::vector<int> garbageFds_;
  std::string failure_;
  std::atomic<bool> done_{false};
};

}  // namespace kalvoro::server_test
