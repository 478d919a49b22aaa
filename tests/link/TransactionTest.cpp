#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "link/LinkErrors.h"
#include "link/Transaction.h"

namespace kalvoro {
namespace {

// One line per action, enough to tell what the engine is asked to do.
std::vector<std::string> Lines(const Actions& actions) {
  std::vector<std::string> out;
  for (const Action& a : actions) {
    switch (a.kind) {
      case Action::Write:
      case Action::Reply:
      case Action::WriteHead: {
        const char* name = a.kind == Action::Write   ? "Write"
                           : a.kind == Action::Reply ? "Reply"
                                                     : "WriteHead";
        out.push_back(std::string(name) + " " + a.text + " to " + std::to_string(a.address) +
                      (a.packetID < 0 ? " new ID" : " ID " + std::to_string(a.packetID)));
        break;
      }
      case Action::ArmAnswer:
        out.push_back("Arm " + std::to_string(a.ms));
        break;
      case Action::RestartAnswer:
        out.push_back("Restart");
        break;
      case Action::StopAnswer:
        out.push_back("Stop");
        break;
      case Action::ArmNoConn:
        out.push_back("NoConn " + std::to_string(a.ms));
        break;
      case Action::NextPass:
        out.push_back("Next");
        break;
      case Action::Log:
        out.push_back("Log " + a.word);
        break;
      case Action::Complete:
        out.push_back("Complete " + std::to_string(a.code) + " " + a.text);
        break;
      case Action::Deliver:
        out.push_back("Deliver " + a.text);
        break;
      case Action::PollFailed:
        out.push_back("PollFailed");
        break;
    }
  }
  return out;
}

using V = std::vector<std::string>;

struct Core : ::testing::Test {
  TransactionSettings settings;
  Transaction core{settings, 40};
  TKuldendo head{"CRTGC", 7};

  // The head goes out: its write takes the next packet ID, as the engine's write does.
  void Send() {
    core.StartHead(head);
    core.TakePacketID(-1);
    core.Sent(head.Address, 0);
    core.HeadWritten(head, leOK);
  }
  ReceivedFrame From(int64_t from, int seq, TInfo info, std::string payload = "") {
    ReceivedFrame r;
    r.to = kComputerAddress;
    r.from = from;
    r.shortFrom = from;
    r.seq = seq;
    r.info = info;
    r.payload = std::move(payload);
    return r;
  }
};

TEST_F(Core, ACommandIsRepeatedAfterEachWaitThenFailsWithNoAnswer) {
  head.AnswerPrefix = "CRTGA";
  EXPECT_EQ(Lines(core.StartHead(head)), (V{"Log KIKULD", "WriteHead CRTGC to 7 new ID"}));
  core.TakePacketID(-1);
  core.Sent(7, 0);
  EXPECT_EQ(Lines(core.HeadWritten(head, leOK)), (V{"Arm 110"}));
  EXPECT_EQ(core.State(), tsAwaitAnswer);
  EXPECT_EQ(Lines(core.AnswerDeadline(&head, true, true)),
            (V{"Log PAR. UJRA 2X", "Write CRTGC to 7 ID 41", "Arm 160"}));
  EXPECT_EQ(Lines(core.AnswerDeadline(&head, true, true)),
            (V{"Log PAR. UJRA 3X", "Write CRTGC to 7 ID 41", "Arm 230"}));
  EXPECT_EQ(Lines(core.AnswerDeadline(&head, true, true)),
            (V{"Stop", "Next", "Log PAR. SIKERTELEN", "Complete 5 "}));
  EXPECT_FALSE(core.Running());
  EXPECT_EQ(core.State(), tsIdle);
}

TEST_F(Core, TheAnswerFromTheAwaitedDeviceCompletesAndAStrayOneOnlyRestartsTheWait) {
  head.AnswerPrefix = "CRTGA";
  Send();
  EXPECT_EQ(Lines(core.Received(From(7, 12, nem_kerek_nyugtat, "CRTGA1"), &head)),
            (V{"Log KOSZA CS,VARUNK", "Restart"}));
  EXPECT_EQ(Lines(core.Received(From(9, 41, nem_kerek_nyugtat, "CRTGA2"), &head)),
            (V{"Log NEM CIMZETT,VARUNK", "Deliver CRTGA2"}));
  EXPECT_EQ(Lines(core.Received(From(7, 41, nem_kerek_nyugtat, "CRTGA3"), &head)),
            (V{"Log VALASZ - OK", "Stop", "Next", "Complete 0 CRTGA3"}));
  // Late: nothing runs any more.
  EXPECT_EQ(Lines(core.Received(From(7, 41, nem_kerek_nyugtat, "CRTGA3"), &head)),
            (V{"Log NEM VART CS", "Deliver CRTGA3"}));
}

TEST_F(Core, ANegativeAcknowledgementResendsAskingForAnAcknowledgement) {
  head.Options.Add(psoNewIDOnRepeat);
  Send();
  EXPECT_EQ(Lines(core.Received(From(7, 41, negativ_nyugta), &head)),
            (V{"Log NACK - UJRAKULD", "Write CRTGC to 7 new ID", "Arm 110"}));
}

TEST_F(Core, NoConnectionFailsTheHeadOnlyAfterTheNextCommandsWaitStarted) {
  TKuldendo next{"CRTSC", 7};
  next.Timeout = 900;
  Send();  // the head's answer wait runs: the link went down under it
  EXPECT_EQ(Lines(core.NoConnDeadline(head, &next, cfrNoConnection, 500)),
            (V{"Log NINCS KAPCSOLAT", "Stop", "Next", "NoConn 900", "Complete 3 "}));
  EXPECT_FALSE(core.Running());
  // No failure known yet: the head waits again, no one is told.
  EXPECT_EQ(Lines(core.NoConnDeadline(head, &next, cfrNone, 900)),
            (V{"Log NINCS KAPCSOLAT", "NoConn 230"}));
  EXPECT_EQ(Lines(core.NoConnDeadline(head, nullptr, cfrPortInUse, 900)),
            (V{"Log NINCS KAPCSOLAT", "Complete 10 "}));
}

TEST_F(Core, APollIsRepeatedOnlyWhileItsClientStays) {
  settings.maxTriesPoll = 2;
  ASSERT_EQ(core.NextPoll(2), 0);
  EXPECT_EQ(Lines(core.StartPoll(3, "c")), (V{"Write c to 3 new ID", "Arm 100"}));
  EXPECT_EQ(Lines(core.AnswerDeadline(nullptr, true, true)), (V{"Write c to 3 new ID", "Arm 160"}));
  ASSERT_EQ(core.NextPoll(2), 1);
  core.StartPoll(4, "c");
  core.PolledClientLeft();
  EXPECT_EQ(Lines(core.AnswerDeadline(nullptr, true, true)), (V{"Stop", "Next", "PollFailed"}));
  EXPECT_EQ(core.NextPoll(2), -1);  // each client once a period
  core.NewPollPeriod();
  EXPECT_EQ(core.NextPoll(2), 0);
}

// Whatever happens, an action list holds at most one call-out or head write, and it is last:
// the engine never acts on the core's word after a callback could have changed everything.
TEST_F(Core, CallOutsComeLastInEveryActionList) {
  std::mt19937 rng(7);
  const TInfo infos[] = {nem_kerek_nyugtat, kerek_nyugtat, pozitiv_nyugta, negativ_nyugta};
  settings.nyugtazas = true;
  for (int step = 0; step < 20000; ++step) {
    head.AnswerPrefix = rng() % 2 ? "A" : "";
    head.Options = {};
    for (TSendOption o : {psoForceWait, psoWaitAfterAck, psoDontWait, psoNoRepeat}) {
      if (rng() % 4 == 0) head.Options.Add(o);
    }
    Actions out;
    switch (rng() % 7) {
      case 0:
        out = core.StartHead(head);
        break;
      case 1:
        out = core.HeadWritten(head, rng() % 4 == 0 ? leWriteFailed : leOK);
        break;
      case 2:
        out = core.AnswerDeadline(rng() % 3 ? &head : nullptr, rng() % 2, true);
        break;
      case 3:
        out = core.NoConnDeadline(head, nullptr, static_cast<int>(rng() % 4), step);
        break;
      case 4:
        if (core.NextPoll(3) >= 0) out = core.StartPoll(3, "c");
        break;
      default:
        out = core.Received(From(rng() % 2 ? 7 : 9, rng() % 2 ? core.PacketID() : 3,
                                 infos[rng() % 4], rng() % 2 ? "A1" : "E1"),
                            rng() % 3 ? &head : nullptr);
        break;
    }
    for (size_t i = 0; i < out.size(); ++i) {
      const Action::Kind k = out[i].kind;
      const bool last = k == Action::Complete || k == Action::Deliver || k == Action::PollFailed ||
                        k == Action::WriteHead;
      if (last) {
        ASSERT_EQ(i + 1, out.size()) << "step " << step << ": " << Lines(out)[i];
      }
    }
    if (rng() % 50 == 0) core.NewPollPeriod();
  }
}

}  // namespace
}  // namespace kalvoro
