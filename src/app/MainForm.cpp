/*
 * Turns clicks into clock commands and keeps the state a view draws. A set or read restarts the
 * engine with the frame's current values and hands it two callbacks; TimeCmdAnswer and
 * TimeCmdError both lead to CommandEnded, which gives the input back. The settings have to be
 * restored before a command if it is to use the saved values. FUnsaved tells the destructor
 * whether a save is still due. State changes reach a view through OnChange.
 */
#include "app/MainForm.h"

#include <algorithm>
#include <filesystem>

#include "app/StoredProperties.h"
#include "clock/ClockOps.h"
#include "frames/IniFile.h"
#include "i18n/Language.h"
#include "link/ClockEngineSettings.h"
#include "platform/Platform.h"

namespace kalvoro {

namespace {

constexpr int kCmdLineTimerMs = 1;
constexpr int kCmdLineWaitMs = 5;

// The designed start of a span of size on an axis, moved just enough to lie within
// [start, start + extent), or start when it is longer than that.
int Fit(int designed, int start, int extent, int size) {
  // On an axis from 0 with extent 1024, a width of 400 designed at 729 gives min(729, 624) = 624.
  // With extent 300 the limit is -100, and the outer max brings the result back to 0.
  return std::max(start, std::min(designed, start + extent - size));
}

}  // namespace

TfMainForm::TfMainForm(Platform& platform, SettingsLocation settings, bool cmdLineMode)
    : FPlatform(platform),
      FSettings(std::move(settings)),
      FCmdLineMode(cmdLineMode),
      FKRTComms(platform),
      FCmdLineTimer(platform.CreateTimer()) {
  TKRTCommsCfgFrame& frame = FKRTCommsCfgFrame;
  frame.SetComPort(1);
  frame.SetBaudrate(38400);
  frame.SetTCPPort(1);
  frame.SetKRTAddress(2);
  frame.SetConnType(ConnTypeSerial);
  frame.SetKRTAddrVisible(true);
  ApplyClockEngineSettings(FKRTComms);
  frame.SetKRTComms(&FKRTComms);

  FCmdLineTimer->SetInterval(kCmdLineTimerMs);
  FCmdLineTimer->OnTimer = [this] { CmdLineTimerTimer(); };
}

TfMainForm::~TfMainForm() {
  // The handler captures this, so it is detached before the members go.
  FCmdLineTimer->OnTimer = nullptr;
  // A form that was never restored skips this, so its built-in defaults do not replace the stored
  // values.
  if (FUnsaved) SaveSettings();
}

ScreenRect TfMainForm::Placement(const ScreenRect& available, int width, int height) {
  return {Fit(kLeft, available.left, available.width, width),
          Fit(kTop, available.top, available.height, height), width, height};
}

void TfMainForm::Changed() {
  if (OnChange) OnChange();
}

void TfMainForm::Problem(const std::string& line) {
  if (OnProblem) OnProblem(line);
}

void TfMainForm::SetKRTModeItemIndex(int index) {
  index = std::clamp(index, -1, 1);
  // Setting the same index again is no click, so a view may hand back the value it was given
  // without starting a loop.
  if (index == FKRTModeItemIndex) return;
  FKRTModeItemIndex = index;
  Changed();
  rgKRTModeClick();
}

void TfMainForm::SetBroadcastChecked(bool checked) {
  if (checked == FBroadcastChecked) return;
  FBroadcastChecked = checked;
  Changed();
  chbBroadcastClick();
}

void TfMainForm::SetEnabled(bool enabled) {
  FEnabled = enabled;
  Changed();
}

void TfMainForm::FormCreate() {
  if (!FCmdLineMode) return;
  // The command started by the timer copies the frame's values to the engine, so the saved ones
  // must be in place first. The loop below ends when CommandEnded sets FCmdLineDone.
  RestoreSettings();
  FCmdLineTimer->SetEnabled(true);
  while (!FCmdLineDone) FPlatform.Wait(kCmdLineWaitMs);
}

void TfMainForm::FormShow() {
  if (!FRestored) RestoreSettings();
}

void TfMainForm::FormClose() {
  SaveSettings();
}

void TfMainForm::CmdLineTimerTimer() {
  // Switched off first, so that the interval does not send a second command while FormCreate is
  // still waiting.
  FCmdLineTimer->SetEnabled(false);
  buttSetTimeClick();
}

void TfMainForm::chbBroadcastClick() {
  // Unticking sets address 1, not the address that was there before the box was ticked.
  FKRTCommsCfgFrame.SetKRTAddress(FBroadcastChecked ? kClockBroadcastAddress : 1);
  FReadControlsEnabled = !FBroadcastChecked;
  Changed();
}

void TfMainForm::rgKRTModeClick() {
  // Index -1 matches neither line and leaves the engine's mode as it was.
  if (FKRTModeItemIndex == 0) FKRTComms.SetKRTMode(PMKRTOnly);
  if (FKRTModeItemIndex == 1) FKRTComms.SetKRTMode(PMKRTWOnly);
}

void TfMainForm::RestartEngine() {
  SetEnabled(false);
  FKRTComms.SetActive(false);
  // The values go in while the engine is off, so that it starts with what the frame holds now.
  FKRTCommsCfgFrame.CopyToEngine();
  FKRTComms.SetActive(true);
}

void TfMainForm::buttGetTimeClick() {
  RestartEngine();
  ReadClock(
      FKRTComms, 0,
      [this](const std::string& s, uint16_t code, int32_t tag) { TimeCmdAnswer(s, code, tag); },
      [this](const std::string& s, uint16_t code, int32_t tag) { TimeCmdError(s, code, tag); },
      kTagRead);
}

void TfMainForm::buttSetTimeClick() {
  RestartEngine();
  // A broadcast (the engine's address 255, by the box or typed) gets the answer callback alone.
  SetClock(
      FKRTComms, 0, FPlatform.Now(),
      [this](const std::string& s, uint16_t code, int32_t tag) { TimeCmdAnswer(s, code, tag); },
      [this](const std::string& s, uint16_t code, int32_t tag) { TimeCmdError(s, code, tag); },
      kTagSet);
}

void TfMainForm::buttExitClick() {
  if (OnClose) OnClose();
}

void TfMainForm::TimeCmdAnswer(const std::string& s, uint16_t errorCode, int32_t tag) {
  // A broadcast has this one callback for both outcomes: one that could not be sent is a
  // failure, not a success.
  if (errorCode != 0) return TimeCmdError(s, errorCode, tag);
  if (tag == kTagSet) ShowMsg(TrClock(kSetDone));
  if (tag == kTagRead) {
    // No OnChange here: CommandEnded below calls it through SetEnabled, and the view then picks up
    // the new text. A failed read leaves the earlier text standing.
    FTimeText = FormatDateTime(ClockOfAnswer(s));
  }
  CommandEnded();
}

void TfMainForm::TimeCmdError(const std::string&, uint16_t errorCode, int32_t tag) {
  // A tag that is neither set nor read leaves the sentence empty: nothing is shown, but the
  // command still ends.
  std::string sentence;
  if (tag == kTagSet) sentence = TrClockFailure(kSetFailed, errorCode);
  if (tag == kTagRead) sentence = TrClockFailure(kReadFailed, errorCode);
  if (!sentence.empty()) {
    ShowMsg(sentence);
    // The unattended run shows nothing and ends with 0 either way: the terminal still learns
    // that it failed.
    if (FCmdLineMode) Problem(sentence);
  }
  CommandEnded();
}

void TfMainForm::CommandEnded() {
  SetEnabled(true);
  if (FCmdLineMode) FCmdLineDone = true;
}

void TfMainForm::ShowMsg(const std::string& text) {
  if (FCmdLineMode) return;
  // Queued before Changed, so that Enabled() is already false when the view redraws, and it stays
  // so after CommandEnded until the message is closed.
  FMessages.push_back(text);
  Changed();
  if (OnMessage) OnMessage();
}

void TfMainForm::MessageClosed() {
  if (FMessages.empty()) return;
  FMessages.pop_front();
  Changed();
}

void TfMainForm::RestoreSettings() {
  std::string error;
  const IniDocument ini = LoadIniFile(FSettings.readPath, &error);
  // A read error is reported and the restore goes on with the document that came back.
  if (!error.empty()) Problem("kalvoro: the settings were not read: " + error);
  FKRTComms.SetSerialPorts(SerialPortsOf(ini));
  RestoreStoredProperties(ini, *this);
  // Set after a failed read too, so FormShow does not restore a second time.
  FRestored = true;
  FUnsaved = true;
}

void TfMainForm::SaveSettings() {
  namespace fs = std::filesystem;
  // Keys and sections of others are kept from the file as it is now.
  std::error_code ec;
  // Before the first save to writePath the document starts from readPath, so foreign keys in a
  // file beside the program are carried over to the new place.
  const bool written = fs::exists(FSettings.writePath, ec);
  IniDocument ini = LoadIniFile(written ? FSettings.writePath : FSettings.readPath);
  SaveStoredProperties(*this, ini);
  // Cleared before the attempt: a save that fails is reported once and not repeated by the
  // destructor.
  FUnsaved = false;
  std::string error;
  const fs::path folder = fs::path(FSettings.writePath).parent_path();
  // create_directories also returns false for a folder that already exists, hence the is_directory
  // test before it. The folder is empty when the path is a bare file name.
  if (!folder.empty() && !fs::is_directory(folder, ec) && !fs::create_directories(folder, ec)) {
    error = "cannot create " + folder.string() + ": " + ec.message();
  }
  if (error.empty() && SaveIniFile(FSettings.writePath, ini, error)) return;
  Problem("kalvoro: the settings were not saved: " + error);
}

}  // namespace kalvoro
