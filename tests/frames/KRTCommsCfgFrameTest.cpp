/*
 * Checks how the settings frame is bound to a communication engine and how values pass between the
 * two. Binding copies the engine's settings into the frame; CopyToEngine writes them back and
 * refuses when no engine is bound or the engine is on. The later tests destroy engines and frames
 * in different orders, since neither side may keep a pointer to the other once it is gone. The
 * engines run on a simulated platform.
 */
#include <gtest/gtest.h>

#include <memory>

#include "frames/KRTCommsCfgFrame.h"
#include "link/KRTComms.h"
#include "platform/sim/SimPlatform.h"

namespace kalvoro {
namespace {

struct EngineSettings {
  std::string host;
  int port;
  int baud;
  int address;
};

class KRTCommsCfgFrameTest : public ::testing::Test {
 protected:
  void Configure(TKRTComms& e, const EngineSettings& s) {
    e.SetHost(s.host);
    e.SetPort(s.port);
    e.SetBaud(s.baud);
    e.SetKRTAddress(s.address);
  }

  // The runtime_error message of f, empty when it throws none.
  template <typename F>
  static std::string Thrown(F f) {
    // Other exception types pass through and fail the test, so an empty result means that f ran to
    // its end.
    try {
      f();
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return {};
  }

  // The order matters: the engine is built on sim, and the frame, declared last, is destroyed
  // while the engine it may be bound to still exists.
  SimPlatform sim;
  TKRTComms engine{sim};
  TKRTCommsCfgFrame frame;
};

// The host decides the connection type: with one it is TCP/IP, with an empty one it is serial, and
// the port is then the COM number. The host:port text is filled in both cases, so the serial
// engine shows as ":1".
TEST_F(KRTCommsCfgFrameTest, BindingShowsTheEnginesSettings) {
  Configure(engine, {"10.0.0.5", 4001, 9600, 3});
  frame.SetKRTComms(&engine);
  EXPECT_EQ(frame.KRTComms(), &engine);
  EXPECT_EQ(frame.ConnType(), ConnTypeTCPIP);
  EXPECT_EQ(frame.PageIndex(), 1);
  EXPECT_EQ(frame.IPText(), "10.0.0.5:4001");
  EXPECT_EQ(frame.Baudrate(), 9600);
  EXPECT_EQ(frame.ComPort(), 0);  // 4001 is no COM number
  EXPECT_EQ(frame.KRTAddress(), 3);

  TKRTComms serial(sim);
  Configure(serial, {"", 1, 38400, 2});
  TKRTCommsCfgFrame other;
  other.SetKRTComms(&serial);
  EXPECT_EQ(other.ConnType(), ConnTypeSerial);
  EXPECT_EQ(other.ComPort(), 1);
  EXPECT_EQ(other.Baudrate(), 38400);
  EXPECT_EQ(other.KRTAddress(), 2);
  EXPECT_EQ(other.IPText(), ":1");
}

TEST_F(KRTCommsCfgFrameTest, CopiesItsSettingsIntoTheEngine) {
  const struct {
    const char* name;
    TConnType type;
    int comPort;
    const char* ipText;
    EngineSettings expected;
  } cases[] = {
      {"serial", ConnTypeSerial, 4, "10.0.0.9:4001", {"", 4, 9600, 7}},
      {"serial, no COM port", ConnTypeSerial, 0, "h:1", {"", 0, 9600, 7}},
      {"TCP/IP", ConnTypeTCPIP, 4, "10.0.0.9:4001", {"10.0.0.9", 4001, 9600, 7}},
      {"TCP/IP, no host", ConnTypeTCPIP, 4, ":4001", {"", 4001, 9600, 7}},
  };
  frame.SetKRTComms(&engine);
  for (const auto& c : cases) {
    // Starts from values that no row expects, so a setting that CopyToEngine left out would show.
    Configure(engine, {"x", 99, 1, 99});
    frame.SetConnType(c.type);
    frame.SetComPort(c.comPort);
    frame.SetIPText(c.ipText);
    frame.SetBaudrate(9600);
    frame.SetKRTAddress(7);
    frame.CopyToEngine();
    EXPECT_EQ(engine.Host(), c.expected.host) << c.name;
    EXPECT_EQ(engine.Port(), c.expected.port) << c.name;
    EXPECT_EQ(engine.Baud(), c.expected.baud) << c.name;
    EXPECT_EQ(engine.KRTAddress(), c.expected.address) << c.name;
  }
}

TEST_F(KRTCommsCfgFrameTest, RefusesAnEngineThatIsOn) {
  Configure(engine, {"", 1, 38400, 2});
  frame.SetKRTComms(&engine);
  frame.SetKRTAddress(9);
  engine.SetActive(true);
  EXPECT_EQ(Thrown([&] { frame.CopyToEngine(); }), TKRTCommsCfgFrame::kEngineActive);
  // The address is still 2 and not 9, so the refusal comes before any value is written.
  EXPECT_EQ(engine.KRTAddress(), 2);
  engine.SetActive(false);
}

TEST_F(KRTCommsCfgFrameTest, CopiesNeedAnEngine) {
  EXPECT_EQ(Thrown([&] { frame.CopyToEngine(); }), TKRTCommsCfgFrame::kNoEngine);
  EXPECT_EQ(Thrown([&] { frame.CopyFromEngine(); }), TKRTCommsCfgFrame::kNoEngine);
  frame.SetKRTComms(&engine);
  // Binding to null releases the engine, after which the frame behaves as if it had never had one.
  frame.SetKRTComms(nullptr);
  EXPECT_EQ(frame.KRTComms(), nullptr);
  EXPECT_EQ(Thrown([&] { frame.CopyToEngine(); }), TKRTCommsCfgFrame::kNoEngine);
}

// The engine's destructor has to reach the frame and clear its pointer; otherwise the next copy
// would use freed memory.
TEST_F(KRTCommsCfgFrameTest, DropsAnEngineThatIsDestroyedFirst) {
  auto doomed = std::make_unique<TKRTComms>(sim);
  frame.SetKRTComms(doomed.get());
  doomed.reset();
  EXPECT_EQ(frame.KRTComms(), nullptr);
  EXPECT_EQ(Thrown([&] { frame.CopyToEngine(); }), TKRTCommsCfgFrame::kNoEngine);
}

// Rebinding has to cut the tie to the first engine. If it did not, destroying that engine would
// clear the new binding.
TEST_F(KRTCommsCfgFrameTest, ARebindingOutlivesTheEngineBefore) {
  auto first = std::make_unique<TKRTComms>(sim);
  frame.SetKRTComms(first.get());
  frame.SetKRTComms(&engine);
  first.reset();
  EXPECT_EQ(frame.KRTComms(), &engine);
  // A frame that goes first leaves the engine nothing to call.
  auto gone = std::make_unique<TKRTCommsCfgFrame>();
  gone->SetKRTComms(&engine);
  gone.reset();
}

// A second copy would bring back the engine's address 2 and wipe the operator's unsaved 42.
TEST_F(KRTCommsCfgFrameTest, BindingTheSameEngineAgainCopiesNothing) {
  Configure(engine, {"", 1, 38400, 2});
  frame.SetKRTComms(&engine);
  frame.SetKRTAddress(42);
  frame.SetKRTComms(&engine);
  EXPECT_EQ(frame.KRTAddress(), 42);
}

}  // namespace
}  // namespace kalvoro
