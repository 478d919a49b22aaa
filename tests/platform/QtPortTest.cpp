/*
 * Tests the Qt port over real system objects: a pseudo-terminal stands in for a serial line, a
 * loopback QTcpServer for a TCP peer. Ports are opened through a WatchedPort, which turns
 * callbacks into recorded strings. Callbacks arrive while RunUntil or RunFor runs the event loop,
 * so a test that counts events waits for the first and then lets the loop run on. Comparing the
 * whole event list checks order and count together.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "PortTestSupport.h"
#include "PseudoTerminal.h"
#include "QtTestSupport.h"
#include "platform/PortCodes.h"
#include "platform/qt/QtPlatform.h"

namespace kalvoro {
namespace {

// A port with its events recorded in order; received bytes are read at once.
struct WatchedPort {
  // The handlers capture this, so a WatchedPort has to stay where it was built; moving it would
  // leave them writing to the old object.
  explicit WatchedPort(Platform& platform) : port(platform.CreatePort()) {
    port->OnDataAvailable = [this] { received += port->ReadAll(); };
    port->OnConnect = [this] { events.emplace_back("connect"); };
    port->OnDisconnect = [this] { events.emplace_back("disconnect"); };
    port->OnError = [this](int code) { events.push_back("error:" + std::to_string(code)); };
  }
  std::unique_ptr<Port> port;
  std::vector<std::string> events;
  std::string received;
};

PortSettings Loopback(int port) {
  return Tcp("127.0.0.1", port);
}

class QtSerialPortTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pty_.Open()); }
  QtPlatform platform_;
  PseudoTerminal pty_;
  // Refers to the string inside pty_, which is why it is declared after it; it is empty until
  // SetUp opens the terminal and then shows the device path.
  const std::string& path_ = pty_.Path();
};

TEST_F(QtSerialPortTest, EveryByteValuePassesBothWays) {
  WatchedPort p(platform_);
  const OpenResult opened = p.port->Open(Serial(path_));
  ASSERT_TRUE(opened.ok()) << opened.message;
  EXPECT_TRUE(p.port->IsOpen());

  const std::string all = AllByteValues();
  // A terminal in its default mode would act on some of these values, such as 0x03, and turn 0x0D
  // into 0x0A, so an exact match needs the port to have switched the line to raw bytes.
  ASSERT_TRUE(pty_.Write(all));
  EXPECT_TRUE(RunUntil([&] { return p.received.size() >= all.size(); }));
  EXPECT_EQ(p.received, all);

  std::string error;
  ASSERT_TRUE(p.port->Write(all, error)) << error;
  EXPECT_EQ(pty_.ReadFarEnd(all.size()), all);
  EXPECT_TRUE(p.events.empty());
}

// A write reaches the line before the event loop runs again: a frame costs no extra pass.
TEST_F(QtSerialPortTest, AWriteIsHandedToTheSystemAtOnce) {
  WatchedPort p(platform_);
  ASSERT_TRUE(p.port->Open(Serial(path_)).ok());
  std::string error;
  ASSERT_TRUE(p.port->Write("CRTGC", error)) << error;
  EXPECT_EQ(pty_.ReadFarEndWithoutEvents(1000), "CRTGC");
}

TEST_F(QtSerialPortTest, SecondOpenOfTheSamePortIsInUse) {
  WatchedPort first(platform_), second(platform_);
  ASSERT_TRUE(first.port->Open(Serial(path_)).ok());
  const OpenResult busy = second.port->Open(Serial(path_));
  EXPECT_EQ(busy.failure, OpenFailure::InUse) << busy.message;
  EXPECT_FALSE(busy.message.empty());
  EXPECT_FALSE(second.port->IsOpen());

  first.port->Close();
  EXPECT_TRUE(second.port->Open(Serial(path_)).ok()) << "closing released the port";
}

// Two programs opening the same missing port at once: the second meets the first's lock on the
// name before it meets the missing device, and must still say the port does not exist.
TEST_F(QtSerialPortTest, AMissingPortIsNotFoundWhileAnotherOpenHoldsItsName) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string name = dir.filePath("tty").toStdString();
  // The symlink gives the terminal a second name that the test may delete; after the unlink the
  // holder still has the device open, but the name leads nowhere.
  ASSERT_EQ(symlink(path_.c_str(), name.c_str()), 0);
  WatchedPort holder(platform_), late(platform_);
  ASSERT_TRUE(holder.port->Open(Serial(name)).ok());
  ASSERT_EQ(unlink(name.c_str()), 0);
  const OpenResult missing = late.port->Open(Serial(name));
  EXPECT_EQ(missing.failure, OpenFailure::NotFound) << missing.message;
}

TEST_F(QtSerialPortTest, FarEndClosingGivesOneErrorAndClosesThePort) {
  WatchedPort p(platform_);
  ASSERT_TRUE(p.port->Open(Serial(path_)).ok());
  pty_.CloseFarEnd();
  EXPECT_TRUE(RunUntil([&] { return !p.events.empty(); }));
  // The extra 200 ms gives a repeated error or a late disconnect time to appear before the list is
  // compared with its single expected entry.
  RunFor(200);
  EXPECT_EQ(p.events, std::vector<std::string>{"error:" + std::to_string(kErrSerialReadFailed)});
  EXPECT_FALSE(p.port->IsOpen());
  // Had the port kept the terminal open, its lock would make this InUse.
  WatchedPort again(platform_);
  EXPECT_EQ(again.port->Open(Serial(path_)).failure, OpenFailure::NotFound);
}

TEST(QtSerialOpenTest, FailuresAreClassified) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string file = dir.filePath("plain").toStdString();
  close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
  struct Case {
    std::string path;
    OpenFailure failure;
  };
  const Case cases[] = {
      {"/dev/ttyKalvoroMissing7", OpenFailure::NotFound},
      {file + "/tty", OpenFailure::Other},             // under a regular file
      {dir.path().toStdString(), OpenFailure::Other},  // a folder
  };
  QtPlatform platform;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    WatchedPort p(platform);
    const OpenResult result = p.port->Open(Serial(c.path));
    EXPECT_EQ(result.failure, c.failure) << result.message;
    EXPECT_FALSE(result.message.empty());
    EXPECT_FALSE(p.port->IsOpen());
    // A failed open is reported through its result alone, so no event may follow it later.
    RunFor(20);
    EXPECT_TRUE(p.events.empty());
  }
}

TEST(QtTcpPortTest, ClosedPortIsRefusedOnceAfterTheOpen) {
  // Port 0 lets the system pick a free number; closing the server again leaves a number with no
  // listener, so the connection is refused.
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  const int closedPort = server.serverPort();
  server.close();

  QtPlatform platform;
  WatchedPort p(platform);
  ASSERT_TRUE(p.port->Open(Loopback(closedPort)).ok()) << "the attempt starts";
  // The port counts as open while the connection attempt is still underway; the refusal then
  // closes it.
  EXPECT_TRUE(p.port->IsOpen());
  EXPECT_TRUE(p.events.empty()) << "nothing is reported inside Open";
  EXPECT_TRUE(RunUntil([&] { return !p.events.empty(); }));
  RunFor(100);
  // 111 is ECONNREFUSED on Linux.
  EXPECT_EQ(p.events, std::vector<std::string>{"error:111"});
  EXPECT_FALSE(p.port->IsOpen());
}

TEST(QtTcpPortTest, PortNumberOutOfRangeFailsTheOpen) {
  QtPlatform platform;
  // 0 and 65536 lie just outside the valid range 1 to 65535. Unlike a refused connection, a bad
  // number fails inside Open and raises no event.
  for (int bad : {0, -1, 65536}) {
    WatchedPort p(platform);
    const OpenResult result = p.port->Open(Loopback(bad));
    EXPECT_EQ(result.failure, OpenFailure::Other) << bad;
    EXPECT_FALSE(p.port->IsOpen());
    RunFor(20);
    EXPECT_TRUE(p.events.empty());
  }
}

// A live loopback listener and the connection it accepted from the port.
class QtTcpLinkTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
    ASSERT_TRUE(p_.port->Open(Loopback(server_.serverPort())).ok());
    EXPECT_TRUE(p_.events.empty()) << "nothing is reported inside Open";
    // The two ends may finish in either order, so the wait covers both: nextPendingConnection
    // returns null if the server has nothing pending yet.
    ASSERT_TRUE(RunUntil([&] { return !p_.events.empty() && server_.hasPendingConnections(); }));
    ASSERT_EQ(p_.events, std::vector<std::string>{"connect"});
    peer_ = server_.nextPendingConnection();
    // Drops the connect entry, so a test's list holds just what happens afterwards.
    p_.events.clear();
  }

  QtPlatform platform_;
  QTcpServer server_;
  WatchedPort p_{platform_};
  QTcpSocket* peer_ = nullptr;  // owned by server_
};

TEST_F(QtTcpLinkTest, EveryByteValuePassesBothWays) {
  const std::string all = AllByteValues();
  std::string error;
  ASSERT_TRUE(p_.port->Write(all, error)) << error;
  QByteArray atPeer;
  EXPECT_TRUE(RunUntil([&] {
    // TCP may deliver the 256 bytes in several pieces, so they are collected across passes.
    atPeer += peer_->readAll();
    return atPeer.size() >= 256;
  }));
  EXPECT_EQ(atPeer.toStdString(), all);

  peer_->write(all.data(), static_cast<qint64>(all.size()));
  EXPECT_TRUE(RunUntil([&] { return p_.received.size() >= all.size(); }));
  EXPECT_EQ(p_.received, all);
  EXPECT_TRUE(p_.events.empty());
}

TEST_F(QtTcpLinkTest, AWriteIsHandedToTheSystemAtOnce) {
  std::string error;
  ASSERT_TRUE(p_.port->Write("CRTGC", error)) << error;
  // The peer's blocking wait runs no event loop for the port.
  ASSERT_TRUE(peer_->waitForReadyRead(1000));
  EXPECT_EQ(peer_->readAll().toStdString(), "CRTGC");
}

TEST_F(QtTcpLinkTest, PeerClosingGivesOneDisconnectAfterItsLastBytes) {
  peer_->write("bye");
  // disconnectFromHost first sends what is still queued, so the bytes travel ahead of the close.
  peer_->disconnectFromHost();
  EXPECT_TRUE(RunUntil([&] { return !p_.events.empty(); }));
  RunFor(100);
  EXPECT_EQ(p_.received, "bye");
  EXPECT_EQ(p_.events, std::vector<std::string>{"disconnect"});
  EXPECT_FALSE(p_.port->IsOpen());
}

TEST_F(QtTcpLinkTest, CloseReportsNothing) {
  // A close from this side raises no disconnect, unlike one from the peer, and a later write fails
  // with a message instead of an event.
  p_.port->Close();
  EXPECT_FALSE(p_.port->IsOpen());
  RunFor(100);
  EXPECT_TRUE(p_.events.empty());
  std::string error;
  EXPECT_FALSE(p_.port->Write("x", error));
  EXPECT_EQ(error, kPortNotOpenMessage);
}

}  // namespace
}  // namespace kalvoro
