// Simulated devices behind a real loopback TCP socket.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpSocket>
#include <memory>
#include <string>

#include "platform/qt/QtPlatform.h"
#include "protocol/KRTProtocol.h"
#include "sim/qt/SimTcpServer.h"

namespace kalvoro {
namespace {

bool RunUntil(const std::function<bool()>& done, int ms = 5000) {
  QDeadlineTimer deadline(ms);
  while (!done() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return done();
}

std::string Request(uint8_t seq, const std::string& data) {
  TKRTProtocol codec(1);
  codec.SetCimzett(2);
  codec.SetCsomagSorszam(seq);
  return codec.EncodeFrame(data);
}

// The first frame a client got: its packet ID and data, or nothing.
struct Client {
  explicit Client(int port) {
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
  }
  std::string Answer() {
    const QByteArray bytes = socket.readAll();
    buffer.append(bytes.constData(), static_cast<size_t>(bytes.size()));
    std::string frame = codec.ExtractFrame(buffer);
    return frame.empty() ? std::string() : codec.DecodeFrame(frame);
  }
  QTcpSocket socket;
  TKRTProtocol codec{1};
  std::string buffer;
};

class SimTcpServerTest : public testing::Test {
 protected:
  void SetUp() override {
    SimDeviceConfig config;
    config.pollAnswer = "pong";
    device_ = &bus_.Add(config);
    std::string error;
    ASSERT_TRUE(server_.Listen("127.0.0.1", 0, error)) << error;
    EXPECT_EQ(server_.ListenAddress(), "127.0.0.1:" + std::to_string(server_.ListenPort()));
  }
  QtPlatform platform_;
  SimDeviceBus bus_{QtSimContext(platform_)};
  SimDevice* device_ = nullptr;
  SimTcpServer server_{bus_};
};

TEST_F(SimTcpServerTest, AnswersEachClientOverItsOwnConnection) {
  Client first(server_.ListenPort());
  Client second(server_.ListenPort());
  ASSERT_TRUE(RunUntil([&] {
    return first.socket.state() == QAbstractSocket::ConnectedState &&
           second.socket.state() == QAbstractSocket::ConnectedState;
  }));
  const std::string poll = Request(11, "c");
  second.socket.write(poll.data(), static_cast<qint64>(poll.size()));
  first.socket.write(poll.data(), static_cast<qint64>(poll.size()));
  std::string a, b;
  ASSERT_TRUE(RunUntil([&] {
    if (a.empty()) a = first.Answer();
    if (b.empty()) b = second.Answer();
    return !a.empty() && !b.empty();
  }));
  EXPECT_EQ(a, "pong");
  EXPECT_EQ(b, "pong");
  EXPECT_EQ(device_->Requests(), 2);
}

TEST_F(SimTcpServerTest, LateRepliesComeFromTheEventLoopAndDropClosesTheConnection) {
  device_->Misbehaviour().lateMs = 50;
  Client client(server_.ListenPort());
  ASSERT_TRUE(RunUntil([&] { return client.socket.state() == QAbstractSocket::ConnectedState; }));
  const std::string poll = Request(12, "c");
  client.socket.write(poll.data(), static_cast<qint64>(poll.size()));
  std::string answer;
  QDeadlineTimer early(40);
  ASSERT_TRUE(RunUntil([&] {
    if (answer.empty()) answer = client.Answer();
    return !answer.empty();
  }));
  EXPECT_TRUE(early.hasExpired());
  EXPECT_EQ(answer, "pong");

  device_->Misbehaviour().drop = true;
  client.socket.write(poll.data(), static_cast<qint64>(poll.size()));
  EXPECT_TRUE(RunUntil([&] { return client.socket.state() == QAbstractSocket::UnconnectedState; }));
}

TEST(SimTcpServer, ListensOnLoopbackUnlessTheNetworkIsAskedFor) {
  const struct {
    const char* host;
    const char* listensOn;
  } cases[] = {{"", "127.0.0.1:"}, {"0.0.0.0", "0.0.0.0:"}, {"localhost", "127.0.0.1:"}};
  for (const auto& c : cases) {
    QtPlatform platform;
    SimDeviceBus bus(QtSimContext(platform));
    SimTcpServer server(bus);
    std::string error;
    ASSERT_TRUE(server.Listen(c.host, 0, error)) << c.host << ": " << error;
    EXPECT_EQ(server.ListenAddress(), c.listensOn + std::to_string(server.ListenPort())) << c.host;
  }
}

}  // namespace
}  // namespace kalvoro
