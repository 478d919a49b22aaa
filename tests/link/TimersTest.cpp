#include "LinkTestSupport.h"

namespace kalvoro::test {
namespace {

class TimersTest : public EngineFixture {
 protected:
  TimersTest() : r(sim) {}
  void SendWords(std::vector<std::string>& out) const {
    for (const std::string& w : Words()) {
      if (w != "KRTPort active." && w.rfind("Connected", 0) != 0) out.push_back(w);
    }
  }
  std::vector<std::string> TransactionWords() const {
    std::vector<std::string> out;
    SendWords(out);
    return out;
  }
  Recorder r;
};

TEST_F(TimersTest, SilentDeviceGetsThreeTransmissionsThenFails) {
  SwitchOn();
  engine.SendCommand("CRTGC", 0, "ARTGC", r.Callback(), r.Callback(), 2, 0, false);
  sim.Advance(2000);
  ASSERT_EQ(sent.size(), 3U);
  const int64_t t0 = sent[0].at;
  EXPECT_EQ(sent[1].at - t0, 110);
  EXPECT_EQ(sent[2].at - t0, 270);
  for (const Sent& s : sent) {
    EXPECT_EQ(s.seq, sent[0].seq);
    EXPECT_EQ(s.data, "CRTGC");
    EXPECT_EQ(s.info, nem_kerek_nyugtat);
  }
  EXPECT_EQ(TransactionWords(), (std::vector<std::string>{"KIKULD", "PAR. UJRA 2X", "PAR. UJRA 3X",
                                                          "PAR. SIKERTELEN"}));
  ASSERT_EQ(r.outcomes.size(), 1U);
  EXPECT_EQ(r.outcomes[0].code, 5);
  EXPECT_EQ(r.outcomes[0].tag, 2);
  EXPECT_EQ(r.outcomes[0].at - t0, 500);
}

TEST_F(TimersTest, TheAnswerTimerFiresExactlyAtItsDeadline) {
  engine.SetMax_tries_cmd(1);
  SwitchOn();
  engine.SendCommand("CRTGC", 0, "ARTGC", r.Callback(), r.Callback(), 0, 0, false);
  sim.Advance(5);
  ASSERT_EQ(sent.size(), 1U);
  sim.Advance(static_cast<int>(sent[0].at + 109 - sim.ElapsedMs()));
  EXPECT_TRUE(r.outcomes.empty());
  sim.Advance(1);
  ASSERT_EQ(r.outcomes.size(), 1U);  // no repeat with a single try
  sim.Advance(10000);
  EXPECT_EQ(r.outcomes.size(), 1U);
  EXPECT_EQ(sent.size(), 1U);
}

// The event loop reads a device's bytes before it runs the timers due in the same pass, and the
// receive pass the bytes ask for comes after those timers: an answer read in the pass in which
// its wait runs out is taken, and no repeat goes out.
TEST_F(TimersTest, AnAnswerReadInThePassItsWaitRunsOutIsTaken) {
  struct Row {
    const char* name;
    const char* command;
    const char* prefix;
    const char* reply;
    TInfo info;
  };
  const Row rows[] = {
      {"answer", "CRTGC", "ARTGC", "ARTGC!", nem_kerek_nyugtat},
      {"acknowledgement", "CRTSC", "", "", pozitiv_nyugta},
  };
  engine.SetNyugtat_is_jelezze(true);
  SwitchOn();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sent.clear();
    r.outcomes.clear();
    // One exchange tells the packet ID; the next command takes the one after it.
    engine.SendCommand(row.command, 0, row.prefix, r.Callback(), r.Callback(), 1, 0, false);
    sim.Advance(5);
    ASSERT_EQ(sent.size(), 1U);
    Reply(row.reply, row.info, sent[0].seq);
    sim.Advance(5);
    ASSERT_EQ(r.outcomes.size(), 1U);
    const auto next = static_cast<uint8_t>(sent[0].seq >= 250 ? 1 : sent[0].seq + 1);
    // Posted before the command's wait begins, so it reaches the engine first at 110 ms.
    Reply(row.reply, row.info, next, 2, 250, 110);
    engine.SendCommand(row.command, 0, row.prefix, r.Callback(), r.Callback(), 2, 0, false);
    sim.Advance(1000);
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[1].seq, next);
    ASSERT_EQ(r.outcomes.size(), 2U);
    EXPECT_EQ(r.outcomes[1].code, 0);
    EXPECT_EQ(r.outcomes[1].at - sent[1].at, 110);
  }
}

TEST_F(TimersTest, AnyAnswerPrefixHoldsTheAnswerUntilTheTimerRunsOut) {
  SwitchOn();
  engine.SendCommand("CRTGC", 0, "#", r.Callback(), r.Callback(), 0, 0, false);
  sim.Advance(5);
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].info, nem_kerek_nyugtat);
  Reply("ANYTHING", nem_kerek_nyugtat, sent[0].seq, 2, 250, 20);
  sim.Advance(100);
  EXPECT_TRUE(r.outcomes.empty());
  EXPECT_EQ(engine.TransState(), tsWaitOut);
  sim.Advance(20);
  ASSERT_EQ(r.outcomes.size(), 1U);
  EXPECT_EQ(r.outcomes[0].s, "ANYTHING");
  EXPECT_EQ(r.outcomes[0].code, 0);
  EXPECT_EQ(r.outcomes[0].at - sent[0].at, 110);
  EXPECT_EQ(Words().back(), "VAR VEGE, VALASZ OK");
}

TEST_F(TimersTest, OwnTimeoutAsksForAnAcknowledgementAndThenWaitsItOut) {
  SwitchOn();
  engine.SendCommand("CRTSC", 0, "", r.Callback(), r.Callback(), 1, 500, false);
  sim.Advance(0);
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].info, kerek_nyugtat);
  EXPECT_EQ(Words().back(), "KIKULD_ACK_TOUT");
  Reply("", pozitiv_nyugta, sent[0].seq, 2, 250, 50);
  sim.Advance(50);
  EXPECT_EQ(Words().back(), "PNY - VAR INDUL");
  sim.Advance(499);
  EXPECT_TRUE(r.outcomes.empty());
  sim.Advance(1);
  ASSERT_EQ(r.outcomes.size(), 1U);
  EXPECT_EQ(r.outcomes[0].s, "CSYAC");
  EXPECT_EQ(r.outcomes[0].code, 0);
  EXPECT_EQ(Words().back(), "URES VAR. VEGE");
  EXPECT_EQ(sent.size(), 1U);
}

TEST_F(TimersTest, NegativeAcknowledgementsUseUpNoTry) {
  SwitchOn();
  engine.SendCommand("CRTGC", 0, "ARTGC", r.Callback(), r.Callback(), 0, 0, false);
  sim.Advance(5);
  for (int i = 0; i < 5; ++i) {  // five refusals, each answered by a resend
    Reply("", negativ_nyugta, sent.back().seq, 2, 250, 50);
    sim.Advance(51);
  }
  ASSERT_EQ(sent.size(), 6U);
  for (size_t i = 1; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].seq, sent[0].seq);
    EXPECT_EQ(sent[i].info, kerek_nyugtat);
  }
  EXPECT_EQ(engine.Tries(), 1);
  Reply("ARTGC!", nem_kerek_nyugtat, sent.back().seq);
  sim.Advance(2);
  ASSERT_EQ(r.outcomes.size(), 1U);
  EXPECT_EQ(r.outcomes[0].code, 0);
}

TEST_F(TimersTest, BareAcknowledgementIsReportedByTheSwitch) {
  for (bool report : {true, false}) {
    engine.SetNyugtat_is_jelezze(report);
    SwitchOn();
    r.outcomes.clear();
    engine.SendCommand("CRTSC", 0, "", r.Callback(), r.Callback(), 1, 0, false);
    sim.Advance(5);
    Reply("", pozitiv_nyugta, sent.back().seq);
    sim.Advance(2);
    EXPECT_EQ(Words().back(), "NYUGTA - OK");
    if (report) {
      ASSERT_EQ(r.outcomes.size(), 1U);
      EXPECT_EQ(r.outcomes[0].s, "CSYAC");
    } else {
      EXPECT_TRUE(r.outcomes.empty());
    }
    EXPECT_EQ(engine.QueueLength(), 0U);
    engine.SetActive(false);
    sim.Advance(220);  // the port settles before it opens again
  }
}

TEST_F(TimersTest, SendAndForgetCompletesOnceWritten) {
  SwitchOn();
  engine.SendAndForget("CRTSC", 255, r.Callback(), 1);
  sim.Advance(5);
  ASSERT_EQ(r.outcomes.size(), 1U);
  EXPECT_EQ(r.outcomes[0].code, 0);
  EXPECT_EQ(r.outcomes[0].at, sent.at(0).at);
  EXPECT_EQ(sent[0].to, 255U);
  EXPECT_EQ(sent[0].info, nem_kerek_nyugtat);
  EXPECT_EQ(Words().back(), "KIKULD_WW");
  EXPECT_EQ(engine.TransState(), tsIdle);
}

TEST_F(TimersTest, QueuedCommandsFailOneByOneWhileTheLinkIsDown) {
  const struct {
    OpenFailure failure;
    uint16_t code;
  } cases[] = {{OpenFailure::Other, 3}, {OpenFailure::InUse, 10}, {OpenFailure::NotFound, 11}};
  for (const auto& c : cases) {
    line.FailOpens(c.failure, "no");
    engine.SetActive(true);
    r.outcomes.clear();
    const int64_t t0 = sim.ElapsedMs();
    engine.SendCommand("A", 0, "B", r.Callback(), r.Callback(), 1, 0, false);
    engine.SendCommand("A", 0, "B", r.Callback(), r.Callback(), 2, -400, false);
    engine.SendCommand("A", 0, "B", r.Callback(), r.Callback(), 3, 0, false);
    sim.Advance(2000);
    ASSERT_EQ(r.outcomes.size(), 3U);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(r.outcomes[i].code, c.code);
      EXPECT_EQ(r.outcomes[i].tag, i + 1);
    }
    // Each waits max(|Timeout|, Timeout_3) after the one before it.
    EXPECT_EQ(r.outcomes[0].at - t0, 230);
    EXPECT_EQ(r.outcomes[1].at - r.outcomes[0].at, 400);
    EXPECT_EQ(r.outcomes[2].at - r.outcomes[1].at, 230);
    EXPECT_EQ(Words().back(), "NINCS KAPCSOLAT");
    engine.SetActive(false);
  }
}

// Switching off stops the no-connection wait: a command queued after switching on again gets a
// wait of its own, not the rest of the old one.
TEST_F(TimersTest, SwitchingOffStopsTheNoConnectionWait) {
  line.FailOpens(OpenFailure::Other, "no");
  engine.SetActive(true);
  engine.SendCommand("A", 0, "B", r.Callback(), r.Callback(), 1, 0, false);
  sim.Advance(200);
  engine.SetActive(false);
  engine.SetActive(true);
  engine.SendCommand("A", 0, "B", r.Callback(), r.Callback(), 2, 0, false);
  sim.Advance(1000);
  ASSERT_EQ(r.outcomes.size(), 2U);
  EXPECT_EQ(r.outcomes[0].code, 6);
  EXPECT_EQ(r.outcomes[1].code, 3);
  EXPECT_EQ(r.outcomes[1].at, 430);
}

TEST_F(TimersTest, LinkLostDuringTheWaitFailsWithThree) {
  SwitchOn();
  engine.SendCommand("CRTGC", 0, "ARTGC", r.Callback(), r.Callback(), 0, 0, false);
  sim.Advance(5);
  line.RaiseError(1005);
  line.FailOpens(OpenFailure::Other, "gone");
  sim.Advance(200);
  ASSERT_EQ(r.outcomes.size(), 1U);
  EXPECT_EQ(r.outcomes[0].code, 3);
  EXPECT_EQ(sent.size(), 1U);
}

class PollingTest : public EngineFixture {
 protected:
  PollingTest() : r(sim) {
    engine.SetKRTAddress(0);
    engine.SetPollingolo(true);
    engine.SetPollTimerInterval(2000);
    for (int i = 0; i < 2; ++i) {
      clients[i] = std::make_unique<TKRTComms>(sim);
      clients[i]->SetKRTAddress(2 + i);
      clients[i]->SetPollCmd(i == 0 ? "p2" : "p3");
      clients[i]->SetParentComms(&engine);
    }
  }
  Recorder r;  // outlives the clients, whose commands end when they are destroyed
  std::unique_ptr<TKRTComms> clients[2];
};

TEST_F(PollingTest, EachClientOncePerPeriodFirstInThePeriodThenTheQueue) {
  SwitchOn();
  for (auto& c : clients) c->SetActive(true);
  int pollErrors = 0;
  engine.OnPollError = [&](const void* s) { pollErrors += s == &engine; };
  std::vector<std::string> heard;
  clients[0]->OnReadEx = [&](TKRTComms* e, const std::string& s, uint16_t) {
    heard.push_back(std::to_string(e->KRTAddress()) + s);
  };
  sim.Advance(1999);
  sent.clear();
  pollErrors = 0;
  sim.Advance(1);  // the poll timer opens a period: the first client is polled at once
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].data, "p2");
  EXPECT_EQ(sent[0].to, 2U);
  clients[1]->SendCommand("CMD", 0, "ANS", r.Callback(), r.Callback(), 7, 0, false);
  clients[0]->SendCommand("CMD", 0, "ANS", r.Callback(), r.Callback(), 8, 0, false);
  // Client 2 answers its poll; client 3 stays silent.
  Reply("a", nem_kerek_nyugtat, sent[0].seq, 2);
  sim.Advance(300);
  ASSERT_GE(sent.size(), 3U);
  EXPECT_EQ(sent[1].data, "p3");
  EXPECT_EQ(sent[2].data, "CMD");
  EXPECT_EQ(sent[2].to, 3U);
  EXPECT_EQ(heard, (std::vector<std::string>{"2a"}));
  EXPECT_EQ(pollErrors, 1);
  sim.Advance(2700);
  // The next period polls both again, before anything else.
  int p2 = 0, p3 = 0;
  for (const Sent& s : sent) {
    if (s.at >= 4000) {
      p2 += s.data == "p2";
      p3 += s.data == "p3";
    }
  }
  EXPECT_EQ(p2, 1);
  EXPECT_EQ(p3, 1);
  ASSERT_EQ(r.outcomes.size(), 2U);  // both commands given up: nobody answers them
  EXPECT_EQ(r.outcomes[0].tag, 7);
  EXPECT_EQ(r.outcomes[0].code, 5);
}

// A poll is due whenever fewer clients than the hub has were polled this period: a client that
// attaches to an idle, connected hub is polled at once, not in the next period.
TEST_F(PollingTest, AClientAttachingToAnIdleHubIsPolledAtOnce) {
  SwitchOn();
  sim.Advance(500);
  ASSERT_TRUE(sent.empty());
  clients[0]->SetActive(true);
  sim.Advance(1000);
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].data, "p2");
  EXPECT_EQ(sent[0].at, 500);
}

TEST_F(PollingTest, AnAcknowledgementWithThePollsIDLeavesTheQueuedCommandAlone) {
  SwitchOn();
  clients[0]->SetActive(true);
  sim.Advance(1999);
  sent.clear();
  sim.Advance(1);
  ASSERT_EQ(sent.size(), 1U);
  ASSERT_EQ(engine.TransState(), tsAwaitPoll);
  clients[0]->SendCommand("CMD", 0, "ANS", r.Callback(), r.Callback(), 1, 0, false);
  Reply("", pozitiv_nyugta, sent[0].seq, 2);
  Reply("", negativ_nyugta, sent[0].seq, 2);
  sim.Advance(1);
  EXPECT_EQ(engine.QueueLength(), 1U);
  EXPECT_TRUE(r.outcomes.empty());
  EXPECT_EQ(sent.size(), 1U);
  const auto words = Words();
  EXPECT_EQ(words[words.size() - 2], "KOSZA ACK,VARUNK");
  EXPECT_EQ(words.back(), "KOSZA NACK,VARUNK");
}

}  // namespace
}  // namespace kalvoro::test
