/*
 * Checks how commands enter the engine's queue, are refused, and report their end. SendCommand
 * derives options from its arguments, while DispatchCommand takes a finished record; both end in a
 * callback code, where 0 is success and other values name the reason for failure. Contradictory
 * records throw instead and owe no callback. The simulated clock moves only through Advance, so a
 * test can inspect a queued command before it is written, or stop in the middle of a transaction.
 */
#include <stdexcept>

#include "LinkTestSupport.h"

namespace kalvoro::test {
namespace {

class QueueTest : public EngineFixture {
 protected:
  QueueTest() : r(sim) {}
  // Queues a read that expects an answer starting with ARTGC. Success and failure both land in r,
  // so the code tells them apart and the tag tells which command ended.
  void Get(int32_t address = 0, int32_t tag = 0) {
    engine.SendCommand("CRTGC", address, "ARTGC", r.Callback(), r.Callback(), tag, 0, false);
  }
  Recorder r;
};

TEST_F(QueueTest, SendCommandOptionsFollowPrefixAndTimeout) {
  engine.SetMax_tries_cmd(1);
  SwitchOn();
  // The prefix and the sign of the timeout select the options. "#" is stored as "*" and forces a
  // wait; a positive timeout asks for an acknowledgement and a further wait after it; a negative
  // one, such as -500, is stored as 500 without those options.
  const struct {
    const char* prefix;
    int32_t timeout;
    TSendOptions options;
    const char* storedPrefix;
    int32_t storedTimeout;
  } cases[] = {
      {"ARTGC", 0, {psoPlainCallbacks}, "ARTGC", 0},
      {"#", 0, {psoPlainCallbacks, psoForceWait}, "*", 0},
      {"", 500, {psoPlainCallbacks, psoForceAck, psoWaitAfterAck, psoForceWait}, "", 500},
      {"ARTGC", 500, {psoPlainCallbacks, psoForceAck, psoWaitAfterAck}, "ARTGC", 500},
      {"ARTGC", -500, {psoPlainCallbacks}, "ARTGC", 500},
  };
  for (const auto& c : cases) {
    engine.SendCommand("X", 0, c.prefix, nullptr, nullptr, 0, c.timeout, false);
    // No time passes inside the loop, so the records stay queued and the newest is the last one.
    const TKuldendo* rec = engine.QueueAt(engine.QueueLength() - 1);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->Options, c.options) << c.prefix << " " << c.timeout;
    EXPECT_EQ(rec->AnswerPrefix, c.storedPrefix);
    EXPECT_EQ(rec->Timeout, c.storedTimeout);
    // Address 0 was passed; the record already holds the engine's own address, 2.
    EXPECT_EQ(rec->Address, 2);
  }
  engine.SendCommand("X", 0, "A", nullptr, nullptr, 0, 0, true);
  EXPECT_TRUE(engine.QueueAt(engine.QueueLength() - 1)->Options.Has(psoNewIDOnRepeat));
}

TEST_F(QueueTest, AddressZeroResolvesToTheEngineOrToOne) {
  SwitchOn();
  sim.Advance(1);
  // With the engine's own address also 0 there is nothing to inherit, so the command goes to 1.
  engine.SetKRTAddress(0);
  Get();
  ASSERT_EQ(engine.QueueLength(), 1U);
  EXPECT_EQ(engine.QueueAt(0)->Address, 1);
}

TEST_F(QueueTest, RefusalsInTheirOrder) {
  // Inactive: refused with 2 before anything else, even before contradictory options.
  auto rec = std::make_unique<TKuldendo>("X", 2);
  // On an active engine this pair would throw. Code 2 shows that the activity check comes first.
  rec->Options = {psoPlainCallbacks, psoForceAck, psoDontAck};
  rec->OnError = r.Callback();
  engine.DispatchCommand(std::move(rec), nullptr);
  ASSERT_EQ(r.outcomes.size(), 1U);
  EXPECT_EQ(r.outcomes[0].code, 2);
  EXPECT_EQ(Words().back(), "NEM AKTIV");

  // Active but the link is down: an immediate command is refused with 3.
  line.FailOpens(OpenFailure::NotFound, "gone");
  engine.SetActive(true);
  rec = std::make_unique<TKuldendo>("X", 2);
  // A command that may not be queued can't wait for the port to open, so it fails at once, whereas
  // an ordinary one would stay in the queue.
  rec->Options = {psoPlainCallbacks, psoDontQueue};
  rec->OnError = r.Callback();
  engine.DispatchCommand(std::move(rec), nullptr);
  EXPECT_EQ(r.outcomes.back().code, 3);
  EXPECT_EQ(Words().back(), "NINCS KAPCS");
}

TEST_F(QueueTest, AddressesTheFrameCannotCarryAreRefused) {
  SwitchOn();
  // In the DecodeBoth modes the encoding half decides: 300 is refused when encoding KRT and
  // accepted when encoding KRTW. Truncation to a byte must not happen instead: 258 would become 2
  // and reach the wrong device, and 511 would become 255, the address for all.
  const struct {
    TKRTMode mode;
    int32_t address;
    uint16_t code;
  } cases[] = {
      {PMKRTOnly, 251, 1},
      {PMKRTOnly, 511, 1},
      {PMKRTOnly, 258, 1},
      {PMKRTOnly, 255, 0},
      {PMKRTOnly, 250, 0},
      {PMKRTWOnly, 511, 0},
      {PMKRTWOnly, 70000, 0},
      {PMDecodeBothEncodeKRT, 300, 1},
      {PMDecodeBothEncodeKRTW, 300, 0},
  };
  for (const auto& c : cases) {
    r.outcomes.clear();
    engine.SetKRTMode(c.mode);
    engine.SendAndForget("X", c.address, r.Callback(), 0);
    // Accepted commands report 0 once written, with no reply from the device, so a little time
    // must pass.
    sim.Advance(10);
    ASSERT_EQ(r.outcomes.size(), 1U) << c.address;
    EXPECT_EQ(r.outcomes[0].code, c.code) << c.mode << " " << c.address;
  }
  engine.SetKRTMode(PMKRTOnly);
  // Get passes address 0, which now resolves to -1. The refusal arrives inside the call, without
  // any Advance.
  engine.SetKRTAddress(-1);
  r.outcomes.clear();
  Get();
  EXPECT_EQ(r.outcomes.at(0).code, 1);
  EXPECT_EQ(Words().back(), "ROSSZ CIM");
}

TEST_F(QueueTest, FullQueueRefusesWithFourAndKeepsTheRest) {
  engine.SetPufferSize(3);
  // The engine has to be active, or the code would be 2, but with the port closed nothing leaves
  // the queue. Commands 1 to 3 fill it and the fourth is refused under its own tag.
  line.FailOpens(OpenFailure::Other, "down");
  engine.SetActive(true);
  for (int tag = 1; tag <= 4; ++tag) Get(0, tag);
  EXPECT_EQ(engine.QueueLength(), 3U);
  ASSERT_EQ(r.outcomes.size(), 1U);
  EXPECT_EQ(r.outcomes[0].code, 4);
  EXPECT_EQ(r.outcomes[0].tag, 4);
  EXPECT_EQ(Words().back(), "PUFFER TELE");
}

TEST_F(QueueTest, SwitchingOffCompletesEveryQueuedCommandWithSixInOrder) {
  line.FailOpens(OpenFailure::Other, "down");
  engine.SetActive(true);
  for (int tag = 1; tag <= 3; ++tag) Get(0, tag);
  // The callbacks run inside SetActive(false), oldest command first, so the outcomes can be
  // checked without advancing the clock.
  engine.SetActive(false);
  ASSERT_EQ(r.outcomes.size(), 3U);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r.outcomes[i].code, 6);
    EXPECT_EQ(r.outcomes[i].tag, i + 1);
  }
  EXPECT_EQ(engine.QueueLength(), 0U);
}

TEST_F(QueueTest, FirstInQueueIsRefusedDuringATransaction) {
  SwitchOn();
  Get(0, 1);
  sim.Advance(5);  // sent, waiting for the answer
  ASSERT_EQ(engine.TransState(), tsAwaitAnswer);
  auto rec = std::make_unique<TKuldendo>("Y", 2);
  // The head of the queue is waiting for its answer, and a record placed before it would take its
  // position. The refusal leaves the waiting command untouched, so one outcome is recorded.
  rec->Options = {psoPlainCallbacks, psoFirstInQueue};
  rec->OnError = r.Callback();
  engine.DispatchCommand(std::move(rec), nullptr);
  ASSERT_EQ(r.outcomes.size(), 1U);
  EXPECT_EQ(r.outcomes[0].code, 8);
  EXPECT_EQ(Words().back(), "NEM PAUSED");
}

// The link drops while the head waits for its answer: its transaction goes on until the answer
// wait runs out, so a first-in-queue command is still refused, and the head is the one that fails.
TEST_F(QueueTest, FirstInQueueIsRefusedWhileTheHeadsTransactionOutlivesTheLink) {
  SwitchOn();
  Get(0, 1);
  sim.Advance(5);
  ASSERT_EQ(engine.TransState(), tsAwaitAnswer);
  line.Drop();
  // Advancing by zero delivers the drop without using up any of the head's answer wait.
  sim.Advance(0);
  ASSERT_FALSE(engine.Connected());
  auto rec = std::make_unique<TKuldendo>("Y", 2);
  rec->Options = {psoPlainCallbacks, psoFirstInQueue};
  rec->Tag = 2;
  rec->OnError = r.Callback();
  engine.DispatchCommand(std::move(rec), nullptr);
  ASSERT_EQ(r.outcomes.size(), 1U);
  EXPECT_EQ(r.outcomes[0].tag, 2);
  EXPECT_EQ(r.outcomes[0].code, 8);
  // Long enough for the answer wait to run out. The head then fails with 3, the code for a missing
  // link.
  sim.Advance(200);
  ASSERT_EQ(r.outcomes.size(), 2U);
  EXPECT_EQ(r.outcomes[1].tag, 1);
  EXPECT_EQ(r.outcomes[1].code, 3);
  EXPECT_EQ(engine.QueueLength(), 0U);
}

// The transaction has ended when its completion callback runs: a first-in-queue command queued
// from there is accepted and goes out next.
TEST_F(QueueTest, FirstInQueueFromACompletionCallbackIsAccepted) {
  SwitchOn();
  engine.SendCommand(
      "CRTSC", 0, "",
      [this](const std::string&, uint16_t, int32_t) {
        auto rec = std::make_unique<TKuldendo>("Y", 2);
        rec->Options = {psoPlainCallbacks, psoFirstInQueue};
        rec->OnError = r.Callback();
        engine.DispatchCommand(std::move(rec), nullptr);
      },
      r.Callback(), 1, 0, false);
  // Queued behind the first command before its acknowledgement arrives, so Y really has to
  // overtake something.
  Get(0, 2);
  sim.Advance(0);
  ASSERT_EQ(sent.size(), 1U);
  Reply("", pozitiv_nyugta, sent[0].seq);
  sim.Advance(1);
  EXPECT_TRUE(r.outcomes.empty()) << "not refused";
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(sent[1].data, "Y");
  // Y is still in its transaction and stays in the queue, with the read behind it.
  EXPECT_EQ(engine.QueueLength(), 2U);
}

TEST_F(QueueTest, FirstInQueueAfterSwitchOffAndOnIsAccepted) {
  SwitchOn();
  Get(0, 1);
  sim.Advance(5);
  engine.SetActive(false);
  engine.SetActive(true);
  // Switching off ends the transaction and completes the read, so the single record counted below
  // is Y.
  EXPECT_EQ(engine.TransState(), tsIdle);
  auto rec = std::make_unique<TKuldendo>("Y", 2);
  rec->Options = {psoPlainCallbacks, psoFirstInQueue};
  engine.DispatchCommand(std::move(rec), nullptr);
  EXPECT_EQ(engine.QueueLength(), 1U);
}

TEST_F(QueueTest, ContradictoryOptionsRaiseTheFirstPair) {
  SwitchOn();
  // The message names the pair in the engine's checking order, not the order written here:
  // psoDontWait with psoWaitAfterAck is reported as psoWaitAfterAck, psoDontWait.
  const struct {
    TSendOptions options;
    const char* message;
  } cases[] = {
      {{psoForceAck, psoDontAck}, "Invalid options: psoForceAck, psoDontAck"},
      {{psoDontAck, psoWaitAfterAck}, "Invalid options: psoDontAck, psoWaitAfterAck"},
      {{psoForceWait, psoDontWait}, "Invalid options: psoForceWait, psoDontWait"},
      {{psoForceWait, psoDontQueue}, "Invalid options: psoForceWait, psoDontQueue"},
      {{psoDontWait, psoWaitAfterAck}, "Invalid options: psoWaitAfterAck, psoDontWait"},
      {{psoWaitAfterAck, psoDontQueue}, "Invalid options: psoWaitAfterAck, psoDontQueue"},
      {{psoDontWait, psoUsePollTimeout}, "Invalid options: psoDontWait, psoUsePollTimeout"},
      {{psoFirstInQueue, psoDontQueue}, "Invalid options: psoFirstInQueue, psoDontQueue"},
      {{psoDontQueue, psoUsePollTimeout}, "Invalid options: psoDontQueue, psoUsePollTimeout"},
      {{psoDontLog, psoLogAsPoll}, "Invalid options: psoDontLog, psoLogAsPoll"},
  };
  for (const auto& c : cases) {
    // Dispatching moves the record away even when it throws, so each case needs a new one.
    auto rec = std::make_unique<TKuldendo>("X", 2);
    rec->Options = c.options;
    rec->OnError = r.Callback();
    rec->OnAnswer = r.Callback();
    try {
      engine.DispatchCommand(std::move(rec), nullptr);
      ADD_FAILURE() << "no exception for " << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  auto rec = std::make_unique<TKuldendo>("X", 2);
  int obj = 0;
  rec->ObjTag = &obj;
  EXPECT_THROW(
      {
        try {
          engine.DispatchCommand(std::move(rec), nullptr);
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ(e.what(), "Use of ObjTag without specifing OnResult");
          // Rethrown so that the outer EXPECT_THROW sees the exception after its text has been
          // checked.
          throw;
        }
      },
      std::invalid_argument);
  // Both callbacks were set in the table cases, yet a throw calls neither and queues nothing.
  EXPECT_TRUE(r.outcomes.empty());
  EXPECT_EQ(engine.QueueLength(), 0U);
}

TEST_F(QueueTest, TaggedRecordsReportThroughOnResult) {
  SwitchOn();
  struct Result {
    TKRTComms* sender;
    std::string s;
    uint16_t code;
    int32_t tag;
    void* obj;
    std::string note;
  };
  std::vector<Result> results;
  int obj = 0;
  auto rec = std::make_unique<TKuldendo>("CRTGC", 2);
  rec->AnswerPrefix = "ARTGC";
  rec->Tag = 4;
  rec->ObjTag = &obj;
  rec->Note = "n";
  // OnResult also passes the sending engine, the object pointer and the note, which the plain
  // callbacks don't carry.
  rec->OnResult = [&](TKRTComms* e, const std::string& s, uint16_t code, int32_t tag, void* o,
                      const std::string& note) {
    results.push_back({e, s, code, tag, o, note});
  };
  TKuldendo::SendVia(std::move(rec), &engine);
  TKuldendo::SendVia(std::make_unique<TKuldendo>("Z", 2), nullptr);  // no engine: nothing
  sim.Advance(5);
  // The reply repeats the sequence number of the request and starts with the expected prefix; the
  // callback receives the whole text, prefix included.
  Reply("ARTGC!", nem_kerek_nyugtat, sent.back().seq);
  sim.Advance(2);
  ASSERT_EQ(results.size(), 1U);
  EXPECT_EQ(results[0].sender, &engine);
  EXPECT_EQ(results[0].s, "ARTGC!");
  EXPECT_EQ(results[0].code, 0);
  EXPECT_EQ(results[0].tag, 4);
  EXPECT_EQ(results[0].obj, &obj);
  EXPECT_EQ(results[0].note, "n");
}

TEST_F(QueueTest, SuccessWithoutCallbackGoesToOnRead) {
  std::vector<std::string> reads;
  engine.OnRead = [&](const std::string& s, uint16_t, int32_t) { reads.push_back(s); };
  SwitchOn();
  // Without an answer callback the successful answer would have no receiver, so it goes to the
  // engine's OnRead.
  engine.SendCommand("CRTGC", 0, "ARTGC", nullptr, nullptr, 0, 0, false);
  sim.Advance(5);
  Reply("ARTGC1", nem_kerek_nyugtat, sent.back().seq);
  sim.Advance(2);
  EXPECT_EQ(reads, (std::vector<std::string>{"ARTGC1"}));
}

TEST_F(QueueTest, ImmediateCommandsReportTheWriteAtOnce) {
  SwitchOn();
  auto rec = std::make_unique<TKuldendo>("NOW", 2);
  rec->Options = {psoPlainCallbacks, psoDontQueue, psoForceAck};
  rec->OnAnswer = r.Callback();
  // Packet numbers run from 1 to 250 and then wrap: after 249 comes 250, after 250 comes 1. The
  // number is read before dispatching because the write advances it.
  const uint8_t next = engine.PacketID() == 250 ? 1 : engine.PacketID() + 1;
  engine.DispatchCommand(std::move(rec), nullptr);
  // Success is reported inside the dispatch call. The frame asks for an acknowledgement, but
  // nothing waits for one, and the queue stays empty.
  ASSERT_EQ(r.outcomes.size(), 1U);
  EXPECT_EQ(r.outcomes[0].code, 0);
  EXPECT_EQ(Words().back(), "GYORSPARANCS");
  sim.Advance(0);
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].info, kerek_nyugtat);
  EXPECT_EQ(sent[0].seq, next);
  EXPECT_EQ(engine.QueueLength(), 0U);
}

TEST_F(QueueTest, DetachedClientInMidTransactionFreesTheHub) {
  engine.SetKRTAddress(0);
  SwitchOn();
  TKRTComms client(sim);
  client.SetKRTAddress(2);
  client.SetParentComms(&engine);
  client.SetActive(true);
  Recorder own(sim);
  client.SendCommand("CRTGC", 0, "ARTGC", r.Callback(), r.Callback(), 1, 0, false);
  // Both commands share the hub's queue, so this one can't go out until the client's transaction
  // ends.
  engine.SendCommand("CRTGC", 3, "ARTGC", own.Callback(), own.Callback(), 2, 0, false);
  sim.Advance(5);
  ASSERT_EQ(sent.size(), 1U);
  const uint8_t clientSeq = sent[0].seq;
  // Detaching completes the client's command with 6 at once and must also end the hub's
  // transaction, or the command to device 3 would stay blocked.
  client.SetActive(false);
  ASSERT_EQ(r.outcomes.size(), 1U);
  EXPECT_EQ(r.outcomes[0].code, 6);
  sim.Advance(5);
  ASSERT_EQ(sent.size(), 2U);  // the hub's own command starts its own transaction
  EXPECT_EQ(sent[1].to, 3U);
  // A late answer from the detached device completes nothing.
  Reply("ARTGC", nem_kerek_nyugtat, clientSeq);
  sim.Advance(2);
  // The late frame comes from device 2 with the old sequence number, while the hub is waiting for
  // device 3, so its command stays open.
  EXPECT_TRUE(own.outcomes.empty());
}

}  // namespace
}  // namespace kalvoro::test
