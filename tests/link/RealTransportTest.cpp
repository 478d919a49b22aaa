// The engine over real transports: a pseudo-terminal as a COM port, and loopback TCP.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <QTcpServer>
#include <QTcpSocket>

#include "../platform/PseudoTerminal.h"
#include "link/KRTComms.h"
#include "platform/qt/QtPlatform.h"

namespace kalvoro {
namespace {

// The string holds each byte value from 0 to 255 once, in order, so a transport that drops or
// alters a zero or a control byte shows up. The counter is an int because an 8-bit one would wrap
// before reaching 256.
std::string AllBytes() {
  std::string s(256, '\0');
  for (int i = 0; i < 256; ++i) s[static_cast<size_t>(i)] = static_cast<char>(i);
  return s;
}

// Cuts the first 13 characters off each log line, so that tests compare only what follows. A line
// shorter than 13 would make substr throw.
std::vector<std::string> Texts(const TKRTComms& e) {
  std::vector<std::string> out;
  for (const std::string& l : e.RecentLog()) out.push_back(l.substr(13));
  return out;
}

class PtyEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pty.Open()); }
  // Call this before SetActive: the engine is given port number 7, and the map turns that number
  // into the pseudo-terminal's path.
  void Configure(TKRTComms& e) {
    e.SetSerialPorts({{7, pty.Path()}});
    e.SetPort(7);
    e.SetKRTMode(PMKRTWOnly);
    e.SetKRTAddress(2);
    e.SetCan_address_everyone(true);
  }
  // The fixture's members outlive the engines, which are locals of the test bodies, so both the
  // terminal and the platform are still there when an engine is destroyed.
  PseudoTerminal pty;
  QtPlatform platform;
};

TEST_F(PtyEngineTest, ComPortFromTheMapCarriesEveryByteValue) {
  TKRTComms engine(platform);
  Configure(engine);
  std::string heard;
  engine.OnReadEx = [&](TKRTComms*, const std::string& s, uint16_t) { heard = s; };
  engine.SetActive(true);
  ASSERT_TRUE(engine.Connected()) << engine.RecentLog().back();
  EXPECT_EQ(Texts(engine).back(), "Connected (:7)");

  ASSERT_EQ(engine.SendPacket(AllBytes(), nem_kerek_nyugtat, 2, 9), 0);
  // A second codec plays the device. It runs in the same mode as the engine, so it can decode what
  // the engine wrote and encode what it should read.
  TKRTProtocol device(1);
  device.SetKRTMode(PMKRTWOnly);
  std::string wire = pty.ReadFarEnd(engine.LastSent().size());
  EXPECT_EQ(device.DecodeFrame(device.ExtractFrame(wire)), AllBytes());

  // The way back: a frame from device 2, the address the engine is set to, to 250.
  device.SetCimzett(250);
  device.SetFelado(2);
  device.SetCsomagSorszam(5);
  const std::string frame = device.EncodeFrame(AllBytes());
  ASSERT_TRUE(pty.Write(frame));
  EXPECT_TRUE(RunUntil([&] { return heard == AllBytes(); }));
}

TEST_F(PtyEngineTest, SecondEngineOnTheSamePortFindsItInUse) {
  TKRTComms first(platform), second(platform);
  Configure(first);
  Configure(second);
  // The order matters: the first engine must hold the port before the second one tries it.
  first.SetActive(true);
  ASSERT_TRUE(first.Connected());
  second.SetActive(true);
  EXPECT_FALSE(second.Connected());
  EXPECT_EQ(second.ConnFailReason(), 1);
  EXPECT_EQ(Texts(second).back().rfind("Opening port failed: ", 0), 0U);
}

TEST(TcpEngineTest, ClosedPortThenLiveListener) {
  QtPlatform platform;
  QTcpServer server;
  // Port 0 lets the system pick a free port. Closing the server afterwards leaves a number on
  // which nobody listens.
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  const int port = server.serverPort();
  server.close();

  TKRTComms engine(platform);
  engine.SetHost("127.0.0.1");
  engine.SetPort(port);
  engine.SetTryToConnectInterval(200);
  engine.SetActive(true);
  EXPECT_TRUE(engine.Connecting());
  ASSERT_TRUE(RunUntil([&] { return !engine.Connecting(); }));
  EXPECT_EQ(Texts(engine).back(), "Comm. error: 111 (127.0.0.1:" + std::to_string(port) + ")");

  // The engine is still active, so it connects by its own retry, set to 200 ms above, without
  // another SetActive.
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, static_cast<quint16>(port)));
  ASSERT_TRUE(RunUntil([&] { return engine.Connected(); }));
  EXPECT_EQ(Texts(engine).back(), "Connected (127.0.0.1:" + std::to_string(port) + ")");
  engine.SetActive(false);
}

}  // namespace
}  // namespace kalvoro
