/*
 * Exercises a simulated platform's serial and TCP ports on virtual time. A test registers a line
 * or endpoint on a SimPlatform, opens a port on it, plays the far end through the returned SimLine
 * and compares the strings logged by the port's handlers. What Open and Write report is checked
 * straight after the call, while data, connects, disconnects and later errors reach the log only
 * when Advance runs the platform's queue. The table-driven tests build a new platform for each
 * case, so lines and clock readings do not carry over between cases.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PortTestSupport.h"
#include "platform/PortCodes.h"
#include "platform/sim/SimPlatform.h"

namespace kalvoro {
namespace {

// A SimPlatform, one port, and the port's events in order.
class SimPortTest : public testing::Test {
 protected:
  SimPortTest() : port_(sim_.CreatePort()) { Watch(*port_, events_); }

  // The handlers keep references to the port and the log, so both must outlive any event that can
  // still fire. The data handler drains the port with ReadAll, so each "data:" entry holds just
  // the bytes that came in since the previous one. It is static so that table tests can watch
  // their own port and log instead of the fixture's.
  static void Watch(Port& port, std::vector<std::string>& events) {
    port.OnDataAvailable = [&] { events.push_back("data:" + port.ReadAll()); };
    port.OnConnect = [&] { events.emplace_back("connect"); };
    port.OnDisconnect = [&] { events.emplace_back("disconnect"); };
    port.OnError = [&](int code) { events.push_back("error:" + std::to_string(code)); };
  }

  // Must stay declared before port_: members are initialised in declaration order, and the
  // constructor calls sim_.CreatePort() to fill port_. Destruction runs the other way, so the port
  // goes before its platform.
  SimPlatform sim_;
  std::unique_ptr<Port> port_;
  std::vector<std::string> events_;
};

TEST_F(SimPortTest, OpenFailuresAreClassified) {
  struct Case {
    const char* name;
    // Runs on the case's new platform before its port is created; an empty setup leaves the path
    // or endpoint unregistered.
    std::function<void(SimPlatform&)> setup;
    PortSettings settings;
    OpenFailure failure;
    std::string message;
  };
  const Case cases[] = {
      {"serial path not registered", [](SimPlatform&) {}, Serial("/dev/ttyS4"),
       OpenFailure::NotFound, "No such file or directory"},
      {"serial open scripted to fail",
       [](SimPlatform& sim) {
         sim.AddSerialLine("/dev/ttyS0").FailOpens(OpenFailure::Other, "Input/output error");
       },
       Serial("/dev/ttyS0"), OpenFailure::Other, "Input/output error"},
      {"TCP port 0", [](SimPlatform&) {}, Tcp("10.0.0.1", 0), OpenFailure::Other,
       "Invalid TCP port number 0"},
      {"TCP port above 65535", [](SimPlatform&) {}, Tcp("10.0.0.1", 65536), OpenFailure::Other,
       "Invalid TCP port number 65536"},
      {"TCP open scripted to fail",
       [](SimPlatform& sim) {
         sim.AddTcpEndpoint("nowhere", 1001).FailOpens(OpenFailure::Other, "Host not found");
       },
       Tcp("nowhere", 1001), OpenFailure::Other, "Host not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimPlatform sim;
    c.setup(sim);
    auto port = sim.CreatePort();
    std::vector<std::string> events;
    Watch(*port, events);
    const OpenResult result = port->Open(c.settings);
    EXPECT_EQ(result.failure, c.failure);
    EXPECT_EQ(result.message, c.message);
    EXPECT_FALSE(port->IsOpen());
    // A failed Open must be reported through its result alone. Running the clock on would bring
    // out an error event queued by mistake.
    sim.Advance(1000);
    EXPECT_TRUE(events.empty());
  }
}

TEST_F(SimPortTest, ScriptedOpenFailureLastsUntilCleared) {
  SimLine& line = sim_.AddSerialLine("/dev/ttyS0");
  line.FailOpens(OpenFailure::InUse, "busy");
  EXPECT_EQ(port_->Open(Serial("/dev/ttyS0")).failure, OpenFailure::InUse);
  EXPECT_EQ(port_->Open(Serial("/dev/ttyS0")).failure, OpenFailure::InUse);
  line.ClearOpenFailure();
  EXPECT_TRUE(port_->Open(Serial("/dev/ttyS0")).ok());
  // Refused attempts count too: two that fail and one that succeeds make 3.
  EXPECT_EQ(line.OpenAttempts(), 3);
}

TEST_F(SimPortTest, SerialLineIsHeldByOnePortAtATime) {
  SimLine& line = sim_.AddSerialLine("/dev/ttyUSB0");
  PortSettings settings = Serial("/dev/ttyUSB0");
  settings.baud = 9600;
  ASSERT_TRUE(port_->Open(settings).ok());
  EXPECT_TRUE(line.IsOpen());
  EXPECT_TRUE(line.IsConnected());
  EXPECT_EQ(line.Settings().baud, 9600);

  auto second = sim_.CreatePort();
  const OpenResult busy = second->Open(settings);
  EXPECT_EQ(busy.failure, OpenFailure::InUse);
  EXPECT_EQ(busy.message, "port already open");

  // Destroying the port, with no Close call, has to release the line; otherwise the second port's
  // next Open would still be told it is in use.
  port_.reset();
  EXPECT_FALSE(line.IsOpen());
  EXPECT_TRUE(second->Open(settings).ok());
  // The first port's open, the second port's refused one and its successful retry.
  EXPECT_EQ(line.OpenAttempts(), 3);
}

TEST_F(SimPortTest, EveryByteValuePassesBothWays) {
  SimLine& line = sim_.AddSerialLine("/dev/ttyS0");
  ASSERT_TRUE(port_->Open(Serial("/dev/ttyS0")).ok());
  std::string error;
  ASSERT_TRUE(port_->Write(AllByteValues(), error)) << error;
  EXPECT_EQ(line.TakeWritten(), AllByteValues());
  // TakeWritten empties what it returns, so a second call finds nothing.
  EXPECT_EQ(line.TakeWritten(), "");

  line.Send(AllByteValues());
  EXPECT_TRUE(events_.empty()) << "delivered only from the queue";
  // Advancing by zero moves no time but still runs what is already due.
  sim_.Advance(0);
  EXPECT_EQ(events_, std::vector<std::string>{"data:" + AllByteValues()});
}

TEST_F(SimPortTest, DelayedBytesArriveAtTheirTime) {
  SimLine& line = sim_.AddSerialLine("/dev/ttyS0");
  ASSERT_TRUE(port_->Open(Serial("/dev/ttyS0")).ok());
  // Sent first but due last: delivery follows the due time, 5 ms before 20 ms, not the order of
  // the Send calls.
  line.Send("late", 20);
  line.Send("early", 5);
  sim_.Advance(19);
  EXPECT_EQ(events_, std::vector<std::string>{"data:early"});
  sim_.Advance(1);
  EXPECT_EQ(events_, (std::vector<std::string>{"data:early", "data:late"}));
}

TEST_F(SimPortTest, FarEndReactsToWritesFromTheQueue) {
  SimLine& line = sim_.AddSerialLine("/dev/ttyS0");
  int notices = 0;
  // Both writes happen before the queue runs, so they share one notice, and TakeWritten returns
  // them joined as "abcd". The notice runs at 0 ms and its echo is due 3 ms later, which is why a
  // single Advance(3) covers both.
  line.OnWritten = [&] {
    ++notices;
    line.Send("echo:" + line.TakeWritten(), 3);
  };
  ASSERT_TRUE(port_->Open(Serial("/dev/ttyS0")).ok());
  std::string error;
  ASSERT_TRUE(port_->Write("ab", error));
  ASSERT_TRUE(port_->Write("cd", error));
  EXPECT_EQ(notices, 0);
  sim_.Advance(3);
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(events_, std::vector<std::string>{"data:echo:abcd"});
}

TEST_F(SimPortTest, TcpConnectsAfterTheLinesDelay) {
  SimLine& line = sim_.AddTcpEndpoint("10.0.0.7", 1001);
  line.SetConnectDelay(30);
  // For TCP, a successful Open means only that the attempt has begun. Until the delay has passed
  // the port counts as open but the line is not connected, and Write fails with the same message
  // as on a closed port.
  ASSERT_TRUE(port_->Open(Tcp("10.0.0.7", 1001)).ok());
  EXPECT_TRUE(port_->IsOpen());
  EXPECT_TRUE(line.IsOpen());
  EXPECT_FALSE(line.IsConnected());
  std::string error;
  EXPECT_FALSE(port_->Write("x", error));
  EXPECT_EQ(error, kPortNotOpenMessage);

  // 29 ms is one short of the delay of 30; the next millisecond completes it.
  sim_.Advance(29);
  EXPECT_TRUE(events_.empty());
  sim_.Advance(1);
  EXPECT_EQ(events_, std::vector<std::string>{"connect"});
  EXPECT_TRUE(line.IsConnected());
  EXPECT_TRUE(port_->Write("x", error));
  EXPECT_EQ(line.TakeWritten(), "x");
}

TEST_F(SimPortTest, RefusedTcpAttemptFailsLaterOnce) {
  struct Case {
    const char* name;
    // May return a port that holds the endpoint.
    std::function<std::unique_ptr<Port>(SimPlatform&)> setup;
  };
  const Case cases[] = {
      {"endpoint not registered", [](SimPlatform&) { return std::unique_ptr<Port>(); }},
      {"endpoint refuses",
       [](SimPlatform& sim) {
         sim.AddTcpEndpoint("10.0.0.7", 1001).SetRefuseConnects(true);
         return std::unique_ptr<Port>();
       }},
      {"endpoint held by another port",
       [](SimPlatform& sim) {
         sim.AddTcpEndpoint("10.0.0.7", 1001);
         auto holder = sim.CreatePort();
         // The holder opens but the clock is not advanced, so its claim on the endpoint already
         // counts while its own connection is pending.
         holder->Open(Tcp("10.0.0.7", 1001));
         return holder;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimPlatform sim;
    // Keep this pointer for the whole case. Dropping the result would destroy the holding port and
    // let go of the endpoint before the attempt under test.
    auto holder = c.setup(sim);
    auto port = sim.CreatePort();
    std::vector<std::string> events;
    Watch(*port, events);
    EXPECT_TRUE(port->Open(Tcp("10.0.0.7", 1001)).ok()) << "the attempt starts";
    EXPECT_TRUE(port->IsOpen());
    EXPECT_TRUE(events.empty());
    // A second error for the same attempt would also show up within this second and break the
    // comparison with a one-entry list.
    sim.Advance(1000);
    EXPECT_EQ(events, std::vector<std::string>{"error:111"});
    EXPECT_FALSE(port->IsOpen());
  }
}

TEST_F(SimPortTest, FarEndGoingAwayIsReportedOnceAfterPendingBytes) {
  struct Case {
    const char* name;
    bool tcp;
    std::function<void(SimLine&)> act;
    std::string report;
  };
  const Case cases[] = {
      {"TCP peer closes", true, [](SimLine& l) { l.Drop(); }, "disconnect"},
      {"serial far end closes", false, [](SimLine& l) { l.Drop(); }, "error:1005"},
      {"TCP error", true, [](SimLine& l) { l.RaiseError(104); }, "error:104"},
      {"serial error", false, [](SimLine& l) { l.RaiseError(1006); }, "error:1006"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimPlatform sim;
    SimLine& line = c.tcp ? sim.AddTcpEndpoint("h", 1) : sim.AddSerialLine("/dev/ttyS0");
    auto port = sim.CreatePort();
    std::vector<std::string> events;
    Watch(*port, events);
    ASSERT_TRUE(port->Open(c.tcp ? Tcp("h", 1) : Serial("/dev/ttyS0")).ok());
    // Lets the TCP connection complete. The log is then cleared of its "connect" entry, so TCP and
    // serial cases can expect the same two events.
    sim.Advance(0);
    events.clear();

    // Bytes sent before the loss still arrive, ahead of the report; bytes sent after it are
    // discarded.
    line.Send("last");
    c.act(line);
    line.Send("after");
    sim.Advance(1000);
    EXPECT_EQ(events, (std::vector<std::string>{"data:last", c.report}));
    EXPECT_FALSE(port->IsOpen());
    EXPECT_FALSE(line.IsOpen());
    std::string error;
    EXPECT_FALSE(port->Write("x", error));
  }
}

TEST_F(SimPortTest, BytesOfALostLinkCanStillBeRead) {
  SimLine& line = sim_.AddSerialLine("/dev/ttyS0");
  // With no handler to drain them, the bytes stay in the port's buffer, where ReadAll must still
  // find them after the line has dropped.
  port_->OnDataAvailable = nullptr;
  ASSERT_TRUE(port_->Open(Serial("/dev/ttyS0")).ok());
  line.Send("tail");
  line.Drop();
  sim_.Advance(0);
  EXPECT_EQ(port_->ReadAll(), "tail");
}

TEST_F(SimPortTest, WriteFailureLastsUntilCleared) {
  SimLine& line = sim_.AddSerialLine("/dev/ttyS0");
  ASSERT_TRUE(port_->Open(Serial("/dev/ttyS0")).ok());
  line.SetWriteFailure("Resource temporarily unavailable");
  std::string error;
  EXPECT_FALSE(port_->Write("abc", error));
  EXPECT_EQ(error, "Resource temporarily unavailable");
  // Only the second write reaches the line: TakeWritten returns one "abc", so the refused bytes
  // were not kept. A failed write does not close the port either.
  line.ClearWriteFailure();
  EXPECT_TRUE(port_->Write("abc", error));
  EXPECT_EQ(line.TakeWritten(), "abc");
  EXPECT_TRUE(port_->IsOpen());
}

TEST_F(SimPortTest, CloseFiresNothingAndDropsWhatWasUnderway) {
  SimLine& line = sim_.AddTcpEndpoint("h", 1);
  line.SetConnectDelay(10);
  ASSERT_TRUE(port_->Open(Tcp("h", 1)).ok());
  // Closes during the 10 ms connect delay; advancing well past it shows that the pending attempt
  // died with the Close.
  port_->Close();
  sim_.Advance(100);
  EXPECT_TRUE(events_.empty()) << "connection attempt abandoned";

  ASSERT_TRUE(port_->Open(Tcp("h", 1)).ok());
  sim_.Advance(10);
  // Neither these bytes nor the drop due in 5 ms has been delivered when Close is called, and both
  // are thrown away. The log keeps only the earlier "connect", and ReadAll returns nothing, unlike
  // after a link lost from the far end.
  line.Send("unread");
  line.Drop(5);
  port_->Close();
  sim_.Advance(100);
  EXPECT_EQ(events_, std::vector<std::string>{"connect"});
  EXPECT_FALSE(line.IsOpen());
  EXPECT_EQ(port_->ReadAll(), "");
}

TEST_F(SimPortTest, OutputBufferFiguresAreTheTests) {
  SimLine& line = sim_.AddSerialLine("/dev/ttyS0");
  ASSERT_TRUE(port_->Open(Serial("/dev/ttyS0")).ok());
  EXPECT_EQ(port_->BytesToWrite(), 0);
  line.SetBytesToWrite(7);
  EXPECT_EQ(port_->BytesToWrite(), 7);
  std::string error;
  // The line claims 7 bytes are waiting, so 7 + 4089 = 4096 just fits OutSize, while 4090 more
  // would make 4097 and is refused.
  EXPECT_TRUE(port_->Write(std::string(4089, 'x'), error));
  EXPECT_FALSE(port_->Write(std::string(4090, 'x'), error)) << "beyond OutSize";
  EXPECT_EQ(error, kOutputBufferFullMessage);
  port_->Close();
  EXPECT_EQ(port_->BytesToWrite(), 0);

  EXPECT_EQ(port_->OutSize(), 4096);
  // Only the low 16 bits are kept: 0x12345 becomes 0x2345.
  port_->SetOutSize(0x12345);
  EXPECT_EQ(port_->OutSize(), 0x2345);
}

}  // namespace
}  // namespace kalvoro
