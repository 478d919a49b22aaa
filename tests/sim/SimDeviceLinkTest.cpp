// The simulated device against a real link engine with the application's settings, on a
// simulated serial line in virtual time: what the engine sees of each misbehaviour.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "link/ClockEngineSettings.h"
#include "link/KRTComms.h"
#include "platform/sim/SimPlatform.h"
#include "protocol/DeviceTime.h"
#include "sim/SimLineDevices.h"

namespace kalvoro {
namespace {

const TDateTime kSetTo = EncodeDateTime({2031, 7, 8, 9, 10, 11, 0}).value_or(0);
constexpr double kHour = 1.0 / 24;

double SecondsAfterSetTime(TDateTime time) {
  return (time - kSetTo) * 86400;
}

struct Outcome {
  std::string s;
  int code = -1;
  int calls = 0;
};

// One engine with the application's settings on COM1, and the devices at the line's far end.
struct Rig {
  explicit Rig(TKRTMode mode = PMKRTOnly, int address = 2) : engine(sim) {
    ApplyClockEngineSettings(engine);
    engine.SetPort(1);
    engine.SetKRTMode(mode);
    engine.SetKRTAddress(address);
    engine.SetLogRawBytes(true);
  }

  SimDevice& AddDevice(uint32_t address, SimMisbehaviour misbehaviour = {},
                       double offsetSeconds = 0) {
    SimDeviceConfig config;
    config.address = address;
    config.mode = engine.KRTMode();
    config.clockOffsetSeconds = offsetSeconds;
    config.misbehaviour = misbehaviour;
    return devices.Add(config);
  }

  // Runs one command as the application sends it, to its end.
  Outcome Run(const std::function<void(TOnIncoming_tagged)>& send) {
    Outcome outcome;
    engine.SetActive(true);
    send([&outcome](const std::string& s, uint16_t code, int32_t) {
      outcome = {s, code, outcome.calls + 1};
    });
    sim.Advance(2000);
    return outcome;
  }
  Outcome Get() {
    return Run([this](const TOnIncoming_tagged& cb) {
      engine.SendCommand("CRTGC", 0, "ARTGC", cb, cb, 2, 0, false);
    });
  }
  Outcome Set() {
    const std::string command = "CRTSC" + EncodeDeviceTime(kSetTo);
    return Run([&](const TOnIncoming_tagged& cb) {
      if (engine.KRTAddress() == 255) {
        engine.SendAndForget(command, 0, cb, 1);
      } else {
        engine.SendCommand(command, 0, "", cb, cb, 1, 0, false);
      }
    });
  }

  // Lines of the engine's recent log that hold the text.
  int Logged(const std::string& text) const {
    int n = 0;
    for (const std::string& l : engine.RecentLog()) n += l.find(text) != std::string::npos;
    return n;
  }

  SimPlatform sim{5};
  SimLine& line = sim.AddSerialLine("/dev/ttyS0");
  SimLineDevices devices{sim, line};
  TKRTComms engine;
};

struct VariantCase {
  TKRTMode mode;
  uint32_t address;
};

TEST(SimDeviceOnLine, ReadsAndSetsTheClockInBothVariants) {
  for (const VariantCase& c : {VariantCase{PMKRTOnly, 2}, VariantCase{PMKRTWOnly, 70000}}) {
    Rig rig(c.mode, static_cast<int>(c.address));
    SimDevice& device = rig.AddDevice(c.address, {}, 3600);
    const Outcome got = rig.Get();
    EXPECT_EQ(got.code, 0) << c.address;
    EXPECT_EQ(FormatDateTime(DecodeDeviceTime(got.s, 6)),
              FormatDateTime(SimPlatform::DefaultStart() + kHour));

    const Outcome set = rig.Set();
    EXPECT_EQ(set.code, 0) << c.address;
    EXPECT_EQ(set.s, "CSYAC");
    // Set a few milliseconds into the run, read after it: two seconds of virtual time later.
    EXPECT_NEAR(SecondsAfterSetTime(device.Clock()), 2, 0.1);
    EXPECT_NEAR(SecondsAfterSetTime(DecodeDeviceTime(rig.Get().s, 6)), 2, 1);
  }
}

struct MisbehaviourCase {
  const char* name;
  SimMisbehaviour misbehaviour;
  bool set;            // set the clock instead of reading it
  int code;            // the command's link error code
  const char* logged;  // a log line that shows what the device did
  int requests;        // requests the device heard
};

TEST(SimDeviceOnLine, EachMisbehaviourShowsInTheEngine) {
  const MisbehaviourCase cases[] = {
      {"behaves", {}, false, 0, "VALASZ - OK", 1},
      {"behaves when set", {}, true, 0, "NYUGTA - OK", 1},
      {"silent", {.silent = true}, false, 5, "PAR. SIKERTELEN", 3},
      {"late past the first wait", {.lateMs = 150}, false, 0, "PAR. UJRA 2X", 2},
      {"late past every wait", {.lateMs = 600}, false, 5, "PAR. SIKERTELEN", 3},
      {"negative acknowledgements", {.negativeAcks = 2}, false, 0, "NACK - UJRAKULD", 3},
      {"negative acknowledgement when set", {.negativeAcks = 1}, true, 0, "NACK - UJRAKULD", 2},
      {"wrong packet ID", {.wrongPacketID = true}, false, 5, "KOSZA CS,VARUNK", 3},
      {"wrong packet ID when set", {.wrongPacketID = true}, true, 5, "KOSZA ACK,VARUNK", 3},
      {"wrong prefix", {.wrongPrefix = true}, false, 7, "NEM JO VALASZ", 1},
      {"garbage", {.garbage = true}, false, 0, "HIBAS:6 TUL ROVID", 1},
      {"damaged frames", {.damaged = true}, false, 5, "HIBAS:1 ROSSZ CHSUM", 3},
      {"dropped line", {.drop = true}, false, 3, "Comm. error", 1},
  };
  for (const MisbehaviourCase& c : cases) {
    Rig rig;
    const SimDevice& device = rig.AddDevice(2, c.misbehaviour);
    const Outcome got = c.set ? rig.Set() : rig.Get();
    EXPECT_EQ(got.code, c.code) << c.name;
    EXPECT_EQ(got.calls, 1) << c.name;
    EXPECT_EQ(device.Requests(), c.requests) << c.name;
    EXPECT_GT(rig.Logged(c.logged), 0) << c.name << " lacks " << c.logged;
  }
}

TEST(SimDeviceOnLine, SplitRepliesArriveOneByteAtATime) {
  Rig rig;
  rig.AddDevice(2, {.split = true});
  const Outcome got = rig.Get();
  EXPECT_EQ(got.code, 0);
  TKRTProtocol codec(1);
  const size_t frameBytes = codec.EncodeFrame(got.s).size();
  EXPECT_EQ(rig.Logged(" BE: "), static_cast<int>(frameBytes));
}

TEST(SimDeviceOnLine, DevicesShareALine) {
  Rig rig(PMKRTOnly, 3);
  const SimDevice& two = rig.AddDevice(2);
  const SimDevice& three = rig.AddDevice(3, {}, 7200);
  EXPECT_EQ(FormatDateTime(DecodeDeviceTime(rig.Get().s, 6)),
            FormatDateTime(SimPlatform::DefaultStart() + 2 * kHour));
  EXPECT_EQ(two.Requests(), 0);

  rig.engine.SetKRTAddress(255);
  EXPECT_EQ(rig.Set().code, 0);
  EXPECT_NEAR(SecondsAfterSetTime(two.Clock()), 2, 0.1);
  EXPECT_NEAR(SecondsAfterSetTime(three.Clock()), 2, 0.1);
  EXPECT_EQ(rig.Logged(" BE: "), 1);  // the answer to the read; a broadcast set gets none
}

}  // namespace
}  // namespace kalvoro
