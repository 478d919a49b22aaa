/*
 * Checks how sends become writes on a simulated line: the packet ID and info value each one
 * carries, and what a refused or failing send leaves behind. A test sends through the engine,
 * advances the simulated clock, then reads the writes from `sent` and the log from Words(). `sent`
 * is cleared between cases, while log lines and write attempts are compared with counts taken
 * beforehand.
 */
#include "LinkTestSupport.h"

namespace kalvoro::test {
namespace {

class SendPathTest : public EngineFixture {
 protected:
  // Advances the packet ID with throw-away sends until the last one used is `id`.
  void BringPacketIDTo(uint8_t id) {
    while (engine.PacketID() != id) engine.SendPacket("", nem_kerek_nyugtat, 2, -1);
    // The loop's own writes reach `sent` during the advance, so clearing it first would leave them
    // among the test's.
    sim.Advance(0);
    sent.clear();
  }
  // rfind with position 0 matches only at the start of a word, and each match adds 1.
  int KhibaLines() const {
    int n = 0;
    for (const std::string& w : Words()) n += w.rfind("KHIBA:", 0) == 0;
    return n;
  }
};

TEST_F(SendPathTest, PacketIDsRunOneToTwoHundredFifty) {
  SwitchOn();
  // With 249 used last, the next two automatic IDs are 250 and then 1: the counter wraps past 0.
  BringPacketIDTo(249);
  EXPECT_EQ(engine.SendPacket("a", nem_kerek_nyugtat, 2, -1), 0);
  EXPECT_EQ(engine.SendPacket("b", nem_kerek_nyugtat, 2, -1), 0);
  EXPECT_EQ(engine.SendPacket("c", nem_kerek_nyugtat, 2, 77), 0);  // given IDs are used as they are
  sim.Advance(0);
  ASSERT_EQ(sent.size(), 3U);
  EXPECT_EQ(sent[0].seq, 250);
  EXPECT_EQ(sent[1].seq, 1);
  EXPECT_EQ(sent[2].seq, 77);
  EXPECT_EQ(engine.PacketID(), 1);
  EXPECT_EQ(sent[0].to, 2U);
}

TEST_F(SendPathTest, NotConnectedChangesNothing) {
  line.FailOpens(OpenFailure::Other, "down");
  engine.SetActive(true);
  const uint8_t id = engine.PacketID();
  // The refusal comes before an ID is taken or address 9 is recorded, hence the unchanged values
  // below.
  EXPECT_EQ(engine.SendPacket("a", nem_kerek_nyugtat, 9, -1), 3);
  EXPECT_EQ(engine.PacketID(), id);
  EXPECT_EQ(engine.LastSent(), "");
  EXPECT_EQ(engine.ExpectedFrom(), -1);
}

TEST_F(SendPathTest, TooLargePayloadTakesAnIDButSendsNothing) {
  SwitchOn();
  const uint8_t id = engine.PacketID();
  EXPECT_EQ(engine.SendPacket(std::string(2000, 'x'), nem_kerek_nyugtat, 9, -1), 9);
  // Here the refused send does use up an ID, wrapping from 250 to 1 as usual.
  EXPECT_EQ(engine.PacketID(), id == 250 ? 1 : id + 1);
  EXPECT_EQ(engine.LastSent(), "");
  EXPECT_EQ(engine.ExpectedFrom(), -1);
  sim.Advance(0);
  EXPECT_TRUE(sent.empty());
}

TEST_F(SendPathTest, RejectedWritesAreBoundedAndLoggedOnce) {
  const struct {
    int maxTriesSend;
    bool safeSend;
    int attempts;
    const char* word;
  } cases[] = {
      {2, false, 2, "KHIBA:disk on fire"},
      {2, true, 3, "KHIBA:disk on fire"},  // the port drained: no attempt is given up
      {0, false, 1, "KHIBA:disk on fire"},
      {-1, false, 0, "KHIBA:NOT ACTIVE"},
  };
  SwitchOn();
  line.SetWriteFailure("disk on fire");
  for (const auto& c : cases) {
    engine.SetMax_tries_send(c.maxTriesSend);
    engine.SetSafe_send(c.safeSend);
    const int before = line.WriteAttempts();
    const int lines = KhibaLines();
    const int r = engine.SendPacket("a", nem_kerek_nyugtat, 2, -1);
    // With Safe_send each failed attempt waits for the port to drain: six checks a millisecond
    // apart after each of the three.
    sim.Advance(c.safeSend ? 18 : 0);
    // With Safe_send the call returns -1 before the clock has moved, while attempts are still to
    // come; the failure then shows up in the log.
    EXPECT_EQ(r, c.safeSend ? -1 : 4);
    EXPECT_EQ(line.WriteAttempts() - before, c.attempts) << c.maxTriesSend << c.safeSend;
    EXPECT_EQ(KhibaLines(), lines + 1);
    EXPECT_EQ(Words().back(), c.word);
  }
}

TEST_F(SendPathTest, RepeatIDsFollowTheSetting) {
  engine.SetMax_tries_cmd(3);
  const struct {
    TIDOfRepeatedPackets mode;
    // Decides only under irpUseParameter; the other two modes override it, so their rows set it
    // the opposite way.
    bool newIDOnRepeat;
    int step;
  } cases[] = {
      {irpUseParameter, false, 0},
      {irpUseParameter, true, 1},
      {irpNeverIncrement, true, 0},
      {irpAlwaysIncrement, false, 1},
  };
  SwitchOn();
  for (const auto& c : cases) {
    sent.clear();
    engine.SetIDOfRepeatedPackets(c.mode);
    engine.SendCommand("CRTGC", 0, "ARTGC", nullptr, nullptr, 0, 0, c.newIDOnRepeat);
    sim.Advance(1000);
    ASSERT_EQ(sent.size(), 3U);
    for (size_t i = 1; i < 3; ++i) {
      // 250 % 250 + 1 gives 1, so the expected ID wraps as the counter does.
      EXPECT_EQ(sent[i].seq, c.step == 0 ? sent[0].seq : (sent[i - 1].seq % 250) + 1) << c.mode;
    }
  }
}

TEST_F(SendPathTest, InfoValueOfEachKindOfCommand) {
  SwitchOn();
  const struct {
    const char* prefix;
    // An empty prefix asks for an acknowledgement unless psoDontAck or psoDontWait is set,
    // psoForceAck asks despite a prefix, and psoExplicitInfo passes its own value through.
    TSendOptions options;
    uint8_t explicitInfo;
    TInfo info;
  } cases[] = {
      {"A", {psoPlainCallbacks}, 0, nem_kerek_nyugtat},
      {"", {psoPlainCallbacks}, 0, kerek_nyugtat},
      {"A", {psoPlainCallbacks, psoForceAck}, 0, kerek_nyugtat},
      {"", {psoPlainCallbacks, psoDontAck}, 0, nem_kerek_nyugtat},
      {"", {psoPlainCallbacks, psoDontWait}, 0, nem_kerek_nyugtat},
      {"", {psoPlainCallbacks, psoExplicitInfo}, 3, negativ_nyugta},
  };
  for (const auto& c : cases) {
    sent.clear();
    auto rec = std::make_unique<TKuldendo>("X", 2);
    rec->AnswerPrefix = c.prefix;
    rec->Options = c.options;
    rec->Options.Add(psoNoRepeat);
    rec->ExplicitInfo = c.explicitInfo;
    engine.DispatchCommand(std::move(rec), nullptr);
    sim.Advance(1000);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].info, c.info) << c.prefix << " " << c.options.Bits();
  }
}

}  // namespace
}  // namespace kalvoro::test
