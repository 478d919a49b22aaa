// Fuzzes line-mode receive: a hub engine reading VDN text lines from a simulated serial line,
// with client engines for the addresses a line can name, each counting what it is handed as a
// host would. The input is the bytes that arrive, cut into chunks; its first two bytes are the
// controls:
//   byte 0  bit 0: the hub finds clients by short address (line mode then reaches none)
//           bit 1: raw bytes are logged
//           bit 2: the client of address 1 switches itself off at its second message
//           bit 3: the host destroys the hub at the tenth message
//   byte 1  seeds the chunk lengths (1..64) and the pauses between chunks (0 or 1 ms)
// Besides the sanitizers' findings, it stops on broken promises: a message that is not "AITGD"
// and 16-bit values, one handed to an engine of another address, a complete line left in the
// buffer after the receive pass, and (while the bytes fit the receive buffer) a different run of
// messages when the same bytes arrive all at once.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "link/KRTComms.h"
#include "platform/sim/SimPlatform.h"

namespace {

using kalvoro::SimLine;
using kalvoro::SimPlatform;
using kalvoro::TKRTComms;

void Require(bool condition) {
  if (!condition) std::abort();
}

// Addresses a line can name: channels 0 to 7 are 1 to 8; addressed lines carry two digits.
constexpr int kClientAddresses[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 42, 99};
constexpr int kDestroyHubAt = 10;
constexpr int kSwitchOffAt = 2;

struct Controls {
  bool shortAddresses;
  bool logRaw;
  bool switchOffClient;
  bool destroyHub;
};

using Message = std::pair<int, std::string>;  // the client's address, the text

// A hub on its own serial line with its clients, and the messages they were handed.
class Rig {
 public:
  Rig(SimPlatform& sim, int com, const Controls& controls)
      : line_(sim.AddSerialLine("/dev/ttyS" + std::to_string(com - 1))),
        hub_(std::make_unique<TKRTComms>(sim)) {
    hub_->SetPort(com);
    hub_->SetVDN_to_KRT(true);
    hub_->SetFindClientsByKRTWAddr(!controls.shortAddresses);
    hub_->SetLogRawBytes(controls.logRaw);
    hub_->SetActive(true);
    for (int address : kClientAddresses) {
      clients_.push_back(std::make_unique<TKRTComms>(sim));
      TKRTComms& client = *clients_.back();
      client.SetParentComms(hub_.get());
      client.SetKRTAddress(address);
      client.OnReadEx = [this, &client, address, controls](TKRTComms* sender, const std::string& s,
                                                           uint16_t code) {
        Require(sender == &client && code == 0 && client.KRTAddress() == address);
        Require(s.size() >= 5 && s.compare(0, 5, "AITGD") == 0 && s.size() % 2 == 1);
        messages.emplace_back(address, s);
        if (controls.switchOffClient && address == 1 && ++firstClientCount_ == kSwitchOffAt) {
          client.SetActive(false);
        }
        if (controls.destroyHub && messages.size() == kDestroyHubAt) hub_.reset();
      };
      client.SetActive(true);
    }
  }

  ~Rig() {
    clients_.clear();  // before the hub, as a host tears down its clients
    hub_.reset();
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  SimLine& Line() { return line_; }
  // Every complete line was consumed by the receive pass.
  void CheckBuffer() const {
    if (hub_ != nullptr) Require(hub_->RxBuffer().find('\n') == std::string::npos);
  }

  std::vector<Message> messages;

 private:
  SimLine& line_;
  std::unique_ptr<TKRTComms> hub_;
  std::vector<std::unique_ptr<TKRTComms>> clients_;
  int firstClientCount_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 2) return 0;
  const Controls controls{(bytes[0] & 1) != 0, (bytes[0] & 2) != 0, (bytes[0] & 4) != 0,
                          (bytes[0] & 8) != 0};
  const std::string input(reinterpret_cast<const char*>(bytes) + 2, size - 2);

  SimPlatform sim;
  Rig chunked(sim, 1, controls);
  Rig whole(sim, 2, controls);
  sim.Advance(0);

  std::mt19937 cuts(bytes[1]);
  int at = 0;
  for (size_t start = 0; start < input.size();) {
    const size_t length = std::uniform_int_distribution<size_t>(1, 64)(cuts);
    chunked.Line().Send(input.substr(start, length), at);
    start += length;
    at += static_cast<int>(cuts() % 2);
  }
  sim.Advance(at);
  whole.Line().Send(input);
  sim.Advance(1);

  chunked.CheckBuffer();
  whole.CheckBuffer();
  if (input.size() <= TKRTComms::kRxBufferCap) Require(chunked.messages == whole.messages);
  return 0;
}
