// A thousand devices dial one server over real loopback sockets, among them
// connections that send nothing but garbage.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DeviceFleet.h"
#include "QtTestSupport.h"
#include "link/KRTComms.h"
#include "platform/qt/QtPlatform.h"
#include "server/KRTTCPServer.h"

namespace kalvoro::server_test {
namespace {

// Runs a full-size load against one server: the fleet's blocking sockets work on a second thread
// while this thread runs the event loop until all engines are bound and the garbage buffers are
// capped. Only then are the records compared with the ports the fleet used.
constexpr int kDevices = 1000;
constexpr int kGarbage = 200;
constexpr size_t kGarbageBytes = 10'000;

TEST(ManyDevicesTest, ThousandDevicesAreBoundWhileGarbageStaysCapped) {
  // Both ends of each of the 1200 connections live in this process, so about 2400 descriptors are
  // needed.
  ASSERT_TRUE(RaiseOpenFileLimit());
  QtPlatform qt;
  DialInSite site(qt, kDevices);
  TKRTTCPServer& server = site.server;
  ASSERT_TRUE(server.Active()) << server.ListenError();
  const auto& engines = site.engines;

  DeviceFleet fleet(server.ListeningPort(), kDevices, kGarbage, kGarbageBytes);
  std::thread devices([&] { fleet.Run(); });
  // Each garbage connection holds the last 4096 bytes it sent, once they all arrived.
  const std::string tail = fleet.GarbageTail(TKRTTCPServer::kBufferCap);
  const auto garbageCapped = [&] {
    for (int port : fleet.GarbagePorts()) {
      const TClientData* record = server.FindClientData("127.0.0.1", port);
      if (record == nullptr || record->Buffer != tail) {
        return false;
      }
    }
    return true;
  };
  // The order of the conditions matters: the fleet's socket lists may be read only after Done(),
  // while its thread no longer changes them.
  const bool done =
      RunUntil([&] { return fleet.Done() && site.AllBound() && garbageCapped(); }, 60'000);
  // Joined before any assertion can return, since destroying a joinable std::thread ends the
  // process.
  devices.join();
  ASSERT_TRUE(done);
  ASSERT_EQ(fleet.Failure(), "");

  EXPECT_EQ(server.ClientCount(), static_cast<size_t>(kDevices + kGarbage));
  for (int i = 0; i < kDevices; ++i) {
    const TKRTComms& e = *engines[static_cast<size_t>(i)];
    EXPECT_EQ(e.Host(), "127.0.0.1");
    EXPECT_EQ(e.Port(), fleet.DevicePorts()[static_cast<size_t>(i)]) << "engine " << i + 1;
    EXPECT_EQ(server.FindEngineBySocket(e.ClientSocket()), &e);
  }
  EXPECT_EQ(fleet.GarbagePorts().size(), static_cast<size_t>(kGarbage));
  for (int port : fleet.GarbagePorts()) {
    EXPECT_EQ(server.FindClientData("127.0.0.1", port)->Engine, nullptr);
  }
}

}  // namespace
}  // namespace kalvoro::server_test
