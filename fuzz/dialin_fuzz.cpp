// Fuzzes the dial-in server's identification path: devices dial a TKRTTCPServer on the
// simulated platform and send the input's bytes in chunks, over one or two connections, to a
// server with server-mode engines for three addresses. Each engine's host asks the device's
// clock whenever it comes up. The first two bytes are the controls:
//   byte 0  bits 0-1: the frame variant of the server and the engines (all four)
//           bit 2: no identification request
//           bit 3: a second connection, which takes the chunks chosen for it
//           bit 4: the host switches its engine off and on when the device goes away
//           bit 5: the host destroys the engines before the server at the end
//   byte 1  seeds the chunk lengths (1..64), the connection of each and the pauses between them
// Besides the sanitizers' findings, it stops on broken promises: an engine up without the
// connection the server bound to it, an unidentified connection holding more than its cap, and,
// once the devices hang up and every wait ran out, a connection or engine still up or a clock
// command that never ended.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "link/KRTComms.h"
#include "platform/sim/SimPlatform.h"
#include "server/KRTTCPServer.h"

namespace {

using kalvoro::SimPeer;
using kalvoro::SimPlatform;
using kalvoro::TKRTComms;
using kalvoro::TKRTTCPServer;

void Require(bool condition) {
  if (!condition) std::abort();
}

constexpr int kServerPort = 1001;
constexpr uint32_t kAddresses[] = {7, 8, 0x12345678};
// Longer than a command's tries and its no-connection wait: the commands still queued when the
// devices hang up fail one after another.
constexpr int kSettleMsPerCommand = 1000;

struct Controls {
  kalvoro::TKRTMode mode;
  bool noIdentRequest;
  bool secondConnection;
  bool restartOnDisconnect;
  bool enginesFirst;
};

// A host's server-mode engine: asks the device's clock when it comes up.
class Host {
 public:
  Host(SimPlatform& sim, TKRTTCPServer& server, uint32_t address, const Controls& controls)
      : engine_(std::make_unique<TKRTComms>(sim)) {
    TKRTComms& e = *engine_;
    e.SetWsServerMode(true);
    e.SetKRTTCPServer(&server);
    e.SetKRTAddress(static_cast<int>(address));
    e.SetKRTMode(controls.mode);
    e.OnConnect = [this](const void*) {
      engine_->SendCommand("CRTGC", 0, "ARTGC", Done(), Done(), 2, 0, false);
      ++asked_;
    };
    e.OnDisConnect = [this, controls](const void*) {
      if (controls.restartOnDisconnect) {
        engine_->SetActive(false);
        engine_->SetActive(true);
      }
    };
    // Only the device bound to the engine speaks to it.
    e.OnReadEx = [this](TKRTComms* sender, const std::string&, uint16_t) {
      Require(sender == engine_.get() && engine_->Connected());
    };
    e.SetActive(true);
  }

  TKRTComms& Engine() { return *engine_; }
  void Destroy() { engine_.reset(); }
  // Every clock command ended, with exactly one callback.
  bool AllAnswered() const { return done_ == asked_; }
  int Asked() const { return asked_; }

 private:
  kalvoro::TOnIncoming_tagged Done() {
    return [this](const std::string&, uint16_t, int32_t tag) {
      Require(tag == 2);
      ++done_;
    };
  }

  std::unique_ptr<TKRTComms> engine_;
  int asked_ = 0;
  int done_ = 0;
};

// The server's engine for this connection, when it has one.
void CheckBinding(TKRTTCPServer& server, TKRTComms& engine) {
  if (!engine.Connected()) return;
  Require(engine.ClientSocket() != nullptr);
  Require(server.FindEngineBySocket(engine.ClientSocket()) == &engine);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 2) return 0;
  const Controls controls{static_cast<kalvoro::TKRTMode>(bytes[0] & 3), (bytes[0] & 4) != 0,
                          (bytes[0] & 8) != 0, (bytes[0] & 16) != 0, (bytes[0] & 32) != 0};
  const std::string input(reinterpret_cast<const char*>(bytes) + 2, size - 2);

  SimPlatform sim;
  auto server = std::make_unique<TKRTTCPServer>(sim);
  server->SetPort(kServerPort);
  server->SetKRTMode(controls.mode);
  server->SetNoIdentRequest(controls.noIdentRequest);
  server->SetActive(true);
  std::vector<std::unique_ptr<Host>> hosts;
  for (uint32_t address : kAddresses) {
    hosts.push_back(std::make_unique<Host>(sim, *server, address, controls));
  }
  std::vector<SimPeer*> devices{sim.Dial("127.0.0.1", kServerPort, "192.0.2.10", 4660)};
  if (controls.secondConnection) {
    devices.push_back(sim.Dial("127.0.0.1", kServerPort, "192.0.2.11", 4661));
  }
  for (SimPeer* device : devices) Require(device != nullptr);
  sim.Advance(0);

  std::mt19937 cuts(bytes[1]);
  int at = 0;
  for (size_t start = 0; start < input.size();) {
    const size_t length = std::uniform_int_distribution<size_t>(1, 64)(cuts);
    devices[cuts() % devices.size()]->Send(input.substr(start, length), at);
    start += length;
    at += static_cast<int>(cuts() % 3);
  }
  sim.Advance(at);
  for (auto& host : hosts) CheckBinding(*server, host->Engine());
  for (SimPeer* device : devices) {
    const kalvoro::TClientData* record = server->FindClientData(device->Address(), device->Port());
    Require(record == nullptr || record->Buffer.size() <= TKRTTCPServer::kBufferCap);
  }

  for (SimPeer* device : devices) device->Close();
  int asked = 0;
  for (auto& host : hosts) asked += host->Asked();
  sim.Advance(kSettleMsPerCommand * (asked + 1));
  Require(server->ClientCount() == 0);
  for (auto& host : hosts) {
    Require(!host->Engine().Connected() && host->Engine().ClientSocket() == nullptr);
    Require(host->AllAnswered());
  }

  if (controls.enginesFirst) {
    for (auto& host : hosts) host->Destroy();
  }
  server.reset();
  return 0;
}
