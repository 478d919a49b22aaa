// Real links that break: a pseudo-terminal whose far end goes away, a TCP peer that resets in
// the middle of a frame, a peer that stops reading, a device that dials in a second time. Each
// command ends with its link error code, exactly once; the engine comes back and works again;
// and no descriptor is left behind (the sanitizer build adds LeakSanitizer's check at exit).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../platform/QtTestSupport.h"
#include "../server/ServerTestSupport.h"
#include "link/ClockEngineSettings.h"
#include "link/KRTComms.h"
#include "platform/qt/QtPlatform.h"
#include "protocol/KRTProtocol.h"
#include "server/KRTTCPServer.h"

namespace kalvoro {
namespace {

// Link error codes the faults must end in.
constexpr int kOk = 0;
constexpr int kNotConnected = 3;
constexpr int kWriteFailed = 4;

constexpr int kReconnectMs = 50;
constexpr int kRounds = 3;
const std::string kClockBytes("\x18\x03\x0f\x0d\x2d\x1e", 6);

// Descriptors this process holds.
int OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int n = 0;
  while (readdir(dir) != nullptr) ++n;
  closedir(dir);
  return n - 3;  // ".", ".." and the directory's own descriptor
}

struct Received {
  uint32_t to;
  uint8_t seq;
  TInfo info;
  std::string data;
};

// A device on the far end of a link. It works on a bare descriptor (an accepted socket, the
// controlling side of a pseudo-terminal) so that a test can break the link the ways real
// links break.
class FarDevice {
 public:
  FarDevice(int fd, uint32_t address, TKRTMode mode) : fd_(fd), address_(address), mode_(mode) {
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    codec_.SetKRTMode(mode);
  }
  ~FarDevice() { Close(); }
  FarDevice(const FarDevice&) = delete;
  FarDevice& operator=(const FarDevice&) = delete;

  // Every good frame received so far.
  const std::vector<Received>& Frames() {
    char chunk[4096];
    for (ssize_t n; fd_ >= 0 && (n = read(fd_, chunk, sizeof chunk)) > 0;) {
      buffer_.append(chunk, static_cast<size_t>(n));
    }
    for (std::string f; !(f = codec_.ExtractFrame(buffer_)).empty();) {
      const std::string data = codec_.DecodeFrame(f);
      if (codec_.FrameError() == kFrameOk) {
        frames_.push_back({codec_.Cimzett(), codec_.CsomagSorszam(), codec_.Info(), data});
      }
    }
    return frames_;
  }
  // Lets the event loop run until a frame beyond the first `seen` came; that frame.
  const Received* AwaitFrame(size_t seen) {
    if (!RunUntil([&] { return Frames().size() > seen; })) return nullptr;
    return &frames_[seen];
  }
  // A frame from this device to the computer.
  std::string Frame(const std::string& data, uint8_t seq) const {
    return server_test::DeviceFrame(data, address_, seq, mode_);
  }
  bool Write(const std::string& bytes) {
    return write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // Closes so that the other side gets a reset, not an orderly end.
  void Reset() {
    const linger abortive{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    Close();
  }

 private:
  int fd_;
  uint32_t address_;
  TKRTMode mode_;
  TKRTProtocol codec_{1};
  std::string buffer_;
  std::vector<Received> frames_;
};

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

// A listening loopback socket on a port of the system's choosing, which can stop listening
// (connections are then refused) and listen again on the same port.
class Listener {
 public:
  // receiveBuffer > 0 makes the accepted connections' receive buffers that small.
  explicit Listener(int receiveBuffer = 0) : receiveBuffer_(receiveBuffer) { Listen(); }
  ~Listener() { Stop(); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int Port() const { return port_; }
  bool Listen() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (receiveBuffer_ > 0) {
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer_, sizeof receiveBuffer_);
    }
    sockaddr_in a = Loopback(port_);
    socklen_t size = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), size) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
      Stop();
      return false;
    }
    port_ = ntohs(a.sin_port);
    return true;
  }
  void Stop() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // The next connection, as device 2 speaking KRT; nullptr when none came in time.
  std::unique_ptr<FarDevice> Accept() {
    int fd = -1;
    RunUntil([&] { return fd >= 0 || (fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; });
    return fd < 0 ? nullptr : std::make_unique<FarDevice>(fd, 2, PMKRTOnly);
  }

 private:
  int receiveBuffer_;
  int fd_ = -1;
  int port_ = 0;
};

// A device that dials a server from loopback: connected, or nullptr.
std::unique_ptr<FarDevice> Dial(int port, uint32_t address) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in a = Loopback(port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<FarDevice>(fd, address, PMKRTWOnly);
}

// The controlling side of a new pseudo-terminal, which the engine reaches through `link`. The
// link is repointed at every call, as a device name is when an adapter is plugged in again.
std::unique_ptr<FarDevice> NewTerminalAt(const std::string& link) {
  int master = -1;
  int terminal = -1;
  char name[256] = {};
  if (openpty(&master, &terminal, name, nullptr, nullptr) != 0) return nullptr;
  close(terminal);  // the engine opens it by name
  const std::string next = link + ".next";
  unlink(next.c_str());
  if (symlink(name, next.c_str()) != 0 || rename(next.c_str(), link.c_str()) != 0) {
    close(master);
    return nullptr;
  }
  return std::make_unique<FarDevice>(master, 2, PMKRTOnly);
}

// An engine with the clock application's settings and a short reconnect interval; it counts how
// often each command ends.
class LinkFaultTest : public ::testing::Test {
 protected:
  LinkFaultTest() {
    ApplyClockEngineSettings(engine);
    engine.SetTryToConnectInterval(kReconnectMs);
  }
  ~LinkFaultTest() override {
    for (const auto& [tag, codes] : ended) {
      EXPECT_EQ(codes.size(), 1u) << "command " << tag << " ended " << codes.size() << " times";
    }
  }

  TOnIncoming_tagged Ends() {
    return [this](const std::string&, uint16_t code, int32_t tag) { ended[tag].push_back(code); };
  }
  int StartReadClock() {
    const int tag = ++lastTag;
    ended[tag];
    engine.SendCommand("CRTGC", 0, "ARTGC", Ends(), Ends(), tag, 0, false);
    return tag;
  }
  int SendAndForget(const std::string& data) {
    const int tag = ++lastTag;
    ended[tag];
    engine.SendAndForget(data, 0, Ends(), tag);
    return tag;
  }
  // The code the command ended with; -1 when it did not end in time.
  int Outcome(int tag) {
    RunUntil([&] { return !ended[tag].empty(); });
    return ended[tag].empty() ? -1 : ended[tag].front();
  }
  // Reads the clock through a device that answers; the code the command ended with.
  int ReadClock(FarDevice& device) {
    const int tag = StartReadClock();
    const Received* command = device.AwaitFrame(device.Frames().size());
    if (command == nullptr) return -1;
    EXPECT_EQ(command->data, "CRTGC");
    device.Write(device.Frame("ARTGC" + kClockBytes, command->seq));
    return Outcome(tag);
  }
  // The same once the engine has come back to the device; -1 when it did not.
  int ReadClockWhenBack(FarDevice* device) {
    if (device == nullptr || !RunUntil([&] { return engine.Connected(); })) return -1;
    return ReadClock(*device);
  }
  // Reads the clock through a device that sends half its answer, then breaks the link; the
  // code the command ended with.
  int BreakInTheMiddleOfTheAnswer(FarDevice& device, const std::function<void()>& breakLink) {
    const int tag = StartReadClock();
    const Received* command = device.AwaitFrame(device.Frames().size());
    if (command == nullptr) return -1;
    const std::string answer = device.Frame("ARTGC" + kClockBytes, command->seq);
    device.Write(answer.substr(0, answer.size() / 2));
    breakLink();
    return Outcome(tag);
  }
  // Switches the engine on as a TCP client of listener; the device it reaches.
  std::unique_ptr<FarDevice> DialOut(Listener& listener) {
    engine.SetHost("127.0.0.1");
    engine.SetPort(listener.Port());
    engine.SetActive(true);
    std::unique_ptr<FarDevice> device = listener.Accept();
    return RunUntil([&] { return engine.Connected(); }) ? std::move(device) : nullptr;
  }
  int LinesStarting(const std::string& text) const {
    int n = 0;
    for (const std::string& line : engine.RecentLog())
      n += line.compare(13, text.size(), text) == 0;
    return n;
  }

  QtPlatform platform;
  TKRTComms engine{platform};
  std::map<int, std::vector<int>> ended;
  int lastTag = 0;
};

TEST_F(LinkFaultTest, PseudoTerminalWhoseFarEndGoesAwayInTheMiddleOfAnAnswer) {
  QTemporaryDir dir;
  const std::string link = dir.filePath(QStringLiteral("ttyKRT")).toStdString();
  std::unique_ptr<FarDevice> device = NewTerminalAt(link);
  ASSERT_TRUE(device);
  engine.SetSerialPorts({{7, link}});
  engine.SetPort(7);
  engine.SetActive(true);
  ASSERT_TRUE(engine.Connected()) << engine.RecentLog().back();
  ASSERT_EQ(ReadClock(*device), kOk);
  const int descriptors = OpenDescriptors();

  for (int round = 0; round < kRounds; ++round) {
    EXPECT_EQ(BreakInTheMiddleOfTheAnswer(*device, [&] { device->Close(); }), kNotConnected);
    device = NewTerminalAt(link);
    EXPECT_EQ(ReadClockWhenBack(device.get()), kOk);
  }
  EXPECT_EQ(LinesStarting("Comm. error: "), kRounds) << "each loss is reported once";
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST_F(LinkFaultTest, TcpPeerThatResetsInTheMiddleOfAFrame) {
  Listener listener;
  std::unique_ptr<FarDevice> device = DialOut(listener);
  ASSERT_TRUE(device);
  ASSERT_EQ(ReadClock(*device), kOk);
  const int descriptors = OpenDescriptors();

  for (int round = 0; round < kRounds; ++round) {
    const int code = BreakInTheMiddleOfTheAnswer(*device, [&] {
      // Nobody listens until the command has ended, so the reconnect cannot come first.
      listener.Stop();
      device->Reset();
    });
    EXPECT_EQ(code, kNotConnected);
    ASSERT_TRUE(listener.Listen());
    device = listener.Accept();
    EXPECT_EQ(ReadClockWhenBack(device.get()), kOk);
  }
  EXPECT_EQ(LinesStarting("Disconnected ("), kRounds) << "each loss is reported once";
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST_F(LinkFaultTest, TcpPeerThatNeverReadsFillsTheOutputBufferOnly) {
  Listener listener(4096);
  std::unique_ptr<FarDevice> stuck = DialOut(listener);
  ASSERT_TRUE(stuck);
  const int descriptors = OpenDescriptors();

  // Until the system's buffers are full, the port takes every packet and hands it on; then
  // the port's own output buffer fills and a write is refused.
  const std::string block(200, 'K');
  constexpr long long kBound = 16LL << 20;
  long long offered = 0;
  int refused = 0;
  while (refused == 0 && offered < kBound) {
    for (int i = 0; i < 16 && refused == 0; ++i) {
      offered += static_cast<long long>(block.size());
      const int code = engine.SendPacket(block, nem_kerek_nyugtat, 2, -1);
      ASSERT_TRUE(code == kOk || code == kWriteFailed) << code;
      refused = code == kWriteFailed;
    }
    RunFor(1);  // the port hands what it can to the system
  }
  ASSERT_EQ(refused, 1) << "no write refused after " << offered << " bytes; "
                        << engine.PortObject().BytesToWrite() << " bytes wait";
  std::printf("[ measured ] a peer that never reads took %lld bytes\n", offered);
  RunFor(20);
  EXPECT_LE(engine.PortObject().BytesToWrite(), engine.ApdOutSize());
  EXPECT_EQ(Outcome(SendAndForget(block)), kWriteFailed);
  EXPECT_TRUE(engine.Connected());

  stuck->Close();  // unread bytes: the engine gets a reset
  std::unique_ptr<FarDevice> device = listener.Accept();
  EXPECT_EQ(ReadClockWhenBack(device.get()), kOk);
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST_F(LinkFaultTest, DeviceThatDialsInTwiceInTheMiddleOfACommand) {
  TKRTTCPServer server(platform);
  server.SetListenAddress("127.0.0.1");
  server.SetPort(0);
  const int descriptors = OpenDescriptors();
  server.SetActive(true);
  ASSERT_TRUE(server.Active()) << server.ListenError();
  engine.SetWsServerMode(true);
  engine.SetKRTTCPServer(&server);
  engine.SetKRTAddress(7);
  engine.SetKRTMode(PMKRTWOnly);
  engine.SetActive(true);

  // Answers the server's request to identify itself.
  auto identify = [](FarDevice& device) {
    const Received* request = device.AwaitFrame(0);
    ASSERT_NE(request, nullptr);
    ASSERT_EQ(request->data, "CSYSI");
    device.Write(device.Frame("ASYSI", request->seq));
  };
  std::unique_ptr<FarDevice> first = Dial(server.ListeningPort(), 7);
  ASSERT_TRUE(first);
  identify(*first);
  ASSERT_TRUE(RunUntil([&] { return engine.Connected(); }));
  ASSERT_EQ(ReadClock(*first), kOk);

  for (int round = 0; round < kRounds; ++round) {
    // The device is restarted while it owes an answer: it dials in again, the first
    // connection left open, and answers the repeat that reaches it on the new connection.
    const int tag = StartReadClock();
    ASSERT_NE(first->AwaitFrame(first->Frames().size()), nullptr);
    std::unique_ptr<FarDevice> second = Dial(server.ListeningPort(), 7);
    ASSERT_TRUE(second);
    identify(*second);
    const Received* repeat = second->AwaitFrame(1);
    ASSERT_NE(repeat, nullptr);
    EXPECT_EQ(repeat->data, "CRTGC");
    second->Write(second->Frame("ARTGC" + kClockBytes, repeat->seq));
    EXPECT_EQ(Outcome(tag), kOk);

    // The old connection goes at last; the engine stays with the new one.
    first->Reset();
    RunFor(50);
    EXPECT_TRUE(engine.Connected());
    EXPECT_EQ(ReadClock(*second), kOk);
    first = std::move(second);
  }
  first->Close();
  ASSERT_TRUE(RunUntil([&] { return !engine.Connected(); }));
  server.SetActive(false);
  EXPECT_TRUE(RunUntil([&] { return OpenDescriptors() == descriptors; }))
      << OpenDescriptors() << " descriptors, " << descriptors << " before";
}

}  // namespace
}  // namespace kalvoro
