// The simulated device on its own: which packets it answers, and how.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "protocol/DeviceTime.h"
#include "protocol/KRTProtocol.h"
#include "sim/SimDeviceBus.h"

// g++ 12 at -O3 takes the strings in the nested brace lists of the request table for
// uninitialised when it inlines their destruction into the file's static initialiser (a known
// false alarm of that compiler); the diagnostic is decided at the end of the file.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace kalvoro {
namespace {

const TDateTime kNow = EncodeDateTime({2024, 3, 15, 12, 0, 0, 0}).value_or(0);
const TDateTime kSetTo = EncodeDateTime({2031, 7, 8, 9, 10, 11, 0}).value_or(0);

struct Packet {
  uint32_t to;
  uint32_t from;
  uint8_t seq;
  TInfo info;
  std::string data;
  bool operator==(const Packet&) const = default;
};

std::string Encode(TKRTMode mode, const Packet& p) {
  TKRTProtocol codec(1);
  codec.SetKRTMode(mode);
  codec.SetCimzett(p.to);
  codec.SetFelado(p.from);
  codec.SetCsomagSorszam(p.seq);
  codec.SetInfo(p.info);
  return codec.EncodeFrame(p.data);
}

std::vector<Packet> Decode(TKRTMode mode, std::string bytes) {
  TKRTProtocol codec(1);
  codec.SetKRTMode(mode);
  std::vector<Packet> out;
  for (std::string f = codec.ExtractFrame(bytes); !f.empty(); f = codec.ExtractFrame(bytes)) {
    const std::string data = codec.DecodeFrame(f);
    EXPECT_EQ(codec.FrameError(), 0);
    out.push_back({codec.Cimzett(), codec.Felado(), codec.CsomagSorszam(), codec.Info(), data});
  }
  return out;
}

// Device 7 with its clock one hour ahead, at a standing clock; late work runs at once.
struct Harness {
  explicit Harness(TKRTMode variant, uint32_t address = 7) : mode(variant) {
    SimDeviceConfig config;
    config.address = address;
    config.mode = variant;
    config.clockOffsetSeconds = 3600;
    config.pollAnswer = "pong";
    device = &bus.Add(config);
  }
  std::vector<Packet> Request(const std::string& frame) {
    sent.clear();
    bus.Feed(frame, path);
    return Decode(mode, sent);
  }

  TKRTMode mode;
  SimDeviceBus bus{{[] { return kNow; }, [](std::function<void()> task, int) { task(); }}};
  SimDevice* device = nullptr;
  std::string sent;
  SimReplyPath path{[this](const std::string& bytes) { sent += bytes; }, nullptr};
};

struct RequestCase {
  const char* name;
  Packet request;
  std::vector<Packet> replies;
  bool clockSet;
};

const std::string kClock = EncodeDeviceTime(kNow + 1.0 / 24);
const std::string kSetClock = "CRTSC" + EncodeDeviceTime(kSetTo);

const RequestCase kRequests[] = {
    {"read clock",
     {7, 250, 9, nem_kerek_nyugtat, "CRTGC"},
     {{250, 7, 9, nem_kerek_nyugtat, "ARTGC" + kClock}},
     false},
    {"read clock by broadcast",
     {255, 250, 9, nem_kerek_nyugtat, "CRTGC"},
     {{250, 7, 9, nem_kerek_nyugtat, "ARTGC" + kClock}},
     false},
    {"read clock, acknowledgement asked: acknowledged first",
     {7, 250, 9, kerek_nyugtat, "CRTGC"},
     {{250, 7, 9, pozitiv_nyugta, ""}, {250, 7, 9, nem_kerek_nyugtat, "ARTGC" + kClock}},
     false},
    {"another device's packet", {8, 250, 9, kerek_nyugtat, "CRTGC"}, {}, false},
    {"set clock, acknowledgement asked",
     {7, 250, 200, kerek_nyugtat, kSetClock},
     {{250, 7, 200, pozitiv_nyugta, ""}},
     true},
    {"set clock by broadcast asks nothing", {255, 250, 3, nem_kerek_nyugtat, kSetClock}, {}, true},
    {"set clock to no valid time",
     {7, 250, 3, kerek_nyugtat, "CRTSC" + std::string(6, '\0')},
     {{250, 7, 3, pozitiv_nyugta, ""}},
     false},
    {"identification request",
     {255, 250, 1, nem_kerek_nyugtat, "CSYSI"},
     {{250, 7, 1, nem_kerek_nyugtat, "ASYSI"}},
     false},
    {"poll", {7, 250, 4, nem_kerek_nyugtat, "c"}, {{250, 7, 4, nem_kerek_nyugtat, "pong"}}, false},
    {"unknown command, acknowledgement asked",
     {7, 250, 5, kerek_nyugtat, "CXXXX"},
     {{250, 7, 5, pozitiv_nyugta, ""}},
     false},
    {"unknown command", {7, 250, 5, nem_kerek_nyugtat, "CXXXX"}, {}, false},
    {"an acknowledgement", {7, 250, 5, pozitiv_nyugta, ""}, {}, false},
    {"a negative acknowledgement", {7, 250, 5, negativ_nyugta, "CRTGC"}, {}, false},
};

TEST(SimDevice, AnswersWhatIsMeantForItInBothVariants) {
  for (TKRTMode mode : {PMKRTOnly, PMKRTWOnly}) {
    for (const RequestCase& c : kRequests) {
      Harness h(mode);
      EXPECT_EQ(h.Request(Encode(mode, c.request)), c.replies) << c.name << " mode " << mode;
      EXPECT_EQ(FormatDateTime(h.device->Clock()),
                FormatDateTime(c.clockSet ? kSetTo : kNow + 1.0 / 24))
          << c.name;
    }
  }
}

TEST(SimDevice, IgnoresDamagedRequestsAndTheOtherVariant) {
  Harness h(PMKRTOnly);
  std::string damaged = Encode(PMKRTOnly, {7, 250, 9, kerek_nyugtat, "CRTGC"});
  damaged[damaged.size() - 2] ^= 0x01;
  EXPECT_TRUE(h.Request(damaged).empty());
  EXPECT_TRUE(h.Request(Encode(PMKRTWOnly, {7, 250, 9, kerek_nyugtat, "CRTGC"})).empty());
  EXPECT_EQ(h.device->Requests(), 0);
}

TEST(SimDevice, CutsFramesFedInPiecesAndTogether) {
  Harness h(PMKRTOnly);
  const std::string frame = Encode(PMKRTOnly, {7, 250, 9, nem_kerek_nyugtat, "c"});
  for (char byte : "junk" + frame.substr(0, frame.size() - 1)) {
    EXPECT_TRUE(h.Request(std::string(1, byte)).empty());
  }
  EXPECT_EQ(h.Request(frame.substr(frame.size() - 1) + frame + frame).size(), 3U);
}

TEST(SimDevice, SpeaksFromItsFullAddressInKRTWWithoutTheRequestsExtension) {
  Harness h(PMKRTWOnly, 70000);
  TKRTProtocol codec(1);
  codec.SetKRTMode(PMKRTWOnly);
  codec.SetCimzett(70000);
  codec.SetCsomagSorszam(9);
  codec.SetHeader_extension("ext");
  h.bus.Feed(codec.EncodeFrame("c"), h.path);
  codec.DecodeFrame(codec.ExtractFrame(h.sent));
  EXPECT_EQ(codec.FrameError(), 0);
  EXPECT_EQ(codec.Felado(), 70000U);
  EXPECT_EQ(codec.Felado_rovid_cim(), 70000 & 0xFF);
  EXPECT_EQ(codec.Header_extension(), "");
}

TEST(SimDevice, AnswersItsRepliesBeforeItsOwnCommands) {
  SimDeviceConfig config;
  config.address = 7;
  config.replies = {{"CSTAT", "ASTAT=ok"}, {"CRTGC", "ARTGC-mine"}, {"CQUIET", ""}};
  SimDeviceBus bus{{[] { return kNow; }, [](std::function<void()> task, int) { task(); }}};
  bus.Add(config);
  const struct {
    Packet request;
    std::vector<Packet> replies;
  } cases[] = {
      {{7, 250, 3, nem_kerek_nyugtat, "CSTAT"}, {{250, 7, 3, nem_kerek_nyugtat, "ASTAT=ok"}}},
      {{7, 250, 4, kerek_nyugtat, "CSTAT"},
       {{250, 7, 4, pozitiv_nyugta, ""}, {250, 7, 4, nem_kerek_nyugtat, "ASTAT=ok"}}},
      {{7, 250, 5, nem_kerek_nyugtat, "CRTGC"}, {{250, 7, 5, nem_kerek_nyugtat, "ARTGC-mine"}}},
      {{7, 250, 6, kerek_nyugtat, "CQUIET"}, {{250, 7, 6, pozitiv_nyugta, ""}}},
      {{7, 250, 7, nem_kerek_nyugtat, "CQUIET"}, {}},
      {{7, 250, 8, nem_kerek_nyugtat, "CSTATX"}, {}},  // whole commands only
  };
  for (const auto& c : cases) {
    std::string sent;
    bus.Feed(Encode(PMKRTOnly, c.request), {[&](const std::string& b) { sent += b; }, nullptr});
    EXPECT_EQ(Decode(PMKRTOnly, sent), c.replies) << c.request.data << " " << int{c.request.seq};
  }
}

TEST(SimDeviceBus, RefusesASecondDeviceAtOneAddress) {
  Harness h(PMKRTOnly);
  SimDeviceConfig config;
  config.address = 7;
  EXPECT_THROW(h.bus.Add(config), std::invalid_argument);
  config.address = 8;
  EXPECT_NO_THROW(h.bus.Add(config));
}

}  // namespace
}  // namespace kalvoro

namespace kalvoro {
namespace {

// A drifting clock runs ahead by its rate from every set on, and reports each set it takes with
// how far it was off before and is off after, against the computer's clock at arrival.
TEST(SimDevice, DriftsFromEverySetAndReportsIt) {
  TDateTime now = kNow;
  std::vector<SimClockSet> sets;
  SimDeviceConfig config;
  config.address = 7;
  config.clockOffsetSeconds = -0.25;
  config.driftPpm = 500;
  config.onSet = [&sets](const SimClockSet& set) { sets.push_back(set); };
  SimDevice device(config,
                   {[&now] { return now; }, [](std::function<void()> task, int) { task(); }});
  const auto secondsAhead = [&] { return (device.Clock() - now) * 86400; };
  EXPECT_NEAR(secondsAhead(), -0.25, 1e-6);
  now += 2000.0 / 86400;  // 2000 s at 500 ppm: one second gained
  EXPECT_NEAR(secondsAhead(), 0.75, 1e-6);

  const TDateTime setTo = now + 2.0 / 86400;
  device.Feed(Encode(PMKRTOnly, {7, 250, 1, nem_kerek_nyugtat, "CRTSC" + EncodeDeviceTime(setTo)}),
              {[](const std::string&) {}, nullptr});
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].address, 7u);
  EXPECT_EQ(sets[0].arrivedAt, now);
  EXPECT_NEAR(sets[0].offsetBefore, 0.75, 1e-6);
  EXPECT_NEAR(sets[0].offsetAfter, 2, 1e-3);
  now += 1000.0 / 86400;
  EXPECT_NEAR(secondsAhead(), 2.5, 1e-3);
}

}  // namespace
}  // namespace kalvoro

namespace kalvoro {
namespace {

// A slow line: every chunk crosses it in each direction within ms..ms+jitter, in the order it
// was sent, and a set takes effect when it reaches the device, not when it was sent.
TEST(SimDeviceBus, SlowLineDelaysBothWaysAndKeepsOrder) {
  constexpr int kMs = 150;
  constexpr int kJitter = 100;
  constexpr double kMsPerDay = 86400000.0;
  int64_t nowMs = 0;
  std::multimap<int64_t, std::function<void()>> due;  // runs in time order, ties as queued
  const auto now = [&] { return kNow + static_cast<double>(nowMs) / kMsPerDay; };
  SimDeviceBus bus{{now, [&](std::function<void()> task, int delayMs) {
                      due.emplace(nowMs + delayMs, std::move(task));
                    }}};
  bus.SetLatency({kMs, kJitter});
  std::vector<TDateTime> setArrivals;
  SimDeviceConfig config;
  config.address = 7;
  config.onSet = [&](const SimClockSet& set) { setArrivals.push_back(set.arrivedAt); };
  bus.Add(config);
  std::vector<std::pair<int64_t, uint8_t>> replies;  // when, packet ID
  const SimReplyPath path{[&](const std::string& bytes) {
                            for (const Packet& p : Decode(PMKRTOnly, bytes)) {
                              replies.emplace_back(nowMs, p.seq);
                            }
                          },
                          nullptr};
  constexpr int kSent = 40;
  for (uint8_t id = 1; id <= kSent; ++id) {
    nowMs = id;  // a request every millisecond: far closer than the jitter
    const std::string data = id == 1 ? kSetClock : "CRTGC";
    bus.Feed(Encode(PMKRTOnly, {7, 250, id, kerek_nyugtat, data}), path);
  }
  EXPECT_TRUE(setArrivals.empty());
  while (!due.empty()) {
    auto next = due.begin();
    nowMs = next->first;
    auto task = std::move(next->second);
    due.erase(next);
    task();
  }
  ASSERT_EQ(setArrivals.size(), 1u);
  const double setDelayMs = (setArrivals[0] - kNow) * kMsPerDay - 1;
  EXPECT_GE(setDelayMs, kMs - 0.5);
  EXPECT_LE(setDelayMs, kMs + kJitter + 0.5);
  // Each request is acknowledged, and read requests answered too: all in the order sent.
  ASSERT_EQ(replies.size(), 2u * kSent - 1);
  for (size_t i = 0; i < replies.size(); ++i) {
    if (i > 0) {
      EXPECT_GE(replies[i].second, replies[i - 1].second);
      EXPECT_GE(replies[i].first, replies[i - 1].first);
    }
    const int64_t sentAt = replies[i].second;
    EXPECT_GE(replies[i].first - sentAt, 2 * kMs);
    EXPECT_LE(replies[i].first - sentAt, 2 * (kMs + kJitter) + kSent);
  }
  // The jitter is there: not every reply took the same time.
  std::set<int64_t> delays;
  for (const auto& [at, id] : replies) delays.insert(at - id);
  EXPECT_GT(delays.size(), 5u);
}

}  // namespace
}  // namespace kalvoro
