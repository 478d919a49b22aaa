#pragma once

// The main window as plain state and rules: the protocol choice, the broadcast box, the shown
// device time, the read and set actions with their engine callbacks, the messages for the
// operator, and the saved settings. The window widget only shows this state and forwards
// clicks; the unattended run drives the same class with no widget at all.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "app/SettingsLocation.h"
#include "frames/KRTCommsCfgFrame.h"
#include "i18n/Translatable.h"
#include "link/ClockEngineSettings.h"
#include "link/KRTComms.h"

namespace kalvoro {

class Platform;
class Timer;

// A rectangle on the screen, in pixels.
struct ScreenRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool operator==(const ScreenRect&) const = default;
};

class TfMainForm {
 public:
  // The captions the window translates (context "MainWindow"); the messages are translated
  // when they are made.
  static constexpr char kCaption[] = "Kalvoro";
  static constexpr char kKRTModeCaption[] = KALVORO_TR_NOOP("MainWindow", "A KRT protokoll típusa");
  static constexpr char kKRTItem[] = "KRT";
  static constexpr char kKRTWItem[] = "KRTW";
  static constexpr char kBroadcastCaption[] =
      KALVORO_TR_NOOP("MainWindow", "Többesküldés a hálózaton lévő összes készüléknek");
  static constexpr char kSetTimeCaption[] =
      KALVORO_TR_NOOP("MainWindow", "A pontos idő beállítása");
  static constexpr char kTimeLabel[] =
      KALVORO_TR_NOOP("MainWindow", "A készülék által mutatott idő:");
  static constexpr char kGetTimeCaption[] = KALVORO_TR_NOOP("MainWindow", "Az idő leolvasása");
  static constexpr char kExitCaption[] = KALVORO_TR_NOOP("MainWindow", "Kilépés");
  static constexpr const char* kSetDone = kClockSetDone;
  static constexpr const char* kSetFailed = kClockSetFailed;
  static constexpr const char* kReadFailed = kClockReadFailed;
  static constexpr int32_t kTagSet = 1;
  static constexpr int32_t kTagRead = 2;
  // The window's designed place on the screen.
  static constexpr int kLeft = 729;
  static constexpr int kTop = 324;

  // Where a window of that size opens: at its designed place when it fits the screen's
  // available area there, else moved just enough to fit; a window larger than the area keeps
  // its top left corner (and title bar) on it.
  static ScreenRect Placement(const ScreenRect& available, int width, int height);

  // Builds the window's state: the frame's own values, then the window's frame values, then the
  // engine's configuration, then the frame's binding to the engine (which shows the engine's
  // settings). cmdLineMode: started with the switch "start".
  TfMainForm(Platform& platform, SettingsLocation settings, bool cmdLineMode);
  // Saves the settings when they were restored and not saved since (the unattended run).
  ~TfMainForm();
  TfMainForm(const TfMainForm&) = delete;
  TfMainForm& operator=(const TfMainForm&) = delete;

  TKRTComms& KRTComms() { return FKRTComms; }
  TKRTCommsCfgFrame& KRTCommsCfgFrame() { return FKRTCommsCfgFrame; }
  bool CmdLineMode() const { return FCmdLineMode; }
  bool CmdLineDone() const { return FCmdLineDone; }

  // ---- the controls
  // Selected protocol variant: 0 KRT, 1 KRTW, -1 none. Values past the ends select the nearest
  // end; a change acts as a click.
  int KRTModeItemIndex() const { return FKRTModeItemIndex; }
  void SetKRTModeItemIndex(int index);
  bool BroadcastChecked() const { return FBroadcastChecked; }
  // A change acts as a click.
  void SetBroadcastChecked(bool checked);
  const std::string& TimeText() const { return FTimeText; }
  // edTime and buttGetTime; off while broadcasting.
  bool ReadControlsEnabled() const { return FReadControlsEnabled; }
  // The window takes input: no command is outstanding and no message waits to be closed.
  bool Enabled() const { return FEnabled && FMessages.empty(); }

  // ---- handlers
  // In command-line mode: restores the settings, starts the one set-clock command and waits,
  // handling events, until it has ended. Otherwise nothing.
  void FormCreate();
  // Restores the settings the first time the window is shown.
  void FormShow();
  // The window closes: the settings are saved.
  void FormClose();
  void CmdLineTimerTimer();
  void chbBroadcastClick();
  void rgKRTModeClick();
  void buttGetTimeClick();
  void buttSetTimeClick();
  void buttExitClick();
  void TimeCmdAnswer(const std::string& s, uint16_t errorCode, int32_t tag);
  void TimeCmdError(const std::string& s, uint16_t errorCode, int32_t tag);
  // Queues a message for the operator; nothing in command-line mode.
  void ShowMsg(const std::string& text);

  // ---- messages for the operator, oldest first; the view closes them one by one
  const std::deque<std::string>& Messages() const { return FMessages; }
  void MessageClosed();

  // ---- saved settings
  const SettingsLocation& Settings() const { return FSettings; }
  void RestoreSettings();
  void SaveSettings();

  // After every change of the state above.
  std::function<void()> OnChange;
  // A message was queued; a view shows it after the current event has been handled.
  std::function<void()> OnMessage;
  // buttExitClick asks the view to close the window.
  std::function<void()> OnClose;
  // One line for the operator's terminal: a failed unattended run, settings not saved.
  std::function<void(const std::string& line)> OnProblem;

 private:
  void Changed();
  void Problem(const std::string& line);
  void SetEnabled(bool enabled);
  // What both actions do first: busy, engine off, frame settings in, engine on.
  void RestartEngine();
  void CommandEnded();

  Platform& FPlatform;
  const SettingsLocation FSettings;
  const bool FCmdLineMode;
  bool FCmdLineDone = false;
  int FKRTModeItemIndex = 0;
  bool FBroadcastChecked = false;
  std::string FTimeText;
  bool FReadControlsEnabled = true;
  bool FEnabled = true;
  std::deque<std::string> FMessages;
  bool FRestored = false;
  bool FUnsaved = false;
  // Declared before the frame: the frame lets go of the engine first.
  TKRTComms FKRTComms;
  TKRTCommsCfgFrame FKRTCommsCfgFrame;
  std::unique_ptr<Timer> FCmdLineTimer;
};

}  // namespace kalvoro
