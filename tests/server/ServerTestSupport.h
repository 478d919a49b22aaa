#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "DialSupport.h"
#include "link/KRTComms.h"
#include "log/LogMemo.h"
#include "log/NaploComponent.h"
#include "protocol/KRTProtocol.h"
#include "server/KRTTCPServer.h"

namespace kalvoro::server_test {

using dial::DeviceEnd;
using dial::Network;

// A frame as a device sends it to the computer.
inline std::string DeviceFrame(const std::string& data, uint32_t from, uint8_t seq = 1,
                               TKRTMode mode = PMKRTWOnly, const std::string& ext = "") {
  TKRTProtocol codec(1);
  codec.SetKRTMode(mode);
  codec.SetHeader_extension(ext);
  codec.SetCimzett(TKRTComms::kPcAddress);
  codec.SetFelado(from);
  codec.SetFelado_rovid_cim(static_cast<uint8_t>(from));
  codec.SetCsomagSorszam(seq);
  return codec.EncodeFrame(data);
}

// The same frame with its checksum spoiled.
inline std::string Broken(std::string frame) {
  char& checksum = frame[frame.size() - 2];
  checksum = static_cast<char>(checksum == ' ' ? '!' : ' ');
  return frame;
}

struct Decoded {
  uint32_t to;
  uint32_t from;
  uint8_t shortFrom;
  uint8_t seq;
  TInfo info;
  std::string ext;
  std::string data;
};

// Every good frame in bytes.
inline std::vector<Decoded> DecodeAll(std::string bytes, TKRTMode mode = PMKRTWOnly) {
  TKRTProtocol codec(1);
  codec.SetKRTMode(mode);
  std::vector<Decoded> frames;
  for (std::string f; !(f = codec.ExtractFrame(bytes)).empty();) {
    const std::string data = codec.DecodeFrame(f);
    if (codec.FrameError() == kFrameOk) {
      frames.push_back({codec.Cimzett(), codec.Felado(), codec.Felado_rovid_cim(),
                        codec.CsomagSorszam(), codec.Info(), codec.Header_extension(), data});
    }
  }
  return frames;
}

// "address:port" of a device, as the log lines name it.
inline std::string Where(const DeviceEnd& device) {
  return device.Address() + ":" + std::to_string(device.Port());
}

// A server listening on a free port, its log (server and engine lines in one
// list, as a shared logging component writes them) and its server-mode engines.
class Rig {
  Network& net_;

 public:
  explicit Rig(Network& net) : net_(net), server(std::make_unique<TKRTTCPServer>(net.Plat())) {
    static int rigs = 0;
    logFile_ = testing::TempDir() + "kalvoro_server_" + std::to_string(getpid()) + "_" +
               std::to_string(++rigs) + ".log";
    naplo.SetLogFile(logFile_);
    naplo.SetLogTime(false);
    naplo.SetLogMemo(&memo);
    naplo.SetLogging(true);
    server->SetNaploKomponens(&naplo);
    server->SetPort(0);
  }
  ~Rig() {
    engines.clear();
    server.reset();
    std::remove(logFile_.c_str());
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  void Start() {
    server->SetActive(true);
    ASSERT_TRUE(server->Active()) << server->ListenError();
  }

  // A server-mode engine for address, switched on (its "KRTPort active." line is taken).
  TKRTComms& Engine(int address) {
    engines.push_back(std::make_unique<TKRTComms>(net_.Plat()));
    TKRTComms& e = *engines.back();
    e.SetWsServerMode(true);
    e.SetKRTTCPServer(server.get());
    e.SetKRTAddress(address);
    e.SetKRTMode(PMKRTWOnly);
    e.SetNaploKomponens(&naplo);
    e.SetActive(true);
    EXPECT_EQ(Next(1), std::vector<std::string>{"KRTPort active."});
    return e;
  }

  // A device that dialled in and got the server's greeting lines.
  std::unique_ptr<DeviceEnd> Dial() {
    auto device = net_.Dial(server->ListeningPort());
    EXPECT_NE(device, nullptr);
    if (device != nullptr) {
      const std::vector<std::string> greeting = Next(server->NoIdentRequest() ? 1 : 2);
      EXPECT_EQ(greeting.at(0), "New client from " + Where(*device) + ".");
    }
    return device;
  }

  // A device that dialled in and identified itself as address.
  std::unique_ptr<DeviceEnd> Bound(int address) {
    auto device = Dial();
    device->Send(DeviceFrame("ASYSI", static_cast<uint32_t>(address)));
    Next(3);  // identified, the engine's "Disconnected" and "Connected"
    return device;
  }

  // The next n log lines, once they are there.
  std::vector<std::string> Next(size_t n) {
    net_.RunUntil([&] { return memo.Lines().size() >= taken_ + n; });
    const auto& all = memo.Lines();
    const size_t end = std::min(all.size(), taken_ + n);
    std::vector<std::string> lines(all.begin() + static_cast<long>(taken_),
                                   all.begin() + static_cast<long>(end));
    taken_ = end;
    return lines;
  }

  // Lets events happen a while; nothing more is logged meanwhile.
  void ExpectQuiet() {
    net_.Idle();
    const auto& all = memo.Lines();
    EXPECT_EQ(all.size(), taken_) << "unexpected: " << all.back();
    taken_ = all.size();
  }

  MemoryMemo memo;
  TNaploComponent naplo;
  std::unique_ptr<TKRTTCPServer> server;
  std::vector<std::unique_ptr<TKRTComms>> engines;

 private:
  std::string logFile_;
  size_t taken_ = 0;
};

}  // namespace kalvoro::server_test
