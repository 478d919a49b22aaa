// The main form's actions and callbacks, in simulated time, without any widget.

#include <gtest/gtest.h>

#include <fstream>

#include "AppTestSupport.h"
#include "link/LinkErrors.h"

namespace kalvoro::test {
namespace {

using Form = FormFixture;

// The two failure texts are beginnings only: the tests expect the text of the link error directly
// after them.
const std::string kSetDone = TfMainForm::kSetDone;
const std::string kSetFailed = TfMainForm::kSetFailed;
const std::string kReadFailed = TfMainForm::kReadFailed;

TEST_F(Form, StartsAsBuiltWithoutSettings) {
  TKRTCommsCfgFrame& frame = form.KRTCommsCfgFrame();
  EXPECT_EQ(frame.ConnType(), ConnTypeSerial);
  EXPECT_EQ(frame.ComPort(), 1);
  EXPECT_EQ(frame.Baudrate(), 38400);
  EXPECT_EQ(frame.KRTAddress(), 2);
  // An empty host and port 1, joined by the colon.
  EXPECT_EQ(frame.IPText(), ":1");
  EXPECT_EQ(frame.IPList(), std::vector<std::string>{});
  EXPECT_TRUE(frame.KRTAddrVisible());
  EXPECT_EQ(frame.KRTComms(), &form.KRTComms());
  EXPECT_EQ(form.KRTModeItemIndex(), 0);
  EXPECT_FALSE(form.BroadcastChecked());
  EXPECT_EQ(form.TimeText(), "");
  EXPECT_TRUE(form.Enabled());
  EXPECT_TRUE(form.ReadControlsEnabled());
  // The engine carries the clock application's configuration.
  TKRTComms& engine = form.KRTComms();
  EXPECT_EQ(engine.KRTMode(), PMKRTOnly);
  EXPECT_EQ(engine.Timeout_3(), 230);
  EXPECT_TRUE(engine.Nyugtat_is_jelezze());
  EXPECT_FALSE(engine.Active());
}

// Unticking does not bring back the address from before the tick: the 7 set here is lost, and the
// field goes to 1.
TEST_F(Form, BroadcastBoxSetsTheAddressAndTheReadControls) {
  form.KRTCommsCfgFrame().SetKRTAddress(7);
  const struct {
    bool checked;
    int address;
    bool readControls;
  } steps[] = {{true, 255, false}, {false, 1, true}, {true, 255, false}};
  for (const auto& s : steps) {
    form.SetBroadcastChecked(s.checked);
    EXPECT_EQ(form.KRTCommsCfgFrame().KRTAddress(), s.address);
    EXPECT_EQ(form.ReadControlsEnabled(), s.readControls);
  }
}

// Only a body of at least six bytes that decodes to a valid date is shown as such. Anything else
// that still has the ARTGC prefix shows day zero of TDateTime, 1899-12-30, and is not reported as
// a failure.
TEST_F(Form, ReadShowsTheClockOfTheAnswer) {
  const struct {
    const char* name;
    std::string answer;
    const char* shown;
  } cases[] = {
      {"six clock bytes", "ARTGC" + ClockBytes(), "2024-03-05 14:07:09"},
      {"bytes after the sixth", "ARTGC" + ClockBytes() + "tail", "2024-03-05 14:07:09"},
      {"a 4-byte body", "ARTGC" + ClockBytes().substr(0, 4), "1899-12-30 00:00:00"},
      {"no valid date", "ARTGC" + std::string(6, '\x7f'), "1899-12-30 00:00:00"},
      {"the prefix alone", "ARTGC", "1899-12-30 00:00:00"},
  };
  for (const auto& c : cases) {
    // Replaced in each round, since the function holds a reference to the case of that round.
    // Other commands get nullopt, so only the clock query is answered with clock bytes.
    device.Answer = [&](const std::string& cmd) -> std::optional<std::string> {
      if (cmd == "CRTGC") return c.answer;
      return std::nullopt;
    };
    form.buttGetTimeClick();
    EXPECT_FALSE(form.Enabled()) << c.name;
    RunUntilIdle();
    EXPECT_EQ(form.TimeText(), c.shown) << c.name;
    EXPECT_TRUE(form.Enabled()) << c.name;
    EXPECT_TRUE(form.Messages().empty()) << c.name;
    EXPECT_EQ(device.frames.back().to, 2u);
    EXPECT_TRUE(form.KRTComms().Active()) << "the engine stays on";
  }
}

TEST_F(Form, SetSendsTheTimeOfHandingOverAndWaitsForTheBox) {
  form.buttSetTimeClick();
  RunUntilIdle();
  EXPECT_EQ(TakeMessage(), kSetDone);
  // Drops the frame of the first command, so that the count below is that of the second alone.
  device.frames.clear();
  // Handed over 100 ms before a new second. The action restarts the engine, whose serial port
  // settles before the packet leaves, in the next second: the packet still carries the time at
  // which the command was handed over.
  sim.Advance((1900 - DecodeDateTime(sim.Now()).msec) % 1000);
  // The clock now stands at millisecond 900. From 250 it moved by (1900 - 250) % 1000 = 650; from
  // 950 it moved by 950, into the next second.
  form.buttSetTimeClick();
  const TDateTime handedOver = sim.Now();
  const int64_t handedOverAt = sim.ElapsedMs();
  RunUntilIdle();
  ASSERT_EQ(device.frames.size(), 1u);
  const Received& sent = device.frames[0];
  EXPECT_EQ(sent.data, "CRTSC" + EncodeDeviceTime(handedOver));
  // TDateTime counts in days, so the milliseconds between the click and the arrival are divided by
  // those of a day.
  const TDateTime leftAt = handedOver + static_cast<double>(sent.at - handedOverAt) / 86'400'000.0;
  // Proves that a second boundary was really crossed; without it the check of the data would also
  // pass for a time taken when the packet leaves.
  EXPECT_NE(EncodeDeviceTime(leftAt), EncodeDeviceTime(handedOver));
  EXPECT_EQ(sent.info, kerek_nyugtat);
  EXPECT_EQ(sent.to, 2u);
  // The message comes before the window takes input again.
  EXPECT_FALSE(form.Enabled());
  EXPECT_EQ(TakeMessage(), kSetDone);
  EXPECT_TRUE(form.Enabled());
}

// A broadcast asks for no acknowledgement, so its success means only that the bytes were written.
// What counts is the address 255, whether it came from the box or from the field; a failed write
// is still reported.
TEST_F(Form, BroadcastSetsWithoutAskingAndReportsWhatHappened) {
  const struct {
    const char* name;
    bool ticked;  // else 255 is typed into the address field
    bool writeFails;
    std::string message;
  } cases[] = {
      {"box ticked", true, false, kSetDone},
      {"255 typed", false, false, kSetDone},
      {"box ticked, write fails", true, true, kSetFailed + LinkErrorText(4)},
  };
  for (const auto& c : cases) {
    device.frames.clear();
    // One form serves all the cases. Unticking first clears the tick and the 255 of the case
    // before, so that the typed case gets its address from the field alone.
    form.SetBroadcastChecked(false);
    if (c.ticked) {
      form.SetBroadcastChecked(true);
    } else {
      form.KRTCommsCfgFrame().SetKRTAddressText("255");
    }
    if (c.writeFails) line.SetWriteFailure("cable cut");
    form.buttSetTimeClick();
    RunUntilIdle();
    line.ClearWriteFailure();
    EXPECT_EQ(TakeMessage(), c.message) << c.name;
    EXPECT_TRUE(form.Enabled()) << c.name;
    // After a failed write only the message and the enabled form are checked, not the frames.
    if (c.writeFails) continue;
    ASSERT_EQ(device.frames.size(), 1u) << c.name;
    EXPECT_EQ(device.frames[0].to, 255u) << c.name;
    EXPECT_EQ(device.frames[0].info, nem_kerek_nyugtat) << c.name;
    EXPECT_EQ(device.frames[0].data.substr(0, 5), "CRTSC") << c.name;
  }
}

// Only the ticked box switches reading off. With 255 merely typed, the query goes out to that
// address and an answer is shown as usual.
TEST_F(Form, ReadWith255TypedIsAnOrdinaryCommand) {
  form.KRTCommsCfgFrame().SetKRTAddressText("255");
  device.Answer = [](const std::string&) { return "ARTGC" + ClockBytes(); };
  form.buttGetTimeClick();
  RunUntilIdle();
  ASSERT_FALSE(device.frames.empty());
  EXPECT_EQ(device.frames[0].to, 255u);
  EXPECT_EQ(form.TimeText(), "2024-03-05 14:07:09");
}

TEST_F(Form, AnUnpluggedDeviceEndsInAMessageAfterTheRetries) {
  device.Silent = true;
  const struct {
    void (TfMainForm::*click)();
    std::string message;
  } cases[] = {
      {&TfMainForm::buttGetTimeClick, kReadFailed + LinkErrorText(5)},
      {&TfMainForm::buttSetTimeClick, kSetFailed + LinkErrorText(5)},
  };
  // Both commands run on the same form, so the second round also shows that a failure leaves it
  // ready for the next command.
  for (const auto& c : cases) {
    device.frames.clear();
    (form.*c.click)();
    RunUntilIdle();
    // The first sending and two retries, after which link error 5 is reported.
    EXPECT_EQ(device.frames.size(), 3u);
    EXPECT_EQ(TakeMessage(), c.message);
    EXPECT_TRUE(form.Enabled());
  }
  EXPECT_TRUE(problems.empty()) << "the window says it in a box, not on the terminal";
}

TEST_F(Form, AnAddressNoFrameCanCarryIsRefusedAtOnce) {
  form.KRTCommsCfgFrame().SetKRTAddress(300);
  form.buttSetTimeClick();
  // The message is there straight after the click, before any simulated time has passed. The
  // second that follows shows that nothing is sent later either.
  EXPECT_EQ(TakeMessage(), kSetFailed + LinkErrorText(1));
  EXPECT_TRUE(form.Enabled());
  sim.Advance(1000);
  EXPECT_TRUE(device.frames.empty());
}

TEST_F(Form, ProtocolChoiceReachesTheEngineAtOnceOtherSettingsOnlyOnAnAction) {
  form.KRTCommsCfgFrame().SetComPort(5);
  form.SetKRTModeItemIndex(1);
  EXPECT_EQ(form.KRTComms().KRTMode(), PMKRTWOnly);
  // The frame already says port 5, but the engine keeps 1 until a command hands the settings over.
  EXPECT_EQ(form.KRTComms().Port(), 1);
  form.SetKRTModeItemIndex(-1);
  EXPECT_EQ(form.KRTComms().KRTMode(), PMKRTWOnly) << "no item selected changes nothing";
  form.SetKRTModeItemIndex(7);
  // An index past the last item is ignored, so the choice made before stays.
  EXPECT_EQ(form.KRTModeItemIndex(), 1);

  // Back to the default port, through which the other tests reach the device; the command below
  // must find it there.
  form.KRTCommsCfgFrame().SetComPort(1);
  form.buttSetTimeClick();
  RunUntilIdle();
  ASSERT_FALSE(device.frames.empty());
  EXPECT_TRUE(device.frames[0].krtw);
  EXPECT_EQ(TakeMessage(), kSetDone);
}

TEST_F(Form, ExitAsksTheViewToClose) {
  int closes = 0;
  form.OnClose = [&] { ++closes; };
  form.buttExitClick();
  EXPECT_EQ(closes, 1);
}

// The wanted corner is 729, 324. For a window of 389 by 395 this needs an area reaching to 1118
// and 719. On a smaller one the window moves only as far as needed: 1024 - 389 = 635, 600 - 395 =
// 205. Where the area is too small, its left and top edges win, so that the title bar stays in
// reach: an area of height 320 starting at 400 gives top 400.
TEST(FormPlacement, KeepsItsPlaceWhereItFitsElseMovesJustEnough) {
  const struct {
    const char* screen;
    ScreenRect available;
    int left, top;
  } cases[] = {
      {"1920x1080", {0, 0, 1920, 1080}, 729, 324},
      {"1118x719, just fits", {0, 0, 1118, 719}, 729, 324},
      {"1024x768", {0, 0, 1024, 768}, 635, 324},
      {"1024x768 with a 40-pixel panel below", {0, 0, 1024, 728}, 635, 324},
      {"800x600", {0, 0, 800, 600}, 411, 205},
      {"800x600 with a panel on the left", {60, 0, 740, 600}, 411, 205},
      {"1280x720 below a 400-pixel panel", {0, 400, 1280, 320}, 729, 400},
      {"smaller than the window", {0, 0, 320, 240}, 0, 0},
      {"a second screen right of the first", {1920, 0, 1280, 1024}, 1920, 324},
  };
  constexpr int kWidth = 389;
  constexpr int kHeight = 395;
  for (const auto& c : cases) {
    EXPECT_EQ(TfMainForm::Placement(c.available, kWidth, kHeight),
              (ScreenRect{c.left, c.top, kWidth, kHeight}))
        << c.screen;
  }
}

// With true passed to the fixture the form runs unattended: it queues no message, reports a
// failure through the problem lines and marks itself as done after its command.
class CommandLineForm : public FormFixture {
 protected:
  CommandLineForm() : FormFixture(true) {}
};

TEST_F(CommandLineForm, ShowsNothingAndTellsTheTerminalOfAFailure) {
  device.Silent = true;
  form.buttSetTimeClick();
  RunUntilIdle();
  EXPECT_TRUE(form.Messages().empty());
  EXPECT_TRUE(form.CmdLineDone());
  EXPECT_EQ(problems, std::vector<std::string>{kSetFailed + LinkErrorText(5)});
}

TEST_F(CommandLineForm, RunsTheOneSetCommandWithTheSavedSettings) {
  std::ofstream(path)
      << "[fMainForm]\nKRTCommsCfgFrame_KRTAddress=2\n[SerialPorts]\nCOM1=/dev/ttyS0\n";
  // The settings file has to be written before this call, which restores it, sends the command and
  // returns only when that is finished. This is why no RunUntilIdle follows.
  form.FormCreate();
  EXPECT_TRUE(form.CmdLineDone());
  ASSERT_EQ(device.frames.size(), 1u);
  EXPECT_EQ(device.frames[0].data.substr(0, 5), "CRTSC");
  // The timer fires 1 ms after creation; the acknowledgement ends the wait at the next round.
  EXPECT_LT(sim.ElapsedMs(), 50);
  // Success is silent: only failures reach the terminal.
  EXPECT_TRUE(problems.empty());
}

}  // namespace
}  // namespace kalvoro::test
