// kalvoro: reads and sets the clock of a KRT device. Without arguments it opens its window;
// with the switch -start (or /start, \start) it sets the clock once with the saved settings,
// shows nothing and ends.

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include <cstdlib>

#include "app/CommandLine.h"
#include "app/MainForm.h"
#include "app/widgets/MainWindow.h"
#include "frames/widgets/WidgetKit.h"
#include "i18n/Language.h"
#include "platform/qt/QtPlatform.h"

namespace {

using namespace kalvoro;

constexpr char kNoDisplay[] =
    "kalvoro: there is no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY "
    "is set); 'kalvoro -start' sets the clock with the saved settings without a window.\n";

// Also the source of the manual page kalvoro(1): help2man turns it into man format.
constexpr char kHelp[] =
    "Usage: kalvoro [-start]\n"
    "Reads and sets the real-time clock of a field device that speaks the KRT packet protocol\n"
    "(frame variants KRT and KRTW) over a serial line or TCP/IP.\n"
    "\n"
    "Without -start kalvoro opens its window (Hungarian texts): choose the frame variant\n"
    "(\"A KRT protokoll típusa\"), the connection (a serial port and its baud rate, or a\n"
    "host:port) and the device address, then press \"Az idő leolvasása\" to show the\n"
    "device's clock or \"A pontos idő beállítása\" to set it to the computer's local\n"
    "time. Ticking the broadcast box sets address 255: the set command then reaches every\n"
    "device on the line and no acknowledgement is awaited. Every outcome is one message box.\n"
    "\n"
    "Options:\n"
    "  -start      Set the clock once with the saved settings, show nothing and exit; for\n"
    "              scheduled jobs, also on machines with no display. /start and \\start,\n"
    "              in any letter case, do the same.\n"
    "  -h, --help  Show this help and exit.\n"
    "  --version   Show the version and exit.\n"
    "\n"
    "Files:\n"
    "  The settings live in $XDG_CONFIG_HOME/kalvoro/Kalvoro.ini (default\n"
    "  ~/.config/kalvoro/Kalvoro.ini) when kalvoro is installed under /usr, for root too.\n"
    "  A copy elsewhere keeps them in Kalvoro.ini in its own folder, or in the former place\n"
    "  when that folder cannot be written. Closing the window and the end of a -start run\n"
    "  rewrite the file; sections and keys the program does not own are kept. In section\n"
    "  [SerialPorts], a key COMn names the device that COM n opens (COM1=/dev/ttyUSB0);\n"
    "  without one, COM n opens /dev/ttyS<n-1>.\n"
    "\n"
    "Exit status:\n"
    "  0  The window was closed, or a -start run ended: a failed run writes the window's\n"
    "     sentence as one line on standard error. Scripts that need the outcome in the\n"
    "     exit code use krt clock set (see krt(1)).\n"
    "  1  There is no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY\n"
    "     is set).\n";

void PrintLine(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
}

// applicationDirPath needs an existing application object, so both runs call this after creating
// theirs. An unset XDG_CONFIG_HOME arrives as an empty string, which LocateSettings replaces with
// .config in the home folder.
SettingsLocation Settings() {
  return LocateSettings(QCoreApplication::applicationDirPath().toStdString(),
                        qEnvironmentVariable("XDG_CONFIG_HOME").toStdString(),
                        QDir::homePath().toStdString());
}

// No widget is created: the run needs no display.
int RunUnattended(int argc, char** argv) {
  // Declared first so that it outlives the platform and the form, whose timer and waiting rely on
  // Qt's event handling.
  QCoreApplication app(argc, argv);
  // Chosen before the form exists, because its messages are translated at the moment they are
  // made.
  UseLanguage(SystemLanguage());
  QtPlatform platform;
  TfMainForm form(platform, Settings(), true);
  // Set before FormCreate, which may already report unreadable settings. It is still set when the
  // form's destructor saves at the end of this function, so a failed save is printed too.
  form.OnProblem = PrintLine;
  // Returns once the set command has ended, well or badly; the status below is the same for both.
  form.FormCreate();
  return EXIT_SUCCESS;
}

int RunWindow(int argc, char** argv) {
  QApplication app(argc, argv);
  // The window translates its captions while it is being built, so the language has to be in place
  // before that.
  UseLanguage(SystemLanguage());
  UseWindowStyle();
  QtPlatform platform;
  TfMainForm form(platform, Settings(), false);
  form.OnProblem = PrintLine;
  // Declared after the form and so destroyed before it: the window keeps a reference to the form
  // and takes its callbacks back in its destructor.
  MainWindow window(form);
  window.show();
  // Returns after the window has closed. The settings were saved by then in its close event, so
  // the form's destructor has nothing left to write.
  QApplication::exec();
  return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  // Answered before any Qt object is created, so help and version work without a display. Given
  // together with -start they win, and the clock is not set.
  switch (FindInfoRequest(arguments)) {
    case InfoRequest::Help:
      std::fputs(kHelp, stdout);
      return EXIT_SUCCESS;
    case InfoRequest::Version:
      std::puts("kalvoro (Kalvoro) " KALVORO_VERSION);
      return EXIT_SUCCESS;
    case InfoRequest::None:
      break;
  }
  // Tested before the display, since this run must also work on machines that have none.
  if (HasStartSwitch(arguments)) return RunUnattended(argc, argv);
  // A QApplication without a display would abort.
  if (!HasDisplay([](const char* name) {
        const char* value = std::getenv(name);
        // getenv returns null for an unset variable, and a std::string must not be built from
        // null.
        return std::string(value == nullptr ? "" : value);
      })) {
    std::fputs(kNoDisplay, stderr);
    return EXIT_FAILURE;
  }
  return RunWindow(argc, argv);
}
