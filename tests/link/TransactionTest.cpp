/*
 * Tests the Transaction core without an engine or a line: events go in with explicit times, and
 * the tests check the actions returned, the phase and the next deadline. Line() and Lines() turn
 * actions into text so that a whole list is compared at once. CoreRig holds the settings, a head
 * command and a client to poll, with helpers that bring the core into a running transaction. One
 * test goes through the transition table row by row, others follow sequences of events, and the
 * last feeds in random events to check the order of actions.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "link/LinkErrors.h"
#include "link/Transaction.h"

namespace kalvoro {
namespace {

// One line per action, enough to tell what the engine is asked to do.
std::string Line(const Action& action) {
  return std::visit(
      [](const auto& a) -> std::string {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, act::Write>) {
          return std::string(a.reply ? "Reply " : "Write ") + a.text + " to " +
                 std::to_string(a.address) + " ID " + std::to_string(a.packetID);
        } else if constexpr (std::is_same_v<T, act::WriteHead>) {
          return "WriteHead " + a.text + " to " + std::to_string(a.address) + " ID " +
                 std::to_string(a.packetID);
        } else if constexpr (std::is_same_v<T, act::Log>) {
          return "Log " + a.word;
        } else if constexpr (std::is_same_v<T, act::Complete>) {
          // The space after the code stays when the text is empty, so expected lines read
          // "Complete 0 " with one trailing space and "Complete 0  ack" with two inner ones.
          return "Complete " + std::to_string(a.code) + " " + a.text + (a.ackOnly ? " ack" : "");
        } else if constexpr (std::is_same_v<T, act::Deliver>) {
          return "Deliver " + a.text;
        } else {
          // The last branch takes whatever type is not named above. A new kind of action would be
          // printed as PollFailed until it gets a branch of its own.
          return "PollFailed";
        }
      },
      action);
}

std::vector<std::string> Lines(const Actions& actions) {
  std::vector<std::string> out;
  for (const Action& a : actions) out.push_back(Line(a));
  return out;
}

using V = std::vector<std::string>;
// Not zero, so that a deadline computed without adding the current time would not match.
constexpr int64_t kNow = 1000;
constexpr int64_t kNoDeadline = Transaction::kNone;

// A core, a head command and a client to poll.
struct CoreRig {
  // Declared before the core, which is constructed from it. Some tests change a setting after that
  // and expect the core to follow.
  TransactionSettings settings;
  // The last ID used is 40, so the first transmission in each test carries 41.
  Transaction core{settings, 40};
  TKuldendo head{"CRTGC", 7};
  std::vector<PollTarget> clients{{nullptr, 3, "c"}};

  // The default is a connected pass with a head command and no polling. The facts point into the
  // rig, so a change to `head` or `clients` shows in the next pass.
  PassFacts Pass(bool connected = true, bool withHead = true, bool polling = false) {
    PassFacts f;
    f.now = kNow;
    f.connected = connected;
    f.head = withHead ? &head : nullptr;
    f.polling = polling;
    f.clients = polling ? &clients : nullptr;
    return f;
  }
  // The head goes out with ID 41 and is written.
  void Send() {
    // SendPass only asks for the write and leaves no deadline; it is HeadWritten that starts the
    // answer wait of 110 ms. A test that needs the core between the two calls SendPass alone.
    core.SendPass(Pass());
    core.Sent(head.Address, kNow);
    core.HeadWritten(&head, leOK, kNow);
  }
  void Poll() {
    // A poll needs no HeadWritten: its wait of 100 ms already runs when SendPass returns.
    core.SendPass(Pass(true, true, true));
    core.Sent(3, kNow);
  }
  // Sender and packet ID are the test's choice, since the core judges a frame by both; a wrong one
  // of either gives a different row of the table.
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

// Tests use the rig's members directly, while the table test can still build a separate CoreRig
// for each row.
struct Core : ::testing::Test, CoreRig {};

// One case per row of the transition table: how the core gets into the row's phase, the event,
// the actions it must return and when its next deadline must then be (relative to the event).
struct Case {
  Row row;
  // May be null: the event then meets a newly built core.
  std::function<void(CoreRig&)> setup;
  std::function<Actions(CoreRig&)> event;
  V lines;
  int64_t deadline;  // ms after the event, or kNoDeadline
};

TEST_F(Core, EveryTransitionOfTheTable) {
  auto answerPrefix = [](CoreRig& c) { c.head.AnswerPrefix = "CRTGA"; };
  // With an answer prefix set, the written head waits for an answer.
  auto awaitAnswer = [](CoreRig& c) {
    c.head.AnswerPrefix = "CRTGA";
    c.Send();
  };
  // With no prefix and no acknowledgement to expect, the written head only waits for its time to
  // pass.
  auto waitOut = [](CoreRig& c) {
    c.head.Options = {psoDontAck};
    c.Send();
  };
  // Stops between the request to write and its result, the phase in which HeadWritten has an
  // effect.
  auto writing = [](CoreRig& c) { c.core.SendPass(c.Pass()); };
  // Builds set-ups for rows about acknowledgements. The Timeout of 500 differs from the usual 110,
  // so the expected deadline tells which wait is running. The inner lambda captures by value
  // because it is called after this one has returned.
  auto ackFor = [](TSendOptions options, const char* prefix) {
    return [options, prefix](CoreRig& c) {
      c.head.Options = options;
      c.head.AnswerPrefix = prefix;
      c.head.Timeout = 500;
      c.Send();
    };
  };
  const Case cases[] = {
      {Row::PollStarts, nullptr,
       [](CoreRig& c) { return c.core.SendPass(c.Pass(true, true, true)); },
       V{"Write c to 3 ID 41"}, 100},
      {Row::HeadGoesOut, nullptr, [](CoreRig& c) { return c.core.SendPass(c.Pass()); },
       V{"Log KIKULD_ACK", "WriteHead CRTGC to 7 ID 41"}, kNoDeadline},
      {Row::NoConnWaitStarts, nullptr, [](CoreRig& c) { return c.core.SendPass(c.Pass(false)); },
       V{}, 230},
      {Row::NothingToSend, nullptr, [](CoreRig& c) { return c.core.SendPass(c.Pass(true, false)); },
       V{}, kNoDeadline},
      {Row::PassDuringTransaction, awaitAnswer,
       [](CoreRig& c) { return c.core.SendPass(c.Pass()); }, V{}, 110},
      {Row::HeadAwaitsAnswer,
       [&](CoreRig& c) {
         answerPrefix(c);
         writing(c);
       },
       [](CoreRig& c) { return c.core.HeadWritten(&c.head, leOK, kNow); }, V{}, 110},
      {Row::HeadWaitsOut,
       [&](CoreRig& c) {
         c.head.Options = {psoDontAck};
         writing(c);
       },
       [](CoreRig& c) { return c.core.HeadWritten(&c.head, leOK, kNow); }, V{}, 110},
      {Row::HeadDoneOnceWritten,
       [&](CoreRig& c) {
         // Neither acknowledgement nor wait: the command completes as soon as it is written, and
         // the deadline 0 means that the next pass is due at once.
         c.head.Options = {psoDontAck, psoDontWait};
         writing(c);
       },
       [](CoreRig& c) { return c.core.HeadWritten(&c.head, leOK, kNow); }, V{"Complete 0 "}, 0},
      {Row::HeadWriteFailed, writing,
       [](CoreRig& c) { return c.core.HeadWritten(&c.head, leWriteFailed, kNow); },
       V{"Complete 4 "}, 0},
      {Row::WrittenWithoutHead, nullptr,
       [](CoreRig& c) { return c.core.HeadWritten(&c.head, leOK, kNow); }, V{}, kNoDeadline},
      {Row::WaitOutEnds, waitOut,
       [](CoreRig& c) { return c.core.AnswerDeadline(&c.head, true, true, kNow); },
       V{"Log URES VAR. VEGE", "Complete 0  ack"}, 0},
      {Row::CommandRepeated, awaitAnswer,
       [](CoreRig& c) { return c.core.AnswerDeadline(&c.head, true, true, kNow); },
       V{"Log PAR. UJRA 2X", "Write CRTGC to 7 ID 41"}, 160},
      {Row::CommandGivenUp, awaitAnswer,
       [](CoreRig& c) { return c.core.AnswerDeadline(&c.head, true, false, kNow); },
       V{"Log PAR. SIKERTELEN", "Complete 3 "}, 0},
      {Row::PollRepeated,
       [](CoreRig& c) {
         // Two tries allow one repeat; with the default the first deadline already gives the poll
         // up. The repeated poll takes the new ID 42, whereas a repeated command keeps 41.
         c.settings.maxTriesPoll = 2;
         c.Poll();
       },
       [](CoreRig& c) { return c.core.AnswerDeadline(nullptr, true, true, kNow); },
       V{"Write c to 3 ID 42"}, 160},
      {Row::PollGivenUp, [](CoreRig& c) { c.Poll(); },
       [](CoreRig& c) { return c.core.AnswerDeadline(nullptr, true, true, kNow); }, V{"PollFailed"},
       0},
      {Row::DeadlineWithoutWait, nullptr,
       [](CoreRig& c) { return c.core.AnswerDeadline(&c.head, true, true, kNow); }, V{},
       kNoDeadline},
      {Row::FrameLeavesWait, awaitAnswer,
       [](CoreRig& c) {
         // ID and prefix fit, but the sender is 9 instead of 7: the frame is delivered, and the
         // wait keeps its deadline.
         return c.core.Received(c.From(9, 41, nem_kerek_nyugtat, "CRTGA2"), &c.head, kNow);
       },
       V{"Log NEM CIMZETT,VARUNK", "Deliver CRTGA2"}, 110},
      {Row::FrameRestartsWait, awaitAnswer,
       [](CoreRig& c) {
         // The right sender with the wrong ID 12. The frame arrives 50 ms into the wait and a full
         // 110 ms starts from there, so the deadline is 160 after kNow.
         return c.core.Received(c.From(7, 12, nem_kerek_nyugtat, "CRTGA1"), &c.head, kNow + 50);
       },
       V{"Log KOSZA CS,VARUNK"}, 160},
      {Row::FrameResends, awaitAnswer,
       [](CoreRig& c) { return c.core.Received(c.From(7, 41, negativ_nyugta), &c.head, kNow); },
       V{"Log NACK - UJRAKULD", "Write CRTGC to 7 ID 41"}, 110},
      {Row::AckStartsAnswerWait, ackFor({psoForceAck, psoWaitAfterAck}, "CRTGA"),
       [](CoreRig& c) { return c.core.Received(c.From(7, 41, pozitiv_nyugta), &c.head, kNow); },
       V{"Log PNY - VAR INDUL"}, 500},
      {Row::AckStartsWaitOut, ackFor({psoForceAck, psoWaitAfterAck, psoForceWait}, ""),
       [](CoreRig& c) { return c.core.Received(c.From(7, 41, pozitiv_nyugta), &c.head, kNow); },
       V{"Log PNY - VAR INDUL"}, 500},
      {Row::AckStopsRepeats, ackFor({psoForceAck}, "CRTGA"),
       [](CoreRig& c) { return c.core.Received(c.From(7, 41, pozitiv_nyugta), &c.head, kNow); },
       V{"Log PNY - VAR FOLYT"}, 500},
      {Row::AckLeavesOnlyWaitOut, ackFor({psoForceAck, psoForceWait}, ""),
       [](CoreRig& c) { return c.core.Received(c.From(7, 41, pozitiv_nyugta), &c.head, kNow); },
       V{"Log PNY - VAR FOLYT"}, 500},
      {Row::AnswerHeld, ackFor({psoForceWait}, "*"),
       [](CoreRig& c) {
         // psoForceWait keeps a fitting answer back until the wait ends, so nothing completes yet
         // and the 500 ms run on.
         return c.core.Received(c.From(7, 41, nem_kerek_nyugtat, "CRTGA3"), &c.head, kNow);
       },
       V{"Log VALASZ,MEG VARUNK"}, 500},
      {Row::FrameCompletes, awaitAnswer,
       [](CoreRig& c) {
         return c.core.Received(c.From(7, 41, nem_kerek_nyugtat, "CRTGA3"), &c.head, kNow);
       },
       V{"Log VALASZ - OK", "Complete 0 CRTGA3"}, 0},
      {Row::PollAnswered, [](CoreRig& c) { c.Poll(); },
       [](CoreRig& c) {
         // A poll is no queued command: its answer is delivered without a Complete, and no head is
         // passed in.
         return c.core.Received(c.From(3, 41, nem_kerek_nyugtat, "a"), nullptr, kNow);
       },
       V{"Deliver a"}, 0},
      {Row::NoConnEndsTransaction, awaitAnswer,
       [](CoreRig& c) { return c.core.NoConnDeadline(c.head, nullptr, cfrNoConnection, kNow); },
       V{"Log NINCS KAPCSOLAT", "Complete 3 "}, 0},
      {Row::NoConnFailsHead, nullptr,
       [](CoreRig& c) {
         // Static, so that the pointer given to the core stays valid after the event returns. With
         // a next command present its own wait of 230 ms begins as the head fails.
         static const TKuldendo next{"CRTSC", 7};
         return c.core.NoConnDeadline(c.head, &next, cfrPortInUse, kNow);
       },
       V{"Log NINCS KAPCSOLAT", "Complete 10 "}, 230},
      {Row::NoConnWaitsOn, nullptr,
       [](CoreRig& c) { return c.core.NoConnDeadline(c.head, nullptr, cfrNone, kNow); },
       V{"Log NINCS KAPCSOLAT"}, 230},
      {Row::HeadEndsTransaction, awaitAnswer,
       [](CoreRig& c) {
         // HeadEnded returns nothing, so an empty list stands for its actions.
         c.core.HeadEnded(kNow);
         return Actions{};
       },
       V{}, 0},
      {Row::HeadEndedOutside, [](CoreRig& c) { c.Poll(); },
       [](CoreRig& c) {
         // The running transaction is the poll's, not the head's, so the end of the head leaves
         // the 100 ms deadline as it was.
         c.core.HeadEnded(kNow);
         return Actions{};
       },
       V{}, 100},
      {Row::SwitchedOff, awaitAnswer,
       [](CoreRig& c) {
         c.core.SwitchedOff();
         return Actions{};
       },
       V{}, kNoDeadline},
  };

  std::set<Row> covered;
  for (const Case& tc : cases) {
    const Transition& t = TransitionOf(tc.row);
    SCOPED_TRACE(t.name);
    // A new rig for each row, so that no phase, ID or setting carries over from the row before.
    CoreRig c;
    if (tc.setup) tc.setup(c);
    const Phase before = c.core.CurrentPhase();
    // `from` has one bit for each phase: phase number 2 is tested with 1 << 2 = 4. If the set-up
    // ended in a phase the row does not start from, the remaining checks would mean nothing.
    ASSERT_NE(t.from & (1U << static_cast<unsigned>(before)), 0U) << "set-up left another phase";
    EXPECT_EQ(Lines(tc.event(c)), tc.lines);
    EXPECT_EQ(c.core.LastRow(), tc.row) << "fired " << TransitionOf(c.core.LastRow()).name;
    // A row without a `to` must leave the phase as it was.
    EXPECT_EQ(c.core.CurrentPhase(), t.to.value_or(before));
    const int64_t next = c.core.NextDeadline();
    // The mark for no deadline is kept as it is; with kNow subtracted it would no longer equal the
    // expected value.
    EXPECT_EQ(next == kNoDeadline ? kNoDeadline : next - kNow, tc.deadline);
    covered.insert(tc.row);
  }
  // A row added to the table without a case above fails here, and so does one whose place differs
  // from its value in Row.
  for (size_t i = 0; i < kTransitionCount; ++i) {
    EXPECT_EQ(covered.count(kTransitions[i].row), 1U) << kTransitions[i].name << " has no case";
    EXPECT_EQ(static_cast<size_t>(kTransitions[i].row), i) << "rows in the order of Row";
  }
}

TEST_F(Core, ACommandIsRepeatedAfterEachWaitThenFailsWithNoAnswer) {
  head.AnswerPrefix = "CRTGA";
  Send();
  // The waits are 110, 160 and 230 ms, each counted from its own transmission, which puts the
  // deadlines at 110, 270 and 500.
  EXPECT_EQ(core.NextDeadline(), kNow + 110);
  EXPECT_EQ(Lines(core.AnswerDeadline(&head, true, true, kNow + 110)),
            (V{"Log PAR. UJRA 2X", "Write CRTGC to 7 ID 41"}));
  EXPECT_EQ(core.NextDeadline(), kNow + 270);
  EXPECT_EQ(Lines(core.AnswerDeadline(&head, true, true, kNow + 270)),
            (V{"Log PAR. UJRA 3X", "Write CRTGC to 7 ID 41"}));
  EXPECT_EQ(core.NextDeadline(), kNow + 500);
  // The third try was the last, so the command fails with 5. The table's CommandGivenUp row passes
  // false as the third argument instead and gets 3.
  EXPECT_EQ(Lines(core.AnswerDeadline(&head, true, true, kNow + 500)),
            (V{"Log PAR. SIKERTELEN", "Complete 5 "}));
  EXPECT_FALSE(core.Running());
  EXPECT_EQ(core.State(), tsIdle);
}

TEST_F(Core, TheAnswerFromTheAwaitedDeviceCompletesAndALateOneIsUnexpected) {
  head.AnswerPrefix = "CRTGA";
  Send();
  EXPECT_EQ(Lines(core.Received(From(7, 41, nem_kerek_nyugtat, "CRTGA3"), &head, kNow)),
            (V{"Log VALASZ - OK", "Complete 0 CRTGA3"}));
  // The first frame ended the transaction, so an identical second one finds nothing waiting and is
  // only delivered.
  EXPECT_EQ(Lines(core.Received(From(7, 41, nem_kerek_nyugtat, "CRTGA3"), &head, kNow)),
            (V{"Log NEM VART CS", "Deliver CRTGA3"}));
  EXPECT_EQ(core.ReceivedPacketID(), 41);
}

TEST_F(Core, ANegativeAcknowledgementResendsWithANewIDWhenTheCommandAsks) {
  head.Options.Add(psoNewIDOnRepeat);
  Send();
  // The resend takes ID 42 because of the option; without it the table's FrameResends row keeps
  // 41.
  EXPECT_EQ(Lines(core.Received(From(7, 41, negativ_nyugta), &head, kNow)),
            (V{"Log NACK - UJRAKULD", "Write CRTGC to 7 ID 42"}));
}

TEST_F(Core, TheHeldAnswerAndTheNoRepeatMarkStayInTheCore) {
  head.AnswerPrefix = "*";
  head.Options = {psoForceWait, psoForceAck};
  Send();
  core.Received(From(7, 41, pozitiv_nyugta), &head, kNow);
  EXPECT_TRUE(core.NoRepeat());
  // The acknowledgement forbids repeats in the core's own state, and the options of the command
  // stay as they were given.
  EXPECT_FALSE(head.Options.Has(psoNoRepeat));
  core.Received(From(7, 41, nem_kerek_nyugtat, "A1"), &head, kNow);
  EXPECT_EQ(core.HeldAnswer(), "A1");
  // The held answer is what completes the command when its wait runs out, with code 0 and no
  // repeat.
  EXPECT_EQ(Lines(core.AnswerDeadline(&head, true, true, kNow + 110)),
            (V{"Log VAR VEGE, VALASZ OK", "Complete 0 A1"}));
  // The next command starts with neither.
  core.SendPass(Pass());
  EXPECT_FALSE(core.NoRepeat());
  EXPECT_EQ(core.HeldAnswer(), "");
}

TEST_F(Core, NoConnectionFailsTheHeadOnlyAfterTheNextCommandsWaitStarted) {
  TKuldendo next{"CRTSC", 7};
  // Longer than the default 230, so the last check can tell that the new wait belongs to this
  // command.
  next.Timeout = 900;
  Send();  // the head's answer wait runs: the link went down under it
  EXPECT_EQ(Lines(core.NoConnDeadline(head, &next, cfrNoConnection, kNow)),
            (V{"Log NINCS KAPCSOLAT", "Complete 3 "}));
  EXPECT_FALSE(core.Running());
  // Two things are pending: a pass due at once and the next command's wait. Taking the pass
  // uncovers the wait, due at kNow + 900.
  EXPECT_EQ(core.TakeDue(kNow), Transaction::Due::Pass);
  EXPECT_EQ(core.NextDeadline(), kNow + 900);
}

TEST_F(Core, APollIsRepeatedOnlyWhileItsClientStays) {
  settings.maxTriesPoll = 2;
  TKRTComms* const a = reinterpret_cast<TKRTComms*>(&settings);  // identities only
  TKRTComms* const b = reinterpret_cast<TKRTComms*>(&head);
  clients = {{a, 3, "c"}, {b, 4, "c"}};
  EXPECT_EQ(Lines(core.SendPass(Pass(true, false, true))), (V{"Write c to 3 ID 41"}));
  EXPECT_EQ(core.PolledClient(), a);
  EXPECT_EQ(Lines(core.AnswerDeadline(nullptr, true, true, kNow)), (V{"Write c to 3 ID 42"}));
  // The first client's two tries, IDs 41 and 42, are used up, so this deadline ends its poll and
  // the next pass turns to the second client.
  core.AnswerDeadline(nullptr, true, true, kNow);
  EXPECT_EQ(Lines(core.SendPass(Pass(true, false, true))), (V{"Write c to 4 ID 43"}));
  // The second client still has a try left, but once it has gone its poll fails at the deadline
  // instead of being repeated.
  core.ClientLeft(b);
  EXPECT_EQ(Lines(core.AnswerDeadline(nullptr, true, true, kNow)), (V{"PollFailed"}));
  EXPECT_EQ(Lines(core.SendPass(Pass(true, false, true))), V{}) << "each client once a period";
  // Both clients have had their turn, so only a new period makes a poll due again, beginning with
  // the first client.
  core.NewPollPeriod();
  EXPECT_EQ(Lines(core.SendPass(Pass(true, false, true))), (V{"Write c to 3 ID 44"}));
}

TEST_F(Core, AParkedWriteHoldsTheAnswerWaitBackUntilItEnds) {
  head.AnswerPrefix = "CRTGA";
  Send();
  core.AnswerDeadline(&head, true, true, kNow + 110);  // the repeat's write waits for the port
  // The wait for the repeat would end at kNow + 270, but while the write is parked the next
  // deadline is the check of the port one millisecond later.
  core.Park(ParkedWrite{}, kNow + 110);
  EXPECT_EQ(core.NextDeadline(), kNow + 111) << "only the port is looked at";
  // Five checks, from 111 to 115, still wait; the sixth, at 116, reports the port as drained.
  for (int t = 111; t < 116; ++t) {
    EXPECT_EQ(core.DrainCheck(true, kNow + t), Transaction::Drain::Waiting);
  }
  EXPECT_EQ(core.DrainCheck(true, kNow + 116), Transaction::Drain::Drained);
  core.Unpark(kNow + 205);
  EXPECT_EQ(core.TakeDue(kNow + 205), Transaction::Due::Pass);
  // The 160 ms count from the end of the parked write at 205, not from the repeat decided at 110,
  // so the deadline is kNow + 365.
  EXPECT_EQ(core.NextDeadline(), kNow + 205 + 160);
}

// Whatever happens, an action list holds at most one call-out or head write, and it is last:
// the engine never acts on the core's word after a callback could have changed everything.
TEST_F(Core, CallOutsComeLastInEveryActionList) {
  // The fixed seed repeats the same run for a given build, so the step number in a failure leads
  // back to it.
  std::mt19937 rng(7);
  const TInfo infos[] = {nem_kerek_nyugtat, kerek_nyugtat, pozitiv_nyugta, negativ_nyugta};
  settings.nyugtazas = true;
  for (int step = 0; step < 20000; ++step) {
    head.AnswerPrefix = rng() % 2 ? "A" : "";
    head.Options = {};
    // Each option is set in about a quarter of the steps, so combinations of them turn up too.
    for (TSendOption o : {psoForceWait, psoWaitAfterAck, psoDontWait, psoNoRepeat}) {
      if (rng() % 4 == 0) head.Options.Add(o);
    }
    Actions out;
    switch (rng() % 7) {
      case 0:
        out = core.SendPass(Pass(rng() % 4 != 0, rng() % 3 != 0, rng() % 3 == 0));
        break;
      case 1:
        out = core.HeadWritten(rng() % 3 ? &head : nullptr, rng() % 4 == 0 ? leWriteFailed : leOK,
                               step);
        break;
      case 2:
        out = core.AnswerDeadline(rng() % 3 ? &head : nullptr, true, rng() % 2, step);
        break;
      case 3:
        out = core.NoConnDeadline(head, nullptr, static_cast<int>(rng() % 4), step);
        break;
      case 4:
        core.HeadEnded(step);
        break;
      // Values 5 and 6 both come here, making a received frame twice as likely as any other event.
      // Sender, ID and payload fit only some of the time, and so does the presence of a head.
      default:
        out = core.Received(From(rng() % 2 ? 7 : 9, rng() % 2 ? core.PacketID() : 3,
                                 infos[rng() % 4], rng() % 2 ? "A1" : "E1"),
                            rng() % 3 ? &head : nullptr, step);
        break;
    }
    for (size_t i = 0; i < out.size(); ++i) {
      if (EndsList(out[i])) {
        // Such an action must stand in the last place, so a list with two of them fails at the
        // first.
        ASSERT_EQ(i + 1, out.size()) << "step " << step << ": " << Line(out[i]);
      }
    }
    // The rig has a single client, polled once a period; without new periods no poll would start
    // after the first.
    if (rng() % 50 == 0) core.NewPollPeriod();
  }
}

}  // namespace
}  // namespace kalvoro
