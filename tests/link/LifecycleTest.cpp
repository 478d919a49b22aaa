/*
 * Drives an engine through its life on a simulated platform: its state when new, switching on and
 * off, attaching to a parent engine and being destroyed. Each test acts through the setters, moves
 * simulated time with Advance where a wait matters, then reads back the engine's state, its log,
 * its callbacks or the serial line, so a wait can be pinned to the millisecond. Tests on
 * EngineFixture share its engine, sim, line and sent, and the others build their own platform. The
 * last two count the timers taken from the platform to show that they are created on demand.
 */
#include "LinkTestSupport.h"

namespace kalvoro::test {
namespace {

// Pins what an engine holds before anything is set. The packet ID is checked only against its
// range, 1 to 249, so the test does not depend on where the numbering starts.
TEST(EngineDefaults, ANewEngine) {
  SimPlatform sim;
  TKRTComms e(sim);
  EXPECT_EQ(e.Baud(), 115200);
  EXPECT_EQ(e.Port(), 1);
  EXPECT_EQ(e.KRTAddress(), 0);
  EXPECT_EQ(e.Host(), "");
  EXPECT_EQ(e.TryToConnectInterval(), 3000);
  EXPECT_EQ(e.PollTimerInterval(), 2000);
  EXPECT_EQ(e.ApdOutSize(), 4096);
  EXPECT_EQ(e.KRTMode(), PMKRTOnly);
  EXPECT_EQ(e.PufferSize(), 500);
  EXPECT_EQ(e.Timeout_1(), 110);
  EXPECT_EQ(e.Timeout_2(), 160);
  EXPECT_EQ(e.Timeout_3(), 230);
  EXPECT_EQ(e.Timeout_Poll(), 100);
  EXPECT_EQ(e.Max_tries_cmd(), 3);
  EXPECT_EQ(e.Max_tries_poll(), 1);
  EXPECT_EQ(e.Max_tries_send(), 2);
  EXPECT_EQ(e.Send_tries_timeout(), 2500);
  EXPECT_EQ(e.PollCmd(), "c");
  EXPECT_EQ(e.PollAns(), "a");
  EXPECT_EQ(e.AutoAnswerCmd(), "c");
  EXPECT_EQ(e.AutoAnswerAns(), "a");
  EXPECT_TRUE(e.Nyugtat_is_jelezze());
  EXPECT_TRUE(e.BroadcastVetele());
  EXPECT_FALSE(e.MindenVetele());
  EXPECT_FALSE(e.Active());
  EXPECT_GE(e.PacketID(), 1);
  EXPECT_LE(e.PacketID(), 249);
  for (const Timer* t :
       {&e.DeadlineTimer(), &e.PollTimer(), &e.TryToConnectTimer(), &e.ReceiveTimer()}) {
    EXPECT_FALSE(t->Enabled());
  }
}

// Both values differ from the defaults of 3000 and 2000, so a setter that failed to reach its
// timer would show up here.
TEST(EngineDefaults, IntervalPropertiesReachTheirTimers) {
  SimPlatform sim;
  TKRTComms e(sim);
  e.SetTryToConnectInterval(5000);
  EXPECT_EQ(e.TryToConnectInterval(), 5000);
  EXPECT_EQ(e.TryToConnectTimer().Interval(), 5000);
  e.SetPollTimerInterval(700);
  EXPECT_EQ(e.PollTimer().Interval(), 700);
}

// Both engines ask for polling and neither has a parent. The one with address 2 ends with polling
// off; the one that keeps address 0 polls at the default 2000 ms.
TEST(EngineSwitch, PollingOnlyForAHubWithoutParent) {
  SimPlatform sim;
  sim.AddSerialLine("/dev/ttyS0");
  TKRTComms single(sim);
  single.SetKRTAddress(2);
  single.SetPollingolo(true);
  single.SetActive(true);
  EXPECT_FALSE(single.Pollingolo());
  EXPECT_FALSE(single.PollTimer().Enabled());

  TKRTComms hub(sim);
  // single is still on and holds the default port 1, so the hub takes another.
  hub.SetPort(2);
  hub.SetPollingolo(true);
  hub.SetActive(true);
  EXPECT_TRUE(hub.Pollingolo());
  EXPECT_TRUE(hub.PollTimer().Enabled());
  EXPECT_EQ(hub.PollTimer().Interval(), 2000);
}

class LifecycleTest : public EngineFixture {};

// Exactly one pair of log texts per real change: a repeated SetActive that did any work would add
// to the list.
TEST_F(LifecycleTest, SwitchingTwiceChangesNothing) {
  SwitchOn();
  engine.SetActive(true);
  engine.SetActive(false);
  engine.SetActive(false);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"KRTPort active.", "Connected (:1)",
                                               "KRTPort inactive.", "Disconnected (:1)"}));
  EXPECT_FALSE(line.IsOpen());
  EXPECT_EQ(engine.ConnFailReason(), 3);
}

// The settling time is 220 ms: at 219 ms the first switch-on's attempt is still the only one, and
// one millisecond later the second is made.
TEST_F(LifecycleTest, ASerialPortSettlesBeforeItOpensAgain) {
  SwitchOn();
  engine.SetActive(false);
  engine.SetActive(true);
  EXPECT_FALSE(line.IsOpen());
  sim.Advance(219);
  EXPECT_EQ(line.OpenAttempts(), 1);
  sim.Advance(1);
  EXPECT_EQ(line.OpenAttempts(), 2);
  EXPECT_TRUE(engine.Connected());
}

// The callbacks a switch-off runs (the error-6 completions, OnDisConnect) still see the engine on:
// a command they queue is completed with 6 by the same switch-off, and switching on from one of
// them does nothing, so the engine ends off.
TEST_F(LifecycleTest, CallbacksOfASwitchOffStillSeeTheEngineOn) {
  line.FailOpens(OpenFailure::Other, "down");  // nothing leaves: the commands stay queued
  engine.SetActive(true);
  Recorder r(sim);
  std::vector<bool> seenOn;
  // Serves as both callbacks of every command, so an ending is recorded whichever way it comes.
  TOnIncoming_tagged done = [&](const std::string& s, uint16_t code, int32_t tag) {
    r.Callback()(s, code, tag);
    seenOn.push_back(engine.Active());
    // Only tag 1 queues a follow-up; if each completion did, the switch-off would keep getting new
    // commands to complete.
    if (tag == 1) engine.SendCommand("Q", 0, "A", done, done, 2, 0, false);
    engine.SetActive(true);
  };
  engine.OnDisConnect = [&](const void*) {
    seenOn.push_back(engine.Active());
    engine.SendCommand("R", 0, "A", done, done, 3, 0, false);
    engine.SetActive(true);
  };
  engine.SendCommand("P", 0, "A", done, done, 1, 0, false);
  engine.SetActive(false);
  ASSERT_EQ(r.outcomes.size(), 3U);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r.outcomes[i].tag, i + 1);
    EXPECT_EQ(r.outcomes[i].code, 6) << "tag " << i + 1;
  }
  // Three completions and one OnDisConnect, each run while Active() was still true.
  EXPECT_EQ(seenOn, (std::vector<bool>{true, true, true, true}));
  EXPECT_FALSE(engine.Active());
  EXPECT_EQ(engine.QueueLength(), 0U);
  // The one attempt is that of the first switch-on; the SetActive(true) calls made inside the
  // callbacks opened nothing.
  EXPECT_EQ(line.OpenAttempts(), 1);
}

// A serial port settles after a switch-off before it opens again; a command queued right after
// switching on waits for it and leaves once the port is open, however short Timeout_3 is.
TEST_F(LifecycleTest, ACommandQueuedWhileThePortSettlesLeavesOnceItIsOpen) {
  // Shorter than the 220 ms the port needs to settle, so a timeout counted from queueing would end
  // the command before the port opens.
  engine.SetTimeout_3(100);
  SwitchOn();
  engine.SetActive(false);
  engine.SetActive(true);
  Recorder r(sim);
  engine.SendAndForget("CRTSC", 0, r.Callback(), 1);
  sim.Advance(1000);
  ASSERT_EQ(r.outcomes.size(), 1U);
  EXPECT_EQ(r.outcomes[0].code, 0);
  EXPECT_EQ(r.outcomes[0].at, 220);
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].at, 220);
  EXPECT_FALSE(Logged("NINCS KAPCSOLAT"));
}

// The first client to attach keeps the address. The second is on but unattached, and its command
// ends with code 2 inside SendCommand itself, without any simulated time passing.
TEST_F(LifecycleTest, SecondClientWithTheSameAddressIsNotAttached) {
  engine.SetKRTAddress(0);
  SwitchOn();
  TKRTComms a(sim), b(sim);
  for (TKRTComms* c : {&a, &b}) {
    c->SetKRTAddress(5);
    c->SetParentComms(&engine);
    c->SetActive(true);
  }
  EXPECT_TRUE(a.Attached());
  EXPECT_FALSE(b.Attached());
  EXPECT_TRUE(b.Active());
  EXPECT_EQ(engine.Clients(), (std::vector<TKRTComms*>{&a}));
  EXPECT_EQ(engine.FindClient(5), &a);
  EXPECT_EQ(engine.FindClient(6), nullptr);

  Recorder r(sim);
  b.SendCommand("X", 0, "A", r.Callback(), r.Callback(), 9, 0, false);
  ASSERT_EQ(r.outcomes.size(), 1U);
  EXPECT_EQ(r.outcomes[0].code, 2);
  EXPECT_EQ(EventWord(b.RecentLog().back()), "CSATNEMAKT");
}

// The hub is held by pointer so that it can be destroyed before its clients. It must clear their
// parent pointers as it goes, or they would be left pointing at a dead engine.
TEST_F(LifecycleTest, DestroyedHubLeavesItsClientsOffAndWithoutParent) {
  auto hub = std::make_unique<TKRTComms>(sim);
  hub->SetActive(true);
  TKRTComms a(sim), b(sim);
  a.SetKRTAddress(2);
  b.SetKRTAddress(3);
  for (TKRTComms* c : {&a, &b}) {
    c->SetParentComms(hub.get());
    c->SetActive(true);
    ASSERT_TRUE(c->Attached());
  }
  hub.reset();
  for (TKRTComms* c : {&a, &b}) {
    EXPECT_FALSE(c->Active());
    EXPECT_EQ(c->ParentComms(), nullptr);
    EXPECT_FALSE(c->Attached());
  }
}

// The hub is already connected when the clients join, so "a up" comes from joining, not from the
// hub's own connect. b sets no OnConnect, hence no "b up". On switch-off the hub's handler runs
// first, then the clients' in the order they joined.
TEST_F(LifecycleTest, HubPassesLinkEventsToClientsInOrder) {
  engine.SetKRTAddress(0);
  engine.SetNotifyClientsOnConnect(true);
  std::vector<std::string> events;
  engine.OnConnect = [&](const void*) { events.push_back("hub up"); };
  engine.OnDisConnect = [&](const void*) { events.push_back("hub down"); };
  TKRTComms a(sim), b(sim);
  a.SetKRTAddress(2);
  b.SetKRTAddress(3);
  // The sender must be the client itself, not the hub that passes the event on; "a ?" would reveal
  // the wrong one.
  a.OnDisConnect = [&](const void* s) { events.push_back(s == &a ? "a down" : "a ?"); };
  b.OnDisConnect = [&](const void* s) { events.push_back(s == &b ? "b down" : "b ?"); };
  a.OnConnect = [&](const void* s) { events.push_back(s == &a ? "a up" : "a ?"); };
  SwitchOn();
  for (TKRTComms* c : {&a, &b}) {
    c->SetParentComms(&engine);
    c->SetActive(true);
  }
  engine.SetActive(false);
  EXPECT_EQ(events, (std::vector<std::string>{"hub up", "a up", "hub down", "a down", "b down"}));
}

}  // namespace
}  // namespace kalvoro::test

namespace kalvoro::test {
namespace {

// The platform's timers an engine has taken so far.
class TimerTakingSim : public SimPlatform {
 public:
  std::unique_ptr<Timer> CreateTimer() override {
    ++taken;
    return SimPlatform::CreateTimer();
  }
  int taken = 0;
};

// An engine waiting for its device to dial in, as most engines of a large server do, carries no
// timer of the platform's until it has something to wait for.
TEST(IdleEngine, TakesNoTimerUntilItHasSomethingToWaitFor) {
  TimerTakingSim sim;
  TKRTComms e(sim);
  e.SetKRTAddress(2);
  e.SetWsServerMode(true);
  e.SetTryToConnectInterval(4000);
  e.SetActive(true);
  sim.Advance(10000);
  EXPECT_EQ(sim.taken, 0);
  // Readable with no platform timer taken, so the engine keeps the interval itself until one is
  // needed.
  EXPECT_EQ(e.TryToConnectTimer().Interval(), 4000);

  int errors = 0;
  e.SendCommand("CRTGC", 2, "ARTGC", nullptr,
                [&](const std::string&, uint16_t, int32_t) { ++errors; }, 0, 0, false);
  sim.Advance(10000);
  EXPECT_GT(sim.taken, 0);
  EXPECT_EQ(errors, 1);  // no device dialled in: the wait for a connection ran out
}

// An interval set before the platform's timer is taken is the one it runs at.
TEST(LazyTimer, RunsAtTheIntervalSetBeforeItWasTaken) {
  TimerTakingSim sim;
  LazyTimer timer(sim, 100);
  timer.SetInterval(250);
  // Switching off a timer that was never on must not take one from the platform.
  timer.SetEnabled(false);
  EXPECT_EQ(sim.taken, 0);
  int64_t firedAt = -1;
  timer.OnTimer = [&] {
    firedAt = sim.ElapsedMs();
    // Stops at the first tick; a timer ticking on every 250 ms would overwrite firedAt and leave
    // it at 1000.
    timer.SetEnabled(false);
  };
  timer.SetEnabled(true);
  EXPECT_TRUE(timer.Enabled());
  sim.Advance(1000);
  EXPECT_EQ(firedAt, 250);
  EXPECT_FALSE(timer.Enabled());
}

}  // namespace
}  // namespace kalvoro::test
