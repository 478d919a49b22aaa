// Answer waits that follow the link: the estimator on its own, and an engine that asks it, in
// simulated time.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "LinkTestSupport.h"
#include "link/RoundTrip.h"

namespace kalvoro::test {
namespace {

constexpr int kFirstWait = 110;

// Exchanges as (transmissions, round trip of the latest one), then the wait they lead to.
struct WaitCase {
  const char* name;
  std::vector<std::pair<int, int64_t>> exchanges;
  int wait;
};

const WaitCase kWaits[] = {
    {"no sample: the settings' wait", {}, kFirstWait},
    {"one sample: the round trip + 4 x half of it", {{1, 300}}, 300 + 4 * 150},
    {"a steady link: the variation shrinks", {{1, 300}, {1, 300}}, 750},
    {"a varying link", {{1, 400}, {1, 200}}, 375 + 4 * 200},
    {"a fast link: never below the settings' wait", {{1, 20}}, kFirstWait},
    {"a link slower than the cap: the cap", {{1, 8000}}, RoundTripEstimator::kCapMs},
    {"Karn: a repeated exchange gives no sample", {{2, 5000}}, kFirstWait},
    {"Karn: nor after one that did", {{1, 300}, {3, 40}}, 300 + 4 * 150},
};

TEST(RoundTripEstimator, WaitsFollowTheRoundTrips) {
  for (const WaitCase& c : kWaits) {
    RoundTripEstimator estimator;
    for (const auto& [transmission, roundTrip] : c.exchanges) {
      estimator.Answered(transmission, roundTrip);
    }
    EXPECT_EQ(estimator.AnswerWaitMs(1, false, kFirstWait), c.wait) << c.name;
  }
}

TEST(RoundTripEstimator, AnUnansweredWaitDoublesUpToTheCapWithinAnExchange) {
  RoundTripEstimator estimator;
  EXPECT_EQ(estimator.AnswerWaitMs(1, false, 110), 110);
  estimator.Unanswered();
  EXPECT_EQ(estimator.AnswerWaitMs(2, false, 160), 220);
  estimator.Unanswered();
  EXPECT_EQ(estimator.AnswerWaitMs(3, false, 230), 440);
  for (int i = 4; i < 14; ++i) {
    estimator.Unanswered();
    estimator.AnswerWaitMs(i, false, 230);
  }
  estimator.Unanswered();
  EXPECT_EQ(estimator.AnswerWaitMs(14, false, 230), RoundTripEstimator::kCapMs);
  // The next exchange starts from the estimate again.
  EXPECT_EQ(estimator.AnswerWaitMs(1, false, 110), 110);
  estimator.Answered(1, 100);
  EXPECT_EQ(estimator.AnswerWaitMs(1, false, 110), 100 + 4 * 50);
  estimator.Unanswered();
  EXPECT_EQ(estimator.AnswerWaitMs(2, false, 160), 2 * (100 + 4 * 50));
}

// Until a link has given a sample, an exchange's last wait lasts until the exchange has waited
// kUnknownLinkMs in all; a link with a sample needs no such allowance.
TEST(RoundTripEstimator, TheLastWaitOnAnUnknownLinkCoversAModemsRoundTrip) {
  RoundTripEstimator unknown;
  EXPECT_EQ(unknown.AnswerWaitMs(1, false, 110), 110);
  unknown.Unanswered();
  EXPECT_EQ(unknown.AnswerWaitMs(2, false, 160), 220);
  unknown.Unanswered();
  EXPECT_EQ(unknown.AnswerWaitMs(3, true, 230), RoundTripEstimator::kUnknownLinkMs - 330);
  unknown.Unanswered();
  EXPECT_EQ(unknown.AnswerWaitMs(1, true, 110), RoundTripEstimator::kUnknownLinkMs)
      << "a single transmission waits the whole allowance";

  RoundTripEstimator known;
  known.Answered(1, 100);
  EXPECT_EQ(known.AnswerWaitMs(1, true, 110), 100 + 4 * 50);
}

TEST(RoundTripEstimator, OneWayDelayIsHalfTheMeanOfRecentRoundTrips) {
  RoundTripEstimator estimator;
  EXPECT_EQ(estimator.OneWayMs(), 0);
  for (int64_t r : {900, 300, 500}) estimator.Answered(1, r);
  EXPECT_DOUBLE_EQ(estimator.OneWayMs(), 283.0 + 1.0 / 3);
  for (int i = 0; i < 8; ++i) estimator.Answered(1, 400);  // only the recent ones count
  EXPECT_DOUBLE_EQ(estimator.OneWayMs(), 200);
}

class PacedEngineTest : public EngineFixture {
 protected:
  PacedEngineTest() : r(sim) { engine.SetAnswerPacer(&estimator); }
  // Sends a read; the moment it went out.
  int64_t Command() {
    engine.SendCommand("CRTGC", 0, "ARTGC", r.Callback(), r.Callback(), 0, 0, false);
    sim.Advance(0);
    return sent.back().at;
  }
  RoundTripEstimator estimator;
  Recorder r;
};

// Before the first sample the waits double; a repeat keeps its packet ID, so the answer to the
// first transmission, late for its own wait, completes the command, and gives no sample.
TEST_F(PacedEngineTest, ALateAnswerToTheFirstTransmissionCompletesTheBackedOffCommand) {
  SwitchOn();
  const int64_t t0 = Command();
  Reply("ARTGC!", nem_kerek_nyugtat, sent[0].seq, 2, 250, 300);
  sim.Advance(1000);
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(sent[1].at - t0, 110);
  EXPECT_EQ(sent[1].seq, sent[0].seq);
  ASSERT_EQ(r.outcomes.size(), 1U);
  EXPECT_EQ(r.outcomes[0].code, 0);
  EXPECT_EQ(r.outcomes[0].s, "ARTGC!");
  EXPECT_EQ(r.outcomes[0].at - t0, 300);
  EXPECT_FALSE(estimator.HasSample());

  // The next command's answer at its first transmission is a sample.
  Command();
  ASSERT_EQ(sent.size(), 3U);
  Reply("ARTGC!", nem_kerek_nyugtat, sent[2].seq, 2, 250, 100);
  sim.Advance(1000);
  EXPECT_EQ(sent.size(), 3U);
  ASSERT_EQ(r.outcomes.size(), 2U);
  EXPECT_EQ(r.outcomes[1].code, 0);
  EXPECT_TRUE(estimator.HasSample());
  EXPECT_NEAR(estimator.SmoothedMs(), 100, 1);
}

// The waits double, and the last one runs until the unknown link's allowance has passed: an
// answer slower than all the doubled waits still completes the first command of a link, and a
// device that never answers is given up once the allowance is over.
TEST_F(PacedEngineTest, TheFirstCommandOfALinkWaitsOutAModemsRoundTrip) {
  SwitchOn();
  const int64_t t0 = Command();
  Reply("ARTGC!", nem_kerek_nyugtat, sent[0].seq, 2, 250, 2400);
  sim.Advance(5000);
  ASSERT_EQ(sent.size(), 3U);
  EXPECT_EQ(sent[2].at - t0, 110 + 220);
  ASSERT_EQ(r.outcomes.size(), 1U);
  EXPECT_EQ(r.outcomes[0].code, 0);
  EXPECT_EQ(r.outcomes[0].at - t0, 2400);
}

// A command sent only once (an aligned set is) is its exchange's last transmission from the
// start: on a link not timed yet it waits out the whole allowance.
TEST_F(PacedEngineTest, ACommandSentOnceWaitsOutTheWholeAllowanceOnAnUnknownLink) {
  engine.SetMax_tries_cmd(1);
  SwitchOn();
  const int64_t t0 = Command();
  Reply("ARTGC!", nem_kerek_nyugtat, sent[0].seq, 2, 250, 2400);
  sim.Advance(5000);
  EXPECT_EQ(sent.size(), 1U);
  ASSERT_EQ(r.outcomes.size(), 1U);
  EXPECT_EQ(r.outcomes[0].code, 0);
  EXPECT_EQ(r.outcomes[0].at - t0, 2400);
}

// After an acknowledgement no repeat follows: the wait for the answer is the exchange's last.
TEST_F(PacedEngineTest, TheAnswerAwaitedAfterAnAcknowledgementWaitsOutTheAllowance) {
  SwitchOn();
  engine.SendCommand("CRTGC", 0, "ARTGC", r.Callback(), r.Callback(), 0, 500, false);
  sim.Advance(0);
  ASSERT_EQ(sent.size(), 1U);
  const int64_t t0 = sent[0].at;
  Reply("", pozitiv_nyugta, sent[0].seq, 2, 250, 50);
  Reply("ARTGC!", nem_kerek_nyugtat, sent[0].seq, 2, 250, 2000);
  sim.Advance(5000);
  EXPECT_EQ(sent.size(), 1U);
  ASSERT_EQ(r.outcomes.size(), 1U);
  EXPECT_EQ(r.outcomes[0].code, 0);
  EXPECT_EQ(r.outcomes[0].at - t0, 2000);
}

// A poll is sent once: on a link not timed yet its answer may take as long as a modem's round
// trip.
TEST_F(PacedEngineTest, APollOnAnUnknownLinkWaitsOutTheAllowance) {
  engine.SetKRTAddress(0);
  engine.SetPollingolo(true);
  engine.SetPollTimerInterval(10000);
  TKRTComms client(sim);
  client.SetKRTAddress(2);
  client.SetPollCmd("p2");
  client.SetParentComms(&engine);
  std::vector<std::string> heard;
  client.OnReadEx = [&](TKRTComms*, const std::string& s, uint16_t) { heard.push_back(s); };
  int pollErrors = 0;
  engine.OnPollError = [&](const void*) { ++pollErrors; };
  SwitchOn();
  client.SetActive(true);
  sim.Advance(0);  // a client attaching to an idle hub is polled at once
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].data, "p2");
  Reply("a", nem_kerek_nyugtat, sent[0].seq, 2, 250, 2000);
  sim.Advance(2999);
  EXPECT_EQ(heard, std::vector<std::string>{"a"});
  EXPECT_EQ(pollErrors, 0);
  client.SetActive(false);
}

// A transmission sent again on a negative acknowledgement still has repeats behind it: its wait
// is not the exchange's last, and stays the settings' first.
TEST_F(PacedEngineTest, ATransmissionResentOnANegativeAcknowledgementIsNotTheLast) {
  SwitchOn();
  Command();
  Reply("", negativ_nyugta, sent[0].seq, 2, 250, 20);
  sim.Advance(500);
  ASSERT_GE(sent.size(), 3U);
  EXPECT_EQ(sent[1].at - sent[0].at, 20);
  EXPECT_EQ(sent[2].at - sent[1].at, 110);
}

TEST_F(PacedEngineTest, ASilentDeviceIsGivenUpOnceTheUnknownLinksAllowanceIsOver) {
  SwitchOn();
  const int64_t t0 = Command();
  sim.Advance(5000);
  ASSERT_EQ(sent.size(), 3U);
  EXPECT_EQ(sent[1].at - t0, 110);
  EXPECT_EQ(sent[2].at - t0, 110 + 220);
  ASSERT_EQ(r.outcomes.size(), 1U);
  EXPECT_EQ(r.outcomes[0].code, 5);
  EXPECT_EQ(r.outcomes[0].at - t0, RoundTripEstimator::kUnknownLinkMs);
}

}  // namespace
}  // namespace kalvoro::test
