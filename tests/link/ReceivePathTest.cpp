/*
 * Puts frames on a simulated serial line and checks what the engine makes of them: a delivery, the
 * end of a transaction, an acknowledgement, an automatic answer or just a log line. Tests switch
 * the engine on, send with Reply or line.Send, and then advance virtual time so that the frames
 * are read. Deliveries collect in incoming and transaction results in the recorder, while sent and
 * Words() show what went out and what was logged.
 */
#include "LinkTestSupport.h"

namespace kalvoro::test {
namespace {

class ReceivePathTest : public EngineFixture {
 protected:
  ReceivePathTest() : r(sim) {
    // The number in front is the engine's own KRTAddress, not the sender's: a message from device
    // 9 is still recorded as "2:hello:0".
    engine.OnReadEx = [this](TKRTComms* e, const std::string& s, uint16_t code) {
      incoming.push_back(std::to_string(e->KRTAddress()) + ":" + s + ":" + std::to_string(code));
    };
  }
  // Queues a read-clock command and lets it go out: on the next pass, at once in virtual time.
  uint8_t StartRead(const std::string& prefix = "ARTGC") {
    // The same recorder takes both answer and error, so however the transaction ends, it adds to
    // r.outcomes.
    engine.SendCommand("CRTGC", 0, prefix, r.Callback(), r.Callback(), 2, 0, false);
    sim.Advance(0);
    EXPECT_EQ(engine.TransState(), tsAwaitAnswer);
    // A reply has to carry this packet ID to count as the answer.
    return sent.back().seq;
  }
  Recorder r;
  std::vector<std::string> incoming;
};

TEST_F(ReceivePathTest, EveryWholeFrameOfAChunkInOneRunThePartialOneWaits) {
  SwitchOn();
  const std::string a = Frame("E1", nem_kerek_nyugtat, 9);
  const std::string b = Frame("E2", nem_kerek_nyugtat, 10);
  const std::string c = Frame("E3", nem_kerek_nyugtat, 11);
  // Two whole frames and the first five bytes of a third arrive together. Those five must stay in
  // the buffer unchanged, or the rest sent later could not complete the frame.
  line.Send(a + b + c.substr(0, 5));
  sim.Advance(2);
  EXPECT_EQ(incoming, (std::vector<std::string>{"2:E1:0", "2:E2:0"}));
  EXPECT_EQ(engine.RxBuffer(), c.substr(0, 5));
  line.Send(c.substr(5));
  sim.Advance(2);
  EXPECT_EQ(incoming.back(), "2:E3:0");
  EXPECT_EQ(Words().back(), "NEM VART CS");
}

TEST_F(ReceivePathTest, AnswersThatDoNotBelongToTheTransaction) {
  SwitchOn();
  const uint8_t seq = StartRead();
  // Keeps the differing ID within 1 to 250: for 250 it takes 1, not 251.
  const uint8_t other = seq == 250 ? 1 : seq + 1;
  const struct {
    std::string frame;
    const char* word;
    // True for frames from the awaited device with another packet ID. A frame from another sender
    // must not lengthen the wait.
    bool restartsWait;
  } cases[] = {
      {Frame("ARTGC123456", nem_kerek_nyugtat, other), "KOSZA CS,VARUNK", true},
      {Frame("", pozitiv_nyugta, other), "KOSZA ACK,VARUNK", true},
      {Frame("", negativ_nyugta, other), "KOSZA NACK,VARUNK", true},
      {Frame("ARTGC123456", nem_kerek_nyugtat, seq, 7), "NEM CIMZETT,VARUNK", false},
      {Frame("ARTGC123456", nem_kerek_nyugtat, seq, 2, 9), nullptr, false},  // not for us
  };
  int64_t restartedAt = 0;
  for (const auto& c : cases) {
    // Each case takes 22 ms, so the five end 110 ms after the read went out.
    sim.Advance(20);
    const size_t lines = engine.RecentLog().size();
    line.Send(c.frame);
    sim.Advance(2);  // arrives and is read now
    if (c.word != nullptr) {
      EXPECT_EQ(Words().back(), c.word);
    } else {
      EXPECT_EQ(engine.RecentLog().size(), lines);
    }
    // The frame arrived when it was sent, 2 ms before this point. The third case is the last to
    // restart the wait, at 64 ms.
    if (c.restartsWait) restartedAt = sim.ElapsedMs() - 2;
  }
  EXPECT_TRUE(r.outcomes.empty());
  // With the last restart at 64 ms, this stops at 173 ms with nothing repeated, and the repeat
  // leaves at 174. Without the restarts it would have left at 110.
  sim.Advance(static_cast<int>(restartedAt + 109 - sim.ElapsedMs()));
  EXPECT_EQ(sent.size(), 1U);
  sim.Advance(1);
  EXPECT_EQ(sent.size(), 2U);
}

TEST_F(ReceivePathTest, WrongPrefixFailsWithSevenAndADamagedFrameIsOnlyLogged) {
  SwitchOn();
  const uint8_t seq = StartRead();
  std::string damaged = Frame("ARTGC", nem_kerek_nyugtat, seq);
  // Flipping one bit near the end spoils the checksum but leaves a frame that can still be cut out
  // of the stream.
  damaged[damaged.size() - 2] = static_cast<char>(damaged[damaged.size() - 2] ^ 0x01);
  line.Send(damaged);
  sim.Advance(2);
  // While a transaction waits, the text runs on after the comma, and the comma is its 20th
  // character. The same frame with nothing waiting, below, is logged without it.
  EXPECT_EQ(Words().back(), "HIBAS:1 ROSSZ CHSUM,");  // the event column holds 20
  // The damaged frame left the transaction open, so this reply, with the right sender and ID but
  // not the prefix ARTGC, is what ends it.
  Reply("XRTGC", nem_kerek_nyugtat, seq);
  sim.Advance(2);
  ASSERT_EQ(r.outcomes.size(), 1U);
  EXPECT_EQ(r.outcomes[0].code, 7);
  EXPECT_EQ(Words().back(), "NEM JO VALASZ");
  line.Send(damaged);
  sim.Advance(2);
  EXPECT_EQ(Words().back(), "HIBAS:1 ROSSZ CHSUM");
}

TEST_F(ReceivePathTest, AcknowledgementBeforeTheAnswerKeepsWaitingAndStopsRepeats) {
  SwitchOn();
  const uint8_t seq = StartRead();
  // The acknowledgement comes at 100 ms, before the first repeat is due at 110, and the answer
  // follows at 106. NoRepeat is checked in between, as it is what stops further sending.
  Reply("", pozitiv_nyugta, seq, 2, 250, 100);
  sim.Advance(101);
  EXPECT_EQ(Words().back(), "PNY - VAR FOLYT");
  EXPECT_TRUE(engine.Core().NoRepeat());
  Reply("ARTGC000000", nem_kerek_nyugtat, seq, 2, 250, 5);
  sim.Advance(6);
  ASSERT_EQ(r.outcomes.size(), 1U);
  EXPECT_EQ(r.outcomes[0].s, "ARTGC000000");
  EXPECT_EQ(Words().back(), "VALASZ - OK");
  EXPECT_EQ(sent.size(), 1U);
}

TEST_F(ReceivePathTest, BroadcastTransactionAcceptsAnySender) {
  SwitchOn();
  engine.SendCommand("CRTGC", 255, "ARTGC", r.Callback(), r.Callback(), 2, 0, false);
  sim.Advance(5);
  EXPECT_EQ(engine.ExpectedFrom(), 255);
  // The reply comes from device 77. In a transaction with device 2 it would be logged as "NEM
  // CIMZETT,VARUNK" and the wait would go on.
  Reply("ARTGC1", nem_kerek_nyugtat, sent.back().seq, 77);
  sim.Advance(2);
  ASSERT_EQ(r.outcomes.size(), 1U);
  EXPECT_EQ(r.outcomes[0].code, 0);
}

TEST_F(ReceivePathTest, OwedAcknowledgementGoesOutButChangesNotWhomWeWaitFor) {
  for (bool nyugtazas : {false, true}) {
    engine.SetNyugtazas(nyugtazas);
    SwitchOn();
    const uint8_t seq = StartRead();
    // Drops the read command, so that sent holds only what the next message causes.
    sent.clear();
    Reply("Ehello", kerek_nyugtat, 42, 9);  // from another device, unexpected
    sim.Advance(2);
    if (nyugtazas) {
      ASSERT_EQ(sent.size(), 1U);
      EXPECT_EQ(sent[0].info, pozitiv_nyugta);
      // The acknowledgement repeats the ID of the message and goes to its sender, not to the
      // device the transaction waits for.
      EXPECT_EQ(sent[0].seq, 42);
      EXPECT_EQ(sent[0].to, 9U);
      EXPECT_EQ(sent[0].data, "");
    } else {
      EXPECT_TRUE(sent.empty());
    }
    EXPECT_EQ(engine.ExpectedFrom(), 2);
    Reply("ARTGC1", nem_kerek_nyugtat, seq);
    sim.Advance(2);
    // The recorder keeps the results of both rounds, so only the last one is looked at.
    EXPECT_EQ(r.outcomes.back().code, 0);
    engine.SetActive(false);
    sim.Advance(220);  // the port settles before it opens again
  }
}

TEST_F(ReceivePathTest, DeliveryRules) {
  // On for the whole test, to show that even so an acknowledgement outside a transaction is not
  // delivered.
  engine.SetNyugtat_is_jelezze(true);
  SwitchOn();
  Reply("hello", nem_kerek_nyugtat, 5, 9);  // another address: dropped
  Reply("hi", nem_kerek_nyugtat, 5, 2);
  Reply("", pozitiv_nyugta, 5, 2);  // acknowledgements are not delivered outside a transaction
  sim.Advance(2);
  EXPECT_EQ(incoming, (std::vector<std::string>{"2:hi:0"}));
  engine.SetCan_address_everyone(true);
  Reply("hello", nem_kerek_nyugtat, 5, 9);
  sim.Advance(2);
  EXPECT_EQ(incoming.back(), "2:hello:0");
  // A broadcast is taken unless switched off.
  Reply("bc", nem_kerek_nyugtat, 6, 2, 255);
  sim.Advance(2);
  EXPECT_EQ(incoming.back(), "2:bc:0");
  engine.SetBroadcastVetele(false);
  Reply("bc2", nem_kerek_nyugtat, 6, 2, 255);
  sim.Advance(2);
  // The last entry is still the earlier broadcast, so bc2 was not delivered.
  EXPECT_EQ(incoming.back(), "2:bc:0");
}

TEST_F(ReceivePathTest, AutomaticAnswerReplacesDelivery) {
  engine.SetAutoAnswer(true);
  engine.SetAutoAnswerCmd("c");
  engine.SetAutoAnswerAns("a!");
  SwitchOn();
  sent.clear();
  // "cq" matches the command "c" and is answered under its own ID 33, without reaching OnReadEx.
  // "dq" does not match and is delivered as usual.
  Reply("cq", nem_kerek_nyugtat, 33, 2);
  Reply("dq", nem_kerek_nyugtat, 34, 2);
  sim.Advance(2);
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].data, "a!");
  EXPECT_EQ(sent[0].seq, 33);
  EXPECT_EQ(sent[0].to, 2U);
  EXPECT_EQ(incoming, (std::vector<std::string>{"2:dq:0"}));
}

TEST_F(ReceivePathTest, PacketsFromTheComputerCanBeKeptOutOfTheLog) {
  engine.SetDontLogPcksFromPc(true);
  // The packet below comes from address 250, not from the engine's device 2, so without this it
  // would be dropped and never reach incoming.
  engine.SetCan_address_everyone(true);
  SwitchOn();
  const size_t before = engine.RecentLog().size();
  Reply("echo", nem_kerek_nyugtat, 5, 250);
  sim.Advance(2);
  EXPECT_EQ(engine.RecentLog().size(), before);
  EXPECT_EQ(incoming, (std::vector<std::string>{"2:echo:0"}));
}

TEST_F(ReceivePathTest, LastPacketTimeOfTheOwnDevice) {
  SwitchOn();
  // Moves the clock away from the moment of switching on, so a time stored back then could not
  // pass for the packet's.
  sim.Advance(1000);
  Reply("x", nem_kerek_nyugtat, 5, 2);
  sim.Advance(0);
  EXPECT_DOUBLE_EQ(engine.LastPckTime(), sim.Now());
}

}  // namespace
}  // namespace kalvoro::test
