#pragma once

// The main form on a simulated serial line (COM 1), with a far end that records every frame it
// gets and answers as a test tells it to.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/MainForm.h"
#include "platform/sim/SimPlatform.h"
#include "protocol/DateTime.h"
#include "protocol/DeviceTime.h"
#include "protocol/KRTProtocol.h"

namespace kalvoro::test {

// A frame the engine wrote, decoded.
struct Received {
  int64_t at;  // virtual ms
  bool krtw;
  uint32_t to;
  uint8_t seq;
  TInfo info;
  std::string data;
};

// A device at address 2 as a test scripts it: what is asked for is acknowledged, and a command
// is answered with whatever Answer gives (nothing when it gives nullopt).
class FarEnd {
 public:
  FarEnd(SimPlatform& sim, SimLine& line) : FSim(sim), FLine(line) {
    FCodec.SetKRTMode(PMDecodeBothEncodeKRT);
    line.OnWritten = [this] { Collect(); };
  }
  ~FarEnd() { FLine.OnWritten = nullptr; }

  std::function<std::optional<std::string>(const std::string& command)> Answer;
  bool Silent = false;
  std::vector<Received> frames;

 private:
  void Collect() {
    FBuffer += FLine.TakeWritten();
    for (std::string f; !(f = FCodec.ExtractFrame(FBuffer)).empty();) {
      const std::string data = FCodec.DecodeFrame(f);
      if (FCodec.FrameError() != 0) continue;
      const bool krtw = f.front() == kKRTWStart;
      frames.push_back(
          {FSim.ElapsedMs(), krtw, FCodec.Cimzett(), FCodec.CsomagSorszam(), FCodec.Info(), data});
      if (Silent) continue;
      if (FCodec.Info() == kerek_nyugtat) Reply(krtw, FCodec.CsomagSorszam(), pozitiv_nyugta, "");
      if (Answer) {
        if (const auto answer = Answer(data)) {
          Reply(krtw, FCodec.CsomagSorszam(), nem_kerek_nyugtat, *answer);
        }
      }
    }
  }

  void Reply(bool krtw, uint8_t seq, TInfo info, const std::string& data) {
    TKRTProtocol codec(1);
    codec.SetKRTMode(krtw ? PMKRTWOnly : PMKRTOnly);
    codec.SetCimzett(250);
    codec.SetFelado(2);
    codec.SetFelado_rovid_cim(2);
    codec.SetCsomagSorszam(seq);
    codec.SetInfo(info);
    FLine.Send(codec.EncodeFrame(data), 2);
  }

  SimPlatform& FSim;
  SimLine& FLine;
  TKRTProtocol FCodec{1};
  std::string FBuffer;
};

inline TDateTime At(int year, int month, int day, int hour, int minute, int second, int msec = 0) {
  return EncodeDateTime({year, month, day, hour, minute, second, msec}).value();
}

// The six clock bytes of 2024-03-05 14:07:09.
inline std::string ClockBytes() {
  return EncodeDeviceTime(At(2024, 3, 5, 14, 7, 9));
}

class FormFixture : public ::testing::Test {
 protected:
  explicit FormFixture(bool cmdLineMode = false)
      : form(sim, SettingsLocation::At(path), cmdLineMode) {
    form.OnProblem = [this](const std::string& text) { problems.push_back(text); };
  }

  // Runs the engine until the window takes input again, or for at most limitMs.
  void RunUntilIdle(int limitMs = 5000) {
    for (int i = 0; i < limitMs && !form.Enabled() && form.Messages().empty(); ++i) sim.Advance(1);
  }

  // The one message shown; closes it.
  std::string TakeMessage() {
    EXPECT_EQ(form.Messages().size(), 1u);
    if (form.Messages().empty()) return {};
    std::string text = form.Messages().front();
    form.MessageClosed();
    return text;
  }

  SimPlatform sim;
  SimLine& line = sim.AddSerialLine("/dev/ttyS0");
  FarEnd device{sim, line};
  QTemporaryDir dir;
  std::string path = dir.filePath(QStringLiteral("Kalvoro.ini")).toStdString();
  std::vector<std::string> problems;
  TfMainForm form;
};

}  // namespace kalvoro::test
