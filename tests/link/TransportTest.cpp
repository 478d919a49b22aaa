/*
 * Runs the link engine against simulated serial lines and TCP endpoints and checks connection
 * state, failure reasons and log texts. Each test sets up the simulated end, switches the engine
 * on, lets simulated time run with sim.Advance, then reads the results back. Advance(0) is enough
 * for a pending event to be handled, while a reconnect or keep-alive needs ticks 3000 apart.
 */
#include "LinkTestSupport.h"
#include "platform/PortCodes.h"

namespace kalvoro::test {
namespace {

class TransportTest : public EngineFixture {
 protected:
  int CountLines(const std::string& prefix) const {
    int n = 0;
    // rfind with position 0 can match only at the start, so this is a prefix test; its bool adds 0
    // or 1.
    for (const std::string& t : Texts()) n += t.rfind(prefix, 0) == 0;
    return n;
  }
};

TEST_F(TransportTest, SerialPortOpensAndComesUp) {
  SwitchOn();
  EXPECT_EQ(Texts(), (std::vector<std::string>{"KRTPort active.", "Connected (:1)"}));
  EXPECT_TRUE(engine.Connected());
  EXPECT_EQ(line.Settings().serialPath, "/dev/ttyS0");
  EXPECT_EQ(line.Settings().baud, 38400);
}

TEST_F(TransportTest, MissingSerialPortIsLoggedOnceAcrossRetries) {
  engine.SetPort(5);
  SwitchOn();
  // Ten ticks leave room for repeated attempts, yet the failure text may appear only once.
  sim.Advance(10 * 3000);
  EXPECT_EQ(CountLines("Opening port failed: "), 1);
  EXPECT_EQ(engine.ConnFailReason(), 2);
  EXPECT_NE(Texts()[1].find(" (:5)"), std::string::npos) << Texts()[1];
}

TEST_F(TransportTest, OpenFailuresAreClassified) {
  const struct {
    OpenFailure failure;
    int reason;
  } cases[] = {{OpenFailure::InUse, 1}, {OpenFailure::NotFound, 2}, {OpenFailure::Other, 0}};
  for (const auto& c : cases) {
    line.FailOpens(c.failure, "platform says no");
    engine.SetActive(true);
    EXPECT_EQ(engine.ConnFailReason(), c.reason);
    EXPECT_EQ(Texts().back(), "Opening port failed: platform says no (:1)");
    EXPECT_FALSE(engine.Connected());
    // Switching off makes the next case start with a fresh open. The last case expects 0 after a
    // 2, so a reason left over from the case before would fail.
    engine.SetActive(false);
  }
}

TEST_F(TransportTest, SerialPortsMapAndPortZero) {
  sim.AddSerialLine("/dev/pts/7");
  engine.SetSerialPorts({{3, "/dev/pts/7"}});
  engine.SetPort(3);
  SwitchOn();
  EXPECT_TRUE(engine.Connected());
  engine.SetActive(false);

  // No port selected: the open fails at once, nothing asks anybody.
  engine.SetPort(0);
  engine.SetActive(true);
  EXPECT_FALSE(engine.Connected());
  EXPECT_EQ(engine.ConnFailReason(), 0);
  EXPECT_EQ(Texts().back().rfind("Opening port failed: ", 0), 0U);
}

TEST_F(TransportTest, ReconnectsOnTheNextTickAfterAReadError) {
  SwitchOn();
  line.RaiseError(kErrSerialReadFailed);
  sim.Advance(0);
  EXPECT_FALSE(engine.Connected());
  EXPECT_EQ(Texts().back(), "Comm. error: 1005 (:1)");
  sim.Advance(3000);
  EXPECT_TRUE(engine.Connected());
  EXPECT_EQ(line.OpenAttempts(), 2);
}

TEST_F(TransportTest, OverflowKeepsTheLastBytes) {
  SwitchOn();
  std::string big(5000, 'a');
  // The 26-letter pattern tells the two ends apart: the last 4096 of 5000 bytes start at offset
  // 904, which is 'u' (904 % 26 = 20), whereas the first 4096 would start with 'a'.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  line.Send(big);
  // Inspect the buffer before the receive routine runs.
  sim.Post([&] { EXPECT_EQ(engine.RxBuffer(), big.substr(5000 - 4096)); });
  sim.Advance(0);
  EXPECT_EQ(CountLines("Overflow, puffer was truncated."), 1);
}

class TcpTransportTest : public EngineFixture {
 protected:
  TcpTransportTest() {
    engine.SetHost("10.0.0.9");
    engine.SetPort(1001);
  }
  // This initializer runs before the constructor body, and sim belongs to the base, so it already
  // exists here.
  SimLine& tcp = sim.AddTcpEndpoint("10.0.0.9", 1001);
};

TEST_F(TcpTransportTest, ConnectsThroughTheConnectEvent) {
  tcp.SetConnectDelay(40);
  engine.SetActive(true);
  EXPECT_TRUE(engine.Connecting());
  sim.Advance(40);
  EXPECT_TRUE(engine.Connected());
  EXPECT_EQ(Texts().back(), "Connected (10.0.0.9:1001)");
  EXPECT_EQ(tcp.Settings().tcpPort, 1001);
}

TEST_F(TcpTransportTest, RefusedAttemptGoesDownAndRetriesOnTheNextTick) {
  tcp.SetRefuseConnects(true);
  engine.SetActive(true);
  EXPECT_TRUE(engine.Connecting());
  sim.Advance(0);
  EXPECT_FALSE(engine.Connecting());
  EXPECT_EQ(Texts().back(), "Comm. error: 111 (10.0.0.9:1001)");
  const int attempts = tcp.OpenAttempts();
  tcp.SetRefuseConnects(false);
  sim.Advance(3000);
  EXPECT_EQ(tcp.OpenAttempts(), attempts + 1);
  EXPECT_TRUE(engine.Connected());
}

TEST_F(TcpTransportTest, IdleLinkSendsOneKeepAliveAfterTwentyTicks) {
  engine.SetActive(true);
  sim.Advance(0);
  ASSERT_TRUE(engine.Connected());
  // Discards whatever connecting wrote, so later reads see idle traffic only.
  tcp.TakeWritten();
  sim.Advance(19 * 3000);
  tcp.Send("?");  // traffic at tick 19 starts the count again
  // Lets the engine receive the "?" just after tick 19. Ticks 20 to 38 are then 19 idle ones and
  // write nothing; tick 39 is the twentieth and sends "x", which starts the count again.
  sim.Advance(1);
  sim.Advance(19 * 3000);
  EXPECT_EQ(tcp.TakeWritten(), "");
  sim.Advance(3000);
  EXPECT_EQ(tcp.TakeWritten(), "x");
  sim.Advance(19 * 3000);
  EXPECT_EQ(tcp.TakeWritten(), "");
}

TEST_F(TcpTransportTest, PeerClosingBringsTheLinkDownOnce) {
  int downs = 0;
  engine.OnDisConnect = [&](const void*) { ++downs; };
  engine.SetActive(true);
  sim.Advance(0);
  tcp.Drop();
  sim.Advance(0);
  EXPECT_EQ(downs, 1);
  EXPECT_EQ(Texts().back(), "Disconnected (10.0.0.9:1001)");
  EXPECT_FALSE(engine.Connected());
}

TEST_F(TcpTransportTest, SwitchingOffAnOpenLinkReportsItDown) {
  int downs = 0;
  engine.OnDisConnect = [&](const void*) { ++downs; };
  engine.SetActive(true);
  sim.Advance(0);
  engine.SetActive(false);
  // No Advance comes between, so the callback has to run inside SetActive(false).
  EXPECT_EQ(downs, 1);
  const auto texts = Texts();
  EXPECT_EQ(std::vector<std::string>(texts.end() - 2, texts.end()),
            (std::vector<std::string>{"KRTPort inactive.", "Disconnected (10.0.0.9:1001)"}));
  EXPECT_FALSE(tcp.IsOpen());
}

}  // namespace
}  // namespace kalvoro::test
