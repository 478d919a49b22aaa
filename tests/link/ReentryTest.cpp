// Event-driven timing, the waits that are states, and call-outs that queue, switch engines off
// and on, change settings or destroy engines and hubs.
#include <memory>

#include "LinkTestSupport.h"
#include "link/ServerLink.h"
#include "platform/PortCodes.h"

namespace kalvoro::test {
namespace {

class TimingTest : public EngineFixture {
 protected:
  TimingTest() : r(sim) {}
  Recorder r;
};

TEST_F(TimingTest, ACommandLeavesOnTheNextPassNeverInsideTheCaller) {
  SwitchOn();
  engine.SendCommand("CRTGC", 0, "ARTGC", r.Callback(), r.Callback(), 2, 0, false);
  EXPECT_EQ(line.WriteAttempts(), 0);
  sim.Advance(0);
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].at, 0);
  // The answer is handled on the pass after it arrives, at the same virtual moment.
  Reply("ARTGC1", nem_kerek_nyugtat, sent[0].seq, 2, 250, 7);
  sim.Advance(7);
  ASSERT_EQ(r.outcomes.size(), 1U);
  EXPECT_EQ(r.outcomes[0].at, 7);
}

TEST_F(TimingTest, AConnectedIdleEngineFiresNoTimer) {
  SwitchOn();
  engine.SendCommand("CRTSC", 0, "", r.Callback(), r.Callback(), 1, 0, false);
  sim.Advance(0);
  Reply("", pozitiv_nyugta, sent.back().seq);
  sim.Advance(1);
  ASSERT_EQ(r.outcomes.size(), 1U);
  ASSERT_TRUE(engine.Connected());
  const uint64_t before = sim.EntriesRun();
  sim.Advance(10'000);
  EXPECT_EQ(sim.EntriesRun(), before);
  // A serial link that fails starts its reconnect tick again.
  line.RaiseError(kErrSerialReadFailed);
  sim.Advance(3000);
  EXPECT_TRUE(engine.Connected());
  EXPECT_EQ(line.OpenAttempts(), 2);
}

// Safe_send on and the port's output buffer full: the host switches off, on, and queues a set
// while the first command's write waits for the port.
TEST_F(TimingTest, SwitchingOffDuringTheDrainWaitForgetsTheOldCommand) {
  engine.SetSafe_send(true);
  SwitchOn();
  line.SetWriteFailure("buffer full");
  line.SetBytesToWrite(100);
  engine.SendCommand("CRTGC", 0, "ARTGC", r.Callback(), r.Callback(), 2, 0, false);
  sim.Advance(50);
  EXPECT_TRUE(r.outcomes.empty());
  engine.SetActive(false);
  line.ClearWriteFailure();
  line.SetBytesToWrite(0);
  engine.SetActive(true);
  engine.SendCommand("CRTSC", 0, "", r.Callback(), r.Callback(), 1, 0, false);
  sim.Advance(5000);
  ASSERT_EQ(r.outcomes.size(), 2U);
  EXPECT_EQ(r.outcomes[0].tag, 2);
  EXPECT_EQ(r.outcomes[0].code, 6);
  EXPECT_EQ(r.outcomes[1].tag, 1);
  EXPECT_EQ(r.outcomes[1].code, 5);
  ASSERT_EQ(sent.size(), 3U);
  for (const Sent& s : sent) EXPECT_EQ(s.data, "CRTSC");
}

TEST_F(TimingTest, AWriteWaitingForThePortHoldsTheQueueUntilItEnds) {
  engine.SetSafe_send(true);
  SwitchOn();
  line.SetWriteFailure("buffer full");
  line.SetBytesToWrite(100);
  engine.SendCommand("CRTGC", 0, "ARTGC", r.Callback(), r.Callback(), 1, 0, false);
  engine.SendCommand("CRTGC", 0, "ARTGC", r.Callback(), r.Callback(), 2, 0, false);
  // The port never drains: each of the two attempts waits Send_tries_timeout, then the write fails.
  sim.Advance(4999);
  EXPECT_TRUE(r.outcomes.empty());
  EXPECT_EQ(line.WriteAttempts(), 2);
  EXPECT_TRUE(sent.empty());
  line.ClearWriteFailure();
  sim.Advance(1);
  ASSERT_EQ(r.outcomes.size(), 1U);
  EXPECT_EQ(r.outcomes[0].code, 4);
  ASSERT_EQ(sent.size(), 1U);  // the second command goes out once the first is done
}

// Safe_send: a repeat whose write waited for the port gives the device its whole wait from the
// moment the write went out, as do a resend after a negative acknowledgement and a poll.
TEST_F(TimingTest, TheAnswerWaitStartsWhenAWriteThatWaitedForThePortGoesOut) {
  engine.SetSafe_send(true);
  SwitchOn();
  engine.SendCommand("CRTGC", 0, "ARTGC", r.Callback(), r.Callback(), 2, 0, false);
  sim.Advance(100);
  ASSERT_EQ(sent.size(), 1U);
  line.SetWriteFailure("buffer full");
  line.SetBytesToWrite(100);
  sim.Advance(110);  // the repeat at 110 waits for the port
  ASSERT_EQ(sent.size(), 1U);
  line.ClearWriteFailure();
  line.SetBytesToWrite(0);
  sim.Advance(20);
  ASSERT_EQ(sent.size(), 2U);
  const int64_t repeated = sent[1].at;
  EXPECT_GT(repeated, 210);
  sim.Advance(static_cast<int>(repeated + 159 - sim.ElapsedMs()));
  EXPECT_EQ(sent.size(), 2U) << "Timeout_2 counts from the write";
  sim.Advance(1);
  ASSERT_EQ(sent.size(), 3U);
  EXPECT_EQ(sent[2].at - repeated, 160);

  // A negative acknowledgement: the resend waits for the port, then the try's whole wait.
  line.SetWriteFailure("buffer full");
  line.SetBytesToWrite(100);
  Reply("", negativ_nyugta, sent[2].seq);
  sim.Advance(100);
  line.ClearWriteFailure();
  line.SetBytesToWrite(0);
  sim.Advance(20);
  ASSERT_EQ(sent.size(), 4U);
  const int64_t resent = sent[3].at;
  sim.Advance(static_cast<int>(resent + 229 - sim.ElapsedMs()));
  EXPECT_TRUE(r.outcomes.empty()) << "Timeout_3 counts from the resend";
  sim.Advance(1);
  ASSERT_EQ(r.outcomes.size(), 1U);
  EXPECT_EQ(r.outcomes[0].code, 5);
}

// A write-only device connection bound to a server-mode engine.
class FakeConnection : public DeviceConnection {
 public:
  bool Write(const std::string& bytes, std::string&) override {
    written += bytes;
    return true;
  }
  bool IsConnected() const override { return connected; }
  void Close() override { connected = false; }
  std::string RemoteAddress() const override { return "192.0.2.10"; }
  int RemotePort() const override { return 4000; }
  std::string written;
  bool connected = true;
};

TEST(ServerModeTiming, NoConnectionWaitEndsTheTransactionOfTheHeadItFails) {
  SimPlatform sim;
  FakeConnection first, second;  // outlive the engine, which closes the one it holds
  TKRTComms engine(sim);
  ApplyClockEngineSettings(engine);
  engine.SetWsServerMode(true);
  engine.SetKRTAddress(2);
  engine.SetActive(true);
  Recorder r(sim);
  engine.SendCommand("CRTGC", 0, "ARTGC", r.Callback(), r.Callback(), 2, 0, false);
  engine.SendCommand("CRTSC", 0, "", r.Callback(), r.Callback(), 1, 0, false);
  sim.Advance(200);
  engine.BindSocket(nullptr, &first);
  sim.Advance(10);
  engine.UnbindSocket(nullptr);
  sim.Advance(30);
  ASSERT_EQ(r.outcomes.size(), 1U);
  EXPECT_EQ(r.outcomes[0].tag, 2);
  EXPECT_EQ(r.outcomes[0].code, 3);
  engine.BindSocket(nullptr, &second);
  sim.Advance(0);

  TKRTProtocol peer(1);
  peer.SetKRTMode(PMDecodeBothEncodeKRT);
  std::string rx = first.written;
  ASSERT_FALSE(peer.ExtractFrame(rx).empty());
  const uint8_t getID = peer.CsomagSorszam();
  rx = second.written;
  const std::string frame = peer.ExtractFrame(rx);
  ASSERT_FALSE(frame.empty());
  EXPECT_EQ(peer.DecodeFrame(frame), "CRTSC");
  EXPECT_EQ(peer.Info(), kerek_nyugtat);
  EXPECT_NE(peer.CsomagSorszam(), getID);
  EXPECT_EQ(EventWord(engine.RecentLog().back()), "KIKULD_ACK");
  for (const std::string& l : engine.RecentLog()) EXPECT_NE(EventWord(l), "PAR. UJRA 2X");
}

// Engines on the heap, so that call-outs can destroy them.
class CallOutTest : public ::testing::Test {
 public:  // the cases of a table reach the fixture through a reference to it
  CallOutTest() : r(sim) {
    Make(engine, 1);
    peer.SetKRTMode(PMDecodeBothEncodeKRT);
  }
  void Make(std::unique_ptr<TKRTComms>& e, int port) {
    sim.AddSerialLine("/dev/ttyS" + std::to_string(port - 1));
    e = std::make_unique<TKRTComms>(sim);
    ApplyClockEngineSettings(*e);
    e->SetPort(port);
  }
  void Answer(const std::string& data, TInfo info) {
    for (std::string f; !(f = peer.ExtractFrame(rx)).empty();) peer.DecodeFrame(f);
    TKRTProtocol codec(1);
    codec.SetCimzett(250);
    codec.SetFelado(2);
    codec.SetCsomagSorszam(peer.CsomagSorszam());
    codec.SetInfo(info);
    line.Send(codec.EncodeFrame(data));
  }
  SimPlatform sim;
  SimLine& line = sim.AddSerialLine("/dev/ttyS0");
  std::unique_ptr<TKRTComms> engine;
  TKRTProtocol peer{1};
  std::string rx;
  Recorder r;
};

// Each way an engine calls out, with a handler that destroys the engine it belongs to.
TEST_F(CallOutTest, ACallOutMayDestroyItsOwnEngine) {
  const struct {
    const char* name;
    std::function<void(CallOutTest&, TOnIncoming_tagged)> arm;  // gets the destroying handler
    std::function<void(CallOutTest&)> trigger;
  } cases[] = {
      {"answer completes",
       [](CallOutTest& t, TOnIncoming_tagged kill) {
         t.engine->SendCommand("CRTGC", 0, "ARTGC", kill, kill, 2, 0, false);
       },
       [](CallOutTest& t) { t.Answer("ARTGC1", nem_kerek_nyugtat); }},
      {"acknowledgement completes",
       [](CallOutTest& t, TOnIncoming_tagged kill) {
         t.engine->SendCommand("CRTSC", 0, "", kill, kill, 1, 0, false);
       },
       [](CallOutTest& t) { t.Answer("", pozitiv_nyugta); }},
      {"wrong answer",
       [](CallOutTest& t, TOnIncoming_tagged kill) {
         t.engine->SendCommand("CRTGC", 0, "ARTGC", kill, kill, 2, 0, false);
       },
       [](CallOutTest& t) { t.Answer("XX", nem_kerek_nyugtat); }},
      {"given up",
       [](CallOutTest& t, TOnIncoming_tagged kill) {
         t.engine->SendCommand("CRTGC", 0, "ARTGC", kill, kill, 2, 0, false);
       },
       [](CallOutTest&) {}},
      {"switched off",
       [](CallOutTest& t, TOnIncoming_tagged kill) {
         t.engine->SendCommand("A", 0, "B", kill, kill, 1, 0, false);
         t.engine->SendCommand("A", 0, "B", kill, kill, 2, 0, false);
       },
       [](CallOutTest& t) { t.engine->SetActive(false); }},
      {"unsolicited message",
       [](CallOutTest& t, TOnIncoming_tagged kill) { t.engine->OnRead = kill; },
       [](CallOutTest& t) {
         t.Answer("E1", nem_kerek_nyugtat);
         t.Answer("E2", nem_kerek_nyugtat);
       }},
      {"link down",
       [](CallOutTest& t, TOnIncoming_tagged kill) {
         t.engine->OnDisConnect = [kill](const void*) { kill("", 0, 0); };
       },
       [](CallOutTest& t) { t.engine->SetActive(false); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Make(engine, 1);
    int calls = 0;
    auto kill = [this, &calls](const std::string&, uint16_t, int32_t) {
      ++calls;
      engine.reset();
    };
    engine->SetActive(true);
    sim.Advance(0);
    c.arm(*this, kill);
    sim.Advance(0);
    rx += line.TakeWritten();
    c.trigger(*this);
    sim.Advance(1000);
    EXPECT_EQ(engine, nullptr);
    EXPECT_EQ(calls, 1);
    sim.Advance(1000);
    line.TakeWritten();
    rx.clear();
  }
}

// A write finds the port gone and reopens it; the host's OnConnect destroys or switches off the
// engine in the middle of carrying the action list that wrote. Nothing after that call-out may
// touch the engine (the head's transaction would start on a freed queue) or act for it.
TEST_F(CallOutTest, CarryStopsOnceACallOutDestroyedOrSwitchedOffTheEngine) {
  const struct {
    const char* name;
    int closeAt;  // ms after queueing: -1 before the head's write, else before its repeat
    bool destroy;
  } cases[] = {
      {"head's write, destroyed", -1, true},
      {"head's write, switched off", -1, false},
      {"repeat's write, destroyed", 100, true},
      {"repeat's write, switched off", 100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Make(engine, 1);
    engine->SetActive(true);
    sim.Advance(0);
    std::vector<uint16_t> codes;
    auto done = [&codes](const std::string&, uint16_t code, int32_t) { codes.push_back(code); };
    int pollErrors = 0;
    engine->OnPollError = [&pollErrors](const void*) { ++pollErrors; };
    engine->OnConnect = [this, &c](const void*) {
      if (c.destroy) {
        engine.reset();
      } else {
        engine->SetActive(false);
      }
    };
    engine->SendCommand("CRTGC", 0, "ARTGC", done, done, 2, 0, false);
    if (c.closeAt >= 0) sim.Advance(c.closeAt);
    engine->PortObject().Close();  // gone without a word: the next write finds out
    sim.Advance(2000);
    if (c.destroy) {
      EXPECT_EQ(engine, nullptr);
      EXPECT_TRUE(codes.empty());
    } else {
      ASSERT_NE(engine, nullptr);
      EXPECT_FALSE(engine->Active());
      EXPECT_EQ(codes, (std::vector<uint16_t>{6}));
      EXPECT_FALSE(engine->DeadlineTimer().Enabled());
    }
    EXPECT_EQ(pollErrors, 0);
    line.TakeWritten();
  }
}

TEST_F(CallOutTest, ACallOutMayQueueSwitchOffAndOnAndChangeSettings) {
  engine->SetActive(true);
  sim.Advance(0);
  std::vector<std::string> steps;
  auto second = [&](const std::string&, uint16_t code, int32_t) {
    steps.push_back("second " + std::to_string(code));
  };
  auto first = [&](const std::string&, uint16_t code, int32_t) {
    steps.push_back("first " + std::to_string(code));
    engine->SetActive(false);
    engine->SetTimeout_1(40);
    engine->SetActive(true);
    engine->SendCommand("CRTGC", 0, "ARTGC", second, second, 2, 0, false);
  };
  engine->SendCommand("CRTSC", 0, "", first, first, 1, 0, false);
  sim.Advance(0);
  rx += line.TakeWritten();
  Answer("", pozitiv_nyugta);
  sim.Advance(0);
  ASSERT_EQ(steps, std::vector<std::string>{"first 0"});
  sim.Advance(220);  // the port settles, opens again and the second command goes out
  EXPECT_TRUE(engine->Connected());
  const int64_t sentAt = sim.ElapsedMs();
  sim.Advance(39 + 160 + 230);
  EXPECT_EQ(steps.size(), 1U);
  sim.Advance(1);  // the new first timeout took effect
  EXPECT_EQ(steps, (std::vector<std::string>{"first 0", "second 5"}));
  EXPECT_EQ(sim.ElapsedMs() - sentAt, 430);
}

TEST_F(CallOutTest, AClientsCallOutMayDestroyItsHub) {
  engine->SetKRTAddress(0);
  engine->SetActive(true);
  sim.Advance(0);
  auto client = std::make_unique<TKRTComms>(sim);
  client->SetKRTAddress(2);
  client->SetParentComms(engine.get());
  client->SetActive(true);
  int calls = 0;
  auto kill = [&](const std::string&, uint16_t, int32_t) {
    ++calls;
    engine.reset();
  };
  client->SendCommand("CRTGC", 0, "ARTGC", kill, kill, 1, 0, false);
  client->SendCommand("CRTGC", 0, "ARTGC", kill, kill, 2, 0, false);
  sim.Advance(0);
  rx += line.TakeWritten();
  Answer("ARTGC1", nem_kerek_nyugtat);
  sim.Advance(1000);
  EXPECT_EQ(engine, nullptr);
  EXPECT_EQ(calls, 1);  // a hub being destroyed calls nobody
  EXPECT_EQ(client->ParentComms(), nullptr);
  EXPECT_FALSE(client->Active());
}

// A hub names no engine back that is not in its client list: it must still let go of them.
TEST_F(CallOutTest, ADestroyedHubIsDroppedByEveryEngineNamingIt) {
  engine->SetKRTAddress(0);
  engine->SetActive(true);
  TKRTComms off(sim), duplicate(sim), attached(sim);
  for (TKRTComms* c : {&off, &duplicate, &attached}) {
    c->SetKRTAddress(5);
    c->SetParentComms(engine.get());
  }
  attached.SetActive(true);
  duplicate.SetActive(true);
  ASSERT_FALSE(duplicate.Attached());
  engine.reset();
  for (TKRTComms* c : {&off, &duplicate, &attached}) EXPECT_EQ(c->ParentComms(), nullptr);
  EXPECT_FALSE(attached.Active());
  off.SetActive(true);  // used to reach the freed hub
  EXPECT_TRUE(off.Active());
}

TEST_F(CallOutTest, OnReadIsTheFallbackOnlyWithoutOnAnswerAndOnResult) {
  std::vector<std::string> reads;
  engine->OnRead = [&](const std::string& s, uint16_t, int32_t) { reads.push_back(s); };
  engine->SetActive(true);
  sim.Advance(0);
  int results = 0;
  auto plainWithResult = std::make_unique<TKuldendo>("CRTGC", 2);
  plainWithResult->AnswerPrefix = "ARTGC";
  plainWithResult->Options = {psoPlainCallbacks};
  plainWithResult->OnResult = [&](TKRTComms*, const std::string&, uint16_t, int32_t, void*,
                                  const std::string&) { ++results; };
  TKuldendo::SendVia(std::move(plainWithResult), engine.get());
  sim.Advance(0);
  rx += line.TakeWritten();
  Answer("ARTGC1", nem_kerek_nyugtat);
  sim.Advance(0);
  auto immediate = std::make_unique<TKuldendo>("NOW", 2);
  immediate->Options = {psoPlainCallbacks, psoDontQueue};
  TKuldendo::SendVia(std::move(immediate), engine.get());
  EXPECT_TRUE(reads.empty());
  EXPECT_EQ(results, 0);  // plain records report through OnAnswer and OnError only
  engine->SendCommand("CRTGC", 0, "ARTGC", nullptr, nullptr, 0, 0, false);
  sim.Advance(0);
  rx += line.TakeWritten();
  Answer("ARTGC2", nem_kerek_nyugtat);
  sim.Advance(0);
  EXPECT_EQ(reads, std::vector<std::string>{"ARTGC2"});
}

}  // namespace
}  // namespace kalvoro::test
