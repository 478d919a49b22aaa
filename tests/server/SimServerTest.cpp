// The device server on the simulated platform only: what needs virtual time,
// injected socket errors or many quick repetitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ServerTestSupport.h"
#include "platform/PortCodes.h"

namespace kalvoro::server_test {
namespace {

// Runs the device server on a simulated network whose clock the tests move themselves, so
// timeouts, socket errors and hundreds of connections need no real waiting. Most tests build a Rig
// on net_, start its server, let devices dial in and send frames, and then compare log lines,
// received frames and connection states. Rig::Next hands out log lines strictly in order, so a
// test has to take the lines of each step before it can compare those of the next one. Where the
// log does not matter, or the server's own lifetime is tested, a bare TKRTTCPServer is used
// instead.
class SimServerTest : public testing::Test {
 protected:
  dial::SimNetwork net_;
  // Refers to a part of net_, so net_ has to stay declared first: members are initialised in
  // declaration order.
  SimPlatform& sim_ = net_.sim;
};

TEST_F(SimServerTest, NewServerHasItsDefaultsAndDoesNotListenByItself) {
  TKRTTCPServer server(sim_);
  EXPECT_EQ(server.Port(), 1001);
  EXPECT_EQ(server.KRTMode(), PMKRTWOnly);
  EXPECT_FALSE(server.NoIdentRequest());
  EXPECT_EQ(server.Description(), "");
  EXPECT_EQ(server.ListenAddress(), "");
  EXPECT_EQ(server.NaploKomponens(), nullptr);
  EXPECT_FALSE(server.Active());
  EXPECT_EQ(server.ListeningPort(), 0);
  EXPECT_EQ(sim_.ListenerOn(1001), nullptr);

  server.SetActive(true);
  ASSERT_NE(sim_.ListenerOn(1001), nullptr);
  EXPECT_EQ(sim_.ListenerOn(1001)->Address(), "");
  EXPECT_EQ(sim_.ListenerOn(1001)->Backlog(), TKRTTCPServer::kListenBacklog);
  // The comparison above holds for whatever value the constant has; this one sets a floor under
  // the constant itself.
  EXPECT_GE(TKRTTCPServer::kListenBacklog, 1000);
}

TEST_F(SimServerTest, ListenAddressAndPortTakeEffectWhenListeningStarts) {
  TKRTTCPServer server(sim_);
  server.SetListenAddress("127.0.0.1");
  server.SetPort(1002);
  server.SetActive(true);
  ASSERT_NE(sim_.ListenerOn(1002), nullptr);
  EXPECT_EQ(sim_.ListenerOn(1002)->Address(), "127.0.0.1");
  EXPECT_EQ(sim_.Dial("10.1.1.1", 1002), nullptr);

  // A new port is only stored while the server listens: it stays on 1002 until it is switched off
  // and on again, and then opens 1003.
  server.SetPort(1003);
  EXPECT_EQ(server.ListeningPort(), 1002);
  server.SetActive(false);
  server.SetActive(true);
  EXPECT_EQ(server.ListeningPort(), 1003);
}

TEST_F(SimServerTest, IdentificationRequestIsEncodedInTheServersVariant) {
  struct Case {
    TKRTMode mode;
    // The single variant a device would read with; the two modes that decode both differ only in
    // what they encode.
    TKRTMode decodeAs;
  };
  for (const Case& c :
       {Case{PMKRTWOnly, PMKRTWOnly}, Case{PMKRTOnly, PMKRTOnly},
        Case{PMDecodeBothEncodeKRT, PMKRTOnly}, Case{PMDecodeBothEncodeKRTW, PMKRTWOnly}}) {
    SCOPED_TRACE(c.mode);
    Rig rig(net_);
    rig.server->SetKRTMode(c.mode);
    rig.Start();
    auto device = rig.Dial();
    // Rig::Dial waits for log lines, not for bytes, so the request gets time to reach the device
    // before it is decoded.
    net_.Idle();
    const std::vector<Decoded> frames = DecodeAll(device->Received(), c.decodeAs);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].data, "CSYSI");
    EXPECT_EQ(frames[0].to, 255u);
    EXPECT_EQ(frames[0].from, 250u);
    EXPECT_EQ(frames[0].seq, 1);
  }
}

// The request's sequence number goes up by one per accepted connection and starts again at 1 after
// 250. Of the 251 devices, index 0 gets 1, index 249 gets 250 and index 250 gets 1 again, so
// neither 251 nor 0 is ever sent here.
TEST_F(SimServerTest, RequestCountRunsFrom1To250) {
  Rig rig(net_);
  // Without a log the devices must be dialled through net_ directly, because Rig::Dial would wait
  // for greeting lines that never come.
  rig.server->SetNaploKomponens(nullptr);
  rig.Start();
  std::vector<std::unique_ptr<dial::DeviceEnd>> devices;
  for (int i = 0; i < 251; ++i) {
    devices.push_back(net_.Dial(rig.server->ListeningPort()));
  }
  net_.Idle();
  EXPECT_EQ(DecodeAll(devices[0]->Received()).at(0).seq, 1);
  EXPECT_EQ(DecodeAll(devices[249]->Received()).at(0).seq, 250);
  EXPECT_EQ(DecodeAll(devices[250]->Received()).at(0).seq, 1);
}

TEST_F(SimServerTest, RequestCarriesNothingADevicesFrameLeftBehind) {
  Rig rig(net_);
  rig.Start();
  rig.Engine(7);
  auto first = rig.Dial();
  // Sender 7 and the extension "ext" both differ from what a request carries, so either would show
  // in the second device's request if decoding this frame left it behind.
  first->Send(DeviceFrame("ASYSI", 7, 1, PMKRTWOnly, "ext"));
  rig.Next(3);
  auto second = rig.Dial();
  net_.Idle();
  const std::vector<Decoded> frames = DecodeAll(second->Received());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].from, 250u);
  EXPECT_EQ(frames[0].shortFrom, 250);
  EXPECT_EQ(frames[0].ext, "");
}

// DeviceFrame cuts the short sender address down to the low byte, 0x78, so the engine can only be
// matched by the full 32-bit address. The log prints that address in decimal: 0x12345678 is
// 305419896.
TEST_F(SimServerTest, DeviceWithAFullKrtwAddressIsFound) {
  Rig rig(net_);
  rig.Start();
  TKRTComms& engine = rig.Engine(0x12345678);
  auto device = rig.Dial();
  device->Send(DeviceFrame("ASYSI", 0x12345678));
  EXPECT_EQ(rig.Next(1).at(0), "Connection from " + Where(*device) + " is device 305419896");
  EXPECT_TRUE(engine.Connected());
}

// The identification answers the request sent at the accept: its delay is the link's first
// round trip. A device that got no request tells nothing of its link by identifying itself.
TEST_F(SimServerTest, IdentificationTellsTheRoundTripOfTheRequest) {
  for (const bool request : {true, false}) {
    SCOPED_TRACE(request);
    Rig rig(net_);
    // Has to be set before Rig::Dial, which reads it to know whether one or two greeting lines
    // will come.
    rig.server->SetNoIdentRequest(!request);
    rig.Start();
    TKRTComms& engine = rig.Engine(7);
    auto device = rig.Dial();
    // This pause between the request and the answer is what the server has to measure.
    sim_.Advance(640);
    device->Send(DeviceFrame("ASYSI", 7));
    rig.Next(3);
    ASSERT_TRUE(engine.Connected());
    const std::optional<uint32_t> roundTrip = rig.server->IdentRoundTripMs(engine.ClientSocket());
    if (!request) {
      EXPECT_FALSE(roundTrip);
      continue;
    }
    ASSERT_TRUE(roundTrip);
    EXPECT_GE(*roundTrip, 640u);
    EXPECT_LE(*roundTrip, 642u);  // the simulated network's own delay
    // Taken over by a newer connection and identifying itself again much later: its link's
    // round trip is still the one its request measured.
    auto newer = rig.Dial();
    newer->Send(DeviceFrame("ASYSI", 7));
    rig.Next(3);
    // Were the round trip measured anew at the second identification, it would come out above 5000
    // ms instead of about 640.
    sim_.Advance(5000);
    device->Send(DeviceFrame("ASYSI", 7, 2));
    rig.Next(3);
    // Makes sure the engine is back on the first device's connection; otherwise the next line
    // would ask about the newer link.
    ASSERT_EQ(engine.Port(), device->Port());
    EXPECT_EQ(rig.server->IdentRoundTripMs(engine.ClientSocket()), roundTrip);
  }
}

TEST_F(SimServerTest, SocketErrorClosesThatConnectionOnly) {
  Rig rig(net_);
  rig.Start();
  TKRTComms& engine = rig.Engine(7);
  TKRTComms& other = rig.Engine(8);
  // A fixed remote address and port let the expected log lines be written out in full.
  SimPeer* failing = sim_.Dial("127.0.0.1", rig.server->ListeningPort(), "192.0.2.20", 5000);
  failing->Send(DeviceFrame("ASYSI", 7));
  rig.Next(5);  // greeting and identification
  auto fine = rig.Bound(8);
  failing->RaiseError(kPlatformErrorBase + 5);
  EXPECT_EQ(rig.Next(3), (std::vector<std::string>{"Socket error 1005 in client 192.0.2.20:5000.",
                                                   "Client from 192.0.2.20:5000 disconnected.",
                                                   "Disconnected (192.0.2.20:5000)"}));
  // A second close or "Disconnected" line for the same error would show up here.
  rig.ExpectQuiet();
  EXPECT_FALSE(failing->IsConnected());
  EXPECT_FALSE(engine.Connected());
  EXPECT_TRUE(other.Connected());
  EXPECT_TRUE(fine->Connected());
}

TEST_F(SimServerTest, UnidentifiedBytesAreCappedAtTheirLast4096) {
  std::string garbage;
  for (int i = 0; i < 10000; ++i) {
    garbage += static_cast<char>('a' + i % 26);
  }
  struct Case {
    // Sizes of the successive sends, each of which is to arrive as a read of its own.
    std::vector<size_t> reads;
  };
  // The cases lie at the cap, one byte over it, over it in two reads, far over it in one read, and
  // over it by a last single byte. For {3000, 3000}, 6000 bytes are sent and 4096 kept, so the
  // buffer must start at offset 1904 of the garbage; for {1, 4095, 1} only the very first byte is
  // dropped.
  for (const Case& c :
       {Case{{4096}}, Case{{4097}}, Case{{3000, 3000}}, Case{{10000}}, Case{{1, 4095, 1}}}) {
    Rig rig(net_);
    rig.Start();
    auto device = rig.Dial();
    size_t sent = 0;
    for (size_t n : c.reads) {
      device->Send(garbage.substr(sent, n));
      sent += n;
      // Lets the server take in this piece before the next is sent; pieces that ran together would
      // give fewer log lines than reads.
      net_.Idle();
    }
    const size_t kept = std::min<size_t>(sent, TKRTTCPServer::kBufferCap);
    EXPECT_EQ(rig.server->FindClientData(device->Address(), device->Port())->Buffer,
              garbage.substr(sent - kept, kept))
        << sent;
    EXPECT_EQ(
        rig.Next(c.reads.size()),
        std::vector<std::string>(c.reads.size(), "Unidentified data from " + Where(*device) + "."));
  }
}

TEST_F(SimServerTest, EnginesAreRegisteredOnceAndFoundInRegistrationOrder) {
  TKRTTCPServer server(sim_);
  TKRTComms a(sim_), b(sim_);
  a.SetKRTAddress(7);
  b.SetKRTAddress(7);
  server.AddEngine(&a);
  server.AddEngine(&b);
  // Adding an engine twice or adding null changes nothing, so the list stays a, b.
  server.AddEngine(&a);
  server.AddEngine(nullptr);
  EXPECT_EQ(server.Engines(), (std::vector<TKRTComms*>{&a, &b}));
  // Both engines have address 7 and the one registered first wins; b is found only once a has been
  // removed.
  EXPECT_EQ(server.FindEngineByAddress(7), &a);
  EXPECT_EQ(server.FindEngineByAddress(8), nullptr);
  server.RemoveEngine(&a);
  EXPECT_EQ(server.FindEngineByAddress(7), &b);
}

// The rig is never started here: registration depends on the engine being switched on, not on the
// server listening.
TEST_F(SimServerTest, EngineRegistersWhenSwitchedOnAndLeavesWhenSwitchedOff) {
  Rig rig(net_);
  TKRTComms& engine = rig.Engine(7);
  EXPECT_EQ(rig.server->Engines(), std::vector<TKRTComms*>{&engine});
  engine.SetActive(false);
  EXPECT_TRUE(rig.server->Engines().empty());
}

TEST_F(SimServerTest, EnginesThatNameADestroyedServerForgetIt) {
  TKRTComms off(sim_), moved(sim_);
  auto server = std::make_unique<TKRTTCPServer>(sim_);
  TKRTTCPServer other(sim_);
  off.SetKRTTCPServer(server.get());  // named, never switched on
  moved.SetKRTTCPServer(server.get());
  moved.SetKRTTCPServer(&other);
  // Both engines have named this server, but only off still does. The destructor has to clear that
  // pointer and leave alone the one moved now holds to the other server.
  server.reset();
  EXPECT_EQ(off.KRTTCPServer(), nullptr);
  EXPECT_EQ(moved.KRTTCPServer(), &other);
  off.SetWsServerMode(true);
  off.SetActive(true);  // must not reach the freed server
  EXPECT_TRUE(off.Active());
}

TEST_F(SimServerTest, SwitchedOffEngineIsClearedFromEveryRecordNamingIt) {
  Rig rig(net_);
  rig.Start();
  TKRTComms& engine = rig.Engine(7);
  auto first = rig.Bound(7);
  auto second = rig.Bound(7);  // takes over; the first record still names the engine
  // Two client records name the engine now, the one in use and the one taken over. Both must be
  // cleared, or the older record would keep a pointer to an engine that may be destroyed next.
  engine.SetActive(false);
  EXPECT_EQ(rig.server->FindClientData(first->Address(), first->Port())->Engine, nullptr);
  net_.Idle();
  // Only the connection the engine was using is closed; the one it had lost to the takeover stays
  // open.
  EXPECT_FALSE(second->Connected());
  EXPECT_TRUE(first->Connected());
}

TEST_F(SimServerTest, ServerDropsALoggingComponentThatGoesAway) {
  TKRTTCPServer server(sim_);
  server.SetPort(0);
  auto naplo = std::make_unique<TNaploComponent>();
  server.SetNaploKomponens(naplo.get());
  // The component dies before the server that logs to it, so the server has to forget the pointer
  // before the next line is written.
  naplo.reset();
  EXPECT_EQ(server.NaploKomponens(), nullptr);
  server.SetActive(true);
  EXPECT_NE(sim_.Dial("127.0.0.1", server.ListeningPort()), nullptr);
  sim_.Advance(10);  // "New client" and "CSYSI sent." go nowhere
  EXPECT_EQ(server.ClientCount(), 1u);
}

// A server-mode engine with no device bound is down: commands wait for the
// device, and fail as for a link that cannot be opened when it does not come.
TEST_F(SimServerTest, QueuedCommandWaitsForItsDeviceWithinTheNoConnectionWait) {
  struct Case {
    const char* name;
    int dialAtMs;  // -1: never
    // The answer's text, or "error " and the code if the command failed.
    std::string outcome;
  };
  const Case cases[] = {
      {"device dials in within the wait", 100, "ARTGC123456"},
      {"device never comes", -1, "error 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dial::SimNetwork net;  // each case its own network: nothing of one reaches the next
    SimPlatform& sim = net.sim;
    Rig rig(net);
    rig.Start();
    TKRTComms& engine = rig.Engine(7);
    std::vector<std::string> outcomes;
    engine.SendCommand(
        "CRTGC", 0, "ARTGC",
        [&](const std::string& s, uint16_t, int32_t) { outcomes.push_back(s); },
        [&](const std::string&, uint16_t code, int32_t) {
          outcomes.push_back("error " + std::to_string(code));
        },
        2, 0, false);
    if (c.dialAtMs >= 0) {
      sim.Advance(c.dialAtMs);
      SimPeer* device = sim.Dial("127.0.0.1", rig.server->ListeningPort());
      device->Send(DeviceFrame("ASYSI", 7));
      // Plays the device: it answers CRTGC with the sequence number of the command itself and
      // passes over other frames, such as the server's CSYSI request.
      device->OnWritten = [device] {
        for (const Decoded& f : DecodeAll(device->TakeWritten())) {
          if (f.data == "CRTGC") {
            device->Send(DeviceFrame("ARTGC123456", 7, f.seq));
          }
        }
      };
    }
    sim.Advance(1000);
    // Comparing the whole list also proves that exactly one of the two callbacks ran, and ran
    // once.
    EXPECT_EQ(outcomes, std::vector<std::string>{c.outcome});
  }
}

// ---- connections that do not identify themselves

TEST_F(SimServerTest, UnidentifiedConnectionIsClosedWhenItsIdentTimeoutRunsOut) {
  Rig rig(net_);
  EXPECT_EQ(rig.server->IdentTimeout(), 0);
  rig.server->SetIdentTimeout(30);
  rig.Start();
  rig.Engine(7);
  // Moves the clock to an absolute tick. The waits inside the Rig helpers may use up virtual time
  // too, so adding fixed steps could miss a deadline by a few milliseconds. The tick must not lie
  // behind the current time.
  const auto advanceTo = [&](uint32_t tick) {
    sim_.Advance(static_cast<int>(tick - sim_.TickMs()));
  };
  // A dial is accepted at the moment it is made.
  const uint32_t silentAccepted = sim_.TickMs();
  auto silent = rig.Dial();
  sim_.Advance(10000);
  const uint32_t unassignedAccepted = sim_.TickMs();
  auto unassigned = rig.Dial();  // a good frame from an address with no engine binds nothing
  unassigned->Send(DeviceFrame("ASYSI", 9));
  EXPECT_EQ(rig.Next(1).at(0), "Unassigned device connection from " + Where(*unassigned) + ".");
  auto device = rig.Dial();
  // One second before the first deadline this device identifies itself, which takes it out of the
  // count: silent and unassigned are the two that remain.
  advanceTo(silentAccepted + 29000);
  device->Send(DeviceFrame("ASYSI", 7));
  rig.Next(3);
  advanceTo(silentAccepted + 29999);
  EXPECT_TRUE(silent->Connected());
  EXPECT_EQ(rig.server->UnidentifiedCount(), 2u);

  // One millisecond decides: the connection is still open at 29999 ms after its accept and closed
  // at 30000.
  advanceTo(silentAccepted + 30000);
  EXPECT_EQ(rig.Next(2), (std::vector<std::string>{
                             "No identification from " + Where(*silent) + " in 30 s, closing it.",
                             "Client from " + Where(*silent) + " disconnected."}));
  EXPECT_FALSE(silent->Connected());
  // Each deadline runs from the connection's own accept. This one came about 10 s later, and
  // neither the frame it sent nor the closing of the other connection has moved its end.
  advanceTo(unassignedAccepted + 29999);
  EXPECT_TRUE(unassigned->Connected());
  advanceTo(unassignedAccepted + 30000);
  EXPECT_EQ(rig.Next(2).at(0),
            "No identification from " + Where(*unassigned) + " in 30 s, closing it.");
  EXPECT_FALSE(unassigned->Connected());
  sim_.Advance(3600 * 1000);
  rig.ExpectQuiet();
  EXPECT_TRUE(device->Connected()) << "an identified connection is never timed out";
  EXPECT_EQ(rig.server->UnidentifiedCount(), 0u);
}

TEST_F(SimServerTest, WithoutIdentTimeoutUnidentifiedConnectionsStayOpen) {
  Rig rig(net_);
  rig.Start();
  auto silent = rig.Dial();
  // A whole day passes, since the default timeout of 0 means that there is none.
  sim_.Advance(24 * 3600 * 1000);
  rig.ExpectQuiet();
  EXPECT_TRUE(silent->Connected());
}

// Out of descriptors, the server closes the oldest connection that has not identified itself,
// so the device that dialled meanwhile gets in; identified connections are never taken.
TEST_F(SimServerTest, OutOfDescriptorsTheOldestUnidentifiedConnectionMakesRoom) {
  Rig rig(net_);
  rig.Start();
  TKRTComms& engine = rig.Engine(7);
  rig.Engine(8);
  sim_.ListenerOn(rig.server->ListeningPort())->SetConnectionLimit(3);
  // Dialled before the other two, so it is the oldest connection of all; that it survives shows
  // that the choice is made among unidentified ones only.
  auto bound = rig.Bound(8);
  auto oldest = rig.Dial();
  auto younger = rig.Dial();
  // The limit of 3 is used up by bound, oldest and younger, so this fourth connection has to wait
  // until one of them is closed.
  SimPeer* device = sim_.Dial("127.0.0.1", rig.server->ListeningPort(), "192.0.2.30", 6000);
  EXPECT_EQ(rig.Next(3),
            (std::vector<std::string>{
                "Out of file descriptors, no new connections until one is free: Too many open "
                "files.",
                "Closing " + Where(*oldest) + ", the oldest unidentified connection, to make room.",
                "Client from " + Where(*oldest) + " disconnected."}));
  // The waiting connection is accepted as soon as there is room, without dialling again, and gets
  // the usual two greeting lines.
  EXPECT_EQ(rig.Next(2).at(0), "New client from 192.0.2.30:6000.");
  device->Send(DeviceFrame("ASYSI", 7));
  rig.Next(3);
  EXPECT_TRUE(engine.Connected());
  EXPECT_FALSE(oldest->Connected());
  EXPECT_TRUE(younger->Connected());
  EXPECT_TRUE(bound->Connected());
}

// ---- engines made when their device identifies itself

TEST_F(SimServerTest, UnknownAddressHookMayRegisterTheEngineThatIsThenBound) {
  Rig rig(net_);
  rig.Start();
  std::vector<uint32_t> asked;
  // Called when no engine has the address. If the hook returns without registering one, the
  // connection stays unassigned; if it registers one, the server finds it and binds the device at
  // once.
  rig.server->OnUnknownAddress = [&](uint32_t address) {
    asked.push_back(address);
    if (address != 9) return;  // 8 is not looked after
    rig.engines.push_back(std::make_unique<TKRTComms>(sim_));
    TKRTComms& e = *rig.engines.back();
    e.SetWsServerMode(true);
    e.SetKRTTCPServer(rig.server.get());
    e.SetKRTAddress(static_cast<int>(address));
    e.SetNaploKomponens(&rig.naplo);
    // Switching on is what registers the engine, so this has to happen before the hook returns. It
    // also explains why "KRTPort active." is logged ahead of the identification.
    e.SetActive(true);
  };
  auto unlisted = rig.Dial();
  unlisted->Send(DeviceFrame("ASYSI", 8));
  EXPECT_EQ(rig.Next(1).at(0), "Unassigned device connection from " + Where(*unlisted) + ".");
  auto listed = rig.Dial();
  listed->Send(DeviceFrame("ASYSI", 9));
  const std::vector<std::string> lines = rig.Next(4);  // the engine's own lines follow
  EXPECT_EQ(lines.at(0), "KRTPort active.");
  EXPECT_EQ(lines.at(1), "Connection from " + Where(*listed) + " is device 9");
  ASSERT_EQ(rig.engines.size(), 1u);
  EXPECT_TRUE(rig.engines.back()->Connected());
  EXPECT_EQ(asked, (std::vector<uint32_t>{8, 9}));
  // Once registered, the engine is found without asking.
  auto again = rig.Dial();
  again->Send(DeviceFrame("ASYSI", 9));
  rig.Next(3);
  EXPECT_EQ(asked.size(), 2u);
}

TEST_F(SimServerTest, UnknownAddressHookMayDestroyTheServer) {
  Rig rig(net_);
  rig.Start();
  rig.server->OnUnknownAddress = [&](uint32_t) { rig.server.reset(); };
  auto device = rig.Dial();
  // The hook runs while the server is still working on received bytes. The 5000 bytes after the
  // frame leave it more input to go on with, so it has to notice that it is gone and touch none of
  // its own members afterwards.
  device->Send(DeviceFrame("ASYSI", 9) + std::string(5000, 'x'));
  net_.Idle();
  EXPECT_EQ(rig.server, nullptr);
  EXPECT_FALSE(device->Connected());
}

// Engines set up alike hold one copy of their settings once registered with the server; one that
// is set up otherwise keeps its own, and a later change reaches only the engine it was made on.
TEST_F(SimServerTest, EnginesSetUpAlikeShareTheirSettingsOnceRegistered) {
  TKRTTCPServer server(sim_);
  auto engine = [&](int address, const std::string& pollCmd) {
    auto e = std::make_unique<TKRTComms>(sim_);
    e->SetWsServerMode(true);
    e->SetKRTTCPServer(&server);
    e->SetKRTAddress(address);
    e->SetPollCmd(pollCmd);  // a copy of its own until it registers
    e->SetAutoAnswer(true);
    return e;
  };
  auto a = engine(1, "p");
  auto b = engine(2, "p");
  auto c = engine(3, "q");
  // Equal settings alone are not enough: the copies are only merged when the engines register,
  // which happens in the loop below.
  EXPECT_FALSE(a->SharesSettingsWith(*b));
  for (auto* e : {a.get(), b.get(), c.get()}) e->SetActive(true);
  EXPECT_TRUE(a->SharesSettingsWith(*b));
  EXPECT_FALSE(a->SharesSettingsWith(*c));
  EXPECT_EQ(c->PollCmd(), "q");

  // Changing a shared setting gives b a copy of its own first, so a keeps its "a".
  b->SetAutoAnswerAns("z");
  EXPECT_EQ(b->AutoAnswerAns(), "z");
  EXPECT_EQ(a->AutoAnswerAns(), "a");
  EXPECT_FALSE(a->SharesSettingsWith(*b));
  // Switched on again, b finds no engine alike and keeps its copy; a third like a joins a.
  b->SetActive(false);
  b->SetActive(true);
  EXPECT_EQ(b->AutoAnswerAns(), "z");
  auto d = engine(4, "p");
  d->SetActive(true);
  EXPECT_TRUE(d->SharesSettingsWith(*a));
}

}  // namespace
}  // namespace kalvoro::server_test

namespace kalvoro::server_test {
namespace {

// ---- notices to the host

using Notice = TKRTTCPServer::TNotice;

// Follows the three kinds of notice through one run: an address nobody serves, no descriptors
// left, and a connection that never identified itself. The count is checked after each step, so
// ordinary events such as a device being bound must not raise one.
TEST_F(SimServerTest, NoticesTellTheHostWhatTheLogAloneToldBefore) {
  Rig rig(net_);
  std::vector<std::pair<Notice, std::string>> notices;
  rig.server->OnNotice = [&](Notice kind, const std::string& text) {
    notices.emplace_back(kind, text);
  };
  rig.server->SetIdentTimeout(5);
  rig.Start();
  rig.Engine(7);
  auto unassigned = rig.Dial();
  unassigned->Send(DeviceFrame("ASYSI", 9));
  rig.Next(1);
  auto device = rig.Bound(7);
  ASSERT_EQ(notices.size(), 1u);
  // Unlike the log line for the same event, the notice also gives the device's address, 9.
  EXPECT_EQ(notices[0], std::pair(Notice::UnknownAddress,
                                  "Device 9 from " + Where(*unassigned) + " is not served."));

  // The unassigned connection makes room for the one that waits for a descriptor.
  sim_.ListenerOn(rig.server->ListeningPort())->SetConnectionLimit(2);
  sim_.Dial("127.0.0.1", rig.server->ListeningPort(), "192.0.2.30", 6000);
  // Three lines for making room (the shortage, the closing, the disconnect) and two for greeting
  // the new connection. Of these only the shortage becomes a notice.
  rig.Next(5);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1], std::pair(Notice::OutOfDescriptors,
                                  std::string("Out of file descriptors, no new connections until "
                                              "one is free: Too many open files.")));
  // Time enough for the connection just let in to reach its own 5 s limit; the bound device is
  // older but exempt.
  sim_.Advance(5000);
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[2],
            std::pair(Notice::IdentTimeout,
                      std::string("No identification from 192.0.2.30:6000 in 5 s, closing it.")));
  EXPECT_TRUE(device->Connected());
}

// Two silent peers time out together; the host ends the server on the first notice.
TEST_F(SimServerTest, NoticeMayDestroyTheServer) {
  Rig rig(net_);
  rig.server->SetIdentTimeout(1);
  rig.Start();
  int notices = 0;
  rig.server->OnNotice = [&](Notice, const std::string&) {
    ++notices;
    // Ends the server from inside its own timeout handling, while the second connection is due as
    // well.
    rig.server.reset();
  };
  auto first = rig.Dial();
  auto second = rig.Dial();
  sim_.Advance(1000);
  net_.Idle();
  EXPECT_EQ(rig.server, nullptr);
  // A count of 2 would mean that the server went on through its connections after it had been
  // destroyed.
  EXPECT_EQ(notices, 1);
  // Closed along with the server, not by a timeout of its own, which would have raised a second
  // notice.
  EXPECT_FALSE(second->Connected());
}

}  // namespace
}  // namespace kalvoro::server_test
