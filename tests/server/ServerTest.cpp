// The device server's behaviour, once on the simulated platform and once over
// real loopback TCP.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ServerTestSupport.h"

namespace kalvoro::server_test {
namespace {

// Checks how the server ties incoming connections to engines, from the identification request to
// takeover, disconnection and shutdown. Each test builds a Rig on the network under test, dials in
// as a device, and compares the log lines in exact order before it looks at engines and connection
// records. The same bodies run on both network types, so they wait for effects through Next or
// RunUntil and do not assume that bytes arrive at once.
template <typename Net>
class ServerTest : public testing::Test {
 protected:
  // Tests must write this->net_, because the base class depends on the type parameter and a bare
  // name would not be looked up there.
  Net net_;
};

using Networks = testing::Types<dial::SimNetwork, dial::TcpNetwork>;
TYPED_TEST_SUITE(ServerTest, Networks);

// The lines one binding logs, in order. The engine first drops its old endpoint, given as before,
// and then reports the new one; an engine that was never bound shows ":1", an empty host and port
// 1.
std::vector<std::string> Identified(const std::string& device, int address,
                                    const std::string& before) {
  return {"Connection from " + device + " is device " + std::to_string(address),
          "Disconnected (" + before + ")", "Connected (" + device + ")"};
}

TYPED_TEST(ServerTest, EachNewDeviceIsAskedWhoItIs) {
  Rig rig(this->net_);
  rig.Start();
  // The second device gets sequence number 2, so the server counts its requests across connections
  // and does not start again for each one.
  for (uint8_t seq : {1, 2}) {
    auto device = this->net_.Dial(rig.server->ListeningPort());
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(rig.Next(2),
              (std::vector<std::string>{"New client from " + Where(*device) + ".", "CSYSI sent."}));
    // The log line can appear before the bytes have reached the device, so the request is awaited
    // separately.
    ASSERT_TRUE(this->net_.RunUntil([&] { return !DecodeAll(device->Received()).empty(); }));
    const std::vector<Decoded> frames = DecodeAll(device->Received());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].to, 255u);
    EXPECT_EQ(frames[0].from, 250u);
    EXPECT_EQ(frames[0].seq, seq);
    EXPECT_EQ(frames[0].info, nem_kerek_nyugtat);
    EXPECT_EQ(frames[0].data, "CSYSI");
  }
}

TYPED_TEST(ServerTest, NoIdentRequestLeavesTheDeviceToSpeakFirst) {
  Rig rig(this->net_);
  rig.server->SetNoIdentRequest(true);
  rig.Start();
  auto device = rig.Dial();
  rig.ExpectQuiet();
  EXPECT_EQ(device->Received(), "");
}

// What an unbound connection sends, read by read. "@" stands for the device's address:port.
TYPED_TEST(ServerTest, WhatAnUnboundConnectionSends) {
  const std::string good = DeviceFrame("ASYSI", 7);
  const size_t half = good.size() / 2;
  struct Case {
    const char* name;
    // Each entry is sent on its own, and the next one waits until the server has logged something
    // about it.
    std::vector<std::string> reads;
    std::vector<std::string> lines;
    bool bound;
    std::string buffer;  // left in the connection's record
  };
  // An unbound connection keeps what it cannot use yet: "hello" stays in the buffer in case a
  // frame follows, and half a frame waits for its rest. A complete frame is removed even when it
  // is broken. Only one frame is examined per read, so in the last case the good frame stays in
  // the buffer and the device remains unbound.
  const Case cases[] = {
      {"a good frame from a registered device",
       {good},
       {"Connection from @ is device 7", "Disconnected (:1)", "Connected (@)"},
       true,
       ""},
      {"a good frame from an address no engine has",
       {DeviceFrame("ASYSI", 8)},
       {"Unassigned device connection from @."},
       false,
       ""},
      {"half a frame, then the rest",
       {good.substr(0, half), good.substr(half)},
       {"Unidentified data from @.", "Connection from @ is device 7", "Disconnected (:1)",
        "Connected (@)"},
       true,
       ""},
      {"a broken frame", {Broken(good)}, {"Erroneous package from @."}, false, ""},
      {"bytes without a frame", {"hello"}, {"Unidentified data from @."}, false, "hello"},
      {"two frames in one read: one is examined",
       {Broken(good) + good},
       {"Erroneous package from @."},
       false,
       good},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(this->net_);
    rig.Start();
    TKRTComms& engine = rig.Engine(7);
    auto device = rig.Dial();
    const std::string at = Where(*device);
    std::vector<std::string> lines;
    for (const std::string& bytes : c.reads) {
      device->Send(bytes);
      const size_t before = lines.size();
      // Waiting for a line after each send keeps the network from joining two reads into one,
      // which would hide the half-frame case.
      for (const std::string& line : rig.Next(1)) {
        lines.push_back(line);
      }
      ASSERT_GT(lines.size(), before);
    }
    // Collects the remaining lines of the last read. For the split frame, two of the four lines
    // have been taken by now, so two are still due.
    for (const std::string& line : rig.Next(c.lines.size() - lines.size())) {
      lines.push_back(line);
    }
    std::vector<std::string> expected;
    for (std::string line : c.lines) {
      if (const size_t p = line.find('@'); p != std::string::npos) {
        line.replace(p, 1, at);
      }
      expected.push_back(line);
    }
    EXPECT_EQ(lines, expected);
    rig.ExpectQuiet();
    EXPECT_EQ(engine.Connected(), c.bound);
    const TClientData* record = rig.server->FindClientData(device->Address(), device->Port());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Engine, c.bound ? &engine : nullptr);
    EXPECT_EQ(record->Buffer, c.buffer);
    // Neither an unknown address nor broken data makes the server close the connection, so a
    // device may try again.
    EXPECT_TRUE(device->Connected());
  }
}

TYPED_TEST(ServerTest, BoundEngineTakesItsDeviceAndTheBytesAfterTheIdentifyingFrame) {
  Rig rig(this->net_);
  rig.Start();
  TKRTComms& engine = rig.Engine(7);
  std::vector<const void*> connects;
  std::vector<std::string> unsolicited;
  engine.OnConnect = [&](const void* sender) { connects.push_back(sender); };
  engine.OnReadEx = [&](TKRTComms*, const std::string& s, uint16_t) { unsolicited.push_back(s); };
  auto device = rig.Dial();
  // Both frames go out in one send. The first binds the connection, and what follows it must be
  // handed to the engine and not stay with the server.
  device->Send(DeviceFrame("ASYSI", 7, 1) + DeviceFrame("AITGD12", 7, 2));
  EXPECT_EQ(rig.Next(3), Identified(Where(*device), 7, ":1"));
  // The handler receives the server as sender, not the engine whose event it is.
  EXPECT_EQ(connects, std::vector<const void*>{rig.server.get()});
  EXPECT_EQ(engine.Host(), device->Address());
  EXPECT_EQ(engine.Port(), device->Port());
  ASSERT_NE(engine.ClientSocket(), nullptr);
  EXPECT_EQ(rig.server->FindEngineBySocket(engine.ClientSocket()), &engine);
  ASSERT_TRUE(this->net_.RunUntil([&] { return !unsolicited.empty(); }));
  EXPECT_EQ(unsolicited, std::vector<std::string>{"AITGD12"});

  // A command goes out through the connection; the device's answer completes it.
  std::vector<std::string> answers;
  engine.SendCommand(
      "CRTGC", 0, "ARTGC", [&](const std::string& s, uint16_t, int32_t) { answers.push_back(s); },
      [&](const std::string&, uint16_t code, int32_t) {
        answers.push_back("error " + std::to_string(code));
      },
      2, 0, false);
  std::vector<Decoded> sent;
  // Decodes everything received so far on each pass, so a frame that arrives in pieces is counted
  // once it is complete.
  ASSERT_TRUE(this->net_.RunUntil([&] {
    sent = DecodeAll(device->Received());
    return sent.size() == 2;  // the identification request, then the command
  }));
  EXPECT_EQ(sent[1].to, 7u);
  EXPECT_EQ(sent[1].data, "CRTGC");
  // The answer repeats the sequence number of the command it belongs to.
  device->Send(DeviceFrame("ARTGC123456", 7, sent[1].seq));
  ASSERT_TRUE(this->net_.RunUntil([&] { return !answers.empty(); }));
  EXPECT_EQ(answers, std::vector<std::string>{"ARTGC123456"});
  // Once bound, incoming bytes go on to the engine and do not pile up in the connection's record.
  EXPECT_EQ(rig.server->FindClientData(device->Address(), device->Port())->Buffer, "");
}

TYPED_TEST(ServerTest, SecondConnectionTakesTheDeviceOverAndTheFirstCanTakeItBack) {
  Rig rig(this->net_);
  rig.Start();
  TKRTComms& engine = rig.Engine(7);
  auto first = rig.Bound(7);
  auto second = rig.Dial();
  second->Send(DeviceFrame("ASYSI", 7));
  // The line about the old endpoint names the first connection: the engine lets go of it before it
  // takes the second.
  EXPECT_EQ(rig.Next(3), Identified(Where(*second), 7, Where(*first)));
  // Losing the engine does not close the first connection, and that is what allows it to identify
  // itself again below.
  EXPECT_TRUE(first->Connected());
  EXPECT_EQ(engine.Port(), second->Port());
  // The first record still names the engine, but only the second is bound.
  EXPECT_EQ(rig.server->FindClientData(first->Address(), first->Port())->Engine, &engine);
  EXPECT_EQ(rig.server->FindClientData(second->Address(), second->Port())->Engine, &engine);

  // The first connection's bytes no longer reach the engine: they identify it again.
  first->Send(DeviceFrame("ASYSI", 7, 2));
  EXPECT_EQ(rig.Next(3), Identified(Where(*first), 7, Where(*second)));

  // Closing the superseded connection leaves the engine with the first one.
  second->Close();
  EXPECT_EQ(rig.Next(1),
            std::vector<std::string>{"Client from " + Where(*second) + " disconnected."});
  // A record can go on naming an engine that has moved to another connection, as seen above.
  // Closing a connection may therefore take the engine down only if the engine still uses that
  // connection; going by the record alone would cut off the live one.
  rig.ExpectQuiet();
  EXPECT_TRUE(engine.Connected());
  EXPECT_EQ(engine.Port(), first->Port());
}

TYPED_TEST(ServerTest, DeviceThatClosesTakesItsEngineDown) {
  Rig rig(this->net_);
  rig.Start();
  TKRTComms& engine = rig.Engine(7);
  std::vector<const void*> disconnects;
  engine.OnDisConnect = [&](const void* sender) { disconnects.push_back(sender); };
  auto device = rig.Bound(7);
  disconnects.clear();  // binding went through the engine's link-down step first
  device->Close();
  // When the device closes, the server logs the lost client first and the engine follows.
  // Switching the engine off, in the next test, gives the opposite order.
  EXPECT_EQ(rig.Next(2),
            (std::vector<std::string>{"Client from " + Where(*device) + " disconnected.",
                                      "Disconnected (" + Where(*device) + ")"}));
  EXPECT_EQ(disconnects, std::vector<const void*>{rig.server.get()});
  EXPECT_FALSE(engine.Connected());
  EXPECT_EQ(engine.ClientSocket(), nullptr);
  // A device hanging up does not count as a failed connection, so no reason is recorded.
  EXPECT_EQ(engine.ConnFailReason(), 0);
  EXPECT_EQ(rig.server->ClientCount(), 0u);
  rig.ExpectQuiet();
}

TYPED_TEST(ServerTest, EngineSwitchedOffWhileBoundClosesItsConnection) {
  Rig rig(this->net_);
  rig.Start();
  TKRTComms& engine = rig.Engine(7);
  auto device = rig.Bound(7);
  engine.SetActive(false);
  EXPECT_EQ(rig.Next(3),
            (std::vector<std::string>{"KRTPort inactive.", "Disconnected (" + Where(*device) + ")",
                                      "Client from " + Where(*device) + " disconnected."}));
  rig.ExpectQuiet();
  // Switching the engine off also removes it from the server's list, so a later connection from
  // device 7 finds no engine.
  EXPECT_TRUE(rig.server->Engines().empty());
  EXPECT_TRUE(this->net_.RunUntil([&] { return !device->Connected(); }));
}

// Engines outlive the server here, so its destructor has to clear their pointers to it and to
// their sockets. Otherwise the engine calls below would reach into freed memory.
TYPED_TEST(ServerTest, DestroyedServerUnbindsItsEnginesAndIsForgotten) {
  Rig rig(this->net_);
  rig.Start();
  TKRTComms& engine = rig.Engine(7);
  auto bound = rig.Bound(7);
  auto unbound = rig.Dial();
  rig.server.reset();
  EXPECT_EQ(rig.Next(1), std::vector<std::string>{"Disconnected (" + Where(*bound) + ")"});
  rig.ExpectQuiet();  // the server itself writes nothing more
  EXPECT_EQ(engine.KRTTCPServer(), nullptr);
  EXPECT_EQ(engine.ClientSocket(), nullptr);
  // Losing its server unbinds the engine but does not switch it off.
  EXPECT_TRUE(engine.Active());
  EXPECT_TRUE(this->net_.RunUntil([&] { return !bound->Connected() && !unbound->Connected(); }));
  engine.SetActive(false);  // no server to unregister from
  EXPECT_FALSE(engine.Active());
}

TYPED_TEST(ServerTest, SwitchingOffClosesEveryConnection) {
  Rig rig(this->net_);
  rig.Start();
  rig.Engine(7);
  auto bound = rig.Bound(7);
  auto unbound = rig.Dial();
  // Read before switching off, because the port is reported as 0 afterwards.
  const int port = rig.server->ListeningPort();
  rig.server->SetActive(false);
  EXPECT_FALSE(rig.server->Active());
  EXPECT_EQ(rig.server->ListeningPort(), 0);
  // Connections close one after another, the bound one first, and its engine's line comes before
  // the next client's. The unbound one has no engine and gives a single line.
  EXPECT_EQ(rig.Next(3), (std::vector<std::string>{
                             "Client from " + Where(*bound) + " disconnected.",
                             "Disconnected (" + Where(*bound) + ")",
                             "Client from " + Where(*unbound) + " disconnected.",
                         }));
  EXPECT_EQ(this->net_.Dial(port), nullptr);
}

TYPED_TEST(ServerTest, PortInUseIsReportedAsAStatus) {
  Rig first(this->net_);
  first.Start();
  TKRTTCPServer second(this->net_.Plat());
  second.SetPort(first.server->ListeningPort());
  // A failed listen does not throw: Active() stays false and ListenError() holds the reason.
  second.SetActive(true);
  EXPECT_FALSE(second.Active());
  EXPECT_EQ(second.ListenError(), "The bound address is already in use");
  // Port 0 asks for a free port. The same server object can be switched on again after the
  // failure, and success clears the old error text.
  second.SetPort(0);
  second.SetActive(true);
  EXPECT_TRUE(second.Active());
  EXPECT_EQ(second.ListenError(), "");
}

}  // namespace
}  // namespace kalvoro::server_test
