/*
 * Tests server sockets in three groups. The typed tests run the same bodies against a simulated
 * network and real TCP, so both must show the same events and messages. The simulated group steps
 * virtual time by hand and checks what falls due when. The real group uses plain blocking clients
 * to fill the backlog, use up descriptors or leave data unread. Connections reach a test through
 * OnNewConnection, and the test then runs the network, virtual time or event loop for their events
 * to arrive.
 */
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DialSupport.h"
#include "PortTestSupport.h"
#include "platform/PortCodes.h"
#include "platform/qt/QtServerSocket.h"

namespace kalvoro {
namespace {

using dial::DeviceEnd;

// A server socket with its connections and their events, in order.
template <typename Net>
class ServerSocketTest : public testing::Test {
 protected:
  ServerSocketTest() : socket_(net_.Plat().CreateServerSocket()) {
    socket_->OnNewConnection = [this](ServerConnection& c) {
      accepted_.push_back(&c);
      c.OnData = [this](const std::string& bytes) { data_ += bytes; };
      c.OnError = [this](int code) { events_.push_back("error:" + std::to_string(code)); };
      c.OnDisconnect = [this, &c] {
        events_.emplace_back("disconnect");
        // Drops the pointer once the connection has ended, so accepted_ lists connections whose
        // disconnect has not been reported.
        std::erase(accepted_, &c);
      };
    };
  }

  int Listen(const std::string& address = "") {
    // Port 0 asks for a free port, so tests do not collide; the number really in use is read back
    // from the socket.
    const ListenResult r = socket_->Listen(address, 0, 16);
    EXPECT_TRUE(r.ok) << r.message;
    return socket_->ListeningPort();
  }

  // Dials and waits until the server accepted the device.
  std::unique_ptr<DeviceEnd> Accept(int port) {
    const size_t before = accepted_.size();
    auto device = net_.Dial(port);
    EXPECT_NE(device, nullptr);
    EXPECT_TRUE(net_.RunUntil([&] { return accepted_.size() > before; }));
    return device;
  }

  Net net_;
  std::unique_ptr<ServerSocket> socket_;
  std::vector<ServerConnection*> accepted_;
  std::string data_;
  std::vector<std::string> events_;
};

using Networks = testing::Types<dial::SimNetwork, dial::TcpNetwork>;
// Every TYPED_TEST below runs once per network. The base class depends on the type parameter, so
// its members need this-> to be found.
TYPED_TEST_SUITE(ServerSocketTest, Networks);

TYPED_TEST(ServerSocketTest, AcceptsADeviceAndPassesEveryByteBothWays) {
  EXPECT_FALSE(this->socket_->IsListening());
  const int port = this->Listen();
  EXPECT_TRUE(this->socket_->IsListening());
  EXPECT_GT(port, 0);

  auto device = this->Accept(port);
  // at(0) throws when nothing was accepted, which fails the test instead of using a missing
  // connection.
  ServerConnection& c = *this->accepted_.at(0);
  EXPECT_TRUE(c.IsConnected());
  EXPECT_EQ(c.RemoteAddress(), device->Address());  // dotted, also on a dual-stack socket
  EXPECT_EQ(c.RemotePort(), device->Port());

  device->Send(AllByteValues());
  EXPECT_TRUE(this->net_.RunUntil([&] { return this->data_ == AllByteValues(); }));
  std::string error;
  ASSERT_TRUE(c.Write(AllByteValues(), error)) << error;
  EXPECT_TRUE(this->net_.RunUntil([&] { return device->Received() == AllByteValues(); }));
  EXPECT_TRUE(this->events_.empty());
}

TYPED_TEST(ServerSocketTest, CloseSendsWhatWasQueuedThenReportsOneDisconnect) {
  auto device = this->Accept(this->Listen());
  ServerConnection& c = *this->accepted_.at(0);
  std::string error;
  ASSERT_TRUE(c.Write("bye", error));
  // The queued bytes must still go out, yet IsConnected and Write have to treat the connection as
  // closed at once. c is not touched after the network runs, when its disconnect is reported.
  c.Close();
  EXPECT_FALSE(c.IsConnected());
  EXPECT_TRUE(this->events_.empty()) << "reported inside the call";
  EXPECT_FALSE(c.Write("late", error));
  EXPECT_FALSE(error.empty());
  c.Close();  // a second close changes nothing

  EXPECT_TRUE(this->net_.RunUntil([&] { return !device->Connected(); }));
  EXPECT_TRUE(this->net_.RunUntil([&] { return !this->events_.empty(); }));
  // Bytes sent to a closed connection must not reach OnData, so data_ stays empty; Idle gives
  // them, or a second disconnect, time to show up.
  device->Send("after close");
  this->net_.Idle();
  EXPECT_EQ(device->Received(), "bye");
  EXPECT_EQ(this->events_, std::vector<std::string>{"disconnect"});
  EXPECT_EQ(this->data_, "");
}

TYPED_TEST(ServerSocketTest, DeviceThatClosesIsReportedOnceAfterItsLastBytes) {
  auto device = this->Accept(this->Listen());
  device->Send("last words");
  device->Close();
  EXPECT_TRUE(this->net_.RunUntil([&] { return !this->events_.empty(); }));
  this->net_.Idle();
  EXPECT_EQ(this->data_, "last words");
  EXPECT_EQ(this->events_, std::vector<std::string>{"disconnect"});
  EXPECT_TRUE(this->accepted_.empty());
}

TYPED_TEST(ServerSocketTest, SecondListenOnAPortInUseFailsWithAMessage) {
  const int port = this->Listen();
  auto second = this->net_.Plat().CreateServerSocket();
  const ListenResult r = second->Listen("", port, 16);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "The bound address is already in use");
  EXPECT_FALSE(second->IsListening());
  EXPECT_EQ(second->ListeningPort(), 0);
}

TYPED_TEST(ServerSocketTest, PortOutsideTheRangeIsAListenFailure) {
  // 65536 is one above the highest port. The socket is called directly because the fixture's
  // Listen expects success.
  const ListenResult r = this->socket_->Listen("", 65536, 16);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "Invalid TCP port number 65536");
}

TYPED_TEST(ServerSocketTest, StopTurnsNewDevicesAwayButKeepsConnections) {
  const int port = this->Listen();
  auto device = this->Accept(port);
  this->socket_->Stop();
  EXPECT_FALSE(this->socket_->IsListening());
  EXPECT_EQ(this->socket_->ListeningPort(), 0);
  EXPECT_EQ(this->net_.Dial(port), nullptr);

  device->Send("still here");
  EXPECT_TRUE(this->net_.RunUntil([&] { return this->data_ == "still here"; }));
  EXPECT_TRUE(this->accepted_.at(0)->IsConnected());
}

TYPED_TEST(ServerSocketTest, ListensOnOneAddress) {
  auto device = this->Accept(this->Listen("127.0.0.1"));
  EXPECT_EQ(this->accepted_.at(0)->RemoteAddress(), device->Address());
}

TYPED_TEST(ServerSocketTest, DestroyingTheSocketClosesConnectionsWithoutEvents) {
  auto device = this->Accept(this->Listen());
  // No disconnect is reported, so accepted_ keeps its pointer to the destroyed socket's
  // connection; it must not be used from here on.
  this->socket_.reset();
  EXPECT_TRUE(this->net_.RunUntil([&] { return !device->Connected(); }));
  EXPECT_TRUE(this->events_.empty());
}

// ---- simulated only

TEST(SimServerSocketTest, DialReachesOnlyAListeningSocketForThatHost) {
  SimPlatform sim;
  EXPECT_EQ(sim.Dial("127.0.0.1", 1001), nullptr);
  auto socket = sim.CreateServerSocket();
  ASSERT_TRUE(socket->Listen("127.0.0.1", 1001, 1024).ok);
  EXPECT_EQ(sim.Dial("10.0.0.5", 1001), nullptr);
  EXPECT_NE(sim.Dial("127.0.0.1", 1001), nullptr);
  SimServerSocket* listener = sim.ListenerOn(1001);
  ASSERT_NE(listener, nullptr);
  EXPECT_EQ(listener->Address(), "127.0.0.1");
  EXPECT_EQ(listener->Backlog(), 1024);
  // Another address on the same port does not clash; every interface does.
  EXPECT_TRUE(sim.CreateServerSocket()->Listen("10.0.0.5", 1001, 1).ok);
  EXPECT_FALSE(sim.CreateServerSocket()->Listen("", 1001, 1).ok);
}

TEST(SimServerSocketTest, EventsFallDueInVirtualTime) {
  SimPlatform sim;
  auto socket = sim.CreateServerSocket();
  ASSERT_TRUE(socket->Listen("", 0, 1).ok);
  // Asking for port 0 gives 49152 here, a fixed number the test can dial, where a real system's
  // choice could not be known beforehand.
  EXPECT_EQ(socket->ListeningPort(), 49152);
  std::vector<std::string> events;
  socket->OnNewConnection = [&](ServerConnection& c) {
    events.push_back("accept " + c.RemoteAddress() + ":" + std::to_string(c.RemotePort()));
    c.OnData = [&](const std::string& bytes) { events.push_back("data " + bytes); };
    c.OnError = [&](int code) { events.push_back("error " + std::to_string(code)); };
    c.OnDisconnect = [&] { events.emplace_back("disconnect"); };
  };
  SimPeer* peer = sim.Dial("127.0.0.1", 49152, "192.0.2.10", 4660);
  ASSERT_NE(peer, nullptr);
  EXPECT_FALSE(peer->IsConnected()) << "accepted only when the queue gets to it";
  // The second argument is a delay in virtual time, counted from this moment: a falls due at 10,
  // the error at 20, b at 30 and the close at 40. c at 50 comes after the close and is dropped.
  peer->Send("a", 10);
  peer->RaiseError(kPlatformErrorBase + 7, 20);
  peer->Send("b", 30);
  peer->Close(40);
  peer->Send("c", 50);

  sim.Advance(0);
  EXPECT_EQ(events, std::vector<std::string>{"accept 192.0.2.10:4660"});
  EXPECT_TRUE(peer->IsConnected());
  // Time stands at 9 after this, one short of the first data; the next step reaches 10 and
  // delivers it.
  sim.Advance(9);
  EXPECT_EQ(events.size(), 1u);
  sim.Advance(1);
  EXPECT_EQ(events.back(), "data a");
  sim.Advance(100);
  // The code 1007 is kPlatformErrorBase plus 7, and the data after it shows that an error does not
  // end the connection.
  EXPECT_EQ(events, (std::vector<std::string>{"accept 192.0.2.10:4660", "data a", "error 1007",
                                              "data b", "disconnect"}));
  EXPECT_FALSE(peer->IsConnected());
  EXPECT_EQ(socket->ListeningPort(), 49152);
  EXPECT_EQ(sim.ListenerOn(49152)->ConnectionCount(), 0u);
}

TEST(SimServerSocketTest, WritesReachThePeerWithOneNotice) {
  SimPlatform sim;
  auto socket = sim.CreateServerSocket();
  ASSERT_TRUE(socket->Listen("", 1001, 1).ok);
  ServerConnection* accepted = nullptr;
  socket->OnNewConnection = [&](ServerConnection& c) { accepted = &c; };
  SimPeer* peer = sim.Dial("127.0.0.1", 1001);
  int notices = 0;
  peer->OnWritten = [&] { ++notices; };
  sim.Advance(0);
  ASSERT_NE(accepted, nullptr);
  std::string error;
  EXPECT_TRUE(accepted->Write("one ", error));
  // Both writes happen before the queue runs, so they merge into one notice; TakeWritten returns
  // the joined bytes and empties the buffer, as the second call shows.
  EXPECT_TRUE(accepted->Write("two", error));
  sim.Advance(0);
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(peer->TakeWritten(), "one two");
  EXPECT_EQ(peer->TakeWritten(), "");
}

TEST(SimServerSocketTest, DeviceDialledBeforeStopIsTurnedAway) {
  SimPlatform sim;
  auto socket = sim.CreateServerSocket();
  ASSERT_TRUE(socket->Listen("", 1001, 1).ok);
  int accepted = 0;
  socket->OnNewConnection = [&](ServerConnection&) { ++accepted; };
  SimPeer* peer = sim.Dial("127.0.0.1", 1001);
  socket->Stop();
  sim.Advance(10);
  EXPECT_EQ(accepted, 0);
  EXPECT_FALSE(peer->IsConnected());
}

// ---- real sockets only

// The n lowest descriptor numbers this process has free (about: the listing's
// own descriptor counts as open).
std::vector<int> LowestFreeDescriptors(size_t n) {
  // Entries of /proc/self/fd are named by descriptor number, apart from the two dot entries. If
  // the directory cannot be opened, the set stays empty and the result is 0 to n - 1.
  std::set<int> open;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') {
        open.insert(std::atoi(entry->d_name));
      }
    }
    closedir(dir);
  }
  std::vector<int> free;
  // Counts up and collects the gaps: with 0 to 4 and 6 open and n = 3, the result is 5, 7 and 8,
  // in rising order.
  for (int fd = 0; free.size() < n; ++fd) {
    if (!open.contains(fd)) {
      free.push_back(fd);
    }
  }
  return free;
}

// A plain blocking client: the system completes the connection into the
// listening socket's backlog whether or not the server has accepted it yet.
int ConnectRaw(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(QtServerSocketTest, ResumesAcceptingAfterDescriptorsRanOut) {
  QtPlatform qt;
  auto socket = qt.CreateServerSocket();
  ASSERT_TRUE(socket->Listen("127.0.0.1", 0, 64).ok);
  size_t accepted = 0;
  socket->OnNewConnection = [&](ServerConnection&) { ++accepted; };
  std::vector<std::string> pauses;
  socket->OnAcceptPaused = [&](const std::string& reason) { pauses.push_back(reason); };

  constexpr size_t kDevices = 20;
  std::vector<int> clients;
  // The clients connect before the limit drops, since each needs a descriptor in this same
  // process. No event loop runs meanwhile, so all 20 wait in the backlog of 64.
  for (size_t i = 0; i < kDevices; ++i) {
    clients.push_back(ConnectRaw(socket->ListeningPort()));
    ASSERT_GE(clients.back(), 0);
  }
  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
  rlimit scarce = original;
  // The limit is one above the highest descriptor allowed: for free numbers 5, 7 and 8 it becomes
  // 9. Just the soft limit changes, so the process may raise it back without special rights.
  scarce.rlim_cur = static_cast<rlim_t>(LowestFreeDescriptors(3).back() + 1);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &scarce), 0);
  RunFor(300);
  const size_t whileScarce = accepted;
  // Restored before the checks, because the limit covers the whole process and would affect later
  // tests.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);

  EXPECT_LT(whileScarce, kDevices);
  EXPECT_EQ(pauses.size(), 1u) << "reported once however often accepting was retried";
  EXPECT_TRUE(RunUntil([&] { return accepted == kDevices; })) << accepted;
  for (int fd : clients) {
    close(fd);
  }
}

// A burst of devices dialling in at once is announced over several passes of the event loop, so
// that the loop goes on serving timers and connections in between, and in the order of arrival.
TEST(QtServerSocketTest, ABurstOfConnectionsIsAnnouncedOverSeveralPassesInOrder) {
  QtPlatform qt;
  auto socket = qt.CreateServerSocket();
  ASSERT_TRUE(socket->Listen("127.0.0.1", 0, 1024).ok);
  std::vector<int> announced;  // the peers' ports
  socket->OnNewConnection = [&](ServerConnection& c) { announced.push_back(c.RemotePort()); };
  constexpr size_t kDevices = 4 * QtServerSocket::kAcceptBatch;
  std::vector<int> clients, ports;
  for (size_t i = 0; i < kDevices; ++i) {
    clients.push_back(ConnectRaw(socket->ListeningPort()));
    ASSERT_GE(clients.back(), 0);
    // The client's own port is what the server sees as RemotePort, so ports gives the expected
    // order; getsockname returns it in network byte order.
    sockaddr_in local{};
    socklen_t length = sizeof local;
    getsockname(clients.back(), reinterpret_cast<sockaddr*>(&local), &length);
    ports.push_back(ntohs(local.sin_port));
  }
  for (int pass = 0; pass < 1000 && announced.empty(); ++pass) {
    QCoreApplication::processEvents();
  }
  EXPECT_GT(announced.size(), 0u);
  // Half of kDevices is two batches, so the first pass that announces anything must stop short of
  // two full batches.
  EXPECT_LT(announced.size(), kDevices / 2);
  EXPECT_TRUE(RunUntil([&] { return announced.size() == kDevices; })) << announced.size();
  EXPECT_EQ(announced, ports);
  for (int fd : clients) {
    close(fd);
  }
}

TEST(QtServerSocketTest, AddressThatIsNotOneIsAListenFailure) {
  QtPlatform qt;
  const ListenResult r = qt.CreateServerSocket()->Listen("not-an-address", 0, 16);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "Invalid listen address not-an-address");
}

}  // namespace
}  // namespace kalvoro

namespace kalvoro {
namespace {

// A peer that reads nothing keeps a closed connection sending for ever; Abort ends it at once,
// with one disconnect, and the peer sees the connection end.
TEST(QtServerSocketTest, AbortEndsAConnectionThatCloseLeftSending) {
  QtPlatform qt;
  auto socket = qt.CreateServerSocket();
  ASSERT_TRUE(socket->Listen("127.0.0.1", 0, 16).ok);
  ServerConnection* connection = nullptr;
  int disconnects = 0;
  socket->OnNewConnection = [&](ServerConnection& c) {
    connection = &c;
    c.OnDisconnect = [&] { ++disconnects; };
  };
  const int client = ConnectRaw(socket->ListeningPort());
  ASSERT_GE(client, 0);
  // Two seconds limit each recv below, so a connection that does not end gives a failed check with
  // another errno instead of a hang.
  const timeval patience{2, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  ASSERT_TRUE(RunUntil([&] { return connection != nullptr; }));
  std::string error;
  // 32 << 20 is 33,554,432 bytes, more than the loopback buffers are expected to take while the
  // client reads nothing, so part of it stays queued after Close.
  ASSERT_TRUE(connection->Write(std::string(32 << 20, 'x'), error)) << error;
  connection->Close();
  RunFor(300);
  EXPECT_EQ(disconnects, 0) << "still sending";

  // The connection may still be used because no disconnect has come; both calls run before the
  // event loop does, so the second meets an abort not yet reported.
  connection->Abort();
  connection->Abort();  // a second abort changes nothing
  EXPECT_TRUE(RunUntil([&] { return disconnects > 0; }));
  RunFor(50);
  EXPECT_EQ(disconnects, 1);
  // The peer reads what had left before, then the end.
  char buffer[65536];
  ssize_t n = 0;
  // Discards the data; the loop ends at 0, an orderly end, or at -1, where errno tells a reset
  // from a timeout.
  while ((n = recv(client, buffer, sizeof buffer, 0)) > 0) {
  }
  EXPECT_TRUE(n == 0 || errno == ECONNRESET) << "timed out: " << errno;
  close(client);
}

}  // namespace
}  // namespace kalvoro
