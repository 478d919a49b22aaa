#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/ClockEngineSettings.h"
#include "link/KRTComms.h"
#include "platform/sim/SimPlatform.h"
#include "protocol/KRTProtocol.h"

namespace kalvoro::test {

// A frame the engine wrote, decoded.
struct Sent {
  int64_t at;  // virtual ms
  uint32_t to;
  uint8_t seq;
  TInfo info;
  std::string data;
};

// The log word of a packet line: the 20-character event column after the time stamp.
inline std::string EventWord(const std::string& stampedLine) {
  const std::string line = stampedLine.substr(13);  // "hh:nn:ss.zzz "
  const size_t first = line.find_first_not_of(' ');
  return first >= 20 ? std::string() : line.substr(first, 20 - first);
}

// One engine with the application's settings on a simulated serial line (COM1), a far end
// that records every decoded frame, and helpers to answer as device 2 would.
class EngineFixture : public ::testing::Test {
 protected:
  explicit EngineFixture(uint32_t seed = 7) : sim(seed), engine(sim) {
    ApplyClockEngineSettings(engine);
    engine.SetPort(1);
    line.OnWritten = [this] { Collect(); };
    peer.SetKRTMode(PMDecodeBothEncodeKRT);
  }

  void Collect() {
    rx += line.TakeWritten();
    for (std::string f; !(f = peer.ExtractFrame(rx)).empty();) {
      const std::string data = peer.DecodeFrame(f);
      if (peer.FrameError() == 0) {
        sent.push_back({sim.ElapsedMs(), peer.Cimzett(), peer.CsomagSorszam(), peer.Info(), data});
      }
    }
  }

  void SwitchOn() {
    engine.SetActive(true);
    sim.Advance(0);
  }

  // Sends a frame from `from` to the computer, as the device would.
  void Reply(const std::string& data, TInfo info, uint8_t seq, uint32_t from = 2, uint32_t to = 250,
             int delayMs = 0) {
    line.Send(Frame(data, info, seq, from, to), delayMs);
  }

  std::string Frame(const std::string& data, TInfo info, uint8_t seq, uint32_t from = 2,
                    uint32_t to = 250) {
    TKRTProtocol codec(1);
    codec.SetKRTMode(engine.KRTMode() == PMKRTWOnly || engine.KRTMode() == PMDecodeBothEncodeKRTW
                         ? PMKRTWOnly
                         : PMKRTOnly);
    codec.SetCimzett(to);
    codec.SetFelado(from);
    codec.SetCsomagSorszam(seq);
    codec.SetInfo(info);
    return codec.EncodeFrame(data);
  }

  std::vector<std::string> Words() const {
    std::vector<std::string> out;
    for (const std::string& l : engine.RecentLog()) out.push_back(EventWord(l));
    return out;
  }

  // Log lines without their time stamps.
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const std::string& l : engine.RecentLog()) out.push_back(l.substr(13));
    return out;
  }

  bool Logged(const std::string& word) const {
    for (const std::string& w : Words()) {
      if (w == word) return true;
    }
    return false;
  }

  SimPlatform sim;
  SimLine& line = sim.AddSerialLine("/dev/ttyS0");
  TKRTComms engine;
  TKRTProtocol peer{1};
  std::string rx;
  std::vector<Sent> sent;
};

// Records the outcomes of commands.
struct Outcome {
  std::string s;
  uint16_t code;
  int32_t tag;
  int64_t at;
};

class Recorder {
 public:
  explicit Recorder(SimPlatform& sim) : sim_(sim) {}
  TOnIncoming_tagged Callback() {
    return [this](const std::string& s, uint16_t code, int32_t tag) {
      outcomes.push_back({s, code, tag, sim_.ElapsedMs()});
    };
  }
  std::vector<Outcome> outcomes;

 private:
  SimPlatform& sim_;
};

}  // namespace kalvoro::test
